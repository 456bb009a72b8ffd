// SPDX-License-Identifier: MIT
// Builds bitmap files in memory for the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace ombrix::testing {

struct BmpFields {
  std::uint32_t width = 0;   // the whole 32-bit biWidth field
  std::uint32_t height = 0;  // the whole 32-bit biHeight field
  std::uint16_t bits_per_pixel = 24;
  std::uint32_t info_size = 40;
  std::uint32_t pixel_offset = 54;
};

inline void put_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value,
                   int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 14-byte file header and 40-byte info header.
inline std::vector<std::uint8_t> bmp_headers(const BmpFields& fields) {
  std::vector<std::uint8_t> out(54, 0);
  out[0] = 'B';
  out[1] = 'M';
  put_le(out, 10, fields.pixel_offset, 4);
  put_le(out, 14, fields.info_size, 4);
  put_le(out, 18, fields.width, 4);
  put_le(out, 22, fields.height, 4);
  put_le(out, 26, 1, 2);
  put_le(out, 28, fields.bits_per_pixel, 2);
  return out;
}

enum class RowOrder { bottom_up, top_down };

// A complete 24-bit file for a picture given top row first (blue, green,
// red per pixel). Rows are stored bottom-up, or top-down under a negative
// height, with padding bytes of 0xEE, so that a reader that lets padding
// through is caught.
inline std::vector<std::uint8_t> bmp_file(std::uint16_t width, std::uint16_t height,
                                          const std::vector<std::uint8_t>& top_down,
                                          RowOrder order = RowOrder::bottom_up) {
  const bool bottom_up = order == RowOrder::bottom_up;
  std::vector<std::uint8_t> out =
      bmp_headers({width, bottom_up ? height : static_cast<std::uint32_t>(-height)});
  const std::size_t row = std::size_t{width} * 3;
  for (std::size_t stored = 0; stored < height; ++stored) {
    const std::size_t k = bottom_up ? height - 1 - stored : stored;  // picture row
    out.insert(out.end(), top_down.begin() + static_cast<std::ptrdiff_t>(k * row),
               top_down.begin() + static_cast<std::ptrdiff_t>((k + 1) * row));
    out.insert(out.end(), width % 4u, std::uint8_t{0xEE});
  }
  put_le(out, 2, static_cast<std::uint32_t>(out.size()), 4);  // the file size, as tools expect
  return out;
}

}  // namespace ombrix::testing
