// SPDX-License-Identifier: MIT
// POSIX implementation of the platform layer.
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

// Linux transfers at most this much in one read or write call.
constexpr std::size_t kMaxTransfer = 0x7ffff000;

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string error_text(int code) { return std::strerror(code); }

// The C library's messages for the codes the system gives are fixed text
// (glibc formats an unknown code's with malloc, which gives an empty text
// rather than failing).
std::string_view error_text_in_place(int code) { return std::strerror(code); }

namespace {

// One read call, tried again when a signal interrupts it.
template <typename ReadCall>
IoResult read_once(ReadCall read_call) {
  IoResult result;
  for (;;) {
    const ssize_t got = read_call();
    if (got >= 0) {
      result.bytes = static_cast<std::size_t>(got);
      return result;
    }
    if (errno != EINTR) {
      result.error = error_text(errno);
      return result;
    }
  }
}

}  // namespace

IoResult File::read(std::uint8_t* destination, std::size_t size) {
  if (size > kMaxTransfer) size = kMaxTransfer;
  return read_once([&] { return ::read(descriptor(handle_), destination, size); });
}

IoResult File::read_at(std::uint8_t* destination, std::size_t size, std::uint64_t offset) {
  if (size > kMaxTransfer) size = kMaxTransfer;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return {};
  return read_once([&] {
    return ::pread(descriptor(handle_), destination, size, static_cast<off_t>(offset));
  });
}

std::optional<std::uint64_t> File::size_if_positioned() const {
  struct stat status;
  if (::fstat(descriptor(handle_), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

void File::will_read(std::uint64_t offset, std::size_t size) {
#if defined(POSIX_FADV_WILLNEED)
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return;
  ::posix_fadvise(descriptor(handle_), static_cast<off_t>(offset), static_cast<off_t>(size),
                  POSIX_FADV_WILLNEED);
#else
  (void)offset;
  (void)size;
#endif
}

IoResult File::write(const std::uint8_t* source, std::size_t size) {
  IoResult result;
  while (result.bytes < size) {
    std::size_t chunk = size - result.bytes;
    if (chunk > kMaxTransfer) chunk = kMaxTransfer;
    ssize_t put = ::write(descriptor(handle_), source + result.bytes, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      result.error = error_text(errno);
      return result;
    }
    result.bytes += static_cast<std::size_t>(put);
  }
  return result;
}

std::string File::close() {
  if (!is_open()) return {};
  int status = ::close(descriptor(handle_));
  handle_ = kClosed;
  // After EINTR the descriptor is gone on Linux; only real failures count.
  if (status != 0 && errno != EINTR) return error_text(errno);
  return {};
}

void File::close_quietly() {
  if (!is_open()) return;
  ::close(descriptor(handle_));
  handle_ = kClosed;
}

OpenResult open_for_reading(const std::string& path) {
  OpenResult result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = error_text(errno);
    return result;
  }
  File file(fd);
  // A directory opens for reading here but holds no bytes to convert.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    result.error = error_text(S_ISDIR(status.st_mode) ? EISDIR : errno);
    return result;
  }
  result.file = std::move(file);
  return result;
}

OpenResult create_output(const std::string& path, const File& input) {
  OpenResult result;
  struct stat input_status {};
  bool input_known = ::fstat(descriptor(input.native_handle()), &input_status) == 0;

  // Look before opening, so that the input is never opened for writing; and
  // again after opening, in case the name changed hands in between.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      result.error = kIsADirectory;
      return result;
    }
    if (input_known && same_identity(existing, input_status)) {
      result.error = kIsTheInputFile;
      return result;
    }
  }

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    result.error = errno == EISDIR ? std::string(kIsADirectory) : error_text(errno);
    return result;
  }
  File output(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    result.error = error_text(errno);
    return result;
  }
  if (input_known && same_identity(opened, input_status)) {
    result.error = kIsTheInputFile;
    return result;
  }
  // Only a regular file has a length to cut; like O_TRUNC, leave devices
  // and pipes as they are.
  if (S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
    result.error = error_text(errno);
    return result;
  }
  result.file = std::move(output);
  return result;
}

std::string_view path_separators() { return "/"; }

void prepare_process() {
  // A write to a pipe whose reader has gone then fails with EPIPE, which
  // write_stdout drops, instead of killing the process with SIGPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Likewise a write past a file-size limit (ulimit -f) fails with EFBIG,
  // which is reported, instead of killing the process with SIGXFSZ.
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// A terminal outlives the programs run in it: there is nothing to keep open.
ConsoleSituation console_situation() { return {}; }

void wait_for_key_press() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void write_stdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // EPIPE, ENOSPC, EBADF...: nowhere left to report it
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

std::uint8_t* allocate_pages(std::size_t size) {
  if (size == 0) size = 1;
  if (size < kHugePage) {
    // Too small for a huge page: plain pages, all given at once (a band is
    // filled whole, and the encoder's buffer far into it), which costs the
    // system one call where touching them costs a fault a page; under a
    // hypervisor a fault costs several microseconds.
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return base == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(base);
  }
  // Ask for a huge page more than needed, so that the buffer can start on a
  // huge-page boundary, and give back what is left over on either side.
  const std::size_t mapped = size + kHugePage;
  void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const auto aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto end = (aligned + size + page - 1) & ~(page - 1);
  if (aligned > start) ::munmap(base, aligned - start);
  if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<std::uint8_t*>(aligned);
}

void free_pages(std::uint8_t* address, std::size_t size) {
  if (address != nullptr) ::munmap(address, size == 0 ? 1 : size);
}

std::uint64_t monotonic_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace ombrix::platform
