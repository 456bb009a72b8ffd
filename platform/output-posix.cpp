// SPDX-License-Identifier: MIT
// POSIX outputs: written beside their name and published over it, keeping
// the old file's identity, under the system's own rules for links.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "platform/file-identity-posix.h"
#include "platform/platform.h"

namespace ombrix::platform {
namespace {

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// The hidden name of the output being written, while it has one, where a
// run that must end at once without memory to spare can still find it: a
// fixed buffer, since that end cannot allocate. A longer name (over 4 kB of
// folders) is not kept.
char unfinished_name[4097] = {};

void note_unfinished(const std::string& name) {
  if (name.size() < sizeof unfinished_name) {
    std::memcpy(unfinished_name, name.c_str(), name.size() + 1);
  } else {
    unfinished_name[0] = '\0';
  }
}

void forget_unfinished() { unfinished_name[0] = '\0'; }

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// When the file's data last changed: unlike the change time, which a
// rename sets, it stays with the file through the swap.
std::int64_t modified_ns(const struct stat& status) {
  return std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

// Enough hops through symbolic links for any honest chain; the system's own
// limit is 40.
constexpr int kMaxLinkHops = 40;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// A name for a temporary file in `folder`, hidden and recognisably ours,
// that no other run picks: the output's name (shortened, between two
// characters, to stay within the system's limit on a name) and random
// letters.
std::string temporary_name(const std::string& folder, const std::string& output_name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device random;
  std::string name = folder + "/.";
  name += cut_between_characters(output_name, 200);
  name += ".ombrix-";
  for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// Tries names until one is new, as link or open with O_EXCL finds them.
// The name made is noted for removal at once, before anything that can
// fail: a run that ends for want of memory removes it.
template <typename MakeName>
int with_new_name(const std::string& folder, const std::string& output_name, std::string& name,
                  MakeName make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporary_name(folder, output_name);
    if (make(name) == 0) {
      note_unfinished(name);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Refusals of a new file in the output's folder after which the output may
// still be written in place: the folder refuses new files, or its path is
// wrong (which opening in place then reports). Space, inodes and quota are
// not among them: writing in place would cut the old output first and then
// most likely fail the same way.
bool folder_refuses_new_files(int code) {
  return code == EACCES || code == EPERM || code == EROFS || code == ENOENT || code == ENOTDIR ||
         code == ENAMETOOLONG || code == ELOOP;
}

// Refusals of a rename onto the output's name that writing in place gets
// past: a sticky folder's rule, a name mounted over.
bool name_refuses_rename(int code) {
  return code == EACCES || code == EPERM || code == EBUSY || code == EXDEV;
}

// 0 when the file at `path` may be written, as opening it for writing would
// say, else the reason. A sandbox's filter may refuse the check itself (an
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

// Whether /proc can give the unnamed file `fd` a name: its entry for the
// descriptor must lead to that very file. Chroots, build sandboxes and some
// containers have no /proc, or a folder in its place whose entries lead
// elsewhere (linking through one would name some other file as the
// output); there the temporary file has a name from the start.
bool proc_names(int fd) {
  struct stat through {}, file {};
  return ::stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &through) == 0 &&
         ::fstat(fd, &file) == 0 && same_identity(through, file);
}

// What the output's name holds, found without following a link in this
// program: the system alone follows links, by its own rules.
struct Examined {
  enum class Outcome { publish_beside, in_place, refused } outcome = Outcome::publish_beside;
  std::string error;   // why, when refused
  std::string target;  // the name to publish over: the output's, or a link's final target
  bool exists = false;
  struct stat status {};
};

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

Examined examine(const std::string& path, const File& input) {
  struct stat input_status {};
  if (::fstat(descriptor(input.native_handle()), &input_status) != 0) input_status.st_ino = 0;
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

// A new file in `folder` for the output, unnamed where the system can name
// it later, else under a hidden temporary name; -1 with errno set when the
// folder will not hold one.
int create_temporary(const std::string& folder, const std::string& name, mode_t mode,
                     const OutputOptions& options, OutputFile::Placement& placement,
                     std::string& temporary) {
#ifdef O_TMPFILE
  if (options.allow_unnamed) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    placement = OutputFile::Placement::unnamed;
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
  placement = OutputFile::Placement::named;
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

}  // namespace

OutputOpenResult open_output(const std::string& path, const File& input, const OutputOptions& options) {
  Examined examined = examine(path, input);
  if (examined.outcome == Examined::Outcome::refused) return {OutputFile(), std::move(examined.error)};
  if (examined.outcome == Examined::Outcome::in_place) return open_output_in_place(path, input);

  OutputFile::Publication publication;
  publication.target = examined.target;
  publication.replacing = examined.exists;
  // A replacement is its owner's alone until it has the old file's owner,
  // group and access list: a named temporary file can be opened by others
  // meanwhile, and what they open they keep.
  const mode_t mode = examined.exists ? S_IRUSR | S_IWUSR : 0666;
  OutputFile::Placement placement = OutputFile::Placement::unnamed;
  const int fd = create_temporary(folder_of(examined.target), file_name_of(examined.target), mode, options,
                                  placement, publication.temporary);
  if (fd < 0) {
    if (folder_refuses_new_files(errno)) return open_output_in_place(path, input);
    return {OutputFile(), error_text(errno)};
  }
  File file(fd);
  if (examined.exists) {
    publication.replaced_device = static_cast<std::uint64_t>(examined.status.st_dev);
    publication.replaced_file = static_cast<std::uint64_t>(examined.status.st_ino);
    publication.replaced_modified_ns = modified_ns(examined.status);
    if (!take_identity_of(fd, examined.target, examined.status, publication.mode_after_data)) {
      file.close_quietly();
      if (!publication.temporary.empty()) ::unlink(publication.temporary.c_str());
      forget_unfinished();
      return open_output_in_place(path, input);
    }
  }
  return {OutputFile(std::move(file), placement, std::move(publication)), {}};
}

void remove_unfinished_output() {
  if (unfinished_name[0] != '\0') ::unlink(unfinished_name);
  forget_unfinished();
}

namespace {

bool is_examined(const struct stat& status, const OutputFile::Publication& publication) {
  return publication.replacing && S_ISREG(status.st_mode) &&
         static_cast<std::uint64_t>(status.st_dev) == publication.replaced_device &&
         static_cast<std::uint64_t>(status.st_ino) == publication.replaced_file &&
         modified_ns(status) == publication.replaced_modified_ns;
}

// Whether the file `found` that publishing swapped out of the output's
// name, now at `path`, may go: the file examined when the output was
// opened, or one that another run of this program put there meanwhile,
// with the same owner, group and mode as the new file, and writable.
bool may_replace(const OutputFile::Publication& publication, const struct stat& found,
                 const struct stat& mine, const std::string& path) {
  if (is_examined(found, publication)) return true;
  return S_ISREG(found.st_mode) && found.st_uid == mine.st_uid && found.st_gid == mine.st_gid &&
         (found.st_mode & 07777) == (mine.st_mode & 07777) && write_refusal(path) == 0;
}

// Moves `from` to the free name `to`; false with errno EEXIST where the
// name is taken.
bool move_to_free_name(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // Without the flag: a second name, then the first one removed.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Swaps the names `a` and `b`; false with errno EINVAL where the system
// or the file system cannot.
bool swap_names(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == ENOSYS) errno = EINVAL;
  return false;
#else
  errno = EINVAL;
  return false;
#endif
}

}  // namespace

SaveStep OutputFile::publish() {
  SaveStep step;
  if (placement_ == Placement::in_place) {
    step.error = file_.close();
    if (!step.error.empty()) step.operation = "close";
    return step;
  }
  Publication& p = publication_;
  // Fails the step, keeping the old output: where the name refuses a
  // rename, writing in place may still get past it.
  auto fail = [&](const char* operation, int code) {
    discard();
    if (std::string_view(operation) == "rename" && name_refuses_rename(code)) {
      step.write_in_place_instead = true;
    } else {
      step.operation = operation;
      step.error = error_text(code);
    }
    return step;
  };
  const int fd = descriptor(file_.native_handle());
  if (p.mode_after_data >= 0) {
    // The system drops a set-group-ID bit silently for a group the user
    // is not in: then the old output keeps its own, written in place.
    struct stat given {};
    if (::fchmod(fd, static_cast<mode_t>(p.mode_after_data)) != 0 || ::fstat(fd, &given) != 0) {
      return fail("chmod", errno);
    }
    if (static_cast<int>(given.st_mode & 07777) != p.mode_after_data) {
      discard();
      step.write_in_place_instead = true;
      return step;
    }
  }
  if (placement_ == Placement::unnamed) {
    // Closing a descriptor is where some file systems (NFS) report what
    // writing back found. The descriptor is needed to give the file a
    // name, so a twin of it is closed first, while the file has none.
    const int twin = ::dup(fd);
    if (twin < 0) return fail("dup", errno);
    if (::close(twin) != 0 && errno != EINTR) return fail("close", errno);
    // Given a name through its descriptor: straight the output's name when
    // that was free (a new output: one step) and still is; otherwise a
    // temporary name, swapped with the output at once. A run killed
    // between those two calls is the only way this leaves a temporary file.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    auto link_as = [&](const std::string& name) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    };
    if (!p.replacing) {
      if (link_as(p.target) == 0) {
        // It is the output now: from here on nothing may allocate (see
        // published below). Its twin's close reported already.
        placement_ = Placement::in_place;
        file_.close_quietly();
        p = {};
        return step;
      }
      if (errno != EEXIST) return fail("rename", errno);
    }
    if (with_new_name(folder_of(p.target), file_name_of(p.target), p.temporary, link_as) != 0) {
      p.temporary.clear();
      return fail("rename", errno);
    }
    placement_ = Placement::named;
    file_.close_quietly();  // its twin's close reported already
  } else if (std::string closed = file_.close(); !closed.empty()) {
    discard();
    step.operation = "close";
    step.error = closed;
    return step;
  }

  // The file is closed and has its temporary name. Once it has the
  // output's name, nothing is allocated until the run ends: a run that
  // could not allocate would say "Not enough memory for this image.", and
  // remove what the temporary name holds by then, the old output.
  struct stat mine {};
  if (::lstat(p.temporary.c_str(), &mine) != 0) return fail("rename", errno);
  auto published = [&] {
    forget_unfinished();
    p = {};
    placement_ = Placement::in_place;
    return std::move(step);
  };
  auto taken = [&](const struct stat* found) {
    discard();
    step.operation = "rename";
    step.error = found != nullptr && S_ISDIR(found->st_mode) ? kIsADirectory : kTakenMeanwhile;
    return step;
  };
  // A few rounds, for a name that empties or fills while this looks.
  bool name_free = !p.replacing;
  for (int round = 0; round < 3; ++round) {
    if (name_free) {
      if (move_to_free_name(p.temporary, p.target)) return published();
      if (errno != EEXIST) return fail("rename", errno);
    }
    // Swapped with what has the name, which is then checked and removed;
    // ext4 writes a file's data out at once when it is renamed over
    // another (so that an editor's save survives a crash), which would
    // cost more than the whole conversion, and does not for a swap.
    struct stat found {};
    if (swap_names(p.temporary, p.target)) {
      const bool looked = ::lstat(p.temporary.c_str(), &found) == 0;
      if (looked && may_replace(p, found, mine, p.temporary)) {
        if (::unlink(p.temporary.c_str()) != 0) {
          step.error_code = errno;
          step.operation = "remove";
          step.path = std::move(p.temporary);
        }
        return published();
      }
      // Put back whatever took the name meanwhile; the new file goes.
      if (!swap_names(p.temporary, p.target)) {
        step.error_code = errno;
        step.operation = "rename";
        step.path = std::move(p.temporary);  // it holds what had the output's name
        return published();
      }
      return taken(looked ? &found : nullptr);
    }
    if (errno == ENOENT) {  // the name emptied meanwhile
      name_free = true;
      continue;
    }
    if (errno != EINVAL) return fail("rename", errno);
    // No swapping here: what has the name is checked, then renamed over.
    if (::lstat(p.target.c_str(), &found) != 0) {
      if (errno != ENOENT) return fail("rename", errno);
      name_free = true;
      continue;
    }
    if (!may_replace(p, found, mine, p.target)) return taken(&found);
    if (::rename(p.temporary.c_str(), p.target.c_str()) != 0) return fail("rename", errno);
    return published();
  }
  return taken(nullptr);
}

void OutputFile::discard() {
  if (placement_ == Placement::named) forget_unfinished();
  file_.close_quietly();
  if (placement_ == Placement::named && !publication_.temporary.empty()) {
    ::unlink(publication_.temporary.c_str());
  }
  publication_ = {};
  placement_ = Placement::in_place;
}

}  // namespace ombrix::platform
