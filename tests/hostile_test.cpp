// SPDX-License-Identifier: MIT
// Hostile and broken files through the built program: each ends with its
// console lines and status 0, the input is never changed, and no output
// appears where the run declined.
#include <gtest/gtest.h>

#include "bench/plain_encoder.h"
#include "qoi/qoi.h"
#include "tests/bmp_builder.h"
#include "tests/expected_lines.h"
#include "tests/run_program.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::bmp_headers;
using testing::BmpFields;
using testing::kBadBothLines;
using testing::kBadDepthLines;
using testing::kBadResolutionLines;
using testing::kNotBitmapLine;
using testing::ScratchDir;

const std::string kHead = testing::kBannerLines + "In: in.bmp\n";

struct Hostile {
  std::string name;
  Bytes file;
  std::string lines;  // after "In:"; ending in "Saving as  in.qoi\n" when it converts
};

Bytes with(Bytes bytes, std::size_t extra, std::uint8_t fill = 0x33) {
  bytes.resize(bytes.size() + extra, fill);
  return bytes;
}

std::string converts(const std::string& lines) { return lines + "Saving as  in.qoi\n"; }

void expect_handled(const Hostile& c) {
  SCOPED_TRACE(c.name);
  ScratchDir dir;
  testing::write_file(dir / "in.bmp", c.file);
  const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, {"in.bmp"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  const bool declined = c.lines.find("Saving as") == std::string::npos;
  const std::size_t finished = ran.out.rfind("Finished in ");
  EXPECT_EQ(ran.out.substr(0, finished), kHead + c.lines);
  EXPECT_EQ(finished == std::string::npos, declined);
  EXPECT_EQ(fs::exists(dir / "in.qoi"), !declined);
  EXPECT_EQ(testing::read_file(dir / "in.bmp"), c.file) << "the input changed";
}

TEST(HostileInputs, HeaderFieldsAtTheirExtremes) {
  const std::uint32_t minus_one = 0xFFFF'FFFFu;
  const Hostile cases[] = {
      {"Width0", bmp_headers({0, 1}), kBadResolutionLines},
      {"Height0", bmp_headers({1, 0}), kBadResolutionLines},
      {"Width1NoRows", bmp_headers({1, 1}),
       converts("Resolution: 1 x 1 x 24\nPadding: 1\nError loading image EOF\n")},
      {"Width65535", with(bmp_headers({65535, 1}), 1000),
       converts("Resolution: 65535 x 1 x 24\nPadding: 3\nError loading image unexpected EOF\n")},
      {"Height65535", with(bmp_headers({1, 65535}), 4 * 65535),
       converts("Resolution: 1 x 65535 x 24\nPadding: 1\n")},
      {"Both65535", bmp_headers({65535, 65535}), kBadResolutionLines},
      {"HeightMinusOne", with(bmp_headers({2, minus_one}), 8),
       converts("Resolution: 2 x 1 x 24\nPadding: 2\n")},
      {"HeightMostNegative", bmp_headers({2, 0x8000'0000u}), kBadResolutionLines},
      {"HeightMinus65536", bmp_headers({2, 0u - 65536u}),
       converts("Resolution: 2 x 65536 x 24\nPadding: 2\nError loading image EOF\n")},
      {"WidthMinusOne", bmp_headers({minus_one, 2}), kBadResolutionLines},
      {"Width65536Height65537", bmp_headers({65536, 65537}), kBadResolutionLines},
      {"InfoSize0", with(bmp_headers({4, 1, 24, 0}), 12), converts("Resolution: 4 x 1 x 24\n")},
      {"InfoSize124OffsetInside", with(bmp_headers({4, 1, 24, 124, 54}), 84 + 12),
       converts("Resolution: 4 x 1 x 24\n")},
      {"InfoSizeHuge", with(bmp_headers({4, 1, 24, minus_one, 54}), 12),
       converts("Resolution: 4 x 1 x 24\nError loading image EOF\n")},
      {"OffsetZero", with(bmp_headers({4, 1, 24, 40, 0}), 12), converts("Resolution: 4 x 1 x 24\n")},
      {"OffsetPastTheEnd", with(bmp_headers({4, 1, 24, 124, minus_one}), 100),
       converts("Resolution: 4 x 1 x 24\n")},
      {"OffsetPastTheEndRowsCut", with(bmp_headers({4, 1, 24, 124, minus_one}), 90),
       converts("Resolution: 4 x 1 x 24\nError loading image unexpected EOF\n")},
      {"MasksPastTheEnd", bmp_headers({4, 1, 24, 40, 54, 3}),
       testing::kCompressedLines},
      {"Depth0", bmp_headers({4, 1, 0}), kBadDepthLines},
      {"Depth255", bmp_headers({4, 1, 255}), kBadDepthLines},
      {"Depth24InHighByte", bmp_headers({4, 1, 24 << 8}), kBadDepthLines},
      {"Depth24InLowByte", bmp_headers({4, 1, 0xFF18}), kBadDepthLines},
      {"Empty", {}, kNotBitmapLine},
      {"NotABitmap", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, kNotBitmapLine},
      {"TextFile", {'B', 'M', 'P', ' ', 'i', 's', ' ', 'n', 'i', 'c', 'e', '\n'}, kBadBothLines},
  };
  for (const Hostile& c : cases) expect_handled(c);
}

// A 3 x 2 header cut after every byte: judged on what arrived (width at
// byte 18, height at 22, depth at 28), never more.
TEST(HostileInputs, HeadersCutAtEveryByte) {
  const Bytes whole = bmp_headers({3, 2});
  for (std::size_t size = 0; size < whole.size(); ++size) {
    std::string lines;
    if (size < 2) {
      lines = kNotBitmapLine;
    } else if (size < 23) {
      lines = kBadBothLines;
    } else if (size < 29) {
      lines = kBadDepthLines;
    } else {
      lines = converts("Resolution: 3 x 2 x 24\nPadding: 3\nError loading image EOF\n");
    }
    expect_handled({"Cut at " + std::to_string(size), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), lines});
  }
}

// A short file may promise a huge picture. The rows it never held are
// black, and the output is exactly what the plain encoder writes for the
// whole picture, black rows spelled out; in either row order, cut in the
// headers, in the first stored row, in a padding and mid-way.
TEST(HostileInputs, ShortFilesPromisingLargerPictures) {
  const std::uint16_t width = 37, height = 29;
  const std::size_t stride = width * 3 + width % 4;  // 112, one byte of padding
  Bytes picture(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7 / 3 + i / 111);
  for (bool top_down : {false, true}) {
    const Bytes whole = testing::bmp_file(
        width, height, picture, top_down ? testing::RowOrder::top_down : testing::RowOrder::bottom_up);
    for (std::size_t stored : {std::size_t{0}, std::size_t{30}, stride - 1, stride * 5 + 7, stride * 28}) {
      SCOPED_TRACE((top_down ? "top-down, " : "bottom-up, ") + std::to_string(stored) + " bytes of rows");
      ScratchDir dir;
      const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(54 + stored));
      testing::write_file(dir / "in.bmp", file);
      const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, {"in.bmp"});
      ASSERT_EQ(ran.status, 0);
      // What the file held, in picture order, black elsewhere.
      Bytes expected_pixels(picture.size(), 0);
      for (std::size_t row = 0; row * stride < stored; ++row) {
        const std::size_t k = top_down ? row : height - 1 - row;
        const std::size_t held = std::min<std::size_t>(stored - row * stride, std::size_t{width} * 3);
        std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(k * width * 3), held,
                    expected_pixels.begin() + static_cast<std::ptrdiff_t>(k * width * 3));
      }
      Bytes expected(qoi::worst_case_size(std::size_t{width} * height, 3));
      expected.resize(bench::encode_plain(expected_pixels, 3, expected));
      const auto header = qoi::make_header(width, height, 3);
      expected.insert(expected.begin(), header.begin(), header.end());
      EXPECT_TRUE(testing::read_file(dir / "in.qoi") == expected);
    }
  }
}

// The largest picture the format allows, promised by 84 bytes, and a large
// one by 310: the run costs what its output costs, not what the picture
// would. Peak memory is read from the finished child (getrusage).
TEST(HostileInputs, ShortFilesCostWhatTheirOutputCosts) {
  struct Case {
    std::uint16_t width, height;
    std::size_t rows_held;  // bytes after the headers: 0, step, 2 * step...
    unsigned step;
    long peak_kb_limit;
    std::size_t output_size;
    std::uint64_t output_digest;  // as written when every pixel was still walked
  };
  const Case cases[] = {
      {65535, 32768, 30, 1, 64 * 1024, 34636349, 0xf7181b9597835484u},  // 35 MB of run chunks
      {12000, 15000, 256, 7, 16 * 1024, 2903446, 0x3d33b72da8110296u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ScratchDir dir;
    Bytes file = bmp_headers({c.width, c.height});
    for (std::size_t i = 0; i < c.rows_held; ++i) file.push_back(static_cast<std::uint8_t>(i * c.step));
    testing::write_file(dir / "in.bmp", file);
    const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, {"in.bmp"});
    ASSERT_EQ(ran.status, 0);
    const Bytes output = testing::read_file(dir / "in.qoi");
    EXPECT_EQ(output.size(), c.output_size);
    EXPECT_EQ(testing::fnv1a(output), c.output_digest);
#if defined(OMBRIX_SANITIZED) || defined(OMBRIX_EMULATOR) || defined(_WIN32)
    // The sanitizers' shadow memory and the emulator count in the figure;
    // Windows has no getrusage.
#else
    EXPECT_GT(ran.peak_kb, 0);
    EXPECT_LE(ran.peak_kb, c.peak_kb_limit);
#endif
  }
}

TEST(HostileInputs, ADirectoryIsNotAFileToOpen) {
  ScratchDir dir;
  fs::create_directory(dir / "pics.bmp");
  const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, {"pics.bmp"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out.substr(kHead.size() - 11), "There was a problem opening the file!\n");
  EXPECT_FALSE(fs::exists(dir / "pics.qoi"));
}

TEST(HostileOutputs, NameTooLongForTheSystem) {
  ScratchDir dir;
  const std::string name(252, 'n');  // fits; with ".qoi" appended it does not
  testing::write_file(dir / name, testing::bmp_file(1, 1, {1, 2, 3}));
  const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, {name});
  EXPECT_EQ(ran.status, 0);
  const std::string saving = "Saving as  " + name + ".qoi\nError saving file: open " + name + ".qoi: ";
  const std::size_t at = ran.out.find(saving);
  ASSERT_NE(at, std::string::npos) << ran.out;
  const std::string message = ran.out.substr(at + saving.size(), ran.out.find('\n', at + saving.size()) - at - saving.size());
#ifdef _WIN32
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find('\r'), std::string::npos);
#else
  EXPECT_EQ(message, "File name too long");
#endif
  EXPECT_NE(ran.out.find("\nFinished in "), std::string::npos);
}

}  // namespace
}  // namespace ombrix
