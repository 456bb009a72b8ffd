// SPDX-License-Identifier: MIT
// Hostile and broken files through the built program: each ends with its
// console lines and status 0, the input is never changed, and no output
// appears where the run declined.
#include <gtest/gtest.h>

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
      {"HeightMinus65536", bmp_headers({2, 0u - 65536u}), kBadResolutionLines},
      {"InfoSize0", with(bmp_headers({4, 1, 24, 0}), 12), converts("Resolution: 4 x 1 x 24\n")},
      {"InfoSize124OffsetInside", with(bmp_headers({4, 1, 24, 124, 54}), 84 + 12),
       converts("Resolution: 4 x 1 x 24\n")},
      {"InfoSizeHuge", with(bmp_headers({4, 1, 24, minus_one, 54}), 12),
       converts("Resolution: 4 x 1 x 24\nError loading image EOF\n")},
      {"OffsetZero", with(bmp_headers({4, 1, 24, 40, 0}), 12), converts("Resolution: 4 x 1 x 24\n")},
      {"OffsetPastTheEnd", with(bmp_headers({4, 1, 24, 124, minus_one}), 100),
       converts("Resolution: 4 x 1 x 24\nError loading image EOF\n")},
      {"Depth0", bmp_headers({4, 1, 0}), kBadDepthLines},
      {"Depth255", bmp_headers({4, 1, 255}), kBadDepthLines},
      {"Depth24InHighByte", bmp_headers({4, 1, 24 << 8}), kBadDepthLines},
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
