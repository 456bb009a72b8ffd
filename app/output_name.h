// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// The output path for an input path: the file-name part (after the last of
// `separators`) is cut at its first "." -- a leading "." does not count, so
// hidden files keep their name -- and ".qoi" is appended. Directory parts
// are never cut, so the output lands beside the input.
std::string output_name(std::string_view input_path, std::string_view separators);

}  // namespace ombrix
