// SPDX-License-Identifier: MIT
// Whether a stream is a terminal, for a line that is rewritten in place
// there and never written to a file or pipe. terminal-posix.cpp and
// terminal-win32.cpp implement it.
#pragma once

#include "platform/folders.h"

namespace ombrix::platform {

// True for a terminal (on Windows, a console); false for a file, a pipe,
// or a stream that is not there.
bool is_terminal(Stream stream);

}  // namespace ombrix::platform
