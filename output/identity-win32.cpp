// SPDX-License-Identifier: MIT
#include "output/identity-win32.h"

#include <aclapi.h>

#include <cstring>

namespace ombrix::output {
namespace {

// A file's security descriptor as GetSecurityInfo gives it, freed when dropped.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Security() = default;
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
  bool read(HANDLE handle) {
    return ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                             &owner, nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS;
  }
  bool dacl_protected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  }
  // Whether the access list holds entries set on the file itself, which a
  // new file in the same folder does not get.
  bool dacl_explicit() const {
    if (dacl == nullptr) return true;  // no list at all: everyone may do anything
    if (dacl_protected()) return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (::GetAce(dacl, i, &entry) && (static_cast<ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0) return true;
    }
    return false;
  }
};

bool same_list(const ACL* a, const ACL* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
}

}  // namespace

bool take_security_of(HANDLE handle, HANDLE old) {
  Security before, created;
  if (!before.read(old)) return true;
  if (!created.read(handle)) return false;
  if (before.owner != nullptr && created.owner != nullptr && !::EqualSid(before.owner, created.owner) &&
      ::SetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, before.owner, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS) {
    return false;
  }
  if (!before.dacl_explicit()) return true;  // the folder's inherited list, which the new file has too
  if (same_list(before.dacl, created.dacl)) return true;
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION |
      (before.dacl_protected() ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (::SetSecurityInfo(handle, SE_FILE_OBJECT, which, nullptr, nullptr, before.dacl, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // Read back: a file system that keeps rights its own way (Wine's Unix
  // modes) may have given the file something else.
  Security after;
  return after.read(handle) && same_list(before.dacl, after.dacl);
}

}  // namespace ombrix::output
