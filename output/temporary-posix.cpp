// SPDX-License-Identifier: MIT
#include "output/temporary-posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "output/temporary_name.h"
#include "platform/files-posix.h"

namespace ombrix::output {
namespace {

// The hidden name of the output being written, while it has one, where a
// run that must end at once without memory to spare can still find it: a
// fixed buffer, since that end cannot allocate. A longer name (over 4 kB of
// folders) is not kept.
char unfinished_name[4097] = {};

// Whether /proc can give the unnamed file `fd` a name: its entry for the
// descriptor must lead to that very file. Chroots, build sandboxes and some
// containers have no /proc, or a folder in its place whose entries lead
// elsewhere (linking through one would name some other file as the
// output); there the temporary file has a name from the start.
bool proc_names(int fd) {
  struct stat through {}, file {};
  return ::stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &through) == 0 &&
         ::fstat(fd, &file) == 0 && platform::same_identity(through, file);
}

}  // namespace

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void note_unfinished(const std::string& name) {
  if (name.size() < sizeof unfinished_name) {
    std::memcpy(unfinished_name, name.c_str(), name.size() + 1);
  } else {
    unfinished_name[0] = '\0';
  }
}

void forget_unfinished() { unfinished_name[0] = '\0'; }

void remove_unfinished_output() {
  if (unfinished_name[0] != '\0') ::unlink(unfinished_name);
  forget_unfinished();
}

std::string temporary_name(const std::string& folder, const std::string& output_name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device random;
  std::string name = folder + "/.";
  name += cut_between_characters(output_name, kKeptNameBytes);
  name += ".ombrix-";
  for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

bool folder_refuses_new_files(int code) {
  return code == EACCES || code == EPERM || code == EROFS || code == ENOENT || code == ENOTDIR ||
         code == ENAMETOOLONG || code == ELOOP;
}

int create_temporary(const std::string& folder, const std::string& name, mode_t mode,
                     const OutputOptions& options, OutputFile::Stage& stage, std::string& temporary) {
#ifdef O_TMPFILE
  if (options.allow_unnamed) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    stage = OutputFile::Stage::unnamed;
    if (fd >= 0 && proc_names(fd)) return fd;
    if (fd >= 0) {
      ::close(fd);
    } else if (folder_refuses_new_files(errno) || errno == ENOSPC || errno == EDQUOT) {
      return fd;
    }
    // Any other failure means the file system or the system lacks O_TMPFILE.
  }
#else
  (void)options;
#endif
  stage = OutputFile::Stage::named;
  int fd = -1;
  if (with_new_name(folder, name, temporary, [&](const std::string& candidate) {
        fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd < 0 ? -1 : 0;
      }) != 0) {
    temporary.clear();
    return -1;
  }
  return fd;
}

}  // namespace ombrix::output
