// SPDX-License-Identifier: MIT
#include "bitmap/row_bands.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "bitmap/bitmap_reader.h"

namespace ombrix::bitmap {

RowBands::RowBands(const RowPlacement& placement, PositionedSource& file,
                   std::uint64_t file_size, std::span<std::uint8_t> buffer, std::string_view path,
                   Console& console)
    : placement_(placement), file_(file), buffer_(buffer), path_(path), console_(console) {
  const std::uint64_t after_offset =
      file_size > placement.pixel_offset ? file_size - placement.pixel_offset : 0;
  present_ = std::min(after_offset, placement.stored_size());
  rows_present_ = static_cast<std::uint32_t>((present_ + placement.stride - 1) / placement.stride);
  assert(buffer.size() >= 3);
}

void RowBands::report_short_file() {
  if (present_ == placement_.stored_size()) return;
  FillResult fill;
  fill.status = present_ == 0 ? FillStatus::eof : FillStatus::unexpected_eof;
  print_line(console_, kLoadError, load_error_text(fill, path_));
  reported_ = true;
}

void RowBands::send(PictureSink& sink) {
  const std::uint64_t black =
      std::uint64_t{placement_.height - rows_present_} * placement_.width;
  // Rows the file does not hold are the last stored, so the top of a
  // bottom-up picture and the bottom of a top-down one.
  if (!placement_.top_down && black > 0) sink.black(black);
  if (placement_.stride <= buffer_.size()) {
    const auto band = static_cast<std::uint32_t>(
        std::min<std::size_t>(buffer_.size() / placement_.stride, rows_present_));
    for (std::uint32_t done = 0; done < rows_present_ && !sink.failed();) {
      const std::uint32_t count = std::min(band, rows_present_ - done);
      const std::uint32_t first = placement_.top_down ? done : rows_present_ - done - count;
      // The system reads ahead of forward reads only: the band after this
      // one is fetched from the disk while this one is encoded.
      if (!placement_.top_down && first > 0) {
        const std::uint32_t next = std::min(band, first);
        file_.will_read(placement_.pixel_offset + std::uint64_t{first - next} * placement_.stride,
                        std::size_t{next} * placement_.stride);
      }
      send_rows(first, count, sink);
      done += count;
    }
  } else {
    for (std::uint32_t done = 0; done < rows_present_ && !sink.failed(); ++done) {
      send_wide_row(placement_.top_down ? done : rows_present_ - 1 - done, sink);
    }
  }
  if (placement_.top_down && black > 0 && !sink.failed()) sink.black(black);
}

// Rows this short cost more in calls to the sink, one each, than in bytes:
// a band of them is packed into picture order where it lies and handed on
// in one call (a picture one pixel wide ran 8x slower than a square one of
// as many pixels, row by row).
constexpr std::size_t kShortRowBytes = 256;

// Stored rows [first, first + count) in one read, handed on in picture
// order.
void RowBands::send_rows(std::uint32_t first, std::uint32_t count, PictureSink& sink) {
  const std::size_t stride = placement_.stride;
  read(buffer_.first(stride * count), std::uint64_t{first} * stride);
  const std::size_t row_bytes = std::size_t{placement_.width} * 3;
  if (row_bytes < kShortRowBytes) {
    sink.pixels(pack_rows(count));
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t row = placement_.top_down ? i : count - 1 - i;
    sink.pixels(buffer_.subspan(row * stride, row_bytes));
  }
}

// The `count` stored rows at the buffer's front, moved together without
// their padding, top row first: the picture's pixels, with no gaps.
std::span<const std::uint8_t> RowBands::pack_rows(std::uint32_t count) {
  const std::size_t stride = placement_.stride;
  const std::size_t row_bytes = std::size_t{placement_.width} * 3;
  std::uint8_t* rows = buffer_.data();
  if (stride != row_bytes) {
    for (std::size_t i = 1; i < count; ++i) {
      std::memmove(rows + i * row_bytes, rows + i * stride, row_bytes);
    }
  }
  if (!placement_.top_down) {  // the bottom row is stored first
    for (std::size_t low = 0, high = count - 1; low < high; ++low, --high) {
      std::swap_ranges(rows + low * row_bytes, rows + (low + 1) * row_bytes, rows + high * row_bytes);
    }
  }
  return buffer_.first(count * row_bytes);
}

// One stored row in pieces of whole pixels that fit the buffer.
void RowBands::send_wide_row(std::uint32_t row, PictureSink& sink) {
  const std::uint64_t row_bytes = std::uint64_t{placement_.width} * 3;
  const std::size_t piece = buffer_.size() / 3 * 3;
  for (std::uint64_t done = 0; done < row_bytes && !sink.failed();) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, row_bytes - done));
    read(buffer_.first(size), std::uint64_t{row} * placement_.stride + done);
    sink.pixels(buffer_.first(size));
    done += size;
  }
}

// Fills `destination` with the stored bytes from `stored_offset`; bytes
// the file does not hold are zero.
void RowBands::read(std::span<std::uint8_t> destination, std::uint64_t stored_offset) {
  const std::uint64_t available = present_ > stored_offset ? present_ - stored_offset : 0;
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(available, destination.size()));
  std::fill(destination.begin() + static_cast<std::ptrdiff_t>(wanted), destination.end(),
            std::uint8_t{0});
  if (wanted == 0) return;
  FillResult fill =
      read_exact_at(file_, destination.first(wanted), placement_.pixel_offset + stored_offset);
  if (fill.status == FillStatus::complete || reported_) return;
  // The file held these bytes when the run began: whatever ends the read
  // early now, some of the picture is missing.
  if (fill.status == FillStatus::eof) fill.status = FillStatus::unexpected_eof;
  print_line(console_, kLoadError, load_error_text(fill, path_));
  reported_ = true;
}

}  // namespace ombrix::bitmap
