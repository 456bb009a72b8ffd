// SPDX-License-Identifier: MIT
// A run out of memory at any allocation while it writes and publishes an
// output says so truthfully, and leaves the old output or the new one.
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "tests/outputs.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::converted;
using testing::names_in;
using testing::noise_bitmap;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

using testing::give;
using testing::kOwner;
using testing::run_shell;

// Each allocation of a run made to fail in turn, the one alone and every
// one from it on, where the output is new and where it replaces an old one
// (with /proc: an unnamed file, linked to its name or swapped in), and
// without /proc (a hidden name from the start), replacing an old output
// whose access list is copied. Wherever it fails, the run ends with status
// 0 and nothing on standard error, and its lines tell the truth: converted
// (`Saving as`, and neither `Error saving file:` nor the memory message)
// means the new picture has the name, byte for byte; anything else, that
// the old output is as it was (or that there is none). No hidden file is
// left.
TEST(ReplaceOutput, AnAllocationThatFailsAnywhereLeavesTheLinesTrue) {
  const Bytes bitmap = noise_bitmap(9, 40, 30);
  const Bytes picture = converted(bitmap);
  const Bytes old_output(1000, 0x77);
  // Names longer than a string holds in place, so that every step that
  // copies or builds one allocates, and is reached.
  const std::string folder = "pictures-of-the-day", input = folder + "/a-picture-named-at-length.bmp",
                    output = folder + "/a-picture-named-at-length.qoi";
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool without_proc;
    bool old_output;
    bool access_list;
  };
  const Case cases[] = {
      {"a new output", false, false, false},
      {"an old output, swapped", false, true, false},
      {"without /proc, a new output", true, false, false},
      {"without /proc, an old output with an access list", true, true, true},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(OMBRIX_SANITIZED) || defined(OMBRIX_EMULATOR)
    if (c.without_proc) {  // the sanitizers' runtime and the emulator need /proc themselves
      not_run.push_back(c.name);
      continue;
    }
#endif
    if (c.without_proc && (!root || !run_shell("unshare --mount true"))) {
      not_run.push_back(c.name);
      continue;
    }
    if (c.access_list && !run_shell("command -v setfacl")) {
      not_run.push_back(c.name);
      continue;
    }
    ScratchDir dir, counted;
    auto lay_out = [&] {
      for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
      fs::create_directory(dir / folder);
      write_file(dir / input, bitmap);
      if (!c.old_output) return;
      write_file(dir / output, old_output);
      if (c.access_list) {
        give(dir / output, kOwner, 0640);
        ASSERT_TRUE(run_shell("setfacl -m u:2002:rw '" + (dir / output).string() + "'"));
      }
    };
    auto run = [&](const std::string& variable, const std::string& value) {
      testing::RunOptions options;
      if (c.without_proc) {
        options.wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                           "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
      }
      options.environment = {{"LD_PRELOAD", OMBRIX_INTERPOSE},
                             {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                             {variable, value}};
      return testing::run_in(dir, OMBRIX_PRELOADABLE_EXE, {input}, options);
    };
    lay_out();
    run("OMBRIX_TEST_COUNT_ALLOCATIONS", (counted / "count").string());
    const int allocations = std::atoi(testing::read_text(counted / "count").c_str());
    ASSERT_GT(allocations, 0) << "the preload counted no allocation";
    // One past the last fails nothing: the run converts.
    for (int nth = 1; nth <= allocations + 1; ++nth) {
      for (const char* from_then_on : {"", "+"}) {
        const std::string failing = std::to_string(nth) + from_then_on;
        lay_out();
        const testing::ProgramRun ran = run("OMBRIX_TEST_FAIL_ALLOCATION", failing);
        SCOPED_TRACE("allocation " + failing + " of " + std::to_string(allocations) + " failing:\n" + ran.out);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, "");
        const bool out_of_memory = ran.out.ends_with("\nNot enough memory for this image.\n");
        const bool converted = ran.out.find("\nSaving as  " + output + "\n") != std::string::npos &&
                               ran.out.find("\nError saving file: ") == std::string::npos &&
                               ran.out.find("Not enough memory for this image.") == std::string::npos;
        EXPECT_EQ(out_of_memory, nth <= allocations);
        EXPECT_EQ(converted, nth > allocations);
        std::set<std::string> expected = {fs::path(input).filename().string()};
        if (converted) {
          EXPECT_EQ(read_file(dir / output), picture);
          expected.insert(fs::path(output).filename().string());
        } else if (c.old_output) {
          EXPECT_EQ(read_file(dir / output), old_output);
          expected.insert(fs::path(output).filename().string());
        }
        EXPECT_EQ(names_in(dir / folder), expected);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  if (!not_run.empty()) {
    std::string list;
    for (const std::string& name : not_run) list += "\n  " + name;
    std::cout << "[ NOT RUN  ] cases that need root, unshare and setfacl, or a program that runs without "
                 "/proc:" << list << "\n";
  }
}

}  // namespace
}  // namespace ombrix

#endif  // _WIN32
