// SPDX-License-Identifier: MIT
#include "output/temporary-win32.h"

#include "output/temporary_name.h"

namespace ombrix::output {

using platform::long_form;
using platform::narrow;
using platform::widen;

bool mark_for_deletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool folder_refuses_new_files(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME;
}

HANDLE create_temporary_beside(const std::wstring& target, DWORD attributes, std::wstring& name) {
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t slash = target.find_last_of(L'\\');
  if (slash == std::wstring::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // Cut as UTF-8, which never holds fewer bytes than UTF-16 holds units.
  const std::wstring kept = widen(cut_between_characters(narrow(target.substr(slash + 1)), kKeptNameBytes));
  LARGE_INTEGER seed{};
  ::QueryPerformanceCounter(&seed);
  auto state = static_cast<std::uint64_t>(seed.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target.substr(0, slash + 1) + L"." + kept + L".ombrix-";
    for (int i = 0; i < 10; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      name += kLetters[(state >> 33) % (sizeof kLetters / sizeof kLetters[0] - 1)];
    }
    name = long_form(std::move(name));
    // DELETE access for the marks and the rename, and access to the
    // security for the old output's; shared for deletion so that the
    // rename is not refused over our own handle. Taking ownership is not
    // among the rights a folder's "Modify" gives: asked for, then done
    // without.
    auto create = [&](DWORD access) {
      return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, nullptr);
    };
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    HANDLE handle = create(kAccess | WRITE_OWNER);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) handle = create(kAccess);
    if (handle != INVALID_HANDLE_VALUE) {
      if (mark_for_deletion(handle, true)) return handle;
      const DWORD code = ::GetLastError();
      ::CloseHandle(handle);
      ::DeleteFileW(name.c_str());
      ::SetLastError(code);
      return INVALID_HANDLE_VALUE;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace ombrix::output
