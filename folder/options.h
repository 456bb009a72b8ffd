// SPDX-License-Identifier: MIT
// ombrix-folder's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "walk/tree_walk.h"

namespace ombrix::folder {

inline constexpr std::string_view kUsage =
    "usage: ombrix-folder [-j N] [--all] [--list] [--part K/N] [--log FILE] PATH...\n";

struct Options {
  std::optional<unsigned> jobs;  // none: the processors this process may run on
  bool all = false;
  bool list = false;
  walk::Part part;
  std::string log;
  std::vector<platform::SystemText> paths;
  bool help = false;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // why there are none
};

// Reads the arguments after the program's own path. Options may come
// anywhere before "--"; every word after it is a path.
ParsedOptions parse_options(const std::vector<platform::SystemText>& arguments);

}  // namespace ombrix::folder
