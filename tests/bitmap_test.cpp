// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/bmp_builder.h"
#include "tests/expected_lines.h"
#include "tests/memory_source.h"

namespace ombrix::bitmap {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ombrix::testing::bmp_file;
using ombrix::testing::bmp_headers;
using ombrix::testing::BmpFields;
using ombrix::testing::MemorySource;
using ::testing::ElementsAreArray;

// Feeds BMP files built in memory to read_bitmap and compares the console text and the picture
// with what is expected. The read() helpers run the reader and return both in a Read, whose
// pixels() flattens the rows for comparison. Parameterised suites cover headers that are declined,
// the place where rows start and files that end early; single tests cover padding, row order and
// failed reads. A file cut short among its rows still counts as loaded, with black where bytes are
// missing.
struct Read {
  std::string console;
  ReadResult result;
  // The picture top row first, without padding.
  Bytes pixels() const {
    Bytes out;
    for (std::size_t k = 0; k < result.image.height; ++k) {
      const auto row = result.image.row(k);
      out.insert(out.end(), row.begin(), row.end());
    }
    return out;
  }
};

// Takes the source by value, so a test can set up a failure and then move it in. The source is
// gone when this returns, so the result must not point into it. The name "in.bmp" is the one that
// turns up in read error lines.
Read read(MemorySource source) {
  StringConsole console;
  ReadResult result = read_bitmap(source, "in.bmp", console);
  return {console.text(), std::move(result)};
}

// `piece` limits how much one read delivers; the default sets no practical limit.
Read read(Bytes bytes, std::size_t piece = SIZE_MAX) {
  return read(MemorySource(std::move(bytes), piece));
}

// A picture whose every byte is different, to catch rows or bytes put in the
// wrong place.
Bytes distinct_pixels(std::size_t width, std::size_t height) {
  Bytes out(width * height * 3);
  // Since 7 is odd, values repeat only after 256 bytes. The first zero comes at index 73 (7 * 73 +
  // 1 = 512), so in the tiny pictures no real byte can pass for a missing, black one.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

// Only cuts when `size` is below the present length; a larger one would append zeros.
Bytes truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

struct DeclineCase {
  // Also becomes the test's suffix, so it must be unique within the suite and made of characters
  // GoogleTest accepts in names.
  std::string name;
  Bytes file;
  std::string console;
  // GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown
  // as a dump of the struct's bytes.
  friend void PrintTo(const DeclineCase& c, std::ostream* os) { *os << c.name; }
};

class Declines : public ::testing::TestWithParam<DeclineCase> {};

// The whole console text is compared, so an extra or missing line fails too.
TEST_P(Declines, PrintsWhyAndReturnsNothing) {
  const Read r = read(GetParam().file);
  EXPECT_EQ(r.console, GetParam().console);
  EXPECT_EQ(r.result.outcome, Outcome::declined);
}

using testing::kBadBothLines;
using testing::kBadDepthLines;
using testing::kBadResolutionLines;
using testing::kNotBitmapLine;

// The fields are width, height, depth, info header size, pixel offset and compression. Twenty-two
// bytes end right after the width, so height and depth are both missing. 65535 x 32769 is
// 2147516415, just over 2^31. A height of 0x80000000 is the one negative value whose sign cannot
// be flipped in 32 bits. Depth 280 is 256 + 24, which would pass for 24 if only its low byte were
// read.
INSTANTIATE_TEST_SUITE_P(
    Headers, Declines,
    ::testing::Values(
        DeclineCase{"Empty", {}, kNotBitmapLine},
        DeclineCase{"BWithoutM", {'B', 'X', 0, 0}, kNotBitmapLine},
        DeclineCase{"MWithoutB", {'X', 'M', 0, 0}, kNotBitmapLine},
        DeclineCase{"LowerCase", {'b', 'm'}, kNotBitmapLine},
        DeclineCase{"TwentyTwoBytes", truncated(bmp_headers({640, 480}), 22), kBadBothLines},
        DeclineCase{"ThirtyTwoBit", bmp_headers({640, 480, 32}), kBadDepthLines},
        DeclineCase{"ZeroWidth", bmp_headers({0, 480}), kBadResolutionLines},
        DeclineCase{"ProductAbove2To31", bmp_headers({65535, 32769}), kBadResolutionLines},
        // A product taken modulo 2^32 would be 65536 pixels.
        DeclineCase{"Product65536By65537", bmp_headers({65536, 65537}), kBadResolutionLines},
        DeclineCase{"Width2To31", bmp_headers({0x8000'0000u, 1}), kBadResolutionLines},
        DeclineCase{"Height2To31", bmp_headers({1, 0x8000'0000u}), kBadResolutionLines},
        DeclineCase{"NegativeWidth", bmp_headers({0u - 4u, 2}), kBadResolutionLines},
        DeclineCase{"DepthField280", bmp_headers({4, 2, 280}), kBadDepthLines},
        // The compression line is left out where the depth line is printed.
        DeclineCase{"Rle8AtEightBits", bmp_headers({4, 2, 8, 40, 1078, 1}), kBadDepthLines},
        DeclineCase{"Rle24", bmp_headers({4, 2, 24, 40, 54, 4}), testing::kCompressedLines},
        DeclineCase{"Rle24AndZeroWidth", bmp_headers({0, 2, 24, 40, 54, 4}),
                    "Zero or negative resolution...\nCompressed bitmaps are not supported.\n"
                    "Aborted conversion!\n"}),
    [](const auto& test) { return test.param.name; });

TEST(ReadBitmap, PaddingAndRowOrderForWidthsOneToFour) {
  for (std::uint16_t width = 1; width <= 4; ++width) {
    SCOPED_TRACE(width);
    const Bytes picture = distinct_pixels(width, 3);
    const Read r = read(bmp_file(width, 3, picture));
    std::string expected = "Resolution: " + std::to_string(width) + " x 3 x 24\n";
    // A row of 3 * width bytes needs width % 4 more to reach a multiple of four, as the two add up
    // to 4 * width. Width 3 gives 9 + 3 = 12; width 4 needs none, and no line is printed.
    if (width % 4) expected += "Padding: " + std::to_string(width % 4) + "\n";
    EXPECT_EQ(r.console, expected);
    ASSERT_EQ(r.result.outcome, Outcome::loaded);
    EXPECT_EQ(r.result.image.width, width);
    EXPECT_EQ(r.result.image.height, 3);
    EXPECT_EQ(r.result.image.bits_per_pixel, 24);
    EXPECT_EQ(r.result.image.channels, 3);
    EXPECT_THAT(r.pixels(), ElementsAreArray(picture));
  }
}

TEST(ReadBitmap, TwoByTwoStoredBottomUp) {
  Bytes file = bmp_headers({2, 2});
  // Written out by hand, bottom row first: six bytes of pixels, then two of padding. The 0xEE
  // bytes would show up in the result if padding were taken for pixels.
  const Bytes stored = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
  file.insert(file.end(), stored.begin(), stored.end());
  EXPECT_THAT(read(file).pixels(), ElementsAreArray({7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
}

// With three bytes at a time, neither the headers nor a 16-byte row comes in one read.
TEST(ReadBitmap, ArrivingInSmallPiecesChangesNothing) {
  const Bytes picture = distinct_pixels(5, 4);
  EXPECT_THAT(read(bmp_file(5, 4, picture), 3).pixels(), ElementsAreArray(picture));
}

// 65538 is 0x10002, so a reader that kept only 16 bits would see a width of 2. The height is -1, a
// single row stored top-down.
TEST(ReadBitmap, SizeFieldsAreReadWhole) {
  const Bytes picture = distinct_pixels(65538, 1);
  Bytes file = bmp_headers({65538, 0u - 1u});  // top-down
  const Bytes rows = testing::bmp_rows(65538, 1, picture);
  file.insert(file.end(), rows.begin(), rows.end());
  const Read r = read(file);
  EXPECT_EQ(r.console, "Resolution: 65538 x 1 x 24\nPadding: 2\n");
  // A plain comparison, so that a mismatch does not print all 196614 bytes.
  EXPECT_TRUE(r.pixels() == picture);
}

TEST(ReadBitmap, HeadersCutShortAreJudgedOnWhatArrived) {
  // 41 bytes: width, height and depth arrived, the rest of the info header did not.
  const Read r = read(truncated(bmp_headers({1, 1}), 41));
  // The line says "EOF" when no byte of the rows arrived, and "unexpected EOF" when some did.
  EXPECT_EQ(r.console, "Resolution: 1 x 1 x 24\nPadding: 1\nError loading image EOF\n");
  ASSERT_EQ(r.result.outcome, Outcome::loaded);
  EXPECT_THAT(r.pixels(), ElementsAreArray({0, 0, 0}));
}

TEST(ReadBitmap, RowsCutInTheMiddleKeepWhatArrivedTopDown) {
  const Bytes picture = distinct_pixels(2, 3);
  // Stored bottom-up with stride 8: keep the bottom row and half the middle one.
  const Read r = read(truncated(bmp_file(2, 3, picture), 54 + 8 + 4));
  EXPECT_EQ(r.console, "Resolution: 2 x 3 x 24\nPadding: 2\nError loading image unexpected EOF\n");
  // Starts out black; the top row is stored last, never arrives and stays that way.
  Bytes expected(18, 0);
  // Four bytes of the middle row arrived: one whole pixel and the blue of the next.
  std::copy(picture.begin() + 6, picture.begin() + 10, expected.begin() + 6);  // middle, part
  std::copy(picture.begin() + 12, picture.end(), expected.begin() + 12);       // bottom row
  EXPECT_THAT(r.pixels(), ElementsAreArray(expected));
}

TEST(ReadBitmap, ReadFailureIsDescribedWithThePath) {
  MemorySource source(bmp_file(1, 1, {1, 2, 3}));
  // The headers take 54 bytes, so they are read in full and the failure hits the first byte of the
  // rows.
  source.fail_at(54, "Input/output error");
  const Read r = read(std::move(source));
  EXPECT_EQ(r.console,
            "Resolution: 1 x 1 x 24\nPadding: 1\n"
            "Error loading image read in.bmp: Input/output error\n");
  EXPECT_EQ(r.result.outcome, Outcome::loaded);
  EXPECT_THAT(r.pixels(), ElementsAreArray({0, 0, 0}));
}

TEST(ReadBitmap, NegativeHeightMeansTopDownRows) {
  const Bytes picture = distinct_pixels(3, 4);
  Bytes file = bmp_headers({3, static_cast<std::uint32_t>(-4)});
  for (std::size_t row = 0; row < 4; ++row) {  // stored in picture order
    file.insert(file.end(), picture.begin() + static_cast<std::ptrdiff_t>(row * 9),
                picture.begin() + static_cast<std::ptrdiff_t>(row * 9 + 9));
    // Nine bytes of pixels per row, padded to twelve.
    file.insert(file.end(), 3, std::uint8_t{0xEE});
  }
  const Read r = read(file);
  // The height is printed without its sign.
  EXPECT_EQ(r.console, "Resolution: 3 x 4 x 24\nPadding: 3\n");
  EXPECT_THAT(r.pixels(), ElementsAreArray(picture));
}

// Where the rows start, for the info header sizes that common tools write.
struct OffsetCase {
  std::string name;
  std::uint32_t info_size;
  // What the header declares, which may be wrong.
  std::uint32_t pixel_offset;
  // Where the test puts the rows, and where the reader must find them.
  std::size_t rows_at;
  friend void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }
};

class PixelOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(PixelOffset, RowsAreTakenFromTheRightPlace) {
  const OffsetCase& c = GetParam();
  const Bytes picture = distinct_pixels(4, 2);
  const Bytes whole = bmp_file(4, 2, picture);
  const Bytes rows(whole.begin() + 54, whole.end());
  Bytes file = bmp_headers({4, 2, 24, c.info_size, c.pixel_offset});
  // A row taken from too early a place would contain this filler.
  file.resize(c.rows_at, 0x55);  // the rest of the info header, colour masks, a gap
  file.insert(file.end(), rows.begin(), rows.end());
  const Read r = read(file);
  EXPECT_EQ(r.console, "Resolution: 4 x 2 x 24\n");
  EXPECT_THAT(r.pixels(), ElementsAreArray(picture));
}

// An offset counts only if it lies past the headers and within the file. For a 124-byte info
// header these end at 14 + 124 = 138, so offsets 54 and 0 point inside them, and 5000 lies beyond
// the file's 162 bytes; in all three cases the rows follow the headers directly.
INSTANTIATE_TEST_SUITE_P(
    InfoHeaders, PixelOffset,
    ::testing::Values(OffsetCase{"Plain40", 40, 54, 54},
                      OffsetCase{"Plain40WithGap", 40, 200, 200},
                      OffsetCase{"Plain40OffsetTooSmall", 40, 20, 54},
                      OffsetCase{"Os2Header64WithGap", 64, 99, 99},
                      OffsetCase{"V4HeaderAtOffset", 108, 122, 122},
                      OffsetCase{"V5HeaderWithGap", 124, 150, 150},
                      OffsetCase{"V5HeaderOffsetTooSmall", 124, 54, 138},
                      OffsetCase{"V5HeaderOffsetZero", 124, 0, 138},
                      OffsetCase{"V5HeaderOffsetPastTheEnd", 124, 5000, 138}),
    [](const auto& test) { return test.param.name; });

// Where a file ends between the headers and the declared offset, or among
// the rows after it. The rows are read only forwards, so those right after
// the headers are read on the way to the offset; they are the picture only
// when the file ends before a byte at the offset, and never leak into it
// otherwise.
struct EndCase {
  std::string name;
  std::uint32_t pixel_offset;
  std::size_t file_size;
  std::size_t rows_at;       // where the picture's rows are taken from
  std::size_t rows_arrived;  // of the 24 bytes stored
  std::string error;         // after "Error loading image ", if any
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class FileEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(FileEnds, RowsComeFromOnePlaceOnly) {
  const EndCase& c = GetParam();
  // 4 x 2 pixels, no padding: 24 bytes of rows, every byte of the file distinct.
  Bytes file = bmp_headers({4, 2, 24, 40, c.pixel_offset});
  for (std::size_t i = file.size(); i < c.file_size; ++i) file.push_back(static_cast<std::uint8_t>(i * 5 + 3));
  // Bytes that never arrived are expected as zeros.
  Bytes stored(24, 0);
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(c.rows_at), c.rows_arrived, stored.begin());
  // Each row is 12 bytes; the first one stored is the bottom row and so goes last.
  Bytes expected(stored.begin() + 12, stored.end());  // bottom-up
  expected.insert(expected.end(), stored.begin(), stored.begin() + 12);
  // Once unlimited and once five bytes at a time, so that the headers, the gap and the rows also
  // end in the middle of a piece.
  for (std::size_t piece : {SIZE_MAX, std::size_t{5}}) {
    const Read r = read(file, piece);
    EXPECT_EQ(r.console, "Resolution: 4 x 2 x 24\n" + (c.error.empty() ? "" : "Error loading image " + c.error + "\n"));
    EXPECT_THAT(r.pixels(), ElementsAreArray(expected));
  }
}

// With offset 100 and 105 bytes, the five at the offset are the picture, even though 46 bytes lie
// between the headers and the offset. With exactly 100 bytes nothing is at the offset, so the 24
// from 54 on are used. A file of 64 bytes has only 64 - 54 = 10 to give.
INSTANTIATE_TEST_SUITE_P(
    Offsets, FileEnds,
    ::testing::Values(EndCase{"RowsAtTheOffset", 70, 94, 70, 24, ""},
                      EndCase{"RowsAtTheOffsetCutShort", 100, 105, 100, 5, "unexpected EOF"},
                      EndCase{"NoRowsAtTheOffset", 100, 100, 54, 24, ""},
                      EndCase{"EndsInTheGap", 200, 90, 54, 24, ""},
                      EndCase{"EndsInAShortGap", 70, 64, 54, 10, "unexpected EOF"},
                      EndCase{"EndsAtTheHeaders", 70, 54, 54, 0, "EOF"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace ombrix::bitmap
