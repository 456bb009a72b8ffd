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

Read read(MemorySource source) {
  StringConsole console;
  ReadResult result = read_bitmap(source, "in.bmp", console);
  return {console.text(), std::move(result)};
}

Read read(Bytes bytes, std::size_t piece = SIZE_MAX) {
  return read(MemorySource(std::move(bytes), piece));
}

// A picture whose every byte is different, to catch rows or bytes put in the
// wrong place.
Bytes distinct_pixels(std::size_t width, std::size_t height) {
  Bytes out(width * height * 3);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

Bytes truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

struct DeclineCase {
  std::string name;
  Bytes file;
  std::string console;
  friend void PrintTo(const DeclineCase& c, std::ostream* os) { *os << c.name; }
};

class Declines : public ::testing::TestWithParam<DeclineCase> {};

TEST_P(Declines, PrintsWhyAndReturnsNothing) {
  const Read r = read(GetParam().file);
  EXPECT_EQ(r.console, GetParam().console);
  EXPECT_EQ(r.result.outcome, Outcome::declined);
}

using testing::kBadBothLines;
using testing::kBadDepthLines;
using testing::kBadResolutionLines;
using testing::kNotBitmapLine;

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
        DeclineCase{"WidthUpperHalfOnly", bmp_headers({0x10000, 5}), kBadResolutionLines},
        DeclineCase{"ProductAbove2To31", bmp_headers({65535, 32769}), kBadResolutionLines},
        DeclineCase{"NegativeZeroHeight", bmp_headers({5, 0x80000000u}), kBadResolutionLines}),
    [](const auto& test) { return test.param.name; });

TEST(ReadBitmap, PaddingAndRowOrderForWidthsOneToFour) {
  for (std::uint16_t width = 1; width <= 4; ++width) {
    SCOPED_TRACE(width);
    const Bytes picture = distinct_pixels(width, 3);
    const Read r = read(bmp_file(width, 3, picture));
    std::string expected = "Resolution: " + std::to_string(width) + " x 3 x 24\n";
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
  const Bytes stored = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
  file.insert(file.end(), stored.begin(), stored.end());
  EXPECT_THAT(read(file).pixels(), ElementsAreArray({7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
}

TEST(ReadBitmap, ArrivingInSmallPiecesChangesNothing) {
  const Bytes picture = distinct_pixels(5, 4);
  EXPECT_THAT(read(bmp_file(5, 4, picture), 3).pixels(), ElementsAreArray(picture));
}

TEST(ReadBitmap, UpperHalvesOfTheSizeFieldsAreIgnored) {
  Bytes file = bmp_file(2, 1, distinct_pixels(2, 1));
  file[20] = 1;  // width field 2^16 + 2
  file[24] = 1;  // height field 2^16 + 1
  const Read r = read(file);
  EXPECT_EQ(r.console, "Resolution: 2 x 1 x 24\nPadding: 2\n");
  EXPECT_THAT(r.pixels(), ElementsAreArray(distinct_pixels(2, 1)));
}

TEST(ReadBitmap, HeadersCutShortAreJudgedOnWhatArrived) {
  // 41 bytes: width, height and depth arrived, the rest of the info header did not.
  const Read r = read(truncated(bmp_headers({1, 1}), 41));
  EXPECT_EQ(r.console, "Resolution: 1 x 1 x 24\nPadding: 1\nError loading image EOF\n");
  ASSERT_EQ(r.result.outcome, Outcome::loaded);
  EXPECT_THAT(r.pixels(), ElementsAreArray({0, 0, 0}));
}

TEST(ReadBitmap, RowsCutInTheMiddleKeepWhatArrivedTopDown) {
  const Bytes picture = distinct_pixels(2, 3);
  // Stored bottom-up with stride 8: keep the bottom row and half the middle one.
  const Read r = read(truncated(bmp_file(2, 3, picture), 54 + 8 + 4));
  EXPECT_EQ(r.console, "Resolution: 2 x 3 x 24\nPadding: 2\nError loading image unexpected EOF\n");
  Bytes expected(18, 0);
  std::copy(picture.begin() + 6, picture.begin() + 10, expected.begin() + 6);  // middle, part
  std::copy(picture.begin() + 12, picture.end(), expected.begin() + 12);       // bottom row
  EXPECT_THAT(r.pixels(), ElementsAreArray(expected));
}

TEST(ReadBitmap, ReadFailureIsDescribedWithThePath) {
  MemorySource source(bmp_file(1, 1, {1, 2, 3}));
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
    file.insert(file.end(), 3, std::uint8_t{0xEE});
  }
  const Read r = read(file);
  EXPECT_EQ(r.console, "Resolution: 3 x 4 x 24\nPadding: 3\n");
  EXPECT_THAT(r.pixels(), ElementsAreArray(picture));
}

// Where the rows start, for the info header sizes that common tools write.
struct OffsetCase {
  std::string name;
  std::uint32_t info_size;
  std::uint32_t pixel_offset;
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
  file.resize(c.rows_at, 0x55);  // the rest of the info header, colour masks, a gap
  file.insert(file.end(), rows.begin(), rows.end());
  const Read r = read(file);
  EXPECT_EQ(r.console, "Resolution: 4 x 2 x 24\n");
  EXPECT_THAT(r.pixels(), ElementsAreArray(picture));
}

INSTANTIATE_TEST_SUITE_P(
    InfoHeaders, PixelOffset,
    ::testing::Values(OffsetCase{"Plain40", 40, 54, 54},
                      OffsetCase{"Plain40IgnoresOffset", 40, 200, 54},
                      OffsetCase{"V4HeaderAtOffset", 108, 122, 122},
                      OffsetCase{"V5HeaderWithGap", 124, 150, 150},
                      OffsetCase{"V5HeaderOffsetTooSmall", 124, 54, 138},
                      OffsetCase{"V5HeaderOffsetZero", 124, 0, 138}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace ombrix::bitmap
