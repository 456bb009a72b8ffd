// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_reader.h"

#include <array>
#include <string>

namespace ombrix::bitmap {
namespace {

std::uint16_t le16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t le32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// What the two headers say, as far as the converter uses it.
struct Layout {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t bits_per_pixel = 0;
  bool top_down = false;
  std::uint64_t pixel_offset = 0;  // from the start of the file
};

Layout parse_headers(const std::uint8_t* file_header, const std::uint8_t* info) {
  Layout layout;
  layout.width = le16(info + 4);
  const std::uint32_t raw_height = le32(info + 8);
  // A negative height marks rows stored top row first.
  layout.top_down = (raw_height & 0x8000'0000u) != 0;
  const std::uint32_t magnitude = layout.top_down ? 0u - raw_height : raw_height;
  layout.height = static_cast<std::uint16_t>(magnitude & 0xffffu);
  layout.bits_per_pixel = info[14];

  // Older 40-byte headers put the rows right after the headers; the larger
  // ones written by current tools say where the rows are, but never before
  // the end of the info header.
  const std::uint32_t info_size = le32(info);
  layout.pixel_offset = kFileHeaderSize + kInfoHeaderSize;
  if (info_size > kInfoHeaderSize) {
    const std::uint64_t after_info = kFileHeaderSize + std::uint64_t{info_size};
    const std::uint32_t declared = le32(file_header + 10);
    layout.pixel_offset = declared >= after_info ? declared : after_info;
  }
  return layout;
}

}  // namespace

std::string load_error_text(const FillResult& fill, std::string_view path) {
  switch (fill.status) {
    case FillStatus::eof:
      return "EOF";
    case FillStatus::unexpected_eof:
      return "unexpected EOF";
    default:
      return "read " + std::string(path) + ": " + fill.error;
  }
}

void WholeImage::send(PictureSink& sink) {
  for (std::size_t k = 0; k < image_.height && !sink.failed();) {
    if (image_.row_arrived(k)) {
      sink.pixels(image_.row(k++));
      continue;
    }
    std::size_t end = k + 1;
    while (end < image_.height && !image_.row_arrived(end)) ++end;
    sink.black(std::uint64_t{end - k} * image_.width);
    k = end;
  }
}

HeaderResult read_headers(ByteSource& input, Console& console) {
  HeaderResult result;
  std::array<std::uint8_t, kFileHeaderSize> file_header;
  std::array<std::uint8_t, kInfoHeaderSize> info;

  // Short header reads are not reported: the missing bytes read as zero and
  // the checks below speak for them.
  read_exact(input, file_header);
  if (file_header[0] != 'B' || file_header[1] != 'M') {
    print_line(console, kNotABitmap);
    return result;
  }
  read_exact(input, info);
  const Layout layout = parse_headers(file_header.data(), info.data());

  const auto pixel_count =
      static_cast<std::int32_t>(std::uint32_t{layout.width} * std::uint32_t{layout.height});
  const bool bad_resolution = pixel_count < 1;
  const bool bad_depth = layout.bits_per_pixel != 24;
  if (bad_resolution) print_line(console, kBadResolution);
  if (bad_depth) print_line(console, kNot24Bit);
  if (bad_resolution || bad_depth) {
    print_line(console, kAborted);
    return result;
  }

  print_line(console, kResolution, layout.width, "x", layout.height, "x", layout.bits_per_pixel);
  const unsigned padding = layout.width % 4u;
  if (padding > 0) print_line(console, kPadding, padding);

  result.outcome = Outcome::loaded;
  result.placement = RowPlacement{layout.width, layout.height,
                                  std::size_t{layout.width} * 3 + padding, layout.top_down,
                                  layout.pixel_offset};
  return result;
}

ReadResult read_stored_rows(ByteSource& input, const RowPlacement& placement,
                            std::string_view path, Console& console) {
  ReadResult result;
  ByteBuffer stored = ByteBuffer::allocate(placement.stride * placement.height);
  if (!stored.valid()) {
    result.outcome = Outcome::out_of_memory;
    return result;
  }
  skip(input, placement.pixel_offset - kHeadersRead);
  const FillResult fill = read_exact(input, stored.span(), Remainder::already_zero);
  if (fill.status != FillStatus::complete) {
    print_line(console, kLoadError, load_error_text(fill, path));
  }

  result.outcome = Outcome::loaded;
  result.image = Image{static_cast<std::uint16_t>(placement.width),
                       static_cast<std::uint16_t>(placement.height),
                       24,
                       3,
                       std::move(stored),
                       placement.stride,
                       placement.top_down,
                       fill.bytes};
  return result;
}

ReadResult read_bitmap(ByteSource& input, std::string_view path, Console& console) {
  const HeaderResult headers = read_headers(input, console);
  if (headers.outcome != Outcome::loaded) return {headers.outcome, {}};
  return read_stored_rows(input, headers.placement, path, console);
}

}  // namespace ombrix::bitmap
