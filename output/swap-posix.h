// SPDX-License-Identifier: MIT
// The POSIX calls that give a finished output its name: onto a free name,
// swapped with the file that has it, or renamed over it; and the check
// that what was swapped out may go.
#pragma once

#include <sys/stat.h>

#include <string>

#include "output/output.h"

namespace ombrix::output {

// Refusals of a rename onto the output's name that writing in place gets
// past: a sticky folder's rule, a name mounted over.
bool name_refuses_rename(int code);

// Moves `from` to the free name `to`; false with errno EEXIST where the
// name is taken.
bool move_to_free_name(const std::string& from, const std::string& to);

// Swaps the names `a` and `b`; false with errno EINVAL where the system
// or the file system cannot.
bool swap_names(const std::string& a, const std::string& b);

// Whether the file `found` that publishing swapped out of the output's
// name, now at `path`, may go: the file examined when the output was
// opened, or one that another run of this program put there meanwhile,
// with the same owner, group and mode as the new file, and writable.
bool may_replace(const Publication& publication, const struct stat& found, const struct stat& mine,
                 const std::string& path);

}  // namespace ombrix::output
