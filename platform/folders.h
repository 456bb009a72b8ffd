// SPDX-License-Identifier: MIT
// The operating system's side of ombrix-missing: walking folders without
// following links into others, asking when a file was last written, and
// writing a list in the encoding its reader decodes. folders-posix.cpp and
// folders-win32.cpp implement it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::platform {

// Text as the system gave it (a file name, an argument), in UTF-8. NTFS
// names are UTF-16 units that need not pair up: a name holding a lone
// surrogate has no UTF-8 form. Such text has `exact` false, and `text`
// shows it with U+FFFD in place of each lone surrogate; it names no file.
struct SystemText {
  std::string text;
  bool exact = true;
};

// The process's arguments as the system holds them, the program's own
// path first.
std::vector<SystemText> checked_arguments(int argc, char** argv);

struct FolderEntry {
  SystemText name;
  // A folder of this tree, to be walked. A link to a folder is not one (a
  // symbolic link, or on Windows a junction or any other reparse point
  // that stands for another name): walking into it would list files of
  // another tree, or the same files again through a loop.
  bool is_folder = false;
};

struct FolderListing {
  std::vector<FolderEntry> entries;  // without "." and ".."
  std::string error;                 // the system's text; empty on success
};

// What a folder holds, in the order the system gives it.
FolderListing list_folder(const std::string& path);

// The path of a folder given by its user, in the form to which a walk
// appends the names that list_folder() gives, to reach them as they are.
// On Windows it is absolute and in the \\?\ form, which the system takes
// literally: in the ordinary form the Win32 path rules would take a name
// that NTFS holds, such as "photos." or "con.bmp", for another ("photos",
// its dot trimmed) or for a device (the console). Elsewhere it is the
// path as it is.
std::string literal_folder_path(const std::string& folder);

// What the file at a path (links followed) is, as far as the check needs.
struct FileFacts {
  enum class State { found, not_found, failed };
  State state = State::failed;
  bool is_folder = false;
  // When its data was last written, in the system's own steps (the
  // nanosecond on POSIX, NTFS's 100 ns on Windows): only compared.
  std::int64_t written = 0;
  std::string error;  // the system's text when the look-up failed
};
FileFacts examine(const std::string& path);

// Two names of one folder name the same file exactly when their keys are
// equal: on POSIX the bytes; on Windows, where NTFS folds case, the name in
// capitals.
std::string name_key(const std::string& name);

enum class Stream { out, err };

// What became of a text written for its reader.
struct Written {
  // False, with nothing written, when the reader's encoding lacks a
  // character of the text.
  bool encodable = true;
  // The system's text when writing failed (a full disk, a pipe whose
  // reader has gone): part of the text or none of it was written.
  std::string error;
};

// Writes UTF-8 text to standard output or error in the encoding its reader
// decodes: a console gets every character; on Windows, a file or pipe gets
// the console's output code page (what cmd's "for /f" and PowerShell decode
// a program's output with), or the ANSI code page for a process without a
// console; on POSIX the bytes as they are. A stream that is not there
// (no console, nothing inherited) takes the text and drops it.
Written write_for_reader(Stream stream, std::string_view text);

// Whether a file name may hold '"'. Windows names never do, so there a '"'
// in an argument is what is left of a closing quote that a backslash
// escaped ("my pictures\").
// kFolderSeparator joins a folder's path and a name in it.
#ifdef _WIN32
inline constexpr bool kNamesMayHoldQuotes = false;
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr bool kNamesMayHoldQuotes = true;
inline constexpr char kFolderSeparator = '/';
#endif

}  // namespace ombrix::platform
