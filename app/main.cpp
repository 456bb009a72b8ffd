// SPDX-License-Identifier: MIT
#include "app/driver.h"
#include "io/console.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  ombrix::platform::prepare_process();
  const auto arguments = ombrix::platform::arguments(argc, argv);
  ombrix::StdoutConsole console;
  ombrix::run(arguments, console);
  return 0;
}
