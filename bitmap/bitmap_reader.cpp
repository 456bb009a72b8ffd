// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_reader.h"

#include <algorithm>
#include <limits>
#include <string>

#include "bitmap/bitmap_headers.h"

namespace ombrix::bitmap {
namespace {

// Reads the rest of the headers that describe the picture after the file
// header, in steps, each step's length told by the bytes before it: the
// info header's length, the info header, the masks its compression calls
// for. Short reads are not reported: the missing bytes read as zero and the
// checks speak for them.
void read_info_headers(ByteSource& input, HeaderBytes& headers) {
  std::size_t have = kFileHeaderSize + 4;
  read_exact(input, std::span(headers).subspan(kFileHeaderSize, 4));
  for (std::size_t want; (want = described_bytes(headers)) > have; have = want) {
    read_exact(input, std::span(headers).subspan(have, want - have));
  }
}

// Prints why the file cannot be converted, if it cannot.
bool declined(const Layout& layout, Console& console) {
  const bool bad_size = !layout.size_accepted();
  const bool bad_depth = layout.bits_per_pixel != 24;
  // The depth line already says all there is to say about other depths.
  const bool compressed = !bad_depth && layout.compressed;
  if (bad_size) print_line(console, kBadResolution);
  if (bad_depth) print_line(console, kNot24Bit);
  if (compressed) print_line(console, kCompressed);
  if (!bad_size && !bad_depth && !compressed) return false;
  print_line(console, kAborted);
  return true;
}

FillStatus short_read_status(std::size_t bytes) {
  return bytes == 0 ? FillStatus::eof : FillStatus::unexpected_eof;
}

// Reads the stored rows into `stored`. They begin at the declared offset
// when it lies at or after the end of the headers and inside the file, and
// right after the headers otherwise. Reading only forwards, the bytes in
// between (a palette the display may use, a gap) are read into `stored` on
// the way, as far as it holds them: should the file end before the declared
// offset, they are the rows. Returns how the read of the rows went; the
// bytes of `stored` past those that arrived are zero.
FillResult read_rows(ByteSource& input, const Layout& layout, std::span<std::uint8_t> stored) {
  const FillResult to_end = skip(input, layout.headers_end - layout.header_bytes);
  if (to_end.status != FillStatus::complete) {
    return {0, to_end.status == FillStatus::failed ? FillStatus::failed : FillStatus::eof, to_end.error};
  }
  const std::uint64_t gap =
      layout.declared_offset > layout.headers_end ? layout.declared_offset - layout.headers_end : 0;
  const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(gap, stored.size()));
  const FillResult early = read_exact(input, stored.first(held), Remainder::already_zero);
  if (early.status != FillStatus::complete) return early;
  if (gap > held) {
    const FillResult rest = skip(input, gap - held);
    if (rest.status == FillStatus::failed) return {held, rest.status, rest.error};
    if (rest.status != FillStatus::complete) return {held, FillStatus::complete, {}};
  }

  const FillResult rows = read_exact(input, stored, Remainder::already_zero);
  if (gap > 0 && rows.status == FillStatus::eof) {
    // The file ends at the declared offset: the rows are those after the headers.
    if (held == stored.size()) return {held, FillStatus::complete, {}};
    return {held, short_read_status(held), {}};
  }
  if (rows.bytes < held) {
    std::fill(stored.begin() + static_cast<std::ptrdiff_t>(rows.bytes),
              stored.begin() + static_cast<std::ptrdiff_t>(held), std::uint8_t{0});
  }
  return rows;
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
  HeaderBytes headers{};
  read_exact(input, std::span(headers).first(kFileHeaderSize));
  if (headers[0] != 'B' || headers[1] != 'M') {
    print_line(console, kNotABitmap);
    return result;
  }
  read_info_headers(input, headers);
  const Layout layout = describe(headers);
  if (declined(layout, console)) return result;

  print_line(console, kResolution, static_cast<std::uint32_t>(layout.width), "x",
             static_cast<std::uint32_t>(layout.height), "x", layout.bits_per_pixel);
  if (layout.padding() > 0) print_line(console, kPadding, layout.padding());
  result.outcome = Outcome::loaded;
  result.layout = layout;
  return result;
}

RowPlacement place_rows(const Layout& layout, std::uint64_t file_size) {
  const bool declared_inside =
      layout.declared_offset > layout.headers_end && layout.declared_offset < file_size;
  return RowPlacement{layout.rows(), declared_inside ? layout.declared_offset : layout.headers_end};
}

ReadResult read_stored_rows(ByteSource& input, const Layout& layout, std::string_view path,
                            Console& console) {
  ReadResult result;
  const std::uint64_t stored_size = layout.rows().stored_size();
  ByteBuffer stored;
  if (stored_size <= std::numeric_limits<std::size_t>::max()) {
    stored = ByteBuffer::allocate(static_cast<std::size_t>(stored_size));
  }
  if (!stored.valid()) {
    result.outcome = Outcome::out_of_memory;
    return result;
  }
  const FillResult fill = read_rows(input, layout, stored.span());
  if (fill.status != FillStatus::complete) {
    print_line(console, kLoadError, load_error_text(fill, path));
  }

  result.outcome = Outcome::loaded;
  result.image = Image{layout.rows(), 24, 3, std::move(stored), fill.bytes};
  return result;
}

ReadResult read_bitmap(ByteSource& input, std::string_view path, Console& console) {
  const HeaderResult headers = read_headers(input, console);
  if (headers.outcome != Outcome::loaded) return {headers.outcome, {}};
  return read_stored_rows(input, headers.layout, path, console);
}

}  // namespace ombrix::bitmap
