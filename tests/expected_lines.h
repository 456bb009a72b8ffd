// SPDX-License-Identifier: MIT
// Lines the program prints, written out once for every suite that expects them.
#pragma once

#include <string>

namespace ombrix::testing {

// The two lines every run of the program starts with.
inline const std::string kBannerLines =
    "Ombrix v0.1 (01/02/2026) by the Ombrix developers - no web site yet, see the README\n"
    "---------------------------------------------------------\n";

// What a declined file prints after "In:".
inline const std::string kNotBitmapLine = "This file does not look like a bitmap image...\n";
inline const std::string kBadResolutionLines =
    "Zero or negative resolution...\nAborted conversion!\n";
inline const std::string kBadDepthLines = "Images should be 24bit colour.\nAborted conversion!\n";
inline const std::string kCompressedLines =
    "Compressed bitmaps are not supported.\nAborted conversion!\n";
inline const std::string kBadBothLines =
    "Zero or negative resolution...\nImages should be 24bit colour.\nAborted conversion!\n";

}  // namespace ombrix::testing
