// SPDX-License-Identifier: MIT
// The identity of a file that a new file takes over when it replaces it:
// owner, group, permission bits, and on Linux its access list and label.
// Used by the POSIX outputs.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ombrix::output {

// Gives the new file `fd` the identity of the old file at `old_path`:
// owner and group, access list and security labels, and permission bits,
// those that writing clears (set-user-ID, set-group-ID) left to
// `mode_after_data`, which is -1 when there are none. Nothing is changed
// that the new file has already: the common case, an output of one's own,
// costs no call but the looks. False when the new file cannot be given it
// (a user replacing a file of someone else's, or of a group they are not
// in, an access list the file system refuses): publishing it would change
// who may do what with the output.
bool take_identity_of(int fd, const std::string& old_path, const struct stat& old, int& mode_after_data);

}  // namespace ombrix::output
