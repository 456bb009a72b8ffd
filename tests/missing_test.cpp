// SPDX-License-Identifier: MIT
// ombrix-missing's reading of its arguments; the walk itself is held to
// the shell script by tools/test-many-machines.sh and, on Windows, by
// tools/test-windows-scripts.sh under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "missing/arguments.h"

namespace {

using ombrix::platform::SystemText;

std::vector<std::string> typed(const std::vector<std::string>& arguments, bool names_may_hold_quotes) {
  std::vector<SystemText> given;
  for (const std::string& argument : arguments) given.push_back({argument, true});
  std::vector<std::string> folders;
  for (const SystemText& folder : ombrix::missing::folders_as_typed(given, names_may_hold_quotes)) {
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
      ombrix::missing::folders_as_typed({{"a\xEF\xBF\xBD\" b\"", false}}, false);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_FALSE(folders[0].exact);
  EXPECT_FALSE(folders[1].exact);
}

}  // namespace
