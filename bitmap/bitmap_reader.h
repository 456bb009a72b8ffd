// SPDX-License-Identifier: MIT
// Reads a 24-bit BMP file with plain rows into a top-down pixel buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bitmap/bitmap_headers.h"
#include "bitmap/picture_stream.h"
#include "bitmap/row_bands.h"
#include "io/buffered_io.h"
#include "io/byte_buffer.h"
#include "io/console.h"

namespace ombrix::bitmap {

inline constexpr std::string_view kNotABitmap = "This file does not look like a bitmap image...";
inline constexpr std::string_view kBadResolution = "Zero or negative resolution...";
inline constexpr std::string_view kNot24Bit = "Images should be 24bit colour.";
inline constexpr std::string_view kCompressed = "Compressed bitmaps are not supported.";
inline constexpr std::string_view kAborted = "Aborted conversion!";
inline constexpr std::string_view kResolution = "Resolution:";
inline constexpr std::string_view kPadding = "Padding:";
inline constexpr std::string_view kLoadError = "Error loading image";

// A picture read whole: its rows as the file stores them, in the shape
// StoredRows gives. Rows are handed out from here rather than copied into
// a second buffer of the same size.
struct Image : StoredRows {
  std::uint8_t bits_per_pixel = 0;
  std::uint8_t channels = 0;
  ByteBuffer stored;
  // The bytes of `stored`, from its start, that came from the file; the
  // rest are zero (black), never written.
  std::size_t arrived = 0;

  // Whether any byte of picture row `k` came from the file. A row that did
  // not is all black.
  bool row_arrived(std::size_t k) const { return row_offset(k) < arrived; }
  // Picture row `k` from the top: width * channels bytes, each pixel blue,
  // green, red.
  std::span<const std::uint8_t> row(std::size_t k) const {
    return {stored.data() + row_offset(k), std::size_t{width} * channels};
  }
};

// The rows of an Image handed on top row first; rows that never came from
// the file go as black pixels, unread.
class WholeImage final : public PictureSource {
 public:
  explicit WholeImage(const Image& image) : image_(image) {}
  void send(PictureSink& sink) override;

 private:
  const Image& image_;
};

enum class Outcome {
  loaded,         // `image` holds the picture
  declined,       // the reasons have been printed
  out_of_memory,  // the headers passed but the buffers could not be had
};

struct ReadResult {
  Outcome outcome = Outcome::declined;
  Image image;
};

struct HeaderResult {
  Outcome outcome = Outcome::declined;  // `loaded` when the headers pass
  Layout layout;
};

// Reads and checks the headers from the file's first byte, printing the
// resolution and padding, or why the file is declined. Reads no further
// than the headers and the colour masks that describe the picture.
HeaderResult read_headers(ByteSource& input, Console& console);

// Reads the stored rows whole, from where read_headers() left `input`, never
// seeking: for inputs that can only be read from the front. `path` names
// the input in the text of a read error. A pixel array that ends early or
// fails to read is reported and the missing bytes are black; the picture
// is still returned.
ReadResult read_stored_rows(ByteSource& input, const Layout& layout, std::string_view path,
                            Console& console);

// Where the rows of a file of `file_size` bytes are: at the declared offset
// when it lies after the headers and inside the file, otherwise right after
// the headers, as read_stored_rows() finds them reading from the front.
RowPlacement place_rows(const Layout& layout, std::uint64_t file_size);

// Both of the above.
ReadResult read_bitmap(ByteSource& input, std::string_view path, Console& console);

// The text after "Error loading image" for a read of the rows that did not
// complete.
std::string load_error_text(const FillResult& fill, std::string_view path);

}  // namespace ombrix::bitmap
