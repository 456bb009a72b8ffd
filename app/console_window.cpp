// SPDX-License-Identifier: MIT
#include "app/console_window.h"

#include "platform/process.h"

namespace ombrix {

// Waits for a key only if the console would close with the process, leaving a blank line before
// the prompt.
void keep_console_window_open(StdoutConsole& console) {
  if (!platform::console_closes_with_process(platform::console_situation())) return;
  console.write(console.at_line_start() ? "\n" : "\n\n");
  console.write(kPressAnyKey);
  platform::wait_for_key_press();
}

}  // namespace ombrix
