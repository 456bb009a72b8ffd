// SPDX-License-Identifier: MIT
// Our files read back by an independent decoder (ffmpeg) give the bitmap's
// pixels exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "tests/bmp_builder.h"
#include "tests/qoi_decoder.h"
#include "tests/run_program.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScratchDir;

using testing::have_ffmpeg;

// Rows that between them call for every chunk kind: runs longer than 62,
// small and mid-sized steps, colours seen before, noise, and channels that
// jump between 255 and 0 (which must not become wrapped differences).
Bytes every_chunk_kind(std::size_t width, std::size_t height) {
  std::mt19937 random(7);
  Bytes out;
  auto put = [&](int b, int g, int r) {
    out.insert(out.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                           static_cast<std::uint8_t>(r)});
  };
  const int palette[4][3] = {{10, 200, 30}, {255, 0, 255}, {0, 255, 0}, {90, 91, 92}};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const int i = static_cast<int>(x);
      switch (y % 6) {
        case 0:
        case 1: put(40, 50, 60); break;                                  // runs across rows
        case 2: put(i % 200, (i + 1) % 200, (i * 2) % 200); break;       // diff and luma
        case 3: { const int* c = palette[(x * 7 / 3) % 4]; put(c[0], c[1], c[2]); break; }  // index
        case 4: put(x % 2 ? 255 : 0, x % 3 ? 0 : 255, 255 - (x % 2) * 255); break;  // 255 <-> 0
        default: put(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                     static_cast<int>(random() % 256));
      }
    }
  }
  return out;
}

TEST(FfmpegReadsOurFiles, PixelsComeBackExactly) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed, so there is no decoder to check against";
  for (auto [width, height] : {std::pair{37, 23}, std::pair{64, 12}, std::pair{1, 1}, std::pair{130, 2}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ScratchDir dir;
    const Bytes picture = every_chunk_kind(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    testing::write_file(dir / "pic.bmp", testing::bmp_file(static_cast<std::uint16_t>(width),
                                                           static_cast<std::uint16_t>(height), picture));
    const auto converted = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"});
    ASSERT_EQ(converted.status, 0);
    const auto decoded = testing::run_in(
        dir, "ffmpeg", {"-v", "error", "-i", "pic.qoi", "-f", "rawvideo", "-pix_fmt", "bgr24", "pic.raw"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(testing::read_file(dir / "pic.raw"), picture);
  }
}

// The test tree's own decoder, which the fuzz targets trust, agrees with
// ffmpeg on streams that use every chunk kind, wrapped differences (which
// our encoder never writes) and alpha.
TEST(FfmpegReadsOurFiles, TestDecoderAgreesWithFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed, so there is no decoder to check against";
  struct Stream {
    unsigned channels;
    Bytes chunks;
    const char* pixel_format;
  };
  const Stream streams[] = {
      // diff -2 from black wraps to 254; luma +31 wraps to 29; index; run; diff.
      {3, {0x40, 0xBF, 0x88, 0xFE, 1, 2, 3, 0x17, 0xC1, 0x7F, 0x7F}, "bgr24"},
      {4, {0xFF, 16, 32, 48, 64, 0x40, 0xBF, 0x88, 0xFE, 1, 2, 3, 0xFF, 1, 2, 3, 0, 0xC2}, "bgra"},
  };
  for (const Stream& stream : streams) {
    ScratchDir dir;
    Bytes file = {'q', 'o', 'i', 'f', 0, 0, 0, 4, 0, 0, 0, 2, static_cast<std::uint8_t>(stream.channels), 0};
    file.insert(file.end(), stream.chunks.begin(), stream.chunks.end());
    file.insert(file.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    testing::write_file(dir / "hand.qoi", file);
    const auto decoded = testing::run_in(
        dir, "ffmpeg", {"-v", "error", "-i", "hand.qoi", "-f", "rawvideo", "-pix_fmt", stream.pixel_format, "hand.raw"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const auto ours = testing::decode_file(file);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(ours->pixels, testing::read_file(dir / "hand.raw"));
  }
}

}  // namespace
}  // namespace ombrix
