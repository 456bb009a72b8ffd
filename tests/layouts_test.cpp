// SPDX-License-Identifier: MIT
// 24-bit files as the writers of bitmaps lay them out, through the built
// program: each gives the picture it holds or a clear refusal, never a
// wrong picture. Where ffmpeg is installed it decodes our output, and the
// bitmap itself where it reads that layout, as a second opinion on the
// expected pixels.
#include <gtest/gtest.h>

#include "tests/bmp_builder.h"
#include "tests/expected_lines.h"
#include "tests/qoi_decoder.h"
#include "tests/run_program.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::BmpLayout;
using testing::ScratchDir;

// Every byte different, so that a shifted row or pixel shows.
Bytes distinct_pixels(std::size_t width, std::size_t height) {
  Bytes out(width * height * 3);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 11 / 3 + i / 250);
  return out;
}

Bytes le32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t value : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return out;
}

const std::vector<std::uint32_t> kStandardMasks = {0x00FF0000, 0x0000FF00, 0x000000FF};
const Bytes kStandardMaskBytes = le32s({0x00FF0000, 0x0000FF00, 0x000000FF});
const Bytes kSwappedMaskBytes = le32s({0x000000FF, 0x0000FF00, 0x00FF0000});

// A palette of `colours` entries that would shift the picture if it were
// taken for pixels.
Bytes palette(std::size_t colours) {
  Bytes out(colours * 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(255 - i % 251);
  return out;
}

constexpr std::uint32_t kRle8 = 1, kBitFields = 3, kRle24OrJpeg = 4, kPng = 5;

struct LayoutCase {
  std::string name;
  std::uint32_t width, height;
  BmpLayout layout;
  std::string lines;             // after "In:"; empty when it converts
  bool ffmpeg_reads_it = false;  // ffmpeg reads this layout, and reads it right
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

std::string converted_lines(std::uint32_t width, std::uint32_t height) {
  std::string lines = "Resolution: " + std::to_string(width) + " x " + std::to_string(height) + " x 24\n";
  if (width % 4) lines += "Padding: " + std::to_string(width % 4) + "\n";
  return lines + "Saving as  in.qoi\n";
}

// Decodes `file` with ffmpeg into blue-green-red bytes; empty when it cannot.
Bytes ffmpeg_pixels(const ScratchDir& dir, const std::string& file) {
  const auto decoded = testing::run_in(
      dir, "ffmpeg", {"-v", "error", "-y", "-i", file, "-f", "rawvideo", "-pix_fmt", "bgr24", "out.raw"});
  if (decoded.status != 0) return {};
  return testing::read_file(dir / "out.raw");
}

void expect_converted(const ScratchDir& dir, const LayoutCase& c, const Bytes& picture) {
  const auto decoded = testing::decode_file(testing::read_file(dir / "in.qoi"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, c.width);
  EXPECT_EQ(decoded->height, c.height);
  EXPECT_TRUE(decoded->pixels == picture) << "our decoder sees another picture";
  if (!testing::have_ffmpeg()) return;
  EXPECT_TRUE(ffmpeg_pixels(dir, "in.qoi") == picture) << "ffmpeg sees another picture in our file";
  if (c.ffmpeg_reads_it) {
    EXPECT_TRUE(ffmpeg_pixels(dir, "in.bmp") == picture) << "ffmpeg reads the bitmap otherwise";
  }
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, RightPictureOrClearRefusal) {
  const LayoutCase& c = GetParam();
  const bool converts = c.lines.empty();
  const Bytes picture = converts ? distinct_pixels(c.width, c.height) : Bytes{};
  // A refused file holds a few bytes of rows, which must not come out.
  const Bytes rows = converts ? testing::bmp_rows(c.width, c.height, picture) : Bytes(60, 0x11);
  const Bytes file = testing::bmp_with_layout(c.width, c.height, rows, c.layout);
  ScratchDir dir;
  testing::write_file(dir / "in.bmp", file);
  const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, {"in.bmp"});
  EXPECT_EQ(ran.status, 0);
  const std::size_t finished = ran.out.rfind("Finished in ");
  EXPECT_EQ(ran.out.substr(0, finished), testing::kBannerLines + "In: in.bmp\n" +
                                             (converts ? converted_lines(c.width, c.height) : c.lines));
  EXPECT_EQ(fs::exists(dir / "in.qoi"), converts);
  if (converts) {
    expect_converted(dir, c, picture);
  } else {
#if !defined(OMBRIX_SANITIZED) && !defined(OMBRIX_EMULATOR) && !defined(_WIN32)
    // Declined before anything is allocated for the picture: the run
    // costs what a run that converts a few pixels costs.
    EXPECT_LE(ran.peak_kb, 8 * 1024);
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, Layouts,
    ::testing::Values(
        LayoutCase{"Plain", 5, 3, BmpLayout{}, "", true},
        LayoutCase{"PaletteAfter40ByteHeader", 5, 3, BmpLayout{}.followed_by(palette(256)).colours(256), "", true},
        LayoutCase{"Palette300Colours", 7, 2, BmpLayout{}.followed_by(palette(300)).colours(300), "", true},
        LayoutCase{"GapAfterTheHeaders", 5, 3, BmpLayout{}.followed_by(Bytes(37, 0x5A)), "", true},
        LayoutCase{"V5HeaderWithGap", 5, 3, BmpLayout{}.sized(124).followed_by(Bytes(9, 0x5A)), "", true},
        // A broken offset: the rows are taken right after the headers.
        LayoutCase{"OffsetBelowTheHeaders", 5, 3, BmpLayout{}.offset(30), ""},
        LayoutCase{"OffsetZero", 5, 3, BmpLayout{}.sized(108).offset(0), ""},
        LayoutCase{"OffsetPastTheEnd", 5, 3, BmpLayout{}.sized(124).offset(0xFFFF'0000u), ""},
        LayoutCase{"BitFieldsAfter40ByteHeader", 5, 3,
                   BmpLayout{}.compressed(kBitFields).followed_by(kStandardMaskBytes), "", true},
        LayoutCase{"BitFieldsInV3Header", 5, 3,
                   BmpLayout{}.sized(56).compressed(kBitFields).with_masks({0x00FF0000, 0x0000FF00, 0x000000FF, 0}),
                   "", true},
        LayoutCase{"BitFieldsInV4Header", 5, 3, BmpLayout{}.sized(108).compressed(kBitFields).with_masks(kStandardMasks),
                   "", true},
        LayoutCase{"Os2Header16", 5, 3, BmpLayout{}.sized(16), ""},  // ffmpeg has no reader for it
        LayoutCase{"Os2Header64", 5, 3, BmpLayout{}.sized(64), "", true},
        LayoutCase{"Os2CoreHeader12", 5, 3, BmpLayout{}.sized(12), "", true},
        LayoutCase{"Os2CoreHeader12WithGap", 6, 2, BmpLayout{}.sized(12).followed_by(Bytes(6, 0x5A)), "", true},
        LayoutCase{"Width70000", 70000, 2, BmpLayout{}, "", true},
        LayoutCase{"Height70000", 2, 70000, BmpLayout{}, "", true},
        LayoutCase{"Rle8BytesIn24BitFile", 5, 3, BmpLayout{}.compressed(kRle8), testing::kCompressedLines},
        LayoutCase{"Rle24InOs2Header64", 5, 3, BmpLayout{}.sized(64).compressed(kRle24OrJpeg), testing::kCompressedLines},
        LayoutCase{"HuffmanInOs2Header64", 5, 3, BmpLayout{}.sized(64).compressed(3), testing::kCompressedLines},
        LayoutCase{"Jpeg", 5, 3, BmpLayout{}.sized(124).compressed(kRle24OrJpeg), testing::kCompressedLines},
        LayoutCase{"Png", 5, 3, BmpLayout{}.sized(124).compressed(kPng), testing::kCompressedLines},
        LayoutCase{"BitFieldsSwapped", 5, 3, BmpLayout{}.compressed(kBitFields).followed_by(kSwappedMaskBytes),
                   testing::kCompressedLines},
        LayoutCase{"BitFields565InV5Header", 5, 3,
                   BmpLayout{}.sized(124).compressed(kBitFields).with_masks({0xF800, 0x07E0, 0x001F}),
                   testing::kCompressedLines},
        LayoutCase{"NegativeWidth", 0u - 5u, 3, BmpLayout{}, testing::kBadResolutionLines},
        LayoutCase{"Width65536Height65537", 65536, 65537, BmpLayout{}, testing::kBadResolutionLines},
        LayoutCase{"Width2To31", 0x8000'0000u, 1, BmpLayout{}, testing::kBadResolutionLines},
        LayoutCase{"Height2To31", 1, 0x8000'0000u, BmpLayout{}, testing::kBadResolutionLines},
        LayoutCase{"BitCount280", 4, 2, BmpLayout{}.bits(280), testing::kBadDepthLines}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace ombrix
