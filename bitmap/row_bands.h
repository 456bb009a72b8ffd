// SPDX-License-Identifier: MIT
// A picture's rows handed on top row first, a band at a time, from where
// the file stores them: the picture is never held whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bitmap/picture_stream.h"
#include "io/buffered_io.h"
#include "io/console.h"

namespace ombrix::bitmap {

// Where the rows are stored: their shape, from `pixel_offset` in the file.
struct RowPlacement : StoredRows {
  std::uint64_t pixel_offset = 0;
};

// Reads the rows of a file whose size is known at their offsets, in bands
// that fit `buffer` (one pixel at least): a bottom-up file (the usual
// kind) from its last stored row upward, so that the rows come out top row
// first. What the file does not hold is black and is never read. A row
// wider than the buffer is read in pieces of whole pixels.
class RowBands final : public PictureSource {
 public:
  RowBands(const RowPlacement& placement, PositionedSource& file, std::uint64_t file_size,
           std::span<std::uint8_t> buffer, std::string_view path, Console& console);

  // Prints "Error loading image" and why, if the file is too short for its
  // rows: known before any row is read, so said before the output is named.
  void report_short_file();

  // Sends the whole picture to `sink`; may be called again for a second
  // copy. A read that fails or falls short here (the file shrank, say) is
  // reported once, where it happens, and what it missed is black.
  void send(PictureSink& sink) override;

 private:
  void send_rows(std::uint32_t first, std::uint32_t count, PictureSink& sink);
  std::span<const std::uint8_t> pack_rows(std::uint32_t count);
  void send_wide_row(std::uint32_t row, PictureSink& sink);
  void read(std::span<std::uint8_t> destination, std::uint64_t stored_offset);

  RowPlacement placement_;
  PositionedSource& file_;
  std::span<std::uint8_t> buffer_;
  std::string_view path_;
  Console& console_;
  std::uint64_t present_ = 0;      // stored bytes, from the front, that the file holds
  std::uint32_t rows_present_ = 0;  // stored rows with at least one byte in the file
  bool reported_ = false;           // an error line has been printed
};

}  // namespace ombrix::bitmap
