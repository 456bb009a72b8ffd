// SPDX-License-Identifier: MIT
// Builds bitmap files in memory for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace ombrix::testing {

struct BmpFields {
  std::uint32_t width = 0;   // the whole 32-bit biWidth field
  std::uint32_t height = 0;  // the whole 32-bit biHeight field
  std::uint16_t bits_per_pixel = 24;
  std::uint32_t info_size = 40;
  std::uint32_t pixel_offset = 54;
  std::uint32_t compression = 0;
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
  put_le(out, 30, fields.compression, 4);
  return out;
}

enum class RowOrder { bottom_up, top_down };

// The stored rows of a picture given top row first, bottom row first
// unless `order` says otherwise, each padded with 0xEE bytes.
inline std::vector<std::uint8_t> bmp_rows(std::size_t width, std::size_t height,
                                          const std::vector<std::uint8_t>& top_down,
                                          RowOrder order = RowOrder::bottom_up) {
  std::vector<std::uint8_t> out;
  out.reserve((width * 3 + width % 4) * height);
  const std::size_t row = width * 3;
  for (std::size_t stored = 0; stored < height; ++stored) {
    const std::size_t k = order == RowOrder::bottom_up ? height - 1 - stored : stored;
    out.insert(out.end(), top_down.begin() + static_cast<std::ptrdiff_t>(k * row),
               top_down.begin() + static_cast<std::ptrdiff_t>((k + 1) * row));
    out.insert(out.end(), width % 4, std::uint8_t{0xEE});
  }
  return out;
}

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
  const std::vector<std::uint8_t> rows = bmp_rows(width, height, top_down, order);
  out.insert(out.end(), rows.begin(), rows.end());
  put_le(out, 2, static_cast<std::uint32_t>(out.size()), 4);  // the file size, as tools expect
  return out;
}

// How a writer lays out a 24-bit file: the info header's length and fields,
// and what it puts between the headers and the rows.
struct BmpLayout {
  std::uint32_t info_size = 40;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks;  // red, green, blue (alpha) in a header of 52 bytes or more
  std::vector<std::uint8_t> after_headers;  // masks after a 40-byte header, a palette, a gap
  std::optional<std::uint32_t> pixel_offset;  // where the rows begin, if not where they are
  std::uint32_t colours_used = 0;
  std::uint16_t bits_per_pixel = 24;

  // For tables of cases: BmpLayout{}.sized(124).offset(0).
  BmpLayout& sized(std::uint32_t bytes) { info_size = bytes; return *this; }
  BmpLayout& compressed(std::uint32_t method) { compression = method; return *this; }
  BmpLayout& with_masks(std::vector<std::uint32_t> values) { masks = std::move(values); return *this; }
  BmpLayout& followed_by(std::vector<std::uint8_t> bytes) { after_headers = std::move(bytes); return *this; }
  BmpLayout& offset(std::uint32_t value) { pixel_offset = value; return *this; }
  BmpLayout& colours(std::uint32_t count) { colours_used = count; return *this; }
  BmpLayout& bits(std::uint16_t count) { bits_per_pixel = count; return *this; }
};

// A whole file for `rows` as stored, with headers of the given layout. The
// 12-byte header holds 16-bit sizes; the others hold `width` and `height`
// whole (a negative height for top-down rows).
inline std::vector<std::uint8_t> bmp_with_layout(std::uint32_t width, std::uint32_t height,
                                                 const std::vector<std::uint8_t>& rows,
                                                 const BmpLayout& layout) {
  std::vector<std::uint8_t> out(14 + layout.info_size, 0);
  out[0] = 'B';
  out[1] = 'M';
  put_le(out, 14, layout.info_size, 4);
  if (layout.info_size == 12) {
    put_le(out, 18, width, 2);
    put_le(out, 20, height, 2);
    put_le(out, 22, 1, 2);
    put_le(out, 24, layout.bits_per_pixel, 2);
  } else {
    out.resize(14 + std::max<std::size_t>(layout.info_size, 36), 0);  // room for the fields below
    put_le(out, 18, width, 4);
    put_le(out, 22, height, 4);
    put_le(out, 26, 1, 2);
    put_le(out, 28, layout.bits_per_pixel, 2);
    put_le(out, 30, layout.compression, 4);
    put_le(out, 34, static_cast<std::uint32_t>(rows.size()), 4);
    if (layout.info_size >= 40) put_le(out, 46, layout.colours_used, 4);
    for (std::size_t i = 0; i < layout.masks.size(); ++i) put_le(out, 54 + 4 * i, layout.masks[i], 4);
    out.resize(14 + layout.info_size);  // a 16-byte header ends within those fields
  }
  out.insert(out.end(), layout.after_headers.begin(), layout.after_headers.end());
  put_le(out, 10, layout.pixel_offset.value_or(static_cast<std::uint32_t>(out.size())), 4);
  out.insert(out.end(), rows.begin(), rows.end());
  put_le(out, 2, static_cast<std::uint32_t>(out.size()), 4);
  return out;
}

}  // namespace ombrix::testing
