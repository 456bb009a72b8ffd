// SPDX-License-Identifier: MIT
// The Windows temporary file that an output is written to beside its
// name: hidden by its name, and marked for deletion while it is written,
// so that a killed run leaves nothing.
#pragma once

#include <string>

#include "platform/files-win32.h"

namespace ombrix::output {

// Marks an open file to be deleted when its last handle closes, or takes
// the mark off again. The system closes every handle of a process that
// dies, so a marked temporary file never outlives its run.
bool mark_for_deletion(HANDLE handle, bool deleted);

// Errors in making a temporary file after which the output may be written
// in place: the folder refuses new files. Space and quota are not among
// them: writing in place would cut the old output first and then most
// likely fail the same way.
bool folder_refuses_new_files(DWORD code);

// A hidden-by-name temporary file beside `target` (an absolute path from
// windows_path), with the old output's `attributes`, marked for deletion;
// INVALID_HANDLE_VALUE with the last error set when the folder will not
// hold one. Its name is in the long form where the output's is near the
// length limit, and holds the output's name cut between two characters.
HANDLE create_temporary_beside(const std::wstring& target, DWORD attributes, std::wstring& name);

}  // namespace ombrix::output
