// SPDX-License-Identifier: MIT
#include "app/driver.h"
#include "io/console.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  ombrix::platform::prepare_process();
  const auto arguments = ombrix::platform::arguments(argc, argv);
  ombrix::StdoutConsole console;
  ombrix::run(arguments, console);
  // Started from Explorer, the console window would close with the run,
  // taking every line with it: keep it until a key is pressed.
  if (ombrix::platform::console_closes_with_process(ombrix::platform::console_situation())) {
    console.write(console.at_line_start() ? "\n" : "\n\n");
    console.write(ombrix::kPressAnyKey);
    ombrix::platform::wait_for_key_press();
  }
  return 0;
}
