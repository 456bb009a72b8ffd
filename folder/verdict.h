// SPDX-License-Identifier: MIT
// What one run of ombrix did, read from its console lines and how it
// ended.
#pragma once

#include <string>
#include <string_view>

#include "platform/processes.h"

namespace ombrix::folder {

struct Verdict {
  enum class Outcome {
    converted,
    converted_with_missing_rows,  // written, with black where rows were missing
    not_converted,
  };
  Outcome outcome = Outcome::not_converted;
  // Why, for a bitmap not converted or with missing rows: ombrix's line, or
  // how its run ended.
  std::string reason;
};

// ombrix's rule: a run converted when it printed "Saving as  " and the
// output's name, and neither "Error saving file: " nor "Not enough memory
// for this image.", and ended with status 0. `passed` is the path the run
// was given; it and the output's name derived from it are read as the
// names they are wherever ombrix prints them, so a name that holds a line
// break and text that looks like one of those lines changes nothing.
Verdict read_verdict(std::string_view output, std::string_view passed, std::string_view output_name,
                     const platform::ChildEnd& end);

}  // namespace ombrix::folder
