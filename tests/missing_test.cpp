// SPDX-License-Identifier: MIT
// ombrix-missing's reading of its arguments, and its walk down a deep
// tree; the walk is otherwise held to the shell script by
// tools/test-many-machines.sh and, on Windows, by
// tools/test-windows-scripts.sh under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "walk/arguments.h"
#include "tests/files.h"
#include "tests/run_program.h"

namespace {

using ombrix::platform::SystemText;

std::vector<std::string> typed(const std::vector<std::string>& arguments, bool names_may_hold_quotes) {
  std::vector<SystemText> given;
  for (const std::string& argument : arguments) given.push_back({argument, true});
  std::vector<std::string> folders;
  for (const SystemText& folder : ombrix::walk::folders_as_typed(given, names_may_hold_quotes)) {
    folders.push_back(folder.text);
  }
  return folders;
}

// Each case: the arguments as Windows split the command line typed in the
// comment, and the folders meant.
TEST(MissingArguments, AQuoteLeftOfAnEscapedClosingQuoteIsTheBackslashThatEndedAFolder) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {{"pictures"}, {"pictures"}},                            // pictures
      {{"my pictures\""}, {"my pictures\\"}},                  // "my pictures\"
      {{"C:\""}, {"C:\\"}},                                    // "C:\"
      {{"a\" b\""}, {"a\\", "b\\"}},                           // "a\" "b\"
      {{"a\" b"}, {"a\\", "b"}},                               // "a\" "b"
      {{"a\"\t", "c"}, {"a\\", "c"}},                          // "a\"<tab>" c
      {{"my pictures\" -j 4"}, {"my pictures\\", "-j", "4"}},  // "my pictures\" -j 4
      {{"a\" --log x.log\tb\""}, {"a\\", "--log", "x.log", "b\\"}},  // "a\" --log x.log<tab>"b\"
      {{"my pictures\\", "x y"}, {"my pictures\\", "x y"}},    // "my pictures\\" "x y"
      {{""}, {""}},                                            // ""
  };
  for (const Case& c : cases) EXPECT_EQ(typed(c.arguments, false), c.folders) << c.arguments[0];
}

TEST(MissingArguments, WhereNamesMayHoldQuotesTheArgumentsAreTakenAsTheyAre) {
  EXPECT_EQ(typed({"my pictures\"", "a\" b"}, true), (std::vector<std::string>{"my pictures\"", "a\" b"}));
}

TEST(MissingArguments, AnArgumentWithoutAnExactFormStaysInexactInEachPart) {
  const std::vector<SystemText> folders =
      ombrix::walk::folders_as_typed({{"a\xEF\xBF\xBD\" b\"", false}}, false);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_FALSE(folders[0].exact);
  EXPECT_FALSE(folders[1].exact);
}

// A tree far deeper than ordinary, such as a planted one: on Windows a
// path may hold 32,767 characters, some 16,000 folders. Here 1,000 folders
// (the most that a Linux path holds, with room to spare) under a stack of
// 256 KiB stand for them under Windows' 2 MiB: the walk must not take
// stack for each folder it goes down.
TEST(MissingWalk, ATreeDeeperThanTheStackHoldsFramesForIsWalked) {
#ifndef OMBRIX_MISSING_EXE
  GTEST_SKIP() << "the stack is limited with ulimit, which Windows lacks";
#else
#ifdef OMBRIX_EMULATOR
  GTEST_SKIP() << "the emulator keeps its own stack, which ulimit does not limit";
#endif
  ombrix::testing::ScratchDir dir;
  std::string deepest = "deep";
  std::filesystem::create_directory(dir / deepest);
  for (int level = 0; level < 1000; ++level) {
    deepest += "/d";
    std::filesystem::create_directory(dir / deepest);
  }
  ombrix::testing::write_file(dir / (deepest + "/last.bmp"), {'B', 'M'});
  const ombrix::testing::RunOptions small_stack{
      .wrapper = {"sh", "-c", "ulimit -s 256 && exec \"$0\" \"$@\""}};
  const ombrix::testing::ProgramRun run = ombrix::testing::run_in(dir, OMBRIX_MISSING_EXE, {"deep"}, small_stack);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, deepest + "/last.bmp\n");
  EXPECT_EQ(run.err, "");
#endif
}

}  // namespace
