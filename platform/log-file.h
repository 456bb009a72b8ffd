// SPDX-License-Identifier: MIT
// A file that a batch's console lines are appended to as they come.
// log-file-posix.cpp and log-file-win32.cpp implement it.
#pragma once

#include <string>
#include <string_view>
#include <cstdint>

namespace ombrix::platform {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates the file, or empties the one there, with permission bits 0666
  // less the umask; the system's text on failure, empty on success.
  std::string open(const std::string& path);
  bool is_open() const { return handle_ != kClosed; }
  // Writes all of `text` at the end; the system's text on failure.
  std::string write(std::string_view text);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor, or a HANDLE
};

}  // namespace ombrix::platform
