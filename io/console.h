// SPDX-License-Identifier: MIT
// Where the program's text lines go, and how a line is put together.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
};

// Console over the process's standard output.
class StdoutConsole final : public Console {
 public:
  void write(std::string_view text) override;
  // Whether the next text starts a line: nothing written yet, or a newline last.
  bool at_line_start() const { return at_line_start_; }
  bool written_any() const { return written_any_; }

 private:
  bool at_line_start_ = true;
  bool written_any_ = false;
};

// Collects everything written, for tests and fuzzing.
class StringConsole final : public Console {
 public:
  void write(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A line put together in place and written in one piece, allocating
// nothing: for what is printed once the output may have been published,
// where a run that could not allocate would end with "Not enough memory
// for this image." although the new picture is in place. A line longer
// than its room goes out in pieces.
class LineInPlace {
 public:
  explicit LineInPlace(Console& console) : console_(console) {}
  LineInPlace(const LineInPlace&) = delete;
  LineInPlace& operator=(const LineInPlace&) = delete;
  LineInPlace& operator<<(std::string_view text);
  // Writes what is held and empties it.
  void write();

 private:
  Console& console_;
  std::array<char, 2048> characters_;
  std::size_t size_ = 0;
};

namespace detail {
inline void append_operand(std::string& line, std::string_view text) { line += text; }
inline void append_operand(std::string& line, std::integral auto number) {
  line += std::to_string(number);
}
}  // namespace detail

// Prints the operands in their plain text form, one blank between each,
// followed by a newline. A string that ends in a blank therefore shows two.
template <typename... Operands>
void print_line(Console& console, const Operands&... operands) {
  std::string line;
  bool first = true;
  ((line += first ? "" : " ", first = false, detail::append_operand(line, operands)), ...);
  line += '\n';
  console.write(line);
}

}  // namespace ombrix
