// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "app/elapsed_time.h"
#include "app/output_name.h"

namespace ombrix {
namespace {

// Checks how a count of nanoseconds is spelled as text and how an output path is derived from an
// input path. Both run through tables of inputs with the exact text expected. The checks do not
// stop at a mismatch, and each adds its input to the message, so one run shows which rows failed.
struct ElapsedCase {
  std::uint64_t nanoseconds;
  std::string text;
};

// Below a second a single unit is used; from there on hours, minutes and seconds, with trailing
// zeros of the fraction dropped. 3'723'000'000'500 is 3723 s and 500 ns, hence 1h2m and
// 3.0000005s.
TEST(FormatElapsed, Table) {
  const ElapsedCase cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {850, "850ns"},
      {999, "999ns"},
      {1'000, "1\u00b5s"},
      {1'500, "1.5\u00b5s"},
      {999'999, "999.999\u00b5s"},
      {1'000'001, "1.000001ms"},
      {2'000'000, "2ms"},
      {12'345'600, "12.3456ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'234'567'891, "1.234567891s"},
      {61'000'000'000, "1m1s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'723'000'000'500, "1h2m3.0000005s"},
      {100 * 3'600'000'000'000ull, "100h0m0s"},
      {~std::uint64_t{0}, "5124095h34m33.709551615s"},  // the longest there is
  };
  for (const ElapsedCase& c : cases) {
    EXPECT_EQ(format_elapsed(c.nanoseconds).view(), c.text) << c.nanoseconds;
  }
}

// The literals in the table follow the compiler's execution character set; this one pins the bytes
// themselves.
TEST(FormatElapsed, MicroSignIsTwoUtf8Bytes) {
  const std::string text(format_elapsed(1'500).view());
  EXPECT_EQ(text.substr(text.size() - 3), std::string("\xC2\xB5s"));
}

struct NameCase {
  std::string input;
  std::string output;
};

// Separators are passed in, so both path styles are tested on whatever system runs this.
void expect_names(std::string_view separators, std::initializer_list<NameCase> cases) {
  for (const NameCase& c : cases) {
    EXPECT_EQ(output_name(c.input, separators), c.output) << c.input;
  }
}

// The name is cut at its first dot, not its last, but a leading dot does not count. Dots in
// directories are left alone.
TEST(OutputName, PosixPaths) {
  expect_names("/", {
                        {"photo.bmp", "photo.qoi"},
                        {"photo.large.bmp", "photo.qoi"},
                        {"./cat.bmp", "./cat.qoi"},
                        {"../cat.bmp", "../cat.qoi"},
                        {"my.dir/cat.bmp", "my.dir/cat.qoi"},
                        {"/home/a.b/c.d/pic.bmp", "/home/a.b/c.d/pic.qoi"},
                        {".hidden.bmp", ".hidden.qoi"},
                        {"dir/.hidden.bmp", "dir/.hidden.qoi"},
                        {"plain", "plain.qoi"},
                        {".bashrc", ".bashrc.qoi"},
                        {"dir.d/plain", "dir.d/plain.qoi"},
                        {"cat.qoi", "cat.qoi"},
                        {"back\\slash.bmp", "back\\slash.qoi"},
                    });
}

// The colon has to end the drive part: otherwise the dot in "C:.hidden.bmp" would not be a leading
// one and the name would be cut there.
TEST(OutputName, WindowsPaths) {
  expect_names("/\\:", {
                           {"C:\\pics\\cat.bmp", "C:\\pics\\cat.qoi"},
                           {".\\cat.bmp", ".\\cat.qoi"},
                           {"..\\cat.bmp", "..\\cat.qoi"},
                           {"my.dir\\cat.bmp", "my.dir\\cat.qoi"},
                           {"C:cat.bmp", "C:cat.qoi"},
                           {"C:.hidden.bmp", "C:.hidden.qoi"},
                           {"a.b/c\\d.e.bmp", "a.b/c\\d.qoi"},
                       });
}

}  // namespace
}  // namespace ombrix
