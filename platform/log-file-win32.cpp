// SPDX-License-Identifier: MIT
// Windows implementation of platform/log-file.h.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "platform/log-file.h"
#include "platform/platform.h"

namespace ombrix::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

LogFile::~LogFile() {
  if (is_open()) ::CloseHandle(as_handle(handle_));
}

std::string LogFile::open(const std::string& path) {
  // Shared for reading, so that the log can be watched while it grows.
  const HANDLE file = ::CreateFileW(windows_path(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return error_text(static_cast<int>(::GetLastError()));
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return {};
}

std::string LogFile::write(std::string_view text) {
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(as_handle(handle_), text.data(), size, &put, nullptr)) {
      return error_text(static_cast<int>(::GetLastError()));
    }
    text.remove_prefix(put);
  }
  return {};
}

}  // namespace ombrix::platform
