// SPDX-License-Identifier: MIT
// ombrix-missing FOLDER...: the check that tells what is left to convert,
// for Windows, where the shell script of cluster/ombrix-missing cannot
// run. It lists, one a line, every bitmap (a file named *.bmp, in any
// case) under the folders whose QOI image is missing or older than the
// bitmap, and exits 1 if it listed any, 0 if none, 2 if no folder was
// given or one could not be read. The image is named as ombrix names it,
// with the program's own code. Times are compared as the file system keeps
// them: to the nanosecond on Linux, in NTFS's 100 ns steps on Windows
// (asked of the system, as the C runtime's stat that std::filesystem
// uses there gives whole seconds; a cmd script's %~t gives minutes).
// It builds on Linux too, where the tests hold it to the shell script.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/output_name.h"
#include "io/console.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path from_utf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string to_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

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

// When the file at `path` (links followed) was last written, in the
// system's own steps; nothing when it cannot be asked (it does not exist).
std::optional<std::int64_t> written(const fs::path& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                   data.ftLastWriteTime.dwLowDateTime);
#else
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(time.time_since_epoch().count());
#endif
}

class Check {
 public:
  explicit Check(ombrix::Console& console) : console_(console) {}

  // A folder is walked; anything else given is checked as a file.
  void given(const std::string& argument) {
    const fs::path path = from_utf8(argument);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) return trouble(argument, error);
    if (fs::is_directory(status)) {
      walk(path);
    } else if (names_a_bitmap(to_utf8(path.filename()))) {
      check(path);
    }
  }

  int status() const { return unreadable_ ? 2 : listed_ ? 1 : 0; }

 private:
  // Folders are entered without following links to them, as find does;
  // names are taken in sorted order so that the list is the same each time.
  void walk(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(it->path());
    }
    if (error) return trouble(to_utf8(folder), error);
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      const fs::file_status status = fs::symlink_status(entry, error);
      if (error) {
        trouble(to_utf8(entry), error);
      } else if (fs::is_directory(status)) {
        walk(entry);
      } else if (names_a_bitmap(to_utf8(entry.filename()))) {
        check(entry);
      }
    }
  }

  void check(const fs::path& bitmap) {
    const std::optional<std::int64_t> bitmap_time = written(bitmap);
    if (!bitmap_time) return;  // gone meanwhile, or a link that leads nowhere: nothing to convert
    const std::string bitmap_name = to_utf8(bitmap);
    const fs::path image =
        from_utf8(ombrix::output_name(bitmap_name, ombrix::platform::path_separators()));
    const std::optional<std::int64_t> image_time = written(image);
    if (!image_time || *bitmap_time > *image_time) {
      ombrix::print_line(console_, bitmap_name);
      listed_ = true;
    }
  }

  void trouble(const std::string& path, const std::error_code& error) {
    std::fprintf(stderr, "ombrix-missing: %s: %s\n", path.c_str(), error.message().c_str());
    unreadable_ = true;
  }

  ombrix::Console& console_;
  bool listed_ = false;
  bool unreadable_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = ombrix::platform::arguments(argc, argv);
  if (arguments.size() < 2) {
    std::fputs("usage: ombrix-missing FOLDER...\n", stderr);
    return 2;
  }
  ombrix::StdoutConsole console;
  Check check(console);
  for (std::size_t i = 1; i < arguments.size(); ++i) check.given(arguments[i]);
  return check.status();
}
