// SPDX-License-Identifier: MIT
#include "qoi/qoi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::qoi {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes repeat(const Bytes& pixel, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The buffer gets the worst-case size first because encode writes into space it is given; the
// count it returns then trims the unused tail. The length of `pixels` must be a multiple of
// `channels`, since the division drops any remainder.
Bytes encode_all(const Bytes& pixels, unsigned channels) {
  Bytes out(worst_case_size(pixels.size() / channels, channels));
  out.resize(encode(pixels, channels, out));
  return out;
}

struct EncodeCase {
  // Becomes the suffix of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  std::string name;
  unsigned channels;
  Bytes pixels;  // buffer order: blue, green, red (, alpha)
  Bytes chunks;  // expected stream before the end marker
  // Makes a failure show the case's name instead of a dump of its bytes.
  friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

// The end marker is added here, so table rows list chunks alone; the empty picture still encodes
// to the marker.
TEST_P(EncodeTable, WritesExpectedChunks) {
  const EncodeCase& c = GetParam();
  Bytes expected = c.chunks;
  expected.insert(expected.end(), kEndMarker.begin(), kEndMarker.end());
  EXPECT_THAT(encode_all(c.pixels, c.channels), ::testing::ElementsAreArray(expected));
}

const Bytes kBlack = {0, 0, 0};

// Runs stop at 62 because 0xFE and 0xFF are the full-colour tags: 130 pixels give 62 + 62 + 6, the
// last as 0xC0 | 5. In "Luma" green rises by 12, giving 0x80 | (12 + 32) = 0xAC; red's -2 and
// blue's +2 relative to green, each plus 8, give 0x6A. The final 0x35 of "NoWrapAroundThenIndex"
// is black's slot, 255 * 11 % 64 = 53.
INSTANTIATE_TEST_SUITE_P(
    Chunks, EncodeTable,
    ::testing::Values(
        EncodeCase{"Empty", 3, {}, {}},
        EncodeCase{"OneBlackPixelIsARun", 3, kBlack, {0xC0}},
        EncodeCase{"RunOf62", 3, repeat(kBlack, 62), {0xFD}},
        EncodeCase{"RunOf63SplitsAt62", 3, repeat(kBlack, 63), {0xFD, 0xC0}},
        EncodeCase{"RunOf124", 3, repeat(kBlack, 124), {0xFD, 0xFD}},
        EncodeCase{"RunOf130", 3, repeat(kBlack, 130), {0xFD, 0xFD, 0xC5}},
        EncodeCase{"FullColour", 3, {0x0A, 0x14, 0x1E}, {0xFE, 0x1E, 0x14, 0x0A}},
        EncodeCase{"Luma", 3, {0x0E, 0x0C, 0x0A}, {0xAC, 0x6A}},
        EncodeCase{"LumaRunThenDiff", 3,
                   concat({repeat({5, 5, 5}, 63), {6, 6, 6}}),
                   {0xA5, 0x88, 0xFD, 0x7F}},
        EncodeCase{"NoWrapAroundThenIndex", 3,
                   {0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 1, 1, 0, 0, 0},
                   {0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0x7F, 0x35}},
        EncodeCase{"LeadingBlackRunIsNotIndexed", 3,
                   {0, 0, 0, 5, 5, 5, 0, 0, 0},
                   {0xC0, 0xA5, 0x88, 0x9B, 0x88}},
        EncodeCase{"AlphaChanges", 4,
                   {0, 0, 0, 0xFF, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0},
                   {0xC0, 0xFF, 0, 0, 0, 0x80, 0xC0, 0xFF, 0, 0, 0, 0}},
        EncodeCase{"TransparentBlackIsInIndex", 4, {0, 0, 0, 0}, {0x00}},
        EncodeCase{"TransparentBlackThenRun", 4, repeat({0, 0, 0, 0}, 3), {0x00, 0xC1}}),
    [](const auto& test) { return test.param.name; });

TEST(Encode, WorstCaseFitsTheBuffer) {
  // Every pixel differs from the last by more than luma can say, and never
  // repeats an index entry: one full-colour chunk each.
  Bytes pixels;
  // Green is `i`, so no colour repeats. Red and blue jump by 200 to 231 each time, which even
  // modulo 256 is at least 25 away.
  for (unsigned i = 0; i < 64; ++i) {
    const auto v = static_cast<std::uint8_t>(i % 2 ? 0 : 200 + i / 2);
    pixels.insert(pixels.end(), {v, static_cast<std::uint8_t>(i), v});
  }
  // 64 chunks of 4 bytes plus the 8-byte end marker: 264.
  EXPECT_EQ(encode_all(pixels, 3).size(), worst_case_size(64, 3));
}

// Sizes are big-endian: 640 is 0x0280 and 480 is 0x01E0.
TEST(Header, ForA640By480Picture) {
  EXPECT_THAT(make_header(640, 480, 3),
              ::testing::ElementsAre(0x71, 0x6F, 0x69, 0x66, 0, 0, 0x02, 0x80, 0, 0, 0x01, 0xE0,
                                     0x03, 0x00));
}

}  // namespace
}  // namespace ombrix::qoi
