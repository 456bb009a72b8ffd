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
// the backslash that ended a folder, and the blanks after it separated the
// next. Elsewhere the arguments are taken as they are.
inline std::vector<platform::SystemText> folders_as_typed(const std::vector<platform::SystemText>& arguments,
                                                          bool names_may_hold_quotes) {
  if (names_may_hold_quotes) return arguments;
  std::vector<platform::SystemText> folders;
  for (const platform::SystemText& argument : arguments) {
    const std::string& text = argument.text;
    std::size_t start = 0;
    for (;;) {
      const std::size_t quote = text.find('"', start);
      if (quote == std::string::npos) {
        if (start < text.size() || start == 0) folders.push_back({text.substr(start), argument.exact});
        break;
      }
      folders.push_back({text.substr(start, quote - start) + '\\', argument.exact});
      start = text.find_first_not_of(" \t", quote + 1);
      if (start == std::string::npos) break;
    }
  }
  return folders;
}

}  // namespace ombrix::walk
