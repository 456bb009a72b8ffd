// SPDX-License-Identifier: MIT
// The seam between where a picture's rows come from and where they go: the
// driver streams pixels from a source (the band reader, or a picture read
// whole) into a sink (the encoder), and neither side knows the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrix::bitmap {

// The shape of a picture's stored rows: `stride` bytes each, padding
// included, bottom row first unless `top_down`. The band reader and the
// picture read whole both walk rows by it.
struct StoredRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  bool top_down = false;

  std::uint64_t stored_size() const { return std::uint64_t{stride} * height; }
  // Offset among the stored rows of picture row `k`, counted from the top.
  std::uint64_t row_offset(std::uint64_t k) const {
    return (top_down ? k : height - 1 - k) * std::uint64_t{stride};
  }
};

// Where the picture goes, in order: whole pixels of three bytes (blue,
// green, red), and runs of black pixels that the file never held.
class PictureSink {
 public:
  virtual ~PictureSink() = default;
  virtual void pixels(std::span<const std::uint8_t> pixels) = 0;
  virtual void black(std::uint64_t count) = 0;
  // Whether the sink has failed, so that reading on is wasted.
  virtual bool failed() const = 0;
};

// Anything that hands a whole picture to a sink, top row first, as often
// as asked.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  virtual void send(PictureSink& sink) = 0;
};

}  // namespace ombrix::bitmap
