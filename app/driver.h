// SPDX-License-Identifier: MIT
// The whole of one run: banner, argument choice, conversion, report.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "contact.h"
#include "io/console.h"

namespace ombrix {

// The version and date are fixed text; who wrote it and where to look come
// from cmake/contact.cmake.
inline constexpr std::string_view kBanner = "Ombrix v0.1 (01/02/2026) " OMBRIX_BANNER_CREDIT;
inline constexpr std::string_view kRule = "---------------------------------------------------------";
inline constexpr std::string_view kAbout = "Converts 24bit bitmap to Qoi image.";
inline constexpr std::string_view kUsage = "Usage: ombrix myfile.bmp";
inline constexpr std::string_view kCannotOpen = "There was a problem opening the file!";
inline constexpr std::string_view kIn = "In:";
inline constexpr std::string_view kSavingAs = "Saving as ";
inline constexpr std::string_view kNoMemory = "Not enough memory for this image.";

// Runs the converter over `arguments` (the program's own path first),
// printing everything to `console`. Every outcome is reported there; there
// is no status to return.
void run(std::span<const std::string> arguments, Console& console);

}  // namespace ombrix
