// SPDX-License-Identifier: MIT
// The console window that Explorer makes for a program started from it.
#pragma once

#include <string_view>

#include "io/console.h"

namespace ombrix {

// Shown by every program of the project that may run in a window of its own.
inline constexpr std::string_view kPressAnyKey = "Press any key to close this window.";

// Started from Explorer (a double-click, a file or folder dropped on the
// .exe), a console program gets a window of its own, which would close
// with the run, taking every line with it: keep it until a key is pressed.
// From a console, a batch file, a pipe or a file it never waits. Allocates
// nothing, so that a run out of memory can end here too.
void keep_console_window_open(StdoutConsole& console);

}  // namespace ombrix
