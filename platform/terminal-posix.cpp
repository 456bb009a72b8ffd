// SPDX-License-Identifier: MIT
// POSIX implementation of platform/terminal.h.
#include <unistd.h>

#include "platform/terminal.h"

namespace ombrix::platform {

bool is_terminal(Stream stream) { return ::isatty(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO) == 1; }

}  // namespace ombrix::platform
