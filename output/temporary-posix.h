// SPDX-License-Identifier: MIT
// The POSIX temporary file that an output is written to beside its name:
// unnamed where Linux can name it later, else under a hidden name that a
// run ending for want of memory can still find and remove.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <string>

#include "output/output.h"

namespace ombrix::output {

std::string folder_of(const std::string& path);
std::string file_name_of(const std::string& path);

// Notes `name` as the hidden file of the output being written, for
// remove_unfinished_output(), or forgets it.
void note_unfinished(const std::string& name);
void forget_unfinished();

// A name for a temporary file in `folder`, hidden and recognisably ours,
// that no other run picks: the output's name (shortened, between two
// characters, to stay within the system's limit on a name) and random
// letters.
std::string temporary_name(const std::string& folder, const std::string& output_name);

// Tries names until one is new, as link or open with O_EXCL finds them.
// The name made is noted for removal at once, before anything that can
// fail: a run that ends for want of memory removes it.
template <typename MakeName>
int with_new_name(const std::string& folder, const std::string& output_name, std::string& name,
                  MakeName make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporary_name(folder, output_name);
    if (make(name) == 0) {
      note_unfinished(name);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Refusals of a new file in the output's folder after which the output may
// still be written in place: the folder refuses new files, or its path is
// wrong (which opening in place then reports). Space, inodes and quota are
// not among them: writing in place would cut the old output first and then
// most likely fail the same way.
bool folder_refuses_new_files(int code);

// A new file in `folder` for the output, unnamed where the system can name
// it later (`stage` unnamed), else under a hidden temporary name
// (`stage` named, the name in `temporary`); -1 with errno set when the
// folder will not hold one.
int create_temporary(const std::string& folder, const std::string& name, mode_t mode,
                     const OutputOptions& options, OutputFile::Stage& stage, std::string& temporary);

}  // namespace ombrix::output
