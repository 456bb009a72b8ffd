// The two lines every run of the program starts with.
#pragma once

#include <string>

namespace ombrix::testing {

inline const std::string kBannerLines =
    "Ombrix v0.1 (01/02/2026) by the Ombrix developers - no web site yet, see README.md\n"
    "---------------------------------------------------------\n";

}  // namespace ombrix::testing
