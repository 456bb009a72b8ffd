// SPDX-License-Identifier: MIT
#include "folder/verdict.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace ombrix::folder {
namespace {

constexpr std::string_view kIn = "In: ";
constexpr std::string_view kSavingAs = "Saving as  ";
constexpr std::string_view kSaveError = "Error saving file: ";
constexpr std::string_view kSavedButStays = "Saved, but the replaced file stays: ";
constexpr std::string_view kLoadError = "Error loading image";
constexpr std::string_view kNoMemory = "Not enough memory for this image.";
constexpr std::string_view kCannotOpen = "There was a problem opening the file!";
constexpr std::string_view kFinished = "Finished in ";
// The lines with which the bitmap reader declines a file.
constexpr std::string_view kDeclines[] = {
    "This file does not look like a bitmap image...", "Zero or negative resolution...",
    "Images should be 24bit colour.", "Compressed bitmaps are not supported.", "Aborted conversion!",
};

// A reader of ombrix's console lines that steps over a known name as the
// whole it is, line breaks and all.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool done() const { return at_ >= text_.size(); }
  std::size_t at() const { return at_; }
  void go_to(std::size_t at) { at_ = at; }

  // Takes `expected` if the text goes on with it.
  bool take(std::string_view expected) {
    if (text_.substr(at_).starts_with(expected)) {
      at_ += expected.size();
      return true;
    }
    return false;
  }
  // Takes the rest of the line and its line break; the text taken without it.
  std::string_view rest_of_line() {
    const std::size_t end = std::min(text_.find('\n', at_), text_.size());
    const std::string_view line = text_.substr(at_, end - at_);
    at_ = std::min(end + 1, text_.size());
    return line;
  }
  // Takes one word (up to a blank) and the blank.
  bool take_word() {
    const std::size_t blank = text_.find(' ', at_);
    if (blank == std::string_view::npos || text_.substr(at_, blank - at_).find('\n') != std::string_view::npos) {
      return false;
    }
    at_ = blank + 1;
    return true;
  }
  std::string_view from(std::size_t start) const { return text_.substr(start, at_ - start); }
  std::string_view rest() const { return text_.substr(at_); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The hidden name beside the output that the replaced file was moved to:
// the output's folder, ".", the output's file name (cut short, at most
// 200 bytes) and ".ombrix-" with ten letters or digits. Takes it if the
// text goes on with it.
bool take_hidden_name(Lines& lines, std::string_view output_name) {
  const std::size_t separator = output_name.find_last_of("/\\");
  const std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  const std::string_view folder = output_name.substr(0, name_start);
  const std::string_view name = output_name.substr(name_start);
  const std::size_t start = lines.at();
  if (!folder.empty() && !lines.take(folder)) return false;
  if (folder.empty() && !lines.take("./")) lines.go_to(start);
  if (!lines.take(".")) return (lines.go_to(start), false);
  const std::size_t name_at = lines.at();
  for (std::size_t kept = std::min<std::size_t>(name.size(), 200);; --kept) {
    lines.go_to(name_at);
    if (lines.take(name.substr(0, kept)) && lines.take(".ombrix-")) {
      const std::string_view random = lines.rest().substr(0, 10);
      if (random.size() == 10 && std::all_of(random.begin(), random.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
          })) {
        lines.go_to(lines.at() + 10);
        if (lines.rest().starts_with(": ")) return true;
      }
    }
    if (kept == 0) break;
  }
  lines.go_to(start);
  return false;
}

std::string without_line_break(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  return std::string(line);
}

std::string how_it_ended(const platform::ChildEnd& end) {
  switch (end.how) {
    case platform::ChildEnd::How::not_started:
      return "ombrix could not be started: " + end.error;
    case platform::ChildEnd::How::interrupted:
      return "not started: interrupted";
    case platform::ChildEnd::How::signalled:
      return "its run was ended by " + platform::signal_name(end.number);
    case platform::ChildEnd::How::exited:
      break;
  }
  // A Windows process ended by an exception or Ctrl-C exits with an NTSTATUS
  // code (0xC000013A, say), which reads as negative here.
  if (end.number < 0) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (auto code = static_cast<std::uint32_t>(end.number); code != 0; code >>= 4) hex.insert(hex.begin(), kDigits[code & 15]);
    return "its run ended with exit status 0x" + hex;
  }
  return "its run ended with exit status " + std::to_string(end.number);
}

}  // namespace

Verdict read_verdict(std::string_view output, std::string_view passed, std::string_view output_name,
                     const platform::ChildEnd& end) {
  bool saving = false;
  std::optional<std::string> failure;       // the first line that says the run did not convert
  std::optional<std::string> missing_rows;  // the "Error loading image" line
  std::optional<std::string> declined;      // the reader's or the opening's line
  const std::string in_line = std::string(kIn) + std::string(passed) + "\n";
  const std::string saving_line = std::string(kSavingAs) + std::string(output_name) + "\n";
  const std::string read_error = " read " + std::string(passed) + ": ";

  Lines lines(output);
  while (!lines.done()) {
    const std::size_t start = lines.at();
    if (lines.take(in_line)) continue;
    if (lines.take(saving_line)) {
      saving = true;
      continue;
    }
    if (lines.take(kSaveError)) {
      // "Error saving file: <operation> <output name>: <message>"
      if (lines.take_word()) lines.take(std::string(output_name) + ": ");
      lines.rest_of_line();
      if (!failure) failure = without_line_break(lines.from(start));
      continue;
    }
    if (lines.take(kSavedButStays)) {
      // Converted; the line names the hidden name of the file it replaced.
      if (lines.take_word()) take_hidden_name(lines, output_name);
      lines.rest_of_line();
      continue;
    }
    if (lines.take(kLoadError)) {
      lines.take(read_error);
      lines.rest_of_line();
      if (!missing_rows) missing_rows = without_line_break(lines.from(start));
      continue;
    }
    const std::string_view line = lines.rest_of_line();
    if (line == kNoMemory && !failure) failure = std::string(line);
    if ((line == kCannotOpen || std::find(std::begin(kDeclines), std::end(kDeclines), line) != std::end(kDeclines)) &&
        !declined) {
      declined = std::string(line);
    }
    if (line.starts_with(kFinished)) continue;
  }

  Verdict verdict;
  if (end.how != platform::ChildEnd::How::exited || end.number != 0) {
    verdict.reason = how_it_ended(end);
    if (failure) verdict.reason = *failure + " (" + verdict.reason + ")";
    return verdict;
  }
  if (!saving || failure) {
    verdict.reason = failure ? *failure : declined ? *declined : "ombrix printed no \"Saving as\" line";
    return verdict;
  }
  if (missing_rows) {
    verdict.outcome = Verdict::Outcome::converted_with_missing_rows;
    verdict.reason = *missing_rows;
    return verdict;
  }
  verdict.outcome = Verdict::Outcome::converted;
  return verdict;
}

}  // namespace ombrix::folder
