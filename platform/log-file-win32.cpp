// SPDX-License-Identifier: MIT
// Windows implementation of platform/log-file.h.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <string>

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
  // Shared for reading, so that the log can be watched while it grows. An
  // old log that is hidden or a system file is replaced only when the same
  // attributes are asked for (CreateFileW's documentation: "Access is
  // denied" otherwise); it stays so.
  const std::wstring wide = windows_path(path);
  const DWORD old = ::GetFileAttributesW(wide.c_str());
  const DWORD kept =
      old == INVALID_FILE_ATTRIBUTES ? 0 : old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const HANDLE file = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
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
