// SPDX-License-Identifier: MIT
// Loaded into the program by the tests (LD_PRELOAD) to bring about, at a
// chosen call, what a sandbox, another program or a kill would:
//   OMBRIX_TEST_REFUSE_ACCESS_CHECK=1   faccessat fails with EPERM, as an
//       older container profile's filter answers for faccessat2;
//   OMBRIX_TEST_FOLDER_BEFORE_RENAME=1  just before the first rename
//       call, the file at its destination is replaced by a folder, as if
//       another program took the name in that moment;
//   OMBRIX_TEST_KILL_WRITING_NAMED=1    the first write to a regular file
//       that has a name writes half its bytes, then the process is killed;
//   OMBRIX_TEST_KILL_AT_FCHOWN=1        the process is killed at its first
//       fchown call, leaving the file as it was created;
//   OMBRIX_TEST_NO_MEMORY_WRITING_NAMED=1  the first write to a regular file
//       that has a name fails as an allocation does, with std::bad_alloc;
//   OMBRIX_TEST_FAIL_ALLOCATION=N       the program's Nth allocation (counted
//       from 1, every form of operator new) fails with std::bad_alloc, and
//       with N+ every one from the Nth on;
//   OMBRIX_TEST_COUNT_ALLOCATIONS=path  the number of allocations the
//       program made is written to `path` as it exits.
//   OMBRIX_TEST_FAIL_REMOVING_HIDDEN=1  removing a file whose name is a
//       hidden temporary one (".<name>.ombrix-...") fails with EIO.
//   OMBRIX_TEST_LATE_INTERRUPT_HANDLER=1  a handler the program sets for
//       SIGINT runs 300 ms after the signal comes, as on a loaded machine
//       where the thread the system gave it waits that long for a
//       processor; the program's other threads go on meanwhile, the one
//       given the signal too.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool asked(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '1';
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void take_name_with_folder(const char* path) {
  static bool done = false;
  if (done || !asked("OMBRIX_TEST_FOLDER_BEFORE_RENAME")) return;
  done = true;
  struct stat status {};
  if (::lstat(path, &status) == 0 && S_ISREG(status.st_mode) && ::unlink(path) == 0) ::mkdir(path, 0755);
}

// Which allocations fail, as OMBRIX_TEST_FAIL_ALLOCATION says: none
// (0), the Nth alone, or every one from the Nth on.
struct FailingAllocations {
  unsigned long nth = 0;
  bool from_then_on = false;
};

FailingAllocations failing_allocations() {
  FailingAllocations failing;
  if (const char* value = std::getenv("OMBRIX_TEST_FAIL_ALLOCATION")) {
    char* end = nullptr;
    failing.nth = std::strtoul(value, &end, 10);
    failing.from_then_on = *end == '+';
  }
  return failing;
}

unsigned long allocations = 0;

// One more allocation of the program's: false when it is to fail.
bool may_allocate() {
  static const FailingAllocations failing = failing_allocations();
  ++allocations;
  if (failing.nth == 0) return true;
  return failing.from_then_on ? allocations < failing.nth : allocations != failing.nth;
}

void* allocate(std::size_t size) {
  if (!may_allocate()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (!may_allocate()) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
  throw std::bad_alloc();
}

// The count, for a run that ends as programs normally do (one that ends
// for want of memory leaves without it). Programs that allocate nothing
// (the shell and mount of a test's wrapper) leave the file to the program.
__attribute__((destructor)) void report_allocations() {
  const char* path = std::getenv("OMBRIX_TEST_COUNT_ALLOCATIONS");
  if (path == nullptr || allocations == 0) return;
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%lu\n", allocations);
    std::fclose(file);
  }
}

using SignalHandler = void (*)(int);
SignalHandler programs_interrupt_handler = nullptr;
std::atomic<bool> interrupt_came{false};

void note_interrupt_for_later(int) { interrupt_came.store(true); }

// Runs the program's handler 300 ms after the signal came. Started with
// SIGINT blocked, so that the signal goes to the program's threads alone.
void* run_interrupt_handler_late(void*) {
  const struct timespec poll {0, 1'000'000};
  while (!interrupt_came.load()) ::nanosleep(&poll, nullptr);
  const struct timespec late {0, 300'000'000};
  ::nanosleep(&late, nullptr);
  programs_interrupt_handler(SIGINT);
  return nullptr;
}

void start_late_interrupt_handler() {
  static bool started = false;
  if (started) return;
  started = true;
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  pthread_t helper;
  if (::pthread_create(&helper, nullptr, run_interrupt_handler_late, nullptr) == 0) ::pthread_detach(helper);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

// Every form of operator new and delete, so that what the program frees
// is freed as it was allocated (the sanitizers' runtime checks that).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

extern "C" {

int faccessat(int folder, const char* path, int mode, int flags) {
  if (asked("OMBRIX_TEST_REFUSE_ACCESS_CHECK")) {
    errno = EPERM;
    return -1;
  }
  return next<int (*)(int, const char*, int, int)>("faccessat")(folder, path, mode, flags);
}

int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path, unsigned flags) {
  take_name_with_folder(new_path);
  return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(old_folder, old_path, new_folder,
                                                                                 new_path, flags);
}

int rename(const char* old_path, const char* new_path) {
  take_name_with_folder(new_path);
  return next<int (*)(const char*, const char*)>("rename")(old_path, new_path);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  struct stat status {};
  if (fd > 2 && size > 1 && asked("OMBRIX_TEST_KILL_WRITING_NAMED") && ::fstat(fd, &status) == 0 &&
      S_ISREG(status.st_mode) && status.st_nlink > 0) {
    real(fd, bytes, size / 2);
    ::kill(::getpid(), SIGKILL);
  }
  if (fd > 2 && asked("OMBRIX_TEST_NO_MEMORY_WRITING_NAMED") && ::fstat(fd, &status) == 0 &&
      S_ISREG(status.st_mode) && status.st_nlink > 0) {
    throw std::bad_alloc();
  }
  return real(fd, bytes, size);
}

int unlink(const char* path) {
  if (asked("OMBRIX_TEST_FAIL_REMOVING_HIDDEN")) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (name[0] == '.' && std::strstr(name, ".ombrix-") != nullptr) {
      errno = EIO;
      return -1;
    }
  }
  return next<int (*)(const char*)>("unlink")(path);
}

int sigaction(int number, const struct sigaction* action, struct sigaction* previous) {
  static const auto real = next<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
  if (number == SIGINT && action != nullptr && (action->sa_flags & SA_SIGINFO) == 0 &&
      action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN &&
      asked("OMBRIX_TEST_LATE_INTERRUPT_HANDLER")) {
    struct sigaction late = *action;
    programs_interrupt_handler = action->sa_handler;
    late.sa_handler = note_interrupt_for_later;
    start_late_interrupt_handler();
    return real(number, &late, previous);
  }
  return real(number, action, previous);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (asked("OMBRIX_TEST_KILL_AT_FCHOWN")) ::kill(::getpid(), SIGKILL);
  return next<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

}  // extern "C"
