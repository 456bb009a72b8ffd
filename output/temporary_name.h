// SPDX-License-Identifier: MIT
// What the temporary file's name is made from, on every system.
#pragma once

#include <cstddef>
#include <string_view>

namespace ombrix::output {

// The start of `name` at most `limit` bytes long, cut before a UTF-8
// character rather than through one: a temporary file's name is made from
// it, and file systems that insist on valid names refuse a split one.
inline std::string_view cut_between_characters(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  // Bytes 10xxxxxx continue a character; step back to the one that starts it.
  while (limit > 0 && (static_cast<unsigned char>(name[limit]) & 0xc0) == 0x80) --limit;
  return name.substr(0, limit);
}

// How long a part of the output's name a temporary file's name holds:
// room for the dot, the program's mark and the random letters within the
// 255 bytes that file systems allow a name.
inline constexpr std::size_t kKeptNameBytes = 200;

}  // namespace ombrix::output
