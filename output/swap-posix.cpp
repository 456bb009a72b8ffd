// SPDX-License-Identifier: MIT
#include "output/swap-posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "output/examine-posix.h"

namespace ombrix::output {
namespace {

// With `replacing` false, as for a new output, no file matches, whatever the other fields hold.
bool is_examined(const struct stat& status, const Publication& publication) {
  return publication.replacing && S_ISREG(status.st_mode) &&
         static_cast<std::uint64_t>(status.st_dev) == publication.replaced_device &&
         static_cast<std::uint64_t>(status.st_ino) == publication.replaced_file &&
         modified_ns(status) == publication.replaced_modified_ns;
}

}  // namespace

bool name_refuses_rename(int code) {
  // Other codes, such as ENOSPC, give false.
  return code == EACCES || code == EPERM || code == EBUSY || code == EXDEV;
}

bool move_to_free_name(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL and ENOSYS mean the flag or the call is lacking, so link() is tried, which also fails
  // with EEXIST on a taken name. Other errors return with errno intact.
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // Without the flag: a second name, then the first one removed.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool swap_names(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  // Callers then have one code to test for a swap that cannot be done; other errors pass through.
  if (errno == ENOSYS) errno = EINVAL;
  return false;
#else
  errno = EINVAL;
  return false;
#endif
}

bool may_replace(const Publication& publication, const struct stat& found, const struct stat& mine,
                 const std::string& path) {
  // The examined file passes even if its mode or owner differs from the new file's.
  if (is_examined(found, publication)) return true;
  // The mask takes in set-ID and sticky bits: 04755 does not match 0755.
  return S_ISREG(found.st_mode) && found.st_uid == mine.st_uid && found.st_gid == mine.st_gid &&
         (found.st_mode & 07777) == (mine.st_mode & 07777) && write_refusal(path) == 0;
}

}  // namespace ombrix::output
