// SPDX-License-Identifier: MIT
// What a bitmap's headers say about its picture and where its rows are, for
// every info header that the common tools write: OS/2 1.x (12 bytes),
// OS/2 2.x (16 to 64 bytes) and Windows (40, 52, 56, 108 and 124 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bitmap/picture_stream.h"

namespace ombrix::bitmap {

inline constexpr std::size_t kFileHeaderSize = 14;
// The file header and the largest info header; colour masks that follow a
// shorter info header end within it.
inline constexpr std::size_t kMaxHeaderBytes = kFileHeaderSize + 124;

// The header bytes from the start of the file; those never read stay zero.
using HeaderBytes = std::array<std::uint8_t, kMaxHeaderBytes>;

// How many bytes of info header describe the picture, for an info header
// that says it is `info_size` bytes long.
std::size_t info_bytes(std::uint32_t info_size);

// How many header bytes from the start of the file describe the picture:
// the file header, the info header's info_bytes() and the colour masks that
// follow a 40-byte header. `headers` must hold the first two already.
std::size_t described_bytes(const HeaderBytes& headers);

// The picture as the headers describe it. Sizes are the whole fields,
// widened so that no product of them wraps.
struct Layout {
  std::int64_t width = 0;    // negative in a broken file
  std::int64_t height = 0;   // the height field's magnitude
  bool top_down = false;     // a negative height field: top row stored first
  std::uint16_t bits_per_pixel = 0;
  bool compressed = false;   // rows not stored as plain blue-green-red bytes
  std::uint64_t header_bytes = 0;   // described_bytes(): what the reader has read
  std::uint64_t headers_end = 0;    // the first byte after the headers and masks
  std::uint64_t declared_offset = 0;  // where the file header says the rows begin

  // Whether width x height is between 1 and 2^31 - 1, the pixel count that
  // a signed 32-bit number holds.
  bool size_accepted() const;
  // Bytes of padding after each stored row, making its length a multiple of four.
  unsigned padding() const { return static_cast<unsigned>(width % 4); }
  // Bytes of one stored row, padding included.
  std::uint64_t stride() const { return static_cast<std::uint64_t>(width) * 3 + padding(); }
  // The shape of the stored rows, for a layout whose size_accepted().
  StoredRows rows() const {
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
            static_cast<std::size_t>(stride()), top_down};
  }
};

// `headers` must hold the first described_bytes(headers) bytes of the file.
Layout describe(const HeaderBytes& headers);

}  // namespace ombrix::bitmap
