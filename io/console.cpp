// SPDX-License-Identifier: MIT
#include "io/console.h"

#include "platform/platform.h"

namespace ombrix {

void StdoutConsole::write(std::string_view text) {
  if (text.empty()) return;
  at_line_start_ = text.back() == '\n';
  written_any_ = true;
  platform::write_stdout(text);
}

}  // namespace ombrix
