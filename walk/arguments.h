// SPDX-License-Identifier: MIT
// The paths given to ombrix-folder and ombrix-missing, as their user typed them.
#pragma once

#include <string>
#include <vector>

#include "platform/folders.h"

namespace ombrix::walk {

// Windows' rules for splitting a command line read a backslash before a
// quote as an escape, so a folder typed as "my pictures\" (as PowerShell's
// tab completion writes it) arrives as `my pictures"`, and "a\" "b" as the
// one argument `a" b`. No Windows name holds '"': there each '"' stands for
// the backslash that ended a folder. The rules then take the rest of the
// line as quoted while its typist did not, and the reverse: every blank
// after that '"' that is still in the argument separated two arguments
// ("a\" -j 4 arrives as `a" -j 4`), and one typed inside quotes ended it.
// Elsewhere the arguments are taken as they are.
inline std::vector<platform::SystemText> folders_as_typed(const std::vector<platform::SystemText>& arguments,
                                                          bool names_may_hold_quotes) {
  if (names_may_hold_quotes) return arguments;
  std::vector<platform::SystemText> folders;
  for (const platform::SystemText& argument : arguments) {
    const std::string& text = argument.text;
    std::size_t start = 0;
    bool after_quote = false;
    for (;;) {
      const std::size_t end = text.find_first_of(after_quote ? "\" \t" : "\"", start);
      if (end == std::string::npos) {
        if (start < text.size() || start == 0) folders.push_back({text.substr(start), argument.exact});
        break;
      }
      if (text[end] == '"') {
        folders.push_back({text.substr(start, end - start) + '\\', argument.exact});
      } else {
        folders.push_back({text.substr(start, end - start), argument.exact});
      }
      after_quote = true;
      start = text.find_first_not_of(" \t", end + 1);
      if (start == std::string::npos) break;
    }
  }
  return folders;
}

}  // namespace ombrix::walk
