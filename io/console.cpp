// SPDX-License-Identifier: MIT
#include "io/console.h"

#include <algorithm>

#include "platform/process.h"

namespace ombrix {

void StdoutConsole::write(std::string_view text) {
  // back() needs a character, and an empty write leaves at_line_start() as it was.
  if (text.empty()) return;
  at_line_start_ = text.back() == '\n';
  written_any_ = true;
  platform::write_stdout(text);
}

LineInPlace& LineInPlace::operator<<(std::string_view text) {
  while (!text.empty()) {
    // A full line goes out only once more text follows: 2050 characters into an empty one send
    // 2048 and hold 2.
    if (size_ == characters_.size()) write();
    const std::size_t fits = std::min(text.size(), characters_.size() - size_);
    std::copy_n(text.data(), fits, characters_.data() + size_);
    size_ += fits;
    text.remove_prefix(fits);
  }
  return *this;
}

void LineInPlace::write() {
  // With nothing held this passes empty text, which StdoutConsole ignores.
  console_.write(std::string_view(characters_.data(), size_));
  size_ = 0;
}

}  // namespace ombrix
