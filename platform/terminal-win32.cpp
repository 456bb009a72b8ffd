// SPDX-License-Identifier: MIT
// Windows implementation of platform/terminal.h: a console handle is the
// one for which GetConsoleMode succeeds.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/terminal.h"

namespace ombrix::platform {

bool is_terminal(Stream stream) {
  const HANDLE handle = ::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace ombrix::platform
