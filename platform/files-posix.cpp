// SPDX-License-Identifier: MIT
// POSIX files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/files-posix.h"
#include "platform/files.h"

namespace ombrix::platform {
namespace {

// Linux transfers at most this much in one read or write call.
constexpr std::size_t kMaxTransfer = 0x7ffff000;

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

std::string_view path_separators() { return "/"; }

}  // namespace ombrix::platform
