// SPDX-License-Identifier: MIT
// A replacement given the identity of the file it replaces.
#include "output/identity-posix.h"

#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace ombrix::output {
namespace {

#ifdef __linux__
// Extended attributes that say who may do what with a file: its access
// list and its SELinux or Smack label. A default access list of the folder
// gives a new file entries the old one may not have had. File capabilities
// and integrity hashes (security.capability, .ima, .evm) belong to the old
// bytes, not to the name: writing in place would drop them too.
bool is_identity_attribute(std::string_view name) {
  return name == "system.posix_acl_access" || name == "security.selinux" || name.starts_with("security.SMACK64");
}

// The names in a list of extended attributes, or nothing where the file
// system keeps none. False when the list cannot be read.
template <typename List>
bool attribute_names(List list, std::vector<std::string>& names) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    if (size == 0) return true;  // the common case: none at all
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const ssize_t got = list(buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;  // grew in between
    if (got < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::string name = buffer.c_str() + at;
      at += name.size() + 1;
      if (is_identity_attribute(name)) names.push_back(name);
    }
    return true;
  }
  return false;
}

template <typename Get>
bool attribute_value(Get get, const std::string& name, std::string& value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = get(name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Gives the new file `fd` the access list and security labels of the old
// file at `old_path`, and takes away those it got that the old one lacks.
// Only what differs is written: an output with none costs two calls.
bool take_attributes_of(int fd, const std::string& old_path) {
  std::vector<std::string> old_names, new_names;
  if (!attribute_names([&](char* list, std::size_t size) { return ::llistxattr(old_path.c_str(), list, size); },
                       old_names) ||
      !attribute_names([&](char* list, std::size_t size) { return ::flistxattr(fd, list, size); }, new_names)) {
    return false;
  }
  for (const std::string& name : old_names) {
    std::string old_value, new_value;
    if (!attribute_value([&](const char* n, void* v, std::size_t s) { return ::lgetxattr(old_path.c_str(), n, v, s); },
                         name, old_value)) {
      return false;
    }
    const bool present = std::find(new_names.begin(), new_names.end(), name) != new_names.end();
    if (present &&
        attribute_value([&](const char* n, void* v, std::size_t s) { return ::fgetxattr(fd, n, v, s); }, name,
                        new_value) &&
        new_value == old_value) {
      continue;
    }
    if (::fsetxattr(fd, name.c_str(), old_value.data(), old_value.size(), 0) != 0) return false;
  }
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) != old_names.end()) continue;
    if (::fremovexattr(fd, name.c_str()) != 0) return false;
  }
  return true;
}
#else
bool take_attributes_of(int, const std::string&) { return true; }
#endif

}  // namespace

bool take_identity_of(int fd, const std::string& old_path, const struct stat& old,
                      int& mode_after_data) {
  struct stat created {};
  if (::fstat(fd, &created) != 0) return false;
  const bool owner_differs = created.st_uid != old.st_uid;
  const bool group_differs = created.st_gid != old.st_gid;
  if ((owner_differs || group_differs) &&
      ::fchown(fd, owner_differs ? old.st_uid : static_cast<uid_t>(-1),
               group_differs ? old.st_gid : static_cast<gid_t>(-1)) != 0) {
    return false;
  }
  if (!take_attributes_of(fd, old_path)) return false;
  // An access list written above set the group bits to its mask already.
  if (::fstat(fd, &created) != 0) return false;
  const mode_t wanted = old.st_mode & 0777;
  if ((created.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0) return false;
  if ((old.st_mode & 07000) != 0) mode_after_data = static_cast<int>(old.st_mode & 07777);
  return true;
}

}  // namespace ombrix::output
