// SPDX-License-Identifier: MIT
// Windows implementation of the platform layer. Paths and arguments are
// UTF-8 inside the program and UTF-16 at the system's door.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

}  // namespace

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

// Whether two open handles are one file: by ID where both IDs are known,
// else by the full paths that the system resolves them to.
bool same_file(HANDLE a, HANDLE b) {
  FILE_ID_INFO id_a{}, id_b{};
  if (file_id(a, id_a) && file_id(b, id_b)) {
    return id_a.VolumeSerialNumber == id_b.VolumeSerialNumber &&
           std::memcmp(&id_a.FileId, &id_b.FileId, sizeof id_a.FileId) == 0;
  }
  const std::wstring path_a = final_path(a);
  return !path_a.empty() && path_a == final_path(b);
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

namespace {

constexpr std::wstring_view kLongForm = L"\\\\?\\";

// An absolute path in the \\?\ form (\\?\UNC\ for network paths) when it is
// MAX_PATH characters or more, which lifts the old length limit; as it is
// otherwise.
std::wstring long_form(std::wstring full) {
  if (full.size() < MAX_PATH || full.starts_with(kLongForm)) return full;
  if (full.starts_with(L"\\\\.\\")) return full;  // a device path: take it as it is
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return std::wstring(kLongForm) + full;
}

// Marks an open file to be deleted when its last handle closes, or takes
// the mark off again. The system closes every handle of a process that
// dies, so a marked temporary file never outlives its run.
bool mark_for_deletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The rename that Windows 10 1709 and later offer on NTFS with POSIX
// semantics: it replaces a file that another program holds open with
// delete sharing (a viewer), where the plain rename is refused. Named here
// as the headers name them only for newer targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The request to rename an open file to `target`, replacing a file that
// has that name. Made before the temporary file's mark for deletion is
// taken off: from then until the rename nothing may be allocated, or a run
// that ends there for want of memory would leave the file behind.
class RenameRequest {
 public:
  explicit RenameRequest(const std::wstring& target)
      : buffer_(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t)) {
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer_.data());
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), target.size() * sizeof(wchar_t));
  }

  bool apply(HANDLE handle, bool posix_semantics) {
    // The first member is a BOOLEAN for the plain rename and, in the same
    // place, a DWORD of flags for the other.
    const DWORD flags = posix_semantics ? kRenameReplaceIfExists | kRenamePosixSemantics : 0;
    std::memcpy(buffer_.data(), &flags, sizeof flags);
    if (!posix_semantics) reinterpret_cast<FILE_RENAME_INFO*>(buffer_.data())->ReplaceIfExists = TRUE;
    return ::SetFileInformationByHandle(handle, posix_semantics ? kFileRenameInfoEx : FileRenameInfo,
                                        buffer_.data(), static_cast<DWORD>(buffer_.size())) != 0;
  }

 private:
  std::vector<std::uint8_t> buffer_;
};

// Errors that say a system or file system lacks the rename with POSIX
// semantics (FAT, network shares, Windows before 10 1709).
bool lacks_posix_rename(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Errors of a rename that another program's handle causes and may soon
// end (a virus scanner, an indexer, a viewer reloading the picture).
bool may_pass(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// Errors in making a temporary file after which the output may be written
// in place: the folder refuses new files. Space and quota are not among
// them: writing in place would cut the old output first and then most
// likely fail the same way.
bool folder_refuses_new_files(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME;
}

// A hidden-by-name temporary file beside `target` (an absolute path from
// windows_path), with the old output's `attributes`, marked for deletion;
// INVALID_HANDLE_VALUE with the last error set when the folder will not
// hold one. Its name is in the long form where the output's is near the
// length limit, and holds the output's name cut between two characters.
HANDLE create_temporary_beside(const std::wstring& target, DWORD attributes, std::wstring& name) {
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t slash = target.find_last_of(L'\\');
  if (slash == std::wstring::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // Cut as UTF-8, which never holds fewer bytes than UTF-16 holds units.
  const std::wstring kept = widen(cut_between_characters(narrow(target.substr(slash + 1)), 200));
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

// A file's security descriptor as GetSecurityInfo gives it, freed when dropped.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Security() = default;
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
  bool read(HANDLE handle) {
    return ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                             &owner, nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS;
  }
  bool dacl_protected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  }
  // Whether the access list holds entries set on the file itself, which a
  // new file in the same folder does not get.
  bool dacl_explicit() const {
    if (dacl == nullptr) return true;  // no list at all: everyone may do anything
    if (dacl_protected()) return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (::GetAce(dacl, i, &entry) && (static_cast<ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0) return true;
    }
    return false;
  }
};

bool same_list(const ACL* a, const ACL* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
}

// Gives the new file `handle` the owner and explicit access list of the
// old file `old`. False where it cannot: publishing it would change who
// may do what with the output. An old file whose security cannot be read
// (a file system without it) has nothing to carry over.
bool take_security_of(HANDLE handle, HANDLE old) {
  Security before, created;
  if (!before.read(old)) return true;
  if (!created.read(handle)) return false;
  if (before.owner != nullptr && created.owner != nullptr && !::EqualSid(before.owner, created.owner) &&
      ::SetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, before.owner, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS) {
    return false;
  }
  if (!before.dacl_explicit()) return true;  // the folder's inherited list, which the new file has too
  if (same_list(before.dacl, created.dacl)) return true;
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION |
      (before.dacl_protected() ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (::SetSecurityInfo(handle, SE_FILE_OBJECT, which, nullptr, nullptr, before.dacl, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // Read back: a file system that keeps rights its own way (Wine's Unix
  // modes) may have given the file something else.
  Security after;
  return after.read(handle) && same_list(before.dacl, after.dacl);
}

// Attributes of an old output that its replacement takes. Read-only is not
// among them: such an output is refused before it is replaced.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

OutputOpenResult open_output(const std::string& path, const File& input, const OutputOptions&) {
  const std::wstring wide = windows_path(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  File probed;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {OutputFile(), std::string(kIsADirectory)};
    // A link is written through, as before.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return open_output_in_place(path, input);
    // Opened, not truncated: whether it may be written (a read-only file,
    // another program holding it), which file it is, and its security.
    HANDLE probe = ::CreateFileW(wide.c_str(), GENERIC_WRITE | READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return {OutputFile(), last_error()};
    probed = File(reinterpret_cast<std::intptr_t>(probe));
    if (same_file(probe, handle_of(input.native_handle()))) {
      return {OutputFile(), std::string(kIsTheInputFile)};
    }
    if (::GetFileType(probe) != FILE_TYPE_DISK) return open_output_in_place(path, input);
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return open_output_in_place(path, input);
  }
  std::wstring temporary;
  const DWORD carried = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kCarriedAttributes;
  HANDLE handle = create_temporary_beside(wide, carried, temporary);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (folder_refuses_new_files(code)) {
      // The probe's write access would refuse the open in place, which
      // shares the file for reading only.
      probed.close_quietly();
      return open_output_in_place(path, input);
    }
    return {OutputFile(), message_for(code)};
  }
  File file(reinterpret_cast<std::intptr_t>(handle));
  if (probed.is_open() && !take_security_of(handle, handle_of(probed.native_handle()))) {
    file.close();  // marked for deletion: closing removes it
    probed.close();
    return open_output_in_place(path, input);
  }
  OutputPublication publication;
  publication.target = narrow(wide);
  publication.temporary = narrow(temporary);
  publication.replacing = probed.is_open();
  return {OutputFile(std::move(file), OutputFile::Placement::named, std::move(publication)), {}};
}

SaveStep OutputFile::publish() {
  SaveStep step;
  if (placement_ == Placement::named) {
    HANDLE handle = handle_of(file_.native_handle());
    RenameRequest rename(widen(publication_.target));
    // Another program holding the old output (a scanner, a viewer
    // reloading it) is given a moment; then the run says so and keeps
    // the old output, rather than writing over it while it is read. The
    // file is marked for deletion except during each rename, so that a
    // run killed while it waits (Ctrl+C on a run that seems to hang)
    // leaves nothing.
    bool posix_semantics = true;
    bool unmarked = true;
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (attempt > 0) ::Sleep(static_cast<DWORD>(20 << attempt));
      if (!mark_for_deletion(handle, false)) {
        code = ::GetLastError();
        unmarked = false;
        break;
      }
      if (rename.apply(handle, posix_semantics)) {
        code = ERROR_SUCCESS;
        break;
      }
      code = ::GetLastError();
      if (posix_semantics && lacks_posix_rename(code)) {
        posix_semantics = false;
        if (rename.apply(handle, false)) {
          code = ERROR_SUCCESS;
          break;
        }
        code = ::GetLastError();
      }
      mark_for_deletion(handle, true);
      if (!may_pass(code)) break;
    }
    if (!unmarked || code != ERROR_SUCCESS) {
      discard();
      if (!unmarked || may_pass(code)) {
        step.operation = "rename";
        step.error = message_for(code);
      } else {
        // A name that no rename can give (too long for the file system,
        // say): opening it in place says why, or writes it.
        step.write_in_place_instead = true;
      }
      return step;
    }
    // The output has its name and every write of it succeeded: whatever
    // closing the handle might still report cannot take the new picture
    // back from the name, and a line saying the save failed would then be
    // false. Nothing may be allocated from here on either, so that "Not
    // enough memory for this image." keeps meaning that nothing new was
    // written.
    file_.close_quietly();
    placement_ = Placement::in_place;
    publication_ = {};
    return step;
  }
  step.error = file_.close();
  if (!step.error.empty()) step.operation = "close";
  return step;
}

void OutputFile::discard() {
  // A temporary file is marked for deletion: closing it removes it. In
  // case the mark could not be put back after a refused rename, by name.
  file_.close_quietly();
  if (placement_ == Placement::named && !publication_.temporary.empty()) {
    ::DeleteFileW(widen(publication_.temporary).c_str());
  }
  publication_ = {};
  placement_ = Placement::in_place;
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

ConsoleSituation console_situation() {
  ConsoleSituation situation;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  situation.stdout_is_console =
      out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode);
  DWORD processes[2];
  situation.attached_processes = ::GetConsoleProcessList(processes, 2);
  return situation;
}

void wait_for_key_press() {
  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  // Keys pressed while the program ran do not count.
  ::FlushConsoleInputBuffer(in);
  INPUT_RECORD record{};
  DWORD got = 0;
  while (::ReadConsoleInputW(in, &record, 1, &got) && got == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  ::CloseHandle(in);
}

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

void remove_unfinished_output() {}

void write_stdout(std::string_view text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 whatever its code page. Converted a piece of
    // whole characters at a time on the stack, so that nothing here
    // allocates: the last line of a run out of memory still gets out.
    // A UTF-8 byte never gives more than one UTF-16 unit.
    constexpr std::size_t kPiece = 512;
    wchar_t wide[kPiece];
    while (!text.empty()) {
      std::size_t piece = std::min(text.size(), kPiece);
      while (piece < text.size() && piece > 0 &&
             (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80) {
        --piece;  // not inside a character
      }
      if (piece == 0) piece = std::min(text.size(), kPiece);  // no character starts here
      const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(piece), wide,
                                             static_cast<int>(kPiece));
      DWORD written = 0;
      ::WriteConsoleW(out, wide, static_cast<DWORD>(size), &written, nullptr);
      text.remove_prefix(piece);
    }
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
