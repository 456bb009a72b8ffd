// SPDX-License-Identifier: MIT
// Windows implementation of the platform layer. Paths and arguments are
// UTF-8 inside the program and UTF-16 at the system's door.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

// ReadFile and WriteFile take 32-bit counts; stay well inside them.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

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

// The system's message for `code`: US English if it has one, else the
// default language, without the trailing line break.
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

bool identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileInformationByHandle(handle, &info) != 0;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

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
    result.bytes += put;
  }
  return result;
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
  HANDLE handle = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = last_error();
    return result;
  }
  result.file = File(reinterpret_cast<std::intptr_t>(handle));
  return result;
}

OpenResult create_output(const std::string& path, const File& input) {
  OpenResult result;
  const std::wstring wide = widen(path);
  // Windows answers "access denied" for a directory; say what it is.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    result.error = kIsADirectory;
    return result;
  }
  // Open without truncating, so that the input under another name is found
  // and left untouched; cut the file to length 0 only after that check.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = last_error();
    return result;
  }
  File output(reinterpret_cast<std::intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION opened{}, source{};
  if (identity(handle, opened) && identity(handle_of(input.native_handle()), source) &&
      same_identity(opened, source)) {
    result.error = kIsTheInputFile;
    return result;
  }
  if (::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
    result.error = last_error();
    return result;
  }
  result.file = std::move(output);
  return result;
}

std::string_view path_separators() { return "/\\:"; }

// Windows has no signal for a broken pipe: WriteFile fails with
// ERROR_NO_DATA or ERROR_BROKEN_PIPE, and write_stdout drops it.
void prepare_process() {}

std::vector<std::string> arguments(int, char**) {
  // The narrow argv is in the console's code page and loses characters;
  // ask for the command line as the system holds it.
  std::vector<std::string> result;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return result;
  for (int i = 0; i < count; ++i) result.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return result;
}

void write_stdout(std::string_view text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring wide = widen(text);
    DWORD written = 0;
    ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A pipe or file gets the UTF-8 bytes as they are, with no line-end changes.
  while (!text.empty()) {
    DWORD put = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put == 0) {
      return;
    }
    text.remove_prefix(put);
  }
}

std::uint8_t* allocate_pages(std::size_t size) {
  return static_cast<std::uint8_t*>(
      ::VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void free_pages(std::uint8_t* address, std::size_t) {
  if (address != nullptr) ::VirtualFree(address, 0, MEM_RELEASE);
}

void release_memory(std::uint8_t* address, std::size_t size) {
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const std::uintptr_t page = system.dwPageSize;
  const auto begin = (reinterpret_cast<std::uintptr_t>(address) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(address) + size) & ~(page - 1);
  if (end <= begin) return;
  // MEM_RESET drops the contents; unlocking pages that are not locked takes
  // them out of the working set.
  void* start = reinterpret_cast<void*>(begin);
  ::VirtualAlloc(start, end - begin, MEM_RESET, PAGE_READWRITE);
  ::VirtualUnlock(start, end - begin);
}

std::uint64_t monotonic_ns() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  return ticks / frequency * 1'000'000'000u + ticks % frequency * 1'000'000'000u / frequency;
}

}  // namespace ombrix::platform
