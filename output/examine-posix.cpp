// SPDX-License-Identifier: MIT
#include "output/examine-posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "output/temporary-posix.h"
#include "platform/files-posix.h"

namespace ombrix::output {

using platform::error_text;
using platform::kIsADirectory;
using platform::kIsTheInputFile;
using platform::same_identity;

namespace {

// Enough hops through symbolic links for any honest chain; the system's own
// limit is 40.
constexpr int kMaxLinkHops = 40;

// The name that a chain of symbolic links starting at `path` ends on.
// Only used once the system has followed the same chain to a file, to
// find that file's folder; empty when the chain cannot be read.
std::string final_target(std::string path) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    if (!S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(length));
    path = target.starts_with('/') ? target : folder_of(path) + "/" + target;
  }
  return {};
}

Examined refused(std::string error) {
  Examined examined;
  examined.outcome = Examined::Outcome::refused;
  examined.error = std::move(error);
  return examined;
}

Examined in_place() {
  Examined examined;
  examined.outcome = Examined::Outcome::in_place;
  return examined;
}

// A symbolic link at the output's name, opened through by the system for
// writing without truncating (and created where it dangles), so that the
// system decides whether it may be followed: a link in a shared sticky
// folder (fs.protected_symlinks) or on a nosymfollow mount is refused there
// with its own words. The file opened is then found by name, to publish
// beside it; a name that is not that file (a link changed in between) is
// written in place, through the system's links again.
Examined examine_link(const std::string& path, const struct stat& input_status) {
  // Looked at through the link first (the same rules apply to a look), so
  // that the input, a folder or a device is never opened for writing.
  struct stat through {};
  if (::stat(path.c_str(), &through) == 0) {
    if (S_ISDIR(through.st_mode)) return refused(std::string(kIsADirectory));
    if (same_identity(through, input_status)) return refused(std::string(kIsTheInputFile));
    if (!S_ISREG(through.st_mode)) return in_place();
  } else if (errno != ENOENT) {
    return refused(error_text(errno));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENXIO) return in_place();  // a FIFO with no reader yet: opening in place waits
    return refused(errno == EISDIR ? std::string(kIsADirectory) : error_text(errno));
  }
  File opened(fd);
  Examined examined;
  if (::fstat(fd, &examined.status) != 0) return refused(error_text(errno));
  if (!S_ISREG(examined.status.st_mode)) return in_place();
  examined.target = final_target(path);
  struct stat named {};
  if (examined.target.empty() || ::lstat(examined.target.c_str(), &named) != 0 ||
      !same_identity(named, examined.status)) {
    return in_place();
  }
  examined.exists = true;
  return examined;
}

}  // namespace

Examined examine(const std::string& path, const platform::File& input) {
  struct stat input_status {};
  if (::fstat(platform::descriptor(input.native_handle()), &input_status) != 0) input_status.st_ino = 0;
  Examined examined;
  if (::lstat(path.c_str(), &examined.status) != 0) {
    if (errno != ENOENT) return in_place();  // opening in place says why
    examined.target = path;
    return examined;
  }
  const bool link = S_ISLNK(examined.status.st_mode);
  if (link) {
    examined = examine_link(path, input_status);
    if (examined.outcome != Examined::Outcome::publish_beside) return examined;
  } else {
    examined.target = path;
    examined.exists = true;
  }
  if (S_ISDIR(examined.status.st_mode)) return refused(std::string(kIsADirectory));
  if (!S_ISREG(examined.status.st_mode)) return in_place();
  if (same_identity(examined.status, input_status)) return refused(std::string(kIsTheInputFile));
  // A link was opened for writing above; a plain name is checked without
  // opening it, which would wake every program watching it for a write.
  if (!link) {
    if (const int refusal = write_refusal(path); refusal != 0) return refused(error_text(refusal));
  }
  return examined;
}


// A sandbox's filter may refuse the check itself (an
// older container profile answers EPERM for faccessat2, which glibc passes
// on, or ENOSYS); then the file is opened, without truncating, to ask.
int write_refusal(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return 0;
  if (errno != EPERM && errno != ENOSYS) return errno;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace ombrix::output
