// SPDX-License-Identifier: MIT
// What the POSIX sources of the layer share about files: for those sources
// alone, as it includes the system's headers.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace ombrix::platform {

// The file descriptor that a File's handle holds.
inline int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// Whether two looks at files saw the same file: same device, same number.
inline bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace ombrix::platform
