// SPDX-License-Identifier: MIT
// The POSIX process: a terminal's, which outlives the programs run in it.
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace ombrix::platform {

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
