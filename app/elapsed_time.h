// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ombrix {

// Text held in place, with no memory of its own to allocate: the elapsed
// time is printed after the output is published, when a run that could
// not allocate would say "Not enough memory for this image." although the
// new picture is in place.
class ElapsedText {
 public:
  std::string_view view() const { return {characters_.data(), size_}; }
  void append(std::string_view text);
  void append(std::uint64_t number);

 private:
  // The longest duration, 2^64 - 1 ns, is "5124095h34m33.709551615s".
  std::array<char, 32> characters_{};
  std::size_t size_ = 0;
};

// A duration in the largest unit that keeps it readable: "850ns", "1.5µs",
// "12.3456ms", "1.234567891s", "1h0m0s". Decimal places are exact, with
// trailing zeros dropped.
ElapsedText format_elapsed(std::uint64_t nanoseconds);

}  // namespace ombrix
