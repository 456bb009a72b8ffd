// SPDX-License-Identifier: MIT
#include "app/elapsed_time.h"

namespace ombrix {
namespace {

// `whole` followed by `fraction` written with `places` decimal places,
// trailing zeros and a bare decimal point dropped.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, int places) {
  std::string text = std::to_string(whole);
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  digits.insert(0, static_cast<std::size_t>(places) - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

}  // namespace

std::string format_elapsed(std::uint64_t d) {
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  constexpr std::uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (d == 0) return "0s";
  if (d < kMicro) return std::to_string(d) + "ns";
  if (d < kMilli) return decimal(d / kMicro, d % kMicro, 3) + "\u00b5s";
  if (d < kSecond) return decimal(d / kMilli, d % kMilli, 6) + "ms";

  std::string text;
  if (d >= kHour) text += std::to_string(d / kHour) + "h";
  if (d >= kMinute) text += std::to_string(d / kMinute % 60) + "m";
  return text + decimal(d / kSecond % 60, d % kSecond, 9) + "s";
}

}  // namespace ombrix
