// SPDX-License-Identifier: MIT
// The console window that Explorer makes for a program started from it.
#pragma once

namespace ombrix::walk {

// Started from Explorer (a double-click, a folder dropped on the .exe), a
// console program gets a window of its own, which would close with the
// run, taking every line with it: keep it until a key is pressed. From a
// console, a batch file, a pipe or a file it never waits.
void keep_window_open();

}  // namespace ombrix::walk
