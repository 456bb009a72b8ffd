// SPDX-License-Identifier: MIT
#include "io/console.h"

#include "platform/platform.h"

namespace ombrix {

void StdoutConsole::write(std::string_view text) { platform::write_stdout(text); }

}  // namespace ombrix
