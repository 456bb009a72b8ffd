// SPDX-License-Identifier: MIT
// The list of what is left to convert, as ombrix-missing and
// ombrix-folder --list print it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "walk/tree_walk.h"

namespace ombrix::walk {

// A message for people on standard error, after `program` and ": ". Where
// the reader's encoding lacks a character of it (a name's, say), that
// character shows as '?'.
void say(std::string_view program, const std::string& message);

// Prints, one a line, each bitmap under `paths` that a conversion would
// convert and each bitmap of a clash, as found under the path given, in
// the encoding the reader of standard output decodes. Returns 1 if it
// printed any, 0 if none, 2 if anything could not be read or written (the
// list is then not whole, and a message on standard error says why).
int list_left(const std::vector<platform::SystemText>& paths, const WalkSettings& settings,
              std::string_view program);

}  // namespace ombrix::walk
