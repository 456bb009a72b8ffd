// SPDX-License-Identifier: MIT
// POSIX implementation of platform/log-file.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log-file.h"
#include "platform/platform.h"

namespace ombrix::platform {

LogFile::~LogFile() {
  if (is_open()) ::close(static_cast<int>(handle_));
}

std::string LogFile::open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  // A failed open leaves `handle_` untouched, so a fresh object stays closed for the destructor.
  if (descriptor < 0) return error_text(errno);
  handle_ = descriptor;
  return {};
}

std::string LogFile::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(static_cast<int>(handle_), text.data(), text.size());
    // A signal came before any byte was written; the same text is tried again.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return error_text(errno);
    // Without this, zero progress would loop forever.
    if (put == 0) return error_text(EIO);
    // A write may be partial: 60 of 100 bytes leaves 40 for the next round.
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

}  // namespace ombrix::platform
