// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace ombrix {

// A duration in the largest unit that keeps it readable: "850ns", "1.5µs",
// "12.3456ms", "1.234567891s", "1h0m0s". Decimal places are exact, with
// trailing zeros dropped.
std::string format_elapsed(std::uint64_t nanoseconds);

}  // namespace ombrix
