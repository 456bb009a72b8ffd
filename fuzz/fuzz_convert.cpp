// SPDX-License-Identifier: MIT
// Arbitrary bytes as the input file: through the reader, then the encoder,
// whose output must decode back to the pixels the reader returned; and
// read in bands at offsets, as a regular file is, which must print the
// same lines and give the same stream.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "app/encoding_sink.h"
#include "bitmap/bitmap_reader.h"
#include "qoi/qoi.h"
#include "tests/memory_source.h"
#include "tests/qoi_decoder.h"

namespace {

// Pictures past this size only repeat the work of small ones and make each
// run slow; the reader's size checks are covered by the tests.
constexpr std::uint64_t kMaxPixels = 1u << 16;

bool claims_too_many_pixels(const std::uint8_t* data, std::size_t size) {
  if (size < 26) return false;
  auto le = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data[at + static_cast<std::size_t>(i)];
    return value;
  };
  // The OS/2 1.x header holds 16-bit sizes; the others 32-bit ones, the
  // height's sign telling the row order.
  const bool core = le(14, 4) == 12;
  const std::uint64_t width = core ? le(18, 2) : le(18, 4);
  const std::uint32_t height_field = core ? le(20, 2) : le(22, 4);
  const std::uint64_t height = height_field < 0x8000'0000u ? height_field : 0u - height_field;
  return width * height > kMaxPixels;
}

// The same bytes as a regular file, read in bands of a size the input
// picks, through an encoder buffer of a size it picks too.
void check_bands(const std::uint8_t* data, std::size_t size, const std::string& whole_lines,
                 std::span<const std::uint8_t> whole_stream, ombrix::qoi::Encoder::Loop loop) {
  ombrix::testing::MemorySource headers(std::vector<std::uint8_t>(data, data + size));
  ombrix::StringConsole console;
  const auto read = ombrix::bitmap::read_headers(headers, console);
  if (read.outcome != ombrix::bitmap::Outcome::loaded) std::abort();
  const std::uint8_t pick = size > 0 ? data[size / 2] : 0;
  const ombrix::bitmap::RowPlacement placement = ombrix::bitmap::place_rows(read.layout, size);
  const std::size_t band_sizes[] = {3, 21, placement.stride, 3 * placement.stride + 1};
  std::vector<std::uint8_t> band(std::max<std::size_t>(band_sizes[pick % 4], 3));
  ombrix::testing::MemoryAt file(std::vector<std::uint8_t>(data, data + size));
  ombrix::bitmap::RowBands bands(placement, file, size, band, "fuzz.bmp", console);
  bands.report_short_file();
  ombrix::testing::MemorySink written;
  const std::size_t encoding_pixels = pick / 4 % 2 ? ombrix::EncodingSink::kMinPixels : 500;
  std::vector<std::uint8_t> encoding(ombrix::encoding_buffer_size(encoding_pixels));
  ombrix::EncodingSink sink(encoding, written, loop);
  bands.send(sink);
  sink.finish();
  if (console.text() != whole_lines) std::abort();
  if (!std::equal(written.bytes.begin(), written.bytes.end(), whole_stream.begin(),
                  whole_stream.end())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (claims_too_many_pixels(data, size)) return -1;
  // Hand the bytes out in small pieces sometimes, as a pipe would. The
  // same byte picks the build of the encoder's loop (one this processor
  // cannot run gives way to the portable one), so that every build meets
  // what the reader returns.
  const std::uint8_t last = size > 0 ? data[size - 1] : 0;
  const std::size_t piece = last % 2 ? 7 : SIZE_MAX;
  const auto& loops = ombrix::qoi::Encoder::kLoops;
  const auto loop = loops[(last >> 1) % std::size(loops)];
  ombrix::testing::MemorySource source(std::vector<std::uint8_t>(data, data + size), piece);
  ombrix::StringConsole console;
  auto result = ombrix::bitmap::read_bitmap(source, "fuzz.bmp", console);
  if (result.outcome != ombrix::bitmap::Outcome::loaded) return 0;

  // Encoded row by row, as the converter does, and decoded back whole.
  const auto& image = result.image;
  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  if (image.stored.size() != image.stride * image.height) std::abort();
  std::vector<std::uint8_t> out(ombrix::qoi::worst_case_size(pixel_count, 3));
  ombrix::qoi::Encoder encoder(3, out, loop);
  std::vector<std::uint8_t> pixels;
  for (std::size_t k = 0; k < image.height; ++k) {
    encoder.add(image.row(k));
    pixels.insert(pixels.end(), image.row(k).begin(), image.row(k).end());
  }
  const std::size_t length = encoder.finish();
  if (length > out.size()) std::abort();
  const auto decoded = ombrix::testing::decode_chunks({out.data(), length}, pixel_count, 3);
  if (!decoded || *decoded != pixels) std::abort();
  check_bands(data, size, console.text(), {out.data(), length}, loop);
  return 0;
}
