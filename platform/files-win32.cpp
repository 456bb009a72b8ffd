// SPDX-License-Identifier: MIT
// Windows files. Paths are UTF-8 inside the program and UTF-16 at the
// system's door.
#include "platform/files-win32.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace ombrix::platform {
namespace {

// ReadFile and WriteFile take 32-bit counts; stay well inside them.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

constexpr std::wstring_view kLongForm = L"\\\\?\\";

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

std::string message_for(DWORD code) {
  const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
  for (DWORD language : languages) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) continue;
    std::wstring message(buffer, length);
    ::LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
      message.pop_back();
    }
    return narrow(message);
  }
  return "winapi error #" + std::to_string(code);
}

std::string last_error() { return message_for(::GetLastError()); }

std::string_view error_text_in_place(int code) {
  // The message as message_for() gives it, put together in fixed buffers:
  // FormatMessageW writes into one given to it, and a UTF-16 unit never
  // takes more than three bytes of UTF-8.
  static wchar_t wide[512];
  static char text[3 * 512];
  const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
  for (DWORD language : languages) {
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                    static_cast<DWORD>(code), language, wide, 512, nullptr);
    if (length == 0) continue;
    while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r')) --length;
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text,
                                           static_cast<int>(sizeof text), nullptr, nullptr);
    return {text, static_cast<std::size_t>(size)};
  }
  return "winapi error";
}

namespace {

// The file's 128-bit ID, where the file system gives one. The older 64-bit
// index is not unique on ReFS, and network shares may answer all zeros.
bool file_id(HANDLE handle, FILE_ID_INFO& id) {
  if (!::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) return false;
  for (unsigned char byte : id.FileId.Identifier) {
    if (byte != 0) return true;
  }
  return false;  // all zeros: the file system does not know
}

std::wstring final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(),
                                                     static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // too small: `length` counts the terminating zero
  }
}

}  // namespace

bool same_file(HANDLE a, HANDLE b) {
  FILE_ID_INFO id_a{}, id_b{};
  if (file_id(a, id_a) && file_id(b, id_b)) {
    return id_a.VolumeSerialNumber == id_b.VolumeSerialNumber &&
           std::memcmp(&id_a.FileId, &id_b.FileId, sizeof id_a.FileId) == 0;
  }
  const std::wstring path_a = final_path(a);
  return !path_a.empty() && path_a == final_path(b);
}

std::wstring long_form(std::wstring full) {
  if (full.size() < MAX_PATH || full.starts_with(kLongForm)) return full;
  if (full.starts_with(L"\\\\.\\")) return full;  // a device path: take it as it is
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return std::wstring(kLongForm) + full;
}

std::string error_text(int code) { return message_for(static_cast<DWORD>(code)); }

IoResult File::read(std::uint8_t* destination, std::size_t size) {
  IoResult result;
  DWORD got = 0;
  const auto want = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
  if (!::ReadFile(handle_of(handle_), destination, want, &got, nullptr)) {
    // The far end of a pipe closing is the end of the input, not a failure.
    if (::GetLastError() != ERROR_BROKEN_PIPE) result.error = last_error();
    return result;
  }
  result.bytes = got;
  return result;
}

IoResult File::read_at(std::uint8_t* destination, std::size_t size, std::uint64_t offset) {
  IoResult result;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto want = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
  // On a handle opened for synchronous reading this reads at the offset
  // and waits; reading at or past the end is the end, not a failure.
  if (!::ReadFile(handle_of(handle_), destination, want, &got, &at)) {
    if (::GetLastError() != ERROR_HANDLE_EOF) result.error = last_error();
    return result;
  }
  result.bytes = got;
  return result;
}

std::optional<std::uint64_t> File::size_if_positioned() const {
  HANDLE handle = handle_of(handle_);
  LARGE_INTEGER size;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Windows' cache manager reads ahead of a file read backwards as well, as
// far as it can tell; there is no call to ask for more.
void File::will_read(std::uint64_t, std::size_t) {}

IoResult File::write(const std::uint8_t* source, std::size_t size) {
  IoResult result;
  while (result.bytes < size) {
    const std::size_t left = size - result.bytes;
    const auto chunk = static_cast<DWORD>(left < kMaxTransfer ? left : kMaxTransfer);
    DWORD put = 0;
    if (!::WriteFile(handle_of(handle_), source + result.bytes, chunk, &put, nullptr)) {
      result.error = last_error();
      return result;
    }
    if (put == 0) {  // success that moved nothing: trying again would loop for ever
      result.error = message_for(ERROR_WRITE_FAULT);
      return result;
    }
    result.bytes += put;
  }
  return result;
}

void File::close_quietly() {
  if (!is_open()) return;
  ::CloseHandle(handle_of(handle_));
  handle_ = kClosed;
}

std::string File::close() {
  if (!is_open()) return {};
  const BOOL closed = ::CloseHandle(handle_of(handle_));
  handle_ = kClosed;
  return closed ? std::string() : last_error();
}

OpenResult open_for_reading(const std::string& path) {
  OpenResult result;
  // Without backup semantics a directory does not open, as it should not.
  HANDLE handle = ::CreateFileW(windows_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = last_error();
    return result;
  }
  File file(reinterpret_cast<std::intptr_t>(handle));
  // A name like con.bmp or com1.bmp opens a device, on Windows 10 whatever
  // the extension: a read would wait for the keyboard or a serial line.
  // Named pipes are read like files, as FIFOs are on POSIX: one either has
  // a writer or fails to open.
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    result.error = message_for(ERROR_BAD_FILE_TYPE);
    return result;
  }
  result.file = std::move(file);
  return result;
}

std::string_view path_separators() { return "/\\:"; }

std::wstring windows_path(std::string_view path) {
  std::wstring wide = widen(path);
  if (wide.empty() || wide.starts_with(kLongForm)) return wide;
  // Absolute, with / turned into \ and . and .. parts resolved, as the
  // \\?\ form takes the path literally.
  std::wstring full(std::max<std::size_t>(wide.size() + 1, MAX_PATH), L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()),
                                            full.data(), nullptr);
    if (length == 0) return wide;  // the file call will report what is wrong
    const bool fits = length < full.size();
    full.resize(length);
    if (fits) break;
  }
  return long_form(std::move(full));
}

}  // namespace ombrix::platform
