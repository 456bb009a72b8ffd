// SPDX-License-Identifier: MIT
// The process itself: its arguments, its console and standard output, the
// memory it maps, and its clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::platform {

// Sets the process up before anything is printed. The console lines are a
// report, not the job: a reader of standard output that goes away (a pipe
// into `head`, say) must not end the run before the output file is written.
void prepare_process();

// Process arguments as UTF-8, the program's own path first.
std::vector<std::string> arguments(int argc, char** argv);

// Writes UTF-8 bytes to standard output as they are. A write that fails
// (a full disk, a closed or broken pipe) is dropped: there is nowhere left
// to report it, and the conversion goes on as if it had succeeded.
void write_stdout(std::string_view text);

// How the console that standard output may be showing is shared. Started
// from Explorer (a double-click, a file dropped on the .exe), a console
// program gets a console window made for it alone, which closes the moment
// the program ends, and every line would be gone before anyone read it.
struct ConsoleSituation {
  bool stdout_is_console = false;  // not a pipe, a file, or nothing
  unsigned attached_processes = 0;  // processes sharing the console; 0 for none
};

// Whether the console window closes when this process ends: the decision
// on its own, for tests; console_situation() gives its input.
constexpr bool console_closes_with_process(const ConsoleSituation& situation) {
  return situation.stdout_is_console && situation.attached_processes == 1;
}
ConsoleSituation console_situation();

// Waits until one key is pressed on the console.
void wait_for_key_press();

// Memory for a buffer straight from the system, in the largest pages it
// will give where the buffer is large enough to fill one (2 MB on x86-64
// Linux), so that filling it costs few page faults; a smaller buffer takes
// plain pages, all given at once for the same reason. It reads as zero
// until written, as fresh pages do. Returns nullptr when the memory cannot
// be had.
std::uint8_t* allocate_pages(std::size_t size);
void free_pages(std::uint8_t* address, std::size_t size);

// Nanoseconds on a clock that never goes backwards.
std::uint64_t monotonic_ns();

}  // namespace ombrix::platform
