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
//       that has a name fails as an allocation does, with std::bad_alloc.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace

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

int fchown(int fd, uid_t owner, gid_t group) {
  if (asked("OMBRIX_TEST_KILL_AT_FCHOWN")) ::kill(::getpid(), SIGKILL);
  return next<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

}  // extern "C"
