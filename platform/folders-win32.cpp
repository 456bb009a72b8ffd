// SPDX-License-Identifier: MIT
// Windows implementation of platform/folders.h. Every path goes through
// windows_path(), so that paths of 260 characters and more work.
#include "platform/files-win32.h"

#include <shellapi.h>

#include "platform/folders.h"
#include "platform/platform.h"

namespace ombrix::platform {
namespace {

// UTF-16 as the system holds it, in UTF-8; a lone surrogate, which has no
// UTF-8 form, makes the text inexact and shows as U+FFFD.
SystemText from_system(std::wstring_view wide) {
  SystemText result;
  if (wide.empty()) return result;
  const int length = static_cast<int>(wide.size());
  int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0,
                                   nullptr, nullptr);
  if (size == 0) {
    result.exact = false;
    size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  }
  result.text.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, result.text.data(), size, nullptr, nullptr);
  return result;
}

// A reparse point that stands for another name: a junction, a symbolic
// link, WSL's links. Cloud placeholders (OneDrive's folders) are reparse
// points too, holding their own files, and are walked. A tag of 0 is not
// one Windows gives: a system that does not say which (Wine) is taken at
// its word that the entry is a reparse point, and not walked.
bool stands_for_another_name(const WIN32_FIND_DATAW& found) {
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  const DWORD tag = found.dwReserved0;
  return tag == 0 || IsReparseTagNameSurrogate(tag);
}

}  // namespace

std::vector<SystemText> checked_arguments(int, char**) {
  // The narrow argv is in the ANSI code page and loses characters.
  std::vector<SystemText> result;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return result;
  for (int i = 0; i < count; ++i) result.push_back(from_system(wide[i]));
  ::LocalFree(wide);
  return result;
}

FolderListing list_folder(const std::string& path) {
  FolderListing listing;
  const bool ends_in_separator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  const std::wstring pattern = windows_path(path + (ends_in_separator ? "*" : "\\*"));
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // Only the root of an empty drive has no "." to find.
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) listing.error = error_text(static_cast<int>(code));
    return listing;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool is_folder =
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !stands_for_another_name(found);
    listing.entries.push_back({from_system(name), is_folder});
  } while (::FindNextFileW(search, &found));
  const DWORD code = ::GetLastError();
  if (code != ERROR_NO_MORE_FILES) listing.error = error_text(static_cast<int>(code));
  ::FindClose(search);
  return listing;
}

std::string literal_folder_path(const std::string& folder) {
  // Absolute, its "." and ".." parts and "/" resolved as typed; then in
  // the \\?\ form whatever its length (windows_path() leaves a path
  // already in it as it is).
  std::wstring path = windows_path(folder);
  constexpr std::wstring_view kLiteral = L"\\\\?\\";
  if (path.starts_with(kLiteral) || path.starts_with(L"\\\\.\\")) {
    // already literal, or a device path: as it is
  } else if (path.starts_with(L"\\\\")) {
    path = L"\\\\?\\UNC\\" + path.substr(2);  // \\server\share
  } else if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    path.insert(0, kLiteral);
  } else {
    return folder;  // not made absolute: the file calls will say what is wrong
  }
  SystemText literal = from_system(path);
  // A current folder whose name has no UTF-8 form: the typed path serves.
  return literal.exact ? std::move(literal.text) : folder;
}

// NTFS compares names through its table of capitals, which the invariant
// locale's upper-casing follows for the characters names hold.
std::string name_key(const std::string& name) {
  std::wstring wide = widen(name);
  if (wide.empty()) return name;
  std::wstring upper(wide.size() * 2, L'\0');
  const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                   static_cast<int>(wide.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (size <= 0) return name;
  upper.resize(static_cast<std::size_t>(size));
  return from_system(upper).text;
}

FileFacts examine(const std::string& path) {
  FileFacts facts;
  // Opened for no access at all, sharing everything, so that a file that
  // another program holds is still seen; links are followed, as the
  // converter follows them.
  HANDLE file = ::CreateFileW(windows_path(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION information;
  if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &information)) {
    const DWORD code = ::GetLastError();
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    facts.state = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                      ? FileFacts::State::not_found
                      : FileFacts::State::failed;
    facts.error = error_text(static_cast<int>(code));
    return facts;
  }
  ::CloseHandle(file);
  facts.state = FileFacts::State::found;
  facts.is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.written = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
      information.ftLastWriteTime.dwLowDateTime);
  return facts;
}

Written write_for_reader(Stream stream, std::string_view text) {
  Written written;
  HANDLE handle = ::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return written;
  const std::wstring wide = widen(text);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    DWORD put = 0;
    if (!::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr)) {
      written.error = error_text(static_cast<int>(::GetLastError()));
    }
    return written;
  }
  // 0 without a console, which is CP_ACP: the ANSI code page that programs
  // without a console (Python's, .NET's) decode a child's output with.
  const UINT code_page = ::GetConsoleOutputCP();
  const int length = static_cast<int>(wide.size());
  const int size = ::WideCharToMultiByte(code_page, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    written.encodable = false;
    return written;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(code_page, 0, wide.data(), length, bytes.data(), size, nullptr, nullptr);
  // Exact only if it reads back as it was: a character the code page lacks
  // becomes "?" or its closest look-alike ("a" for "ā"), which names
  // another file or none.
  std::wstring read_back(wide.size() + 1, L'\0');
  const int back = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, read_back.data(),
                                         static_cast<int>(read_back.size()));
  if (back != length || read_back.compare(0, wide.size(), wide) != 0) {
    written.encodable = false;
    return written;
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    DWORD put = 0;
    if (!::WriteFile(handle, rest.data(), static_cast<DWORD>(rest.size()), &put, nullptr)) {
      written.error = error_text(static_cast<int>(::GetLastError()));
      break;
    }
    if (put == 0) {
      written.error = error_text(ERROR_WRITE_FAULT);
      break;
    }
    rest.remove_prefix(put);
  }
  return written;
}

}  // namespace ombrix::platform
