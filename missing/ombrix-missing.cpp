// SPDX-License-Identifier: MIT
// ombrix-missing FOLDER...: the check that tells what is left to convert,
// shipped in the Windows zip, where the shell script cluster/ombrix-missing
// cannot run. It lists, one a line, every bitmap (a file named *.bmp, in
// any case) under the folders whose QOI image is missing or older than the
// bitmap, and exits 1 if it listed any, 0 if none, 2 if no folder was
// given or anything could not be read or written (the list is then not
// whole, and a message on standard error says why). The image is named as
// ombrix names it, with the program's own code. Times are compared as the
// file system keeps them: to the nanosecond on Linux, in NTFS's 100 ns
// steps on Windows (a cmd script's %~t gives minutes). Links to folders
// (junctions too) are not walked, as find does not walk them.
// It builds on Linux too, where the tests hold it to the shell script.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/console_window.h"
#include "app/output_name.h"
#include "missing/arguments.h"
#include "platform/folders.h"
#include "platform/platform.h"

namespace {

using ombrix::platform::FileFacts;
using ombrix::platform::Stream;
using ombrix::platform::SystemText;

// Whether a file name ends in ".bmp", in any case (ASCII letters only, as
// a file system that folds case does for these four).
bool names_a_bitmap(const std::string& name) {
  constexpr std::string_view kExtension = ".bmp";
  if (name.size() < kExtension.size()) return false;
  const std::string_view end = std::string_view(name).substr(name.size() - kExtension.size());
  return std::equal(end.begin(), end.end(), kExtension.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// A message for people on standard error. Where the reader's encoding
// lacks a character of it (a name's, say), that character shows as '?'.
void say(const std::string& message) {
  const std::string line = "ombrix-missing: " + message + "\n";
  if (ombrix::platform::write_for_reader(Stream::err, line).encodable) return;
  std::string plain;
  for (const char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // inside a character
    plain += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  }
  ombrix::platform::write_for_reader(Stream::err, plain);
}

class Check {
 public:
  // A folder is walked; anything else given is checked as a file.
  void given(const SystemText& argument) {
    if (!argument.exact) return not_unicode(argument.text);
    const FileFacts facts = ombrix::platform::examine(argument.text);
    if (facts.state != FileFacts::State::found) return trouble(argument.text + ": " + facts.error);
    if (facts.is_folder) {
      walk(argument.text, ombrix::platform::literal_folder_path(argument.text));
    } else if (names_a_bitmap(argument.text)) {
      check(argument.text, argument.text, facts);
    }
  }

  int status() const { return troubled_ ? 2 : listed_ ? 1 : 0; }

 private:
  // A path and a name in the folder it names, joined.
  static std::string joined(const std::string& folder, const std::string& name) {
    const bool ends_in_separator =
        !folder.empty() && ombrix::platform::path_separators().find(folder.back()) != std::string_view::npos;
    return ends_in_separator ? folder + name : folder + ombrix::platform::kFolderSeparator + name;
  }

  // A folder being walked: its entries in sorted order (so that the list
  // is the same each time), and how far the walk has come through them.
  struct Walking {
    std::string folder;   // the path as it is shown
    std::string literal;  // the path the system is asked with (see literal_folder_path)
    std::vector<ombrix::platform::FolderEntry> entries;
    std::size_t next = 0;
  };

  // Depth first, as find walks, with the folders on the way down kept on
  // the heap, not in nested calls: a tree can be thousands of folders deep
  // (on Windows a path may have 32,767 characters), more than the stack of
  // a program's main thread holds frames for.
  void walk(const std::string& folder, const std::string& literal) {
    std::vector<Walking> walking;
    enter(walking, folder, literal);
    while (!walking.empty()) {
      Walking& current = walking.back();
      if (current.next == current.entries.size()) {
        walking.pop_back();
        continue;
      }
      const ombrix::platform::FolderEntry& entry = current.entries[current.next++];
      const std::string path = joined(current.folder, entry.name.text);
      const std::string literal_path = joined(current.literal, entry.name.text);
      if (!entry.name.exact) {
        if (entry.is_folder || names_a_bitmap(entry.name.text)) not_unicode(path);
      } else if (entry.is_folder) {
        enter(walking, path, literal_path);  // `current` and `entry` are not used after this
      } else if (names_a_bitmap(entry.name.text)) {
        const FileFacts facts = ombrix::platform::examine(literal_path);
        // Gone meanwhile, or a link that leads nowhere: nothing to convert.
        if (facts.state == FileFacts::State::not_found) continue;
        if (facts.state == FileFacts::State::failed) {
          trouble(path + ": " + facts.error);
        } else if (!facts.is_folder) {
          check(path, literal_path, facts);
        }
      }
    }
  }

  // Lists a folder and puts it on the way down, or says why it cannot.
  void enter(std::vector<Walking>& walking, const std::string& folder, const std::string& literal) {
    ombrix::platform::FolderListing listing = ombrix::platform::list_folder(literal);
    if (!listing.error.empty()) return trouble(folder + ": " + listing.error);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const auto& a, const auto& b) { return a.name.text < b.name.text; });
    walking.push_back({folder, literal, std::move(listing.entries)});
  }

  // The bitmap at `bitmap` (as shown; `literal` as the system is asked).
  void check(const std::string& bitmap, const std::string& literal, const FileFacts& bitmap_facts) {
    const std::string_view separators = ombrix::platform::path_separators();
    const FileFacts image_facts = ombrix::platform::examine(ombrix::output_name(literal, separators));
    if (image_facts.state == FileFacts::State::failed) {
      return trouble(ombrix::output_name(bitmap, separators) + ": " + image_facts.error);
    }
    if (image_facts.state == FileFacts::State::found && bitmap_facts.written <= image_facts.written) return;
    // Once the list could not be written, the rest goes unwritten too: the
    // status and one message say that it is not whole.
    if (!list_error_.empty()) return;
    const ombrix::platform::Written written = ombrix::platform::write_for_reader(Stream::out, bitmap + "\n");
    if (!written.error.empty()) {
      list_error_ = written.error;
      trouble("the list could not be written, so it is not whole: " + written.error);
    } else if (written.encodable) {
      listed_ = true;
    } else {
      trouble(bitmap + ": is not converted yet, but its name cannot be written in the console's code "
              "page, so it is not listed (after \"chcp 65001\" it can be)");
    }
  }

  void not_unicode(const std::string& path) {
    trouble(path + ": the name is not valid Unicode (it holds a lone UTF-16 surrogate), so no "
            "list can name it; rename it");
  }

  void trouble(const std::string& message) {
    say(message);
    troubled_ = true;
  }

  bool listed_ = false;
  bool troubled_ = false;
  std::string list_error_;  // the system's text once writing the list failed
};

int check_folders(int argc, char** argv) {
  const std::vector<SystemText> arguments = ombrix::platform::checked_arguments(argc, argv);
  const std::vector<SystemText> folders = ombrix::missing::folders_as_typed(
      {arguments.begin() + std::min<std::size_t>(1, arguments.size()), arguments.end()},
      ombrix::platform::kNamesMayHoldQuotes);
  if (folders.empty()) {
    ombrix::platform::write_for_reader(Stream::err, "usage: ombrix-missing FOLDER...\n");
    return 2;
  }
  Check check;
  for (const SystemText& folder : folders) check.given(folder);
  return check.status();
}

}  // namespace

int main(int argc, char** argv) {
  int status = 2;
  try {
    status = check_folders(argc, argv);
  } catch (const std::exception& error) {
    // Only allocating throws here: a tree too large for the memory there is.
    say(std::string("stopped: ") + error.what());
  }
  ombrix::StdoutConsole console;
  ombrix::keep_console_window_open(console);
  return status;
}
