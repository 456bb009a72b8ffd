// SPDX-License-Identifier: MIT
// The line that shows how far a batch has come, rewritten in place on a
// terminal.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix::folder {

struct Progress {
  std::uint64_t done = 0;    // bitmaps finished: converted or not
  std::uint64_t total = 0;   // bitmaps to finish, as far as the walk knows
  std::uint64_t failed = 0;  // not converted so far
  std::uint64_t elapsed_ms = 0;
};

// "120/2000 done, 2 failed, 1:05 left": the time left is the time so far
// spread over the bitmaps done, "--:--" before the first.
std::string progress_text(const Progress& progress);

}  // namespace ombrix::folder
