// SPDX-License-Identifier: MIT
#include "app/elapsed_time.h"

#include <algorithm>

namespace ombrix {

// Builds a duration's text inside a fixed array, so nothing is allocated. format_elapsed chooses
// the unit from the size of the number and passes quotient and remainder to append_decimal, which
// writes them through the two append overloads. Each append continues at size_, so the calls must
// come in reading order. Text beyond the array's end is cut off.
void ElapsedText::append(std::string_view text) {
  const std::size_t fits = std::min(text.size(), characters_.size() - size_);
  std::copy_n(text.data(), fits, characters_.data() + size_);
  size_ += fits;
}

void ElapsedText::append(std::uint64_t number) {
  // 2^64 - 1 has 20 digits, so any number fits.
  char digits[20];
  std::size_t count = 0;
  // Digits come out lowest first and are reversed below; testing at the end lets 0 give "0".
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  std::reverse(digits, digits + count);
  append(std::string_view(digits, count));
}

namespace {

// Appends `whole` followed by `fraction` written with `places` decimal
// places, trailing zeros and a bare decimal point dropped.
void append_decimal(ElapsedText& text, std::uint64_t whole, std::uint64_t fraction, int places) {
  text.append(whole);
  if (fraction == 0) return;
  // Ends only because fraction is not 0 here: 500 with 3 places becomes 5 with 1 place.
  while (fraction % 10 == 0) {
    fraction /= 10;
    --places;
  }
  char digits[9];
  // Filling from the right keeps the leading zeros: 1050 ns leaves fraction 5 with 2 places, hence
  // "1.05".
  for (int i = places - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  text.append(".");
  text.append(std::string_view(digits, static_cast<std::size_t>(places)));
}

}  // namespace

ElapsedText format_elapsed(std::uint64_t d) {
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  constexpr std::uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  ElapsedText text;
  if (d == 0) {
    text.append("0s");
  } else if (d < kMicro) {
    text.append(d);
    text.append("ns");
  } else if (d < kMilli) {
    append_decimal(text, d / kMicro, d % kMicro, 3);
    text.append("\u00b5s");
  } else if (d < kSecond) {
    append_decimal(text, d / kMilli, d % kMilli, 6);
    text.append("ms");
  } else {
    if (d >= kHour) {
      text.append(d / kHour);
      text.append("h");
    }
    // Tests the whole duration, not the minutes left over, so an exact hour still shows "0m".
    if (d >= kMinute) {
      text.append(d / kMinute % 60);
      text.append("m");
    }
    append_decimal(text, d / kSecond % 60, d % kSecond, 9);
    text.append("s");
  }
  return text;
}

}  // namespace ombrix
