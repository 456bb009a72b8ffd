// SPDX-License-Identifier: MIT
#include "folder/progress.h"

#include <algorithm>

namespace ombrix::folder {
namespace {

std::string two_digits(std::uint64_t value) {
  std::string text = value < 10 ? "0" : "";
  text += std::to_string(value);
  return text;
}

// 65 gives "1:05" and 3725 gives "1:02:05": minutes are padded only behind an hour.
std::string duration_text(std::uint64_t seconds) {
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  std::string text = hours > 0 ? std::to_string(hours) + ":" + two_digits(minutes) : std::to_string(minutes);
  return text + ":" + two_digits(seconds % 60);
}

}  // namespace

std::string progress_text(const Progress& progress) {
  // A total below done would make the unsigned subtraction further down wrap to a huge time left.
  const std::uint64_t total = std::max(progress.total, progress.done);
  std::string text = std::to_string(progress.done) + "/" + std::to_string(total) + " done, " +
                     std::to_string(progress.failed) + " failed, ";
  // Without this return the average below would divide by zero.
  if (progress.done == 0) return text + "--:-- left";
  const long double per_bitmap = static_cast<long double>(progress.elapsed_ms) / static_cast<long double>(progress.done);
  const auto left_ms = static_cast<std::uint64_t>(per_bitmap * static_cast<long double>(total - progress.done));
  // Rounds up to whole seconds: 4 of 10 done in 5000 ms leaves 6 at 1250 ms each, and those 7500
  // ms show as "0:08".
  return text + duration_text((left_ms + 999) / 1000) + " left";
}

}  // namespace ombrix::folder
