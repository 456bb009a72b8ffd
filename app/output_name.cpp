// SPDX-License-Identifier: MIT
#include "app/output_name.h"

namespace ombrix {

// Finds where the file name starts, then the first dot that counts. Without one, cut is npos and
// substr keeps the whole path: "a.b/c" gives "a.b/c.qoi" where "/" separates.
std::string output_name(std::string_view input_path, std::string_view separators) {
  const std::size_t last_separator = input_path.find_last_of(separators);
  std::size_t name_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
  if (name_start < input_path.size() && input_path[name_start] == '.') ++name_start;
  const std::size_t cut = input_path.find('.', name_start);
  return std::string(input_path.substr(0, cut)) + ".qoi";
}

}  // namespace ombrix
