// SPDX-License-Identifier: MIT
// How the POSIX outputs look at what the output's name holds before they
// write beside it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace ombrix::output {

// What the output's name holds, found without following a link in this
// program: the system alone follows links, by its own rules.
struct Examined {
  enum class Outcome { publish_beside, in_place, refused } outcome = Outcome::publish_beside;
  std::string error;   // why, when refused
  std::string target;  // the name to publish over: the output's, or a link's final target
  bool exists = false;
  struct stat status {};
};

Examined examine(const std::string& path, const platform::File& input);

// 0 when the file at `path` may be written, as opening it for writing would
// say, else the reason.
int write_refusal(const std::string& path);

// When the file's data last changed: unlike the change time, which a
// rename sets, it stays with the file through the swap.
inline std::int64_t modified_ns(const struct stat& status) {
  return std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

}  // namespace ombrix::output
