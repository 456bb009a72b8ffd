// SPDX-License-Identifier: MIT
// Writing a Windows output in place: over the file that has its name.
#include "platform/files-win32.h"

#include "output/output.h"

namespace ombrix::output {

using platform::handle_of;
using platform::kIsADirectory;
using platform::kIsTheInputFile;
using platform::last_error;
using platform::same_file;
using platform::windows_path;

OpenResult create_output(const std::string& path, const File& input) {
  OpenResult result;
  const std::wstring wide = windows_path(path);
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
  if (same_file(handle, handle_of(input.native_handle()))) {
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

}  // namespace ombrix::output
