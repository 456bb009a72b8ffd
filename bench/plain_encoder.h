// SPDX-License-Identifier: MIT
// The encoder written the plain way: one branch per chunk test, in the
// order the format's description gives them. It is the baseline that the
// real encoder is measured against, and the reference it is tested against.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "qoi/qoi.h"

namespace ombrix::bench {

// Encodes in one pass over pixels stored blue first, carrying the previous pixel, a table of 64
// seen pixels and the length of the current run. Each pixel extends the run or, once that run is
// written, takes the first chunk that fits, from table position to full colour. Nothing checks the
// space left, so `out` must hold the worst case. The returned length includes the end marker.
inline std::size_t encode_plain(std::span<const std::uint8_t> pixels, unsigned channels,
                                std::span<std::uint8_t> out) {
  struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
  };
  auto in_range = [](int value, int low, int high) { return value >= low && value <= high; };

  // Empty slots have alpha 0, so an opaque pixel cannot match one by accident.
  Pixel index[64] = {};
  Pixel previous{0, 0, 0, 255};
  unsigned run = 0;
  std::uint8_t* cursor = out.data();
  const std::uint8_t* in = pixels.data();
  // Offset of the final pixel, where a pending run must be written out; the test for empty input
  // keeps the subtraction from wrapping.
  const std::size_t last = pixels.empty() ? 0 : pixels.size() - channels;

  for (std::size_t p = 0; p < pixels.size(); p += channels) {
    // With three channels alpha is inherited and stays 255, so the five-byte chunk is never
    // reached.
    Pixel pixel{in[p + 2], in[p + 1], in[p], channels == 4 ? in[p + 3] : previous.a};
    if (pixel == previous) {
      ++run;
      // A run of 62 gives 0xC0 | 61 = 0xFD; one longer would give 0xFE, the full-colour tag.
      if (run == 62 || p == last) {
        *cursor++ = static_cast<std::uint8_t>(0xC0 | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      *cursor++ = static_cast<std::uint8_t>(0xC0 | (run - 1));
      run = 0;
    }
    const unsigned position = (pixel.r * 3u + pixel.g * 5u + pixel.b * 7u + pixel.a * 11u) % 64u;
    if (index[position] == pixel) {
      *cursor++ = static_cast<std::uint8_t>(position);
    } else {
      index[position] = pixel;
      if (pixel.a == previous.a) {
        const int dr = pixel.r - previous.r;
        const int dg = pixel.g - previous.g;
        const int db = pixel.b - previous.b;
        if (in_range(dr, -2, 1) && in_range(dg, -2, 1) && in_range(db, -2, 1)) {
          *cursor++ = static_cast<std::uint8_t>(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
        } else if (in_range(dr - dg, -8, 7) && in_range(dg, -32, 31) && in_range(db - dg, -8, 7)) {
          *cursor++ = static_cast<std::uint8_t>(0x80 | (dg + 32));
          *cursor++ = static_cast<std::uint8_t>((dr - dg + 8) << 4 | (db - dg + 8));
        } else {
          *cursor++ = 0xFE;
          *cursor++ = pixel.r;
          *cursor++ = pixel.g;
          *cursor++ = pixel.b;
        }
      } else {
        *cursor++ = 0xFF;
        *cursor++ = pixel.r;
        *cursor++ = pixel.g;
        *cursor++ = pixel.b;
        *cursor++ = pixel.a;
      }
    }
    previous = pixel;
  }
  std::memcpy(cursor, qoi::kEndMarker.data(), qoi::kEndMarker.size());
  return static_cast<std::size_t>(cursor - out.data()) + qoi::kEndMarker.size();
}

}  // namespace ombrix::bench
