// SPDX-License-Identifier: MIT
// The output's file itself, opened and published in the process.
#include "output/output.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/files.h"

namespace ombrix::output {
namespace {

// The temporary file that file systems without unnamed files get (and
// Windows always): hidden beside the output while it is written, gone once
// it is published or discarded, the old output untouched until then.
TEST(Output, ThroughANamedTemporaryFile) {
  using testing::read_file;
  const testing::ScratchDir dir;
  testing::write_file(dir / "in.bmp", {1, 2, 3});
  testing::write_file(dir / "out.qoi", {7, 7});
  OpenResult input = platform::open_for_reading((dir / "in.bmp").string());
  const std::uint8_t bytes[] = {4, 5, 6};
  for (const bool publish : {false, true}) {
    OutputOpenResult opened = open_output((dir / "out.qoi").string(), input.file, {.allow_unnamed = false});
    ASSERT_TRUE(opened.output.is_open()) << opened.error;
    EXPECT_EQ(opened.output.stage(), OutputFile::Stage::named);
    ASSERT_FALSE(opened.output.file().write(bytes, sizeof bytes).failed());
    EXPECT_EQ(testing::names_in(dir.path()).size(), 3u);
    EXPECT_EQ(read_file(dir / "out.qoi"), (std::vector<std::uint8_t>{7, 7}));
    if (publish) {
      EXPECT_FALSE(opened.output.publish().failed());
    } else {
      opened.output.discard();
    }
    EXPECT_EQ(testing::names_in(dir.path()), (std::set<std::string>{"in.bmp", "out.qoi"}));
    const std::vector<std::uint8_t> expected = publish ? std::vector<std::uint8_t>{4, 5, 6} : std::vector<std::uint8_t>{7, 7};
    EXPECT_EQ(read_file(dir / "out.qoi"), expected);
  }
}

}  // namespace
}  // namespace ombrix::output
