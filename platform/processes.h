// SPDX-License-Identifier: MIT
// The operating system's side of running other programs: finding one,
// starting it with its console lines read through a pipe, waiting for it,
// the processors this process may use, and Ctrl-C. processes-posix.cpp
// and processes-win32.cpp implement it.
#pragma once
#include <string>
#include <vector>

namespace ombrix::platform {

// How many processors this process may run on: its affinity, which
// taskset, cgroups' cpusets and Slurm set (on Windows, the processors of
// its group, which a job object narrows). At least 1.
unsigned usable_processors();

// The full path of this process's own program file; empty when the system
// does not tell (no /proc, say).
std::string own_program_file();

// The folder part of a path, its last separator included; empty when the
// path has no folder part.
std::string folder_part(const std::string& path);

// The first program file named `name` in the folders of PATH, as a path
// that names it without another search; empty when there is none.
std::string program_on_path(const std::string& name);

// Whether `path` names a file that this process may start as a program.
bool is_startable_program(const std::string& path);

struct ChildEnd {
  enum class How {
    exited,       // `number` is its exit status
    signalled,    // `number` is the signal that ended it (POSIX)
    not_started,  // `error` says why
    interrupted,  // not started, as an interrupt came first
  };
  How how = How::not_started;
  int number = 0;
  std::string error;
};

struct ChildRun {
  std::string output;  // everything it wrote to standard output and error, in order
  ChildEnd end;
};

// Runs `program` with `arguments` (without its own name, which is the
// program's path), its standard input empty and its standard output and
// error one pipe read here, and waits for it to end. It gets no window of
// its own. Safe to call from several threads at once.
ChildRun run_child(const std::string& program, const std::vector<std::string>& arguments);

// From here on Ctrl-C (SIGINT; on Windows also closing the console window
// or logging off) does not end this process but is noted, for
// interrupted() to tell. Children get it from the terminal themselves.
// Called before this process starts other threads: on POSIX they inherit
// SIGINT blocked, and interrupted() tells of it from the moment it is
// sent, whichever thread asks, so that run_child starts nothing after it.
void catch_interrupt();
bool interrupted();

// Passes the interrupt on to every child run_child() is waiting for: a
// SIGINT sent to this process alone (kill -INT) ends them as the
// terminal's Ctrl-C would. On Windows the console gives every process
// attached to it the Ctrl-C itself, and this does nothing.
void interrupt_children();

// The batch has ended its runs and said what it had to after an
// interrupt: on Windows a console window being closed waits for this (at
// most the 5 seconds Windows gives) before the process ends.
void interrupt_handled();

// A signal's name ("SIGKILL"), or its number for one without a common name.
std::string signal_name(int number);

}  // namespace ombrix::platform
