// SPDX-License-Identifier: MIT
// The identity of a Windows file that a new file takes over when it
// replaces it: its owner, its access list and some of its attributes.
#pragma once

#include "platform/files-win32.h"

namespace ombrix::output {

// Attributes of an old output that its replacement takes. Read-only is not
// among them: such an output is refused before it is replaced.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the new file `handle` the owner and explicit access list of the
// old file `old`. False where it cannot: publishing it would change who
// may do what with the output. An old file whose security cannot be read
// (a file system without it) has nothing to carry over.
bool take_security_of(HANDLE handle, HANDLE old);

}  // namespace ombrix::output
