// SPDX-License-Identifier: MIT
// A batch: the walk, the runs of ombrix on every core, the progress line,
// the log and the summary.
#pragma once

#include <string>
#include <vector>

#include "platform/folders.h"
#include "walk/tree_walk.h"

namespace ombrix::folder {

struct BatchSettings {
  std::string ombrix;      // the program to run for each bitmap
  unsigned jobs = 1;       // runs at once
  walk::WalkSettings walk;
  std::string log;         // the log file's path; empty for none
  bool show_progress = false;
};

// Converts what the walk of `paths` finds, prints the summary on standard
// output and returns the exit status: 0 when every bitmap was converted or
// up to date, 1 when one was not, is in a clash or lost rows, 2 when a path
// could not be read or ombrix could not be started, 130 after Ctrl-C,
// which it catches from when its log is open (platform::catch_interrupt).
int run_batch(const std::vector<platform::SystemText>& paths, const BatchSettings& settings);

}  // namespace ombrix::folder
