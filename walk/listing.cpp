// SPDX-License-Identifier: MIT
#include "walk/listing.h"

namespace ombrix::walk {
namespace {

using platform::Stream;

// Turns what a walk finds into lines on standard output and an exit status. list_left passes one
// Listing to the walk of each path in turn, so its flags gather over them all, and status is read
// after the last walk. Bitmaps go out through print, while troubles go through say to standard
// error.
class Listing final : public Finds {
 public:
  explicit Listing(std::string_view program) : program_(program) {}

  bool to_convert(const Bitmap& bitmap) override {
    print(bitmap.path);
    return true;
  }
  bool up_to_date(const Bitmap&) override { return true; }
  bool clash(const std::vector<Bitmap>& bitmaps, const std::string&) override {
    for (const Bitmap& bitmap : bitmaps) print(bitmap.path);
    return true;
  }
  bool trouble(const std::string& path, const std::string& message) override {
    say(program_, path + ": " + message);
    troubled_ = true;
    return true;
  }

  // Trouble outranks listed bitmaps: a run that printed three names and then met one unreadable
  // folder gives 2, not 1.
  int status() const { return troubled_ ? 2 : listed_ ? 1 : 0; }

 private:
  void print(const std::string& path) {
    // Once the list could not be written, the rest goes unwritten too: the
    // status and one message say that it is not whole.
    if (!list_error_.empty()) return;
    const platform::Written written = platform::write_for_reader(Stream::out, path + "\n");
    if (!written.error.empty()) {
      list_error_ = written.error;
      trouble("the list", "could not be written, so it is not whole: " + written.error);
    } else if (written.encodable) {
      listed_ = true;
    } else {
      // listed_ stays as it was, but trouble makes the status 2, so the unprinted bitmap still
      // shows in the result.
      trouble(path, "is left to convert, but its name cannot be written in the console's code "
                    "page, so it is not listed (after \"chcp 65001\" it can be)");
    }
  }

  std::string_view program_;
  bool listed_ = false;
  bool troubled_ = false;
  std::string list_error_;
};

}  // namespace

void say(std::string_view program, const std::string& message) {
  const std::string line = std::string(program) + ": " + message + "\n";
  if (platform::write_for_reader(Stream::err, line).encodable) return;
  std::string plain;
  for (const char c : line) {
    // UTF-8 continuation bytes are 10xxxxxx. Dropping them leaves one mark per character: é, bytes
    // C3 A9, loses A9 and C3 becomes a single '?'.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // inside a character
    plain += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  }
  platform::write_for_reader(Stream::err, plain);
}

int list_left(const std::vector<platform::SystemText>& paths, const WalkSettings& settings,
              std::string_view program) {
  Listing listing(program);
  for (const platform::SystemText& path : paths) walk(path, settings, listing);
  return listing.status();
}

}  // namespace ombrix::walk
