// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <exception>

#include "app/console_window.h"
#include "app/driver.h"
#include "io/console.h"
#include "output/output.h"
#include "platform/process.h"

namespace {

// The process's console, where the end below can reach it.
ombrix::StdoutConsole console;

void keep_window_open() { ombrix::keep_console_window_open(console); }

// Where a run ends that the memory it may have could not carry: the only
// exceptions thrown here come from allocating (bad_alloc, or length_error
// for a size no allocation could hold), and when even the exception cannot
// be allocated, the runtime ends the process from here without one. Said
// in the run's own words, on standard output, with the status of every
// run; nothing here allocates. An output being written under a hidden
// name is removed, one being written in place keeps what was written (as
// when the run is killed), and the files close with the process.
[[noreturn]] void end_without_memory() {
  static bool ending = false;
  if (ending) std::_Exit(0);  // failed again on the way out: nothing more to say
  ending = true;
  ombrix::output::remove_unfinished_output();
  if (!console.written_any()) {
    console.write(ombrix::kBanner);
    console.write("\n");
    console.write(ombrix::kRule);
    console.write("\n");
  }
  if (!console.at_line_start()) console.write("\n");
  console.write(ombrix::kNoMemory);
  console.write("\n");
  keep_window_open();
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(end_without_memory);
  ombrix::platform::prepare_process();
  const auto arguments = ombrix::platform::arguments(argc, argv);
  ombrix::run(arguments, console);
  keep_window_open();
  return 0;
}
