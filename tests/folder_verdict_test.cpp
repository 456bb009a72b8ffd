// SPDX-License-Identifier: MIT
// How ombrix-folder reads a run's verdict from ombrix's console lines and
// how the run ended; the program itself is run in folder_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "folder/options.h"
#include "folder/progress.h"
#include "folder/verdict.h"

namespace ombrix::folder {
namespace {

using Outcome = Verdict::Outcome;
using How = platform::ChildEnd::How;

// Ends in a line break, so whatever a test appends starts on a line of its own, as ombrix's "In: "
// line does.
const std::string kHead =
    "Ombrix v0.1 (01/02/2026) by the Ombrix developers - no web site yet, see the README\n"
    "---------------------------------------------------------\n";
// With a clean end and status 0, the outcome in the tests using this hangs on the printed lines
// alone.
const platform::ChildEnd kExited0{How::exited, 0, {}};

// Builds the output of a run that got as far as "Saving as". Text in after lands between that line
// and "Finished in", so it must bring its own line break or the two would run together.
std::string run_lines(const std::string& in, const std::string& out, const std::string& after = "") {
  return kHead + "In: " + in + "\nResolution: 3 x 1 x 24\nPadding: 3\nSaving as  " + out + "\n" + after +
         "Finished in 1.5ms";
}

TEST(FolderVerdict, FollowsOmbrixsRule) {
  struct Case {
    const char* what;
    std::string output;
    How how;
    // Read according to how: the exit status for exited (3 below), the signal for signalled (9
    // below).
    int number;
    const char* error;
    Outcome outcome;
    std::string reason;
  };
  // A "Saving as" line is needed but not enough: an error printed after it still means not
  // converted, while a leftover replaced file does not. How the run ended outweighs the lines: the
  // status 3 case has the same output as the converted one.
  const Case cases[] = {
      {"converted", run_lines("p/a.bmp", "p/a.qoi"), How::exited, 0, "", Outcome::converted, ""},
      {"a full disk", run_lines("p/a.bmp", "p/a.qoi", "Error saving file: write p/a.qoi: No space left on device\n"),
       How::exited, 0, "", Outcome::not_converted, "Error saving file: write p/a.qoi: No space left on device"},
      {"out of memory after Saving as", run_lines("p/a.bmp", "p/a.qoi", "Not enough memory for this image.\n"),
       How::exited, 0, "", Outcome::not_converted, "Not enough memory for this image."},
      {"declined", kHead + "In: p/a.bmp\nImages should be 24bit colour.\n", How::exited, 0, "", Outcome::not_converted,
       "Images should be 24bit colour."},
      {"not opened", kHead + "There was a problem opening the file!\n", How::exited, 0, "", Outcome::not_converted,
       "There was a problem opening the file!"},
      {"rows missing",
       kHead + "In: p/a.bmp\nResolution: 3 x 1 x 24\nPadding: 3\nError loading image unexpected EOF\n"
               "Saving as  p/a.qoi\nFinished in 1ms",
       How::exited, 0, "", Outcome::converted_with_missing_rows, "Error loading image unexpected EOF"},
      {"the replaced file stays",
       run_lines("p/a.bmp", "p/a.qoi",
                 "Saved, but the replaced file stays: remove p/.a.qoi.ombrix-ab12cd34ef: Permission denied\n"),
       How::exited, 0, "", Outcome::converted, ""},
      {"killed", kHead + "In: p/a.bmp\n", How::signalled, 9, "", Outcome::not_converted,
       "its run was ended by " + platform::signal_name(9)},
      {"a status other than 0", run_lines("p/a.bmp", "p/a.qoi"), How::exited, 3, "", Outcome::not_converted,
       "its run ended with exit status 3"},
      {"not started", "", How::not_started, 0, "Exec format error", Outcome::not_converted,
       "ombrix could not be started: Exec format error"},
      {"nothing printed", "", How::exited, 0, "", Outcome::not_converted, "ombrix printed no \"Saving as\" line"},
  };
  for (const Case& c : cases) {
    const Verdict verdict = read_verdict(c.output, "p/a.bmp", "p/a.qoi", {c.how, c.number, c.error});
    EXPECT_EQ(verdict.outcome, c.outcome) << c.what;
    // The reason is the bare line without its line break, and stays empty for a converted file
    // even when ombrix printed a remark about the replaced one.
    EXPECT_EQ(verdict.reason, c.reason) << c.what;
  }
}

// A name holding a line break and what looks like ombrix's lines: read as
// the name it is, wherever ombrix prints it.
TEST(FolderVerdict, LinesInANameChangeNothing) {
  // Split at its line breaks, this name yields a complete "Error saving file" line, which would
  // turn a good run into a failed one.
  const std::string forged_error = "x\nError saving file: write x.qoi: No space left on device\n.bmp";
  const std::string forged_error_out = "x\nError saving file: write x.qoi: No space left on device\n.qoi";
  EXPECT_EQ(read_verdict(run_lines(forged_error, forged_error_out), forged_error, forged_error_out, kExited0).outcome,
            Outcome::converted);

  // The opposite danger: the run was declined, but the name supplies a "Saving as" line that could
  // pass for a conversion.
  const std::string forged_saving = "y\nSaving as  y.qoi\n.bmp";
  const std::string declined = kHead + "In: " + forged_saving + "\nImages should be 24bit colour.\n";
  const Verdict verdict = read_verdict(declined, forged_saving, "y\nSaving as  y.qoi", kExited0);
  EXPECT_EQ(verdict.outcome, Outcome::not_converted);
  EXPECT_EQ(verdict.reason, "Images should be 24bit colour.");

  // The name in a failure's own line and in the hidden name of a replaced file.
  const std::string name = "z\nFinished in 1ms\nNot enough memory for this image.\n.bmp";
  const std::string out = "z\nFinished in 1ms\nNot enough memory for this image.\n.qoi";
  // The reason must keep the whole name, line breaks included, not stop at the first one.
  const Verdict failed =
      read_verdict(run_lines(name, out, "Error saving file: open " + out + ": Permission denied\n"), name, out, kExited0);
  EXPECT_EQ(failed.outcome, Outcome::not_converted);
  EXPECT_EQ(failed.reason, "Error saving file: open " + out + ": Permission denied");
  const std::string stays = "Saved, but the replaced file stays: remove ./." + out + ".ombrix-0123456789: Busy\n";
  EXPECT_EQ(read_verdict(run_lines(name, out, stays), name, out, kExited0).outcome, Outcome::converted);
  // Here the name sits inside the loading error, ahead of "Saving as". Taking its "Not enough
  // memory" line as ombrix's own would give not_converted.
  const std::string short_read = kHead + "In: " + name + "\nResolution: 3 x 1 x 24\nPadding: 3\n" +
                                 "Error loading image read " + name + ": Input/output error\nSaving as  " + out +
                                 "\nFinished in 1ms";
  EXPECT_EQ(read_verdict(short_read, name, out, kExited0).outcome, Outcome::converted_with_missing_rows);
}

TEST(FolderOptions, BadArgumentsAreRefused) {
  // Parts count from 1 up to their total, so 0/2 and 3/2 are both out of range, and a lone 1 lacks
  // the total.
  const char* const refused[][2] = {
      {"-j", "0"}, {"-j", "x"}, {"--part", "3/2"}, {"--part", "0/2"}, {"--part", "1"}, {"--bogus", "p"}, {"--log", ""},
  };
  for (const auto& words : refused) {
    // The trailing p supplies a path, so a refusal can't be blamed on a missing one.
    const ParsedOptions parsed = parse_options({{words[0], true}, {words[1], true}, {"p", true}});
    EXPECT_FALSE(parsed.options) << words[0] << " " << words[1];
    EXPECT_FALSE(parsed.error.empty());
  }
  EXPECT_FALSE(parse_options({{"-j", true}, {"4", true}}).options) << "no path";
}

TEST(FolderOptions, ValuesJoinedOrApartAndPathsAfterTwoDashes) {
  // The "--" is dropped and ends the options, so -b becomes the second path after a, which stood
  // among the options.
  const ParsedOptions parsed =
      parse_options({{"-j4", true}, {"a", true}, {"--part=2/3", true}, {"--log", true}, {"l.txt", true},
                     {"--", true}, {"-b", true}});
  // Must stop the test on failure, since the lines below dereference options.
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->jobs, 4u);
  EXPECT_EQ(parsed.options->part.number, 2u);
  EXPECT_EQ(parsed.options->part.count, 3u);
  EXPECT_EQ(parsed.options->log, "l.txt");
  ASSERT_EQ(parsed.options->paths.size(), 2u);
  EXPECT_EQ(parsed.options->paths[1].text, "-b");
}

TEST(FolderProgress, DoneFailedAndTimeLeft) {
  // With nothing done there is no pace to reckon from, hence the dashes.
  EXPECT_EQ(progress_text({0, 10, 0, 0}), "0/10 done, 0 failed, --:-- left");
  // The fields are done, total, failed and elapsed milliseconds. Five files in 10 s make 2 s each,
  // so the five left need 10 s.
  EXPECT_EQ(progress_text({5, 10, 1, 10'000}), "5/10 done, 1 failed, 0:10 left");
  // 399 files left at 10 s each are 3990 s, or 1:06:30; the hours appear only when there are some.
  EXPECT_EQ(progress_text({1, 400, 0, 10'000}), "1/400 done, 0 failed, 1:06:30 left");
  // The total shown rises to the 12 done, which leaves no files and so no time.
  EXPECT_EQ(progress_text({12, 10, 0, 1'000}), "12/12 done, 0 failed, 0:00 left") << "more found than counted";
}

}  // namespace
}  // namespace ombrix::folder
