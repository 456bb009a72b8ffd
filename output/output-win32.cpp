// SPDX-License-Identifier: MIT
// Windows outputs: written to a temporary file beside their name, marked
// for deletion while written, and renamed over the output once complete.
#include "platform/files-win32.h"

#include <cstring>
#include <vector>

#include "output/identity-win32.h"
#include "output/output.h"
#include "output/temporary-win32.h"

namespace ombrix::output {

using platform::handle_of;
using platform::kIsADirectory;
using platform::kIsTheInputFile;
using platform::last_error;
using platform::message_for;
using platform::narrow;
using platform::same_file;
using platform::widen;
using platform::windows_path;

namespace {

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

// Whether the reparse point at `path` stands for another name (a symbolic
// link, a junction, WSL's links), which is written through. Other reparse
// points hold their own data and are replaced as any file is: OneDrive's
// files (cloud placeholders, which programs see by default:
// RtlSetProcessPlaceholderCompatibilityMode's documentation), deduplicated
// and compressed (WOF) files. Where the tag cannot be read, or a system
// does not give one (Wine), it is taken for a link.
bool stands_for_another_name(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return true;
  ::FindClose(search);
  const DWORD tag = found.dwReserved0;
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || tag == 0 || IsReparseTagNameSurrogate(tag);
}

}  // namespace

OutputOpenResult open_output(const std::string& path, const File& input, const OutputOptions&) {
  const std::wstring wide = windows_path(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  File probed;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {OutputFile(), std::string(kIsADirectory)};
    // A link is written through, in place: where it leads is for the system
    // to find, not this program.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && stands_for_another_name(wide)) {
      return open_output_in_place(path, input);
    }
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
  Publication publication;
  publication.target = narrow(wide);
  publication.temporary = narrow(temporary);
  publication.replacing = probed.is_open();
  return {OutputFile(std::move(file), OutputFile::Stage::named, std::move(publication)), {}};
}

// Publishing a Windows output: its temporary file renamed over the
// output's name, tried again for a while when another program's handle is
// in the way. Another program holding the old output (a scanner, a viewer
// reloading it) is given a moment; then the run says so and keeps the old
// output, rather than writing over it while it is read. The file is marked
// for deletion except during each rename, so that a run killed while it
// waits (Ctrl+C on a run that seems to hang) leaves nothing.
class Publishing {
 public:
  explicit Publishing(OutputFile& output)
      : output_(output),
        handle_(handle_of(output.file_.native_handle())),
        rename_(widen(output.publication_.target)) {}

  // How the tries at the rename ended; code_ holds the last error.
  enum class Ended { renamed, mark_kept, refused };

  Ended rename_while_it_may_pass();
  Published settle(Ended ended);

 private:
  bool rename_once();

  OutputFile& output_;
  HANDLE handle_;
  RenameRequest rename_;
  bool posix_semantics_ = true;
  DWORD code_ = ERROR_SUCCESS;
};

bool Publishing::rename_once() {
  if (rename_.apply(handle_, posix_semantics_)) return true;
  code_ = ::GetLastError();
  if (posix_semantics_ && lacks_posix_rename(code_)) {
    posix_semantics_ = false;
    if (rename_.apply(handle_, false)) return true;
    code_ = ::GetLastError();
  }
  return false;
}

Publishing::Ended Publishing::rename_while_it_may_pass() {
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt > 0) ::Sleep(static_cast<DWORD>(20 << attempt));
    if (!mark_for_deletion(handle_, false)) {
      code_ = ::GetLastError();
      return Ended::mark_kept;
    }
    if (rename_once()) return Ended::renamed;
    mark_for_deletion(handle_, true);
    if (!may_pass(code_)) break;
  }
  return Ended::refused;
}

Published Publishing::settle(Ended ended) {
  Published outcome;
  if (ended == Ended::renamed) {
    // The output has its name and every write of it succeeded: whatever
    // closing the handle might still report cannot take the new picture
    // back from the name, and a line saying the save failed would then be
    // false. Nothing may be allocated from here on either, so that "Not
    // enough memory for this image." keeps meaning that nothing new was
    // written.
    output_.file_.close_quietly();
    output_.stage_ = OutputFile::Stage::finished;
    output_.publication_ = {};
    return outcome;
  }
  output_.discard();
  if (ended == Ended::mark_kept || may_pass(code_)) {
    outcome.outcome = Published::Outcome::failed;
    outcome.operation = "rename";
    outcome.error = message_for(code_);
  } else {
    // A name that no rename can give (too long for the file system,
    // say): opening it in place says why, or writes it.
    outcome.outcome = Published::Outcome::write_in_place_instead;
  }
  return outcome;
}

Published OutputFile::publish() {
  if (stage_ != Stage::named) return close_in_place();
  Publishing publishing(*this);
  return publishing.settle(publishing.rename_while_it_may_pass());
}

void OutputFile::discard() {
  // A temporary file is marked for deletion: closing it removes it. In
  // case the mark could not be put back after a refused rename, by name.
  file_.close_quietly();
  if (stage_ == Stage::named && !publication_.temporary.empty()) {
    ::DeleteFileW(widen(publication_.temporary).c_str());
  }
  publication_ = {};
  stage_ = Stage::finished;
}

void remove_unfinished_output() {}

}  // namespace ombrix::output
