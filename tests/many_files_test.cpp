// SPDX-License-Identifier: MIT
// Many runs at once, as the README shows for converting a folder tree: each
// run converts one file, and running them side by side changes no byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/bmp_builder.h"
#include "tests/run_program.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ScratchDir;

#ifndef _WIN32
// A picture with stretches of one colour, small steps and jumps, so that
// every chunk kind turns up.
Bytes picture(std::mt19937& random, std::size_t width, std::size_t height) {
  Bytes pixels(width * height * 3);
  std::uint8_t value = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const unsigned roll = random() % 8;
    if (roll == 0) value = static_cast<std::uint8_t>(random());
    if (roll == 1) value = static_cast<std::uint8_t>(value + 1);
    pixels[i] = value;
  }
  return pixels;
}
#endif

TEST(ManyFiles, SideBySideRunsWriteWhatLoneRunsWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "runs find and xargs, as the README does on Linux";
#else
  if (std::system("command -v xargs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xargs";
  std::mt19937 random(2026);
  ScratchDir together;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    // Mostly small, with every row padding, and now and then a large one.
    const std::size_t width = i % 50 == 0 ? 1000 + random() % 100 : 1 + random() % 120;
    const std::size_t height = i % 50 == 0 ? 700 + random() % 100 : 1 + random() % 90;
    names.push_back("pic-" + std::to_string(i) + ".bmp");
    testing::write_file(together / names.back(),
                        testing::bmp_file(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                          picture(random, width, height)));
  }
  std::string program;
  for (const std::string& word : testing::command_words(OMBRIX_EXE)) program += " '" + word + "'";
  const std::string command = "cd '" + together.path().string() +
                              "' && find . -name '*.bmp' -print0 | xargs -0 -P 4 -n 1" + program +
                              " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  for (const std::string& name : names) {
    ScratchDir alone;
    fs::copy_file(together / name, alone / name);
    const testing::ProgramRun ran = testing::run_in(alone, OMBRIX_EXE, {name});
    ASSERT_EQ(ran.status, 0) << name;
    const std::string output = name.substr(0, name.find('.')) + ".qoi";
    const Bytes expected = testing::read_file(alone / output);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_TRUE(testing::read_file(together / output) == expected) << name;
  }
#endif
}

}  // namespace
}  // namespace ombrix
