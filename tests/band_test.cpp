// SPDX-License-Identifier: MIT
// Pictures read a band of rows at a time at their offsets and encoded in
// pieces: the same console lines and the same stream as reading the file
// whole from the front, for every band size, encoder buffer and loop.
#include <gtest/gtest.h>

#include <random>

#include "app/encoding_sink.h"
#include "bench/plain_encoder.h"
#include "bitmap/bitmap_reader.h"
#include "tests/bmp_builder.h"
#include "tests/memory_source.h"
#include "tests/qoi_decoder.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using bitmap::RowPlacement;
using qoi::Encoder;

// Noise broken by runs of a few colours, so that every kind of chunk and
// runs across row and band ends all occur.
Bytes make_pixels(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  std::uint8_t colour[3] = {};
  unsigned left = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (left-- == 0) {
      left = random() % 3 == 0 ? static_cast<unsigned>(random() % 90) : 0;
      for (auto& c : colour) c = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
    }
    out.insert(out.end(), colour, colour + 3);
  }
  return out;
}

struct Converted {
  std::string printed;
  Bytes stream;  // chunk stream and end marker
};

// The file read whole from the front, as from a pipe, its rows encoded by
// the plain reference encoder.
Converted whole_from_the_front(const Bytes& file) {
  testing::MemorySource source(file);
  StringConsole console;
  const bitmap::ReadResult read = bitmap::read_bitmap(source, "pic.bmp", console);
  EXPECT_EQ(read.outcome, bitmap::Outcome::loaded);
  Bytes pixels;
  for (std::size_t k = 0; k < read.image.height; ++k) {
    const auto row = read.image.row(k);
    if (read.image.row_arrived(k)) {
      pixels.insert(pixels.end(), row.begin(), row.end());
    } else {
      pixels.resize(pixels.size() + row.size(), 0);
    }
  }
  Bytes stream(qoi::worst_case_size(pixels.size() / 3, 3));
  stream.resize(bench::encode_plain(pixels, 3, stream));
  return {console.text(), stream};
}

Converted in_bands(testing::MemoryAt& file, std::uint64_t file_size, const Bytes& headers,
                   std::size_t band_bytes, std::size_t encoding_pixels, Encoder::Loop loop) {
  testing::MemorySource header_source(headers);
  StringConsole console;
  const bitmap::HeaderResult read = bitmap::read_headers(header_source, console);
  EXPECT_EQ(read.outcome, bitmap::Outcome::loaded);
  Bytes band(band_bytes);
  bitmap::RowBands bands(bitmap::place_rows(read.layout, file_size), file, file_size, band,
                         "pic.bmp", console);
  bands.report_short_file();
  testing::MemorySink written;
  Bytes encoding(encoding_buffer_size(encoding_pixels));
  EncodingSink sink(encoding, written, loop);
  bands.send(sink);
  sink.finish();
  return {console.text(), written.bytes};
}

std::vector<Encoder::Loop> loops_here() {
  std::vector<Encoder::Loop> loops;
  for (auto loop : Encoder::kLoops) {
    if (Encoder::runs_here(loop)) loops.push_back(loop);
  }
  return loops;
}

// Every picture shape, both row orders, whole and cut short at telling
// places, through bands of one pixel, part of a row, one row, an odd
// number of rows and the whole picture.
TEST(Bands, SameLinesAndStreamAsReadingWhole) {
  const std::pair<std::uint16_t, std::uint16_t> shapes[] = {
      {1, 1}, {3, 5}, {13, 4}, {64, 3}, {85, 6}, {333, 7}, {2, 150}};
  std::uint32_t seed = 1;
  for (auto [width, height] : shapes) {
    for (auto order : {testing::RowOrder::bottom_up, testing::RowOrder::top_down}) {
      const Bytes file = testing::bmp_file(width, height, make_pixels(std::size_t{width} * height, seed++), order);
      const std::size_t stride = (std::size_t{width} * 3 + 3) / 4 * 4;
      const Bytes headers(file.begin(), file.begin() + 54);
      const std::size_t cuts[] = {file.size(), file.size() - 1, 54 + stride * height / 2 + 1, 55, 54};
      for (std::size_t cut : cuts) {
        const Bytes short_file(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        const Converted expected = whole_from_the_front(short_file);
        const std::size_t band_sizes[] = {3, 3 * 5, stride, 3 * stride + 7, stride * height};
        const std::size_t encoding_sizes[] = {EncodingSink::kMinPixels, 17, 100'000};
        std::size_t turn = 0;
        for (auto loop : loops_here()) {
          for (std::size_t band : band_sizes) {
            const std::size_t encoding = encoding_sizes[turn++ % 3];
            SCOPED_TRACE(::testing::Message()
                         << width << "x" << height << (order == testing::RowOrder::top_down ? " top-down" : "")
                         << ", " << cut << " of " << file.size() << " bytes, band " << band
                         << ", encoder buffer for " << encoding << " pixels, loop " << static_cast<int>(loop));
            testing::MemoryAt at(short_file);
            const Converted got = in_bands(at, short_file.size(), headers, band, encoding, loop);
            ASSERT_EQ(got.printed, expected.printed);
            ASSERT_EQ(got.stream, expected.stream);
          }
        }
      }
    }
  }
}

// Rows where the headers say they are, after a palette or a gap, or right
// after the headers when the offset points inside them or past the end:
// the same rows as the reader finds reading from the front, cut short or not.
TEST(Bands, EveryLayoutFindsTheSameRows) {
  using testing::BmpLayout;
  const std::uint32_t width = 13, height = 5;
  const Bytes rows = testing::bmp_rows(width, height, make_pixels(width * height, 3),
                                       testing::RowOrder::bottom_up);
  const Bytes palette(1024, 0x5A);
  const std::pair<const char*, BmpLayout> layouts[] = {
      {"palette after a 40-byte header", BmpLayout{}.followed_by(palette).colours(256)},
      {"gap, offset past it", BmpLayout{}.followed_by(Bytes(7, 1)).offset(54 + 7)},
      {"offset inside the headers", BmpLayout{}.offset(20)},
      {"offset past the end", BmpLayout{}.followed_by(Bytes(9, 2)).offset(1'000'000)},
      {"OS/2 1.x", BmpLayout{}.sized(12)},
      {"OS/2 2.x, 16 bytes", BmpLayout{}.sized(16)},
      {"124 bytes, standard masks", BmpLayout{}.sized(124).compressed(3).with_masks({0xff0000, 0xff00, 0xff})},
  };
  for (const auto& [what, layout] : layouts) {
    const Bytes file = testing::bmp_with_layout(width, height, rows, layout);
    const Bytes headers(file.begin(), file.begin() + 14 + layout.info_size);
    for (std::size_t cut : {file.size(), file.size() - 30, headers.size() + 4, headers.size()}) {
      const Bytes short_file(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      const Converted expected = whole_from_the_front(short_file);
      for (std::size_t band : {std::size_t{3}, std::size_t{40}, std::size_t{1000}}) {
        SCOPED_TRACE(::testing::Message() << what << ", " << cut << " of " << file.size()
                                          << " bytes, band " << band);
        testing::MemoryAt at(short_file);
        const Converted got = in_bands(at, short_file.size(), short_file, band, 17, Encoder::Loop::fastest);
        ASSERT_EQ(got.printed, expected.printed);
        ASSERT_EQ(got.stream, expected.stream);
      }
    }
  }
}

// Another program truncates the file after the run has measured it, or a
// read fails part-way: the rows missed are black, the reason is printed
// once, and the stream still ends as a whole picture.
TEST(Bands, FileThatChangesOrFailsWhileRead) {
  const std::uint16_t width = 40, height = 30;
  const Bytes file = testing::bmp_file(width, height, make_pixels(width * height, 7));
  const Bytes headers(file.begin(), file.begin() + 54);
  const std::size_t stride = width * 3;
  struct Case {
    const char* what;
    std::size_t shrink_after_reads;
    std::size_t shrink_to;
    std::uint64_t fail_from;
    const char* line;
  };
  const Case cases[] = {
      {"emptied before the first read", 0, 0, UINT64_MAX, "Error loading image unexpected EOF\n"},
      {"cut to half after two bands", 2, 54 + stride * height / 2, UINT64_MAX,
       "Error loading image unexpected EOF\n"},
      {"a read fails part-way", SIZE_MAX, 0, 54 + stride * 10,
       "Error loading image read pic.bmp: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MemoryAt at(file);
    at.shrink_after(c.shrink_after_reads, c.shrink_to);
    at.fail_from(c.fail_from, "Input/output error");
    const Converted got = in_bands(at, file.size(), headers, stride * 4, 1000, Encoder::Loop::fastest);
    EXPECT_EQ(got.printed, "Resolution: 40 x 30 x 24\n" + std::string(c.line));
    const auto decoded = testing::decode_chunks(got.stream, std::size_t{width} * height, 3);
    ASSERT_TRUE(decoded);
    // Each row is the file's or black; the bottom row, read last, arrived
    // in every case but the first.
    std::size_t rows_kept = 0;
    for (std::size_t k = 0; k < height; ++k) {
      const Bytes row(decoded->begin() + static_cast<std::ptrdiff_t>(k * stride),
                      decoded->begin() + static_cast<std::ptrdiff_t>((k + 1) * stride));
      const auto stored = file.begin() + static_cast<std::ptrdiff_t>(54 + (height - 1 - k) * stride);
      const bool kept = std::equal(row.begin(), row.end(), stored);
      EXPECT_TRUE(kept || row == Bytes(stride, 0)) << "row " << k;
      rows_kept += kept;
    }
    EXPECT_EQ(rows_kept == 0, c.shrink_after_reads == 0);
    EXPECT_LT(rows_kept, std::size_t{height});
  }
}

}  // namespace
}  // namespace ombrix
