// SPDX-License-Identifier: MIT
// Many runs at once, as docs/many-files.md shows for converting a folder tree: each
// run converts one file, and running them side by side changes no byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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
  // The value carries over from byte to byte, across pixels and rows. Of the eight rolls, 0 draws
  // a new value, 1 adds one (255 wraps to 0) and the other six repeat it. A pixel surely equals
  // the one before it when five rolls in a row leave the value alone, about one time in four.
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

// Converts 300 bitmaps in one shared folder, up to four at a time, then each again by itself in a
// fresh folder, and compares the two outputs byte for byte.
TEST(ManyFiles, SideBySideRunsWriteWhatLoneRunsWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "runs find and xargs, as docs/many-files.md does on Linux";
#else
  if (std::system("command -v xargs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xargs";
  // With a fixed seed and plain remainders instead of library distributions, a failing picture
  // comes back on the next run. Sizes and pixels draw from this one generator, so an added draw
  // changes all that follows.
  std::mt19937 random(2026);
  ScratchDir together;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    // Mostly small, with every row padding, and now and then a large one.
    const std::size_t width = i % 50 == 0 ? 1000 + random() % 100 : 1 + random() % 120;
    // Indexes 0, 50, ... 250 give the six large pictures, at most 1099 x 799, so the casts to 16
    // bits below lose nothing.
    const std::size_t height = i % 50 == 0 ? 700 + random() % 100 : 1 + random() % 90;
    names.push_back("pic-" + std::to_string(i) + ".bmp");
    testing::write_file(together / names.back(),
                        testing::bmp_file(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                          picture(random, width, height)));
  }
  std::string program;
  // Each word is quoted separately, so that a path with a space stays one argument to xargs.
  for (const std::string& word : testing::command_words(OMBRIX_EXE)) program += " '" + word + "'";
  const std::string command = "cd '" + together.path().string() +
                              "' && find . -name '*.bmp' -print0 | xargs -0 -P 4 -n 1" + program +
                              " >/dev/null";
  // The pipeline's status is that of xargs, which is not 0 if any run's was not, so this one check
  // covers all 300 runs.
  ASSERT_EQ(std::system(command.c_str()), 0);

  for (const std::string& name : names) {
    ScratchDir alone;
    fs::copy_file(together / name, alone / name);
    const testing::ProgramRun ran = testing::run_in(alone, OMBRIX_EXE, {name});
    ASSERT_EQ(ran.status, 0) << name;
    const std::string output = name.substr(0, name.find('.')) + ".qoi";
    const Bytes expected = testing::read_file(alone / output);
    // Without this, two empty results would compare as equal.
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_TRUE(testing::read_file(together / output) == expected) << name;
  }
#endif
}

// The documented lines for a script that tells whether a run converted its
// file, run by dash (POSIX sh) where there is one, over the console text
// of the program's outcomes: a stand-in `ombrix` prints each and ends with
// its status.
TEST(ManyFiles, TheDocumentedScriptTellsWhatWasConverted) {
#ifdef _WIN32
  GTEST_SKIP() << "the documented script is for POSIX sh";
#else
  const std::string shell = std::system("command -v dash >/dev/null 2>&1") == 0 ? "dash" : "sh";
  std::string recipe;
  {
    std::ifstream readme(std::string(OMBRIX_SOURCE_DIR) + "/docs/many-files.md");
    bool found = false, inside = false;
    for (std::string line; std::getline(readme, line);) {
      // The marker must be the whole line. The first fence after it opens the recipe and the next
      // one ends it; neither the fences nor text between marker and fence gets into the script.
      if (line == "<!-- recipe: converted -->") found = true;
      if (found && line.starts_with("```")) {
        if (inside) break;
        inside = true;
      } else if (inside) {
        recipe += line + "\n";
      }
    }
  }
  ASSERT_NE(recipe, "") << "no recipe \"converted\" in docs/many-files.md";
  const std::string head = "Ombrix v0.1\n---\nIn: p.bmp\nResolution: 2 x 2 x 24\n";
  struct Case {
    const char* name;
    std::string printed;
    int status;
    bool converted;
  };
  // Failed conversions also end with status 0 here, so the script has to judge by the printed
  // text; only the killed run differs, with 137 (128 + signal 9).
  const Case cases[] = {
      {"converted", head + "Saving as  p.qoi\nFinished in 1.5\u00b5s", 0, true},
      {"rows missing", head + "Error loading image EOF\nSaving as  p.qoi\nFinished in 1ms", 0, true},
      {"not written", head + "Saving as  p.qoi\nError saving file: write p.qoi: File too large\nFinished in 1ms", 0,
       false},
      {"the name taken", head + "Saving as  d/p.qoi\nError saving file: rename d/p.qoi: is a directory\nFinished in 1ms",
       0, false},
      {"out of memory after Saving as", head + "Saving as  p.qoi\nNot enough memory for this image.\n", 0, false},
      {"out of memory before it", head + "Not enough memory for this image.\n", 0, false},
      {"not a bitmap", "Ombrix v0.1\n---\nIn: p.bmp\nThis file does not look like a bitmap image...\n", 0, false},
      {"the old output left under its hidden name",
       head + "Saving as  p.qoi\nSaved, but the replaced file stays: remove ./.p.qoi.ombrix-a1b2c3d4e5: "
              "Input/output error\n"
              "Finished in 1ms",
       0, true},
      {"killed after Saving as", head + "Saving as  p.qoi\n", 137, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Printed from a file with cat, the text reaches the script unchanged, with no shell quoting
    // and with its last newline still absent where the case has none.
    testing::write_file(dir / "printed", Bytes(c.printed.begin(), c.printed.end()));
    const std::string stand_in = "#!/bin/sh\ncat '" + (dir / "printed").string() + "'\nexit " +
                                 std::to_string(c.status) + "\n";
    testing::write_file(dir / "ombrix", Bytes(stand_in.begin(), stand_in.end()));
    fs::permissions(dir / "ombrix", fs::perms::owner_all);
    const std::string script = "PATH='" + dir.path().string() + "':$PATH\nf=p.bmp\n" + recipe;
    testing::write_file(dir / "script", Bytes(script.begin(), script.end()));
    const testing::ProgramRun ran = testing::run_in(dir, shell, {"script"});
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, c.converted ? "converted: p.bmp\n" : "");
  }
#endif
}

}  // namespace
}  // namespace ombrix
