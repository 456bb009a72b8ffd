// SPDX-License-Identifier: MIT
// Runs the built program as a person would and checks every byte it prints
// and writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/bmp_builder.h"
#include "tests/expected_lines.h"
#include "tests/qoi_decoder.h"
#include "tests/run_program.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::bmp_file;
using testing::bmp_headers;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
using ::testing::ElementsAreArray;

const std::string kHead = testing::kBannerLines;

// One row of three pixels: a full colour, the same again, another full colour.
const Bytes kPicture = {0x0A, 0x14, 0x1E, 0x0A, 0x14, 0x1E, 0x0E, 0x0C, 0x0A};
const Bytes kQoi = {'q',  'o',  'i',  'f',  0,    0,    0,    3,    0,    0, 0, 1, 3, 0,
                    0xFE, 0x1E, 0x14, 0x0A, 0xC0, 0xFE, 0x0A, 0x0C, 0x0E, 0, 0, 0, 0, 0, 0, 0, 1};
const std::string kPictureLines = "Resolution: 3 x 1 x 24\nPadding: 3\n";

struct Result {
  std::string printed;  // everything before "Finished in", or all when absent
  std::string elapsed;  // the text after "Finished in ", if printed
  bool finished = false;
};

Result run(const ScratchDir& dir, const std::vector<std::string>& arguments,
           const testing::RunOptions& options = {}) {
  const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, arguments, options);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  Result result;
  const std::size_t at = ran.out.rfind("Finished in ");
  result.finished = at != std::string::npos;
  result.printed = ran.out.substr(0, at);
  if (result.finished) result.elapsed = ran.out.substr(at + 12);
  return result;
}

// Digits, optionally with a fractional part; returns what follows them.
std::string_view skip_number(std::string_view text, bool fraction_allowed) {
  const std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return {};
  text.remove_prefix(digits);
  if (fraction_allowed && text.starts_with('.')) return skip_number(text.substr(1), false);
  return text;
}

// "12ns", "1.5µs", "3.25ms", "1h2m3.5s": the last byte is the unit's,
// never a newline.
bool is_elapsed_text(std::string_view text) {
  for (std::string_view unit : {"h", "m"}) {
    std::string_view rest = skip_number(text, false);
    if (rest.starts_with(unit) && !rest.starts_with("ms")) text = rest.substr(1);
  }
  const std::string_view unit = skip_number(text, true);
  return unit == "ns" || unit == "\xC2\xB5s" || unit == "ms" || unit == "s";
}

void expect_elapsed_text(const Result& result) {
  ASSERT_TRUE(result.finished);
  EXPECT_TRUE(is_elapsed_text(result.elapsed)) << result.elapsed;
}

TEST(Program, ElapsedTextShapes) {
  for (const char* good : {"850ns", "1.5\xC2\xB5s", "2ms", "1.234567891s", "1m1s", "1h0m0s"}) {
    EXPECT_TRUE(is_elapsed_text(good)) << good;
  }
  for (const char* bad : {"", "ms", "1.5", "2ms\n", "1.s", "x1s", "1hs"}) {
    EXPECT_FALSE(is_elapsed_text(bad)) << bad;
  }
}

TEST(Program, NoArgumentPrintsUsageAndTouchesNothing) {
  ScratchDir dir;
  const Result r = run(dir, {});
  EXPECT_EQ(r.printed, kHead + "Converts 24bit bitmap to Qoi image.\nUsage: ombrix myfile.bmp\n");
  EXPECT_FALSE(r.finished);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Program, InputThatCannotBeOpened) {
  ScratchDir dir;
  for (const auto& arguments : {std::vector<std::string>{"-v"}, {"missing.bmp"}, {""}}) {
    const Result r = run(dir, arguments);
    EXPECT_EQ(r.printed, kHead + "There was a problem opening the file!\n");
    EXPECT_FALSE(r.finished);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Program, ConvertsAndOverwritesAnOlderOutput) {
  ScratchDir dir;
  write_file(dir / "pic.bmp", bmp_file(3, 1, kPicture));
  write_file(dir / "pic.qoi", Bytes(5000, 0x77));
  const Result r = run(dir, {"pic.bmp", "-q"});
  EXPECT_EQ(r.printed, kHead + "In: pic.bmp\n" + kPictureLines + "Saving as  pic.qoi\n");
  expect_elapsed_text(r);
  EXPECT_THAT(read_file(dir / "pic.qoi"), ElementsAreArray(kQoi));
}

TEST(Program, LastPlainArgumentWins) {
  ScratchDir dir;
  write_file(dir / "a.bmp", bmp_file(3, 1, kPicture));
  write_file(dir / "b.bmp", bmp_file(3, 1, kPicture));
  const Result r = run(dir, {"-x", "a.bmp", "b.bmp", "-y"});
  EXPECT_EQ(r.printed, kHead + "In: b.bmp\n" + kPictureLines + "Saving as  b.qoi\n");
  EXPECT_TRUE(fs::exists(dir / "b.qoi"));
  EXPECT_FALSE(fs::exists(dir / "a.qoi"));
}

TEST(Program, OutputLandsBesideTheInput) {
  ScratchDir dir;
  fs::create_directories(dir / "my.pics");
  write_file(dir / "my.pics/cat.v2.bmp", bmp_file(3, 1, kPicture));
  const Result r = run(dir, {"./my.pics/cat.v2.bmp"});
  EXPECT_EQ(r.printed,
            kHead + "In: ./my.pics/cat.v2.bmp\n" + kPictureLines + "Saving as  ./my.pics/cat.qoi\n");
  EXPECT_THAT(read_file(dir / "my.pics/cat.qoi"), ElementsAreArray(kQoi));
}

TEST(Program, NamesBeyondAscii) {
  ScratchDir dir;
  const std::u8string name = u8"t\u00e9st_\u00b5_\u65e5\u672c";
  const std::string utf8(name.begin(), name.end());
  write_file(dir.path() / (name + u8".bmp"), bmp_file(3, 1, kPicture));
  const Result r = run(dir, {utf8 + ".bmp"});
  EXPECT_EQ(r.printed, kHead + "In: " + utf8 + ".bmp\n" + kPictureLines + "Saving as  " + utf8 + ".qoi\n");
  EXPECT_THAT(read_file(dir.path() / (name + u8".qoi")), ElementsAreArray(kQoi));
}

// Pictures large enough that the converter hands encoded rows back to the
// system while it works, stored in both row orders: the file decodes to
// the picture exactly.
TEST(Program, LargePicturesInBothRowOrders) {
  const std::uint16_t width = 1999, height = 1601;  // about 9.6 MB of rows, padded
  Bytes picture(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    picture[i] = static_cast<std::uint8_t>((i / 3 % width) * 7 / 5 + (i / 3 / width) * (i % 3 + 1) / 4);
  }
  for (const Bytes& file : {bmp_file(width, height, picture),
                            bmp_file(width, height, picture, testing::RowOrder::top_down)}) {
    ScratchDir dir;
    write_file(dir / "big.bmp", file);
    const Result r = run(dir, {"big.bmp"});
    EXPECT_EQ(r.printed, kHead + "In: big.bmp\nResolution: 1999 x 1601 x 24\nPadding: 3\nSaving as  big.qoi\n");
    const auto decoded = testing::decode_file(read_file(dir / "big.qoi"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_TRUE(decoded->pixels == picture);
  }
}

// The console lines are a report, not the job: a reader that has gone, a
// full device or no standard output at all changes nothing the run does.
TEST(Program, ConvertsWhateverBecomesOfTheConsoleLines) {
  using testing::StdoutTo;
  const Bytes whole = bmp_file(3, 1, kPicture);
  const Bytes rows_end_early(whole.begin(), whole.end() - 7);
  for (const Bytes& file : {whole, rows_end_early}) {
    ScratchDir plain;
    write_file(plain / "pic.bmp", file);
    run(plain, {"pic.bmp"});
    const Bytes expected = read_file(plain / "pic.qoi");
    ASSERT_FALSE(expected.empty());
    for (StdoutTo sink : {StdoutTo::broken_pipe, StdoutTo::full_device, StdoutTo::closed}) {
      if (sink == StdoutTo::full_device && !fs::exists("/dev/full")) continue;
      SCOPED_TRACE("stdout kind " + std::to_string(static_cast<int>(sink)) + ", file of " +
                   std::to_string(file.size()) + " bytes");
      ScratchDir dir;
      write_file(dir / "pic.bmp", file);
      const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"}, {.stdout_to = sink});
      EXPECT_EQ(ran.status, 0);
      EXPECT_EQ(ran.err, "");
      EXPECT_THAT(read_file(dir / "pic.qoi"), ElementsAreArray(expected));
      EXPECT_THAT(read_file(dir / "pic.bmp"), ElementsAreArray(file));
    }
  }
}

// A file more than 300 characters deep, named relative to where the run
// starts: past Windows' old 260-character limit, the names still print as
// typed.
TEST(Program, ConvertsAFileDeepInFolders) {
  ScratchDir dir;
  std::string path;
  for (char part = 'a'; part < 'a' + 6; ++part) path += std::string(50, part) + "/";
  fs::create_directories(dir.path() / path);
  path += "pic.bmp";
  ASSERT_GT(path.size(), 300u);
  write_file(dir / path, bmp_file(3, 1, kPicture));
  const Result r = run(dir, {path});
  const std::string output = path.substr(0, path.size() - 4) + ".qoi";
  EXPECT_EQ(r.printed, kHead + "In: " + path + "\n" + kPictureLines + "Saving as  " + output + "\n");
  expect_elapsed_text(r);
  EXPECT_THAT(read_file(dir / output), ElementsAreArray(kQoi));
}

#ifdef _WIN32
// Names that Windows opens as devices (the console, the null device) are
// not pictures: the run ends before it reads a byte, and never waits for
// the keyboard.
TEST(Program, DevicesAreNotPictures) {
  ScratchDir dir;
  for (const char* device : {"nul", "NUL.bmp", "\\\\.\\nul", "con.bmp", "CONIN$"}) {
    const Result r = run(dir, {device});
    EXPECT_EQ(r.printed, kHead + "There was a problem opening the file!\n") << device;
    EXPECT_FALSE(r.finished) << device;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}
#endif

// Permission cases mean something only to a user whom they stop: root, and
// Wine run by root, pass over them; CI runs them again as another user.
// Whether they bind is found out by trying.
bool permissions_bind() {
  ScratchDir dir;
  write_file(dir / "probe", Bytes(1, 0));
  fs::permissions(dir / "probe", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const bool opened = std::ofstream(dir / "probe", std::ios::app).is_open();
  fs::permissions(dir / "probe", fs::perms::owner_write, fs::perm_options::add);
  return !opened;
}

// The system's message, checked by its form: one line, not empty.
void expect_system_message(const std::string& printed, const std::string& before) {
  ASSERT_TRUE(printed.starts_with(before)) << printed;
  const std::string message = printed.substr(before.size());
  EXPECT_GT(message.size(), 1u);
  EXPECT_EQ(message.find_first_of("\r\n"), message.size() - 1) << message;
}

TEST(Program, PermissionsThatStopTheRun) {
  if (!permissions_bind()) GTEST_SKIP() << "permissions do not bind this user; run as another";
  const Bytes file = bmp_file(3, 1, kPicture);
  {
    ScratchDir dir;  // an output that is read-only
    write_file(dir / "pic.bmp", file);
    write_file(dir / "pic.qoi", Bytes(10, 0x77));
    fs::permissions(dir / "pic.qoi", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const Result r = run(dir, {"pic.bmp"});
    expect_system_message(r.printed, kHead + "In: pic.bmp\n" + kPictureLines +
                                         "Saving as  pic.qoi\nError saving file: open pic.qoi: ");
    expect_elapsed_text(r);
    EXPECT_THAT(read_file(dir / "pic.qoi"), ElementsAreArray(Bytes(10, 0x77)));
    fs::permissions(dir / "pic.qoi", fs::perms::owner_write, fs::perm_options::add);
  }
#ifndef _WIN32
  {
    ScratchDir dir;  // an input that cannot be read
    write_file(dir / "pic.bmp", file);
    fs::permissions(dir / "pic.bmp", fs::perms::none);
    const Result r = run(dir, {"pic.bmp"});
    EXPECT_EQ(r.printed, kHead + "There was a problem opening the file!\n");
    EXPECT_FALSE(fs::exists(dir / "pic.qoi"));
  }
  {
    ScratchDir dir;  // a folder where nothing may be created
    fs::create_directory(dir / "ro");
    write_file(dir / "ro/pic.bmp", file);
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const Result r = run(dir, {"ro/pic.bmp"});
    expect_system_message(r.printed, kHead + "In: ro/pic.bmp\n" + kPictureLines +
                                         "Saving as  ro/pic.qoi\nError saving file: open ro/pic.qoi: ");
    fs::permissions(dir / "ro", fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(dir / "ro/pic.qoi"));
  }
  {
    ScratchDir dir;  // the same folder holding a writable output: written in place
    fs::create_directory(dir / "ro");
    write_file(dir / "ro/pic.bmp", file);
    write_file(dir / "ro/pic.qoi", Bytes(100, 0x77));
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const Result r = run(dir, {"ro/pic.bmp"});
    EXPECT_EQ(r.printed, kHead + "In: ro/pic.bmp\n" + kPictureLines + "Saving as  ro/pic.qoi\n");
    fs::permissions(dir / "ro", fs::perms::owner_all);
    EXPECT_THAT(read_file(dir / "ro/pic.qoi"), ElementsAreArray(kQoi));
  }
#endif
}

// Files the reader declines: its lines, no output, no "Finished in".
TEST(Program, DeclinedFilesLeaveNoOutput) {
  struct Case {
    Bytes file;
    std::string lines;
  };
  const Case cases[] = {
      {{}, testing::kNotBitmapLine},
      {{'G', 'I', 'F', '8', '9', 'a'}, testing::kNotBitmapLine},
      {{'B', 'M', 1, 2, 3}, testing::kBadBothLines},
      {bmp_headers({640, 480, 32}), testing::kBadDepthLines},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir / "in.bmp", c.file);
    const Result r = run(dir, {"in.bmp"});
    EXPECT_EQ(r.printed, kHead + "In: in.bmp\n" + c.lines);
    EXPECT_FALSE(r.finished);
    EXPECT_FALSE(fs::exists(dir / "in.qoi"));
    EXPECT_THAT(read_file(dir / "in.bmp"), ElementsAreArray(c.file));
  }
}

TEST(Program, MissingRowsAreReportedAndTurnBlack) {
  ScratchDir dir;
  write_file(dir / "in.bmp", bmp_headers({1, 1}));
  const Result r = run(dir, {"in.bmp"});
  EXPECT_EQ(r.printed, kHead +
                           "In: in.bmp\nResolution: 1 x 1 x 24\nPadding: 1\n"
                           "Error loading image EOF\nSaving as  in.qoi\n");
  expect_elapsed_text(r);
  const Bytes black_pixel = {'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 3, 0,
                             0xC0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_THAT(read_file(dir / "in.qoi"), ElementsAreArray(black_pixel));
}

// Outputs that cannot be written: the reason, then "Finished in" as usual.
TEST(Program, OutputThatIsADirectory) {
  ScratchDir dir;
  write_file(dir / "pic.bmp", bmp_file(3, 1, kPicture));
  fs::create_directory(dir / "pic.qoi");
  const Result r = run(dir, {"pic.bmp"});
  EXPECT_EQ(r.printed, kHead + "In: pic.bmp\n" + kPictureLines +
                           "Saving as  pic.qoi\nError saving file: open pic.qoi: is a directory\n");
  expect_elapsed_text(r);
}

TEST(Program, NeverOverwritesItsInput) {
  const Bytes file = bmp_file(3, 1, kPicture);
  {
    ScratchDir dir;  // a bitmap whose own name is the output name
    write_file(dir / "cat.qoi", file);
    const Result r = run(dir, {"cat.qoi"});
    EXPECT_EQ(r.printed, kHead + "In: cat.qoi\n" + kPictureLines +
                             "Saving as  cat.qoi\nError saving file: open cat.qoi: is the input file\n");
    expect_elapsed_text(r);
    EXPECT_THAT(read_file(dir / "cat.qoi"), ElementsAreArray(file));
  }
  {
    ScratchDir dir;  // the output name is a hard link to the input
    write_file(dir / "cat.bmp", file);
    fs::create_hard_link(dir / "cat.bmp", dir / "cat.qoi");
    const Result r = run(dir, {"cat.bmp"});
    EXPECT_EQ(r.printed, kHead + "In: cat.bmp\n" + kPictureLines +
                             "Saving as  cat.qoi\nError saving file: open cat.qoi: is the input file\n");
    EXPECT_THAT(read_file(dir / "cat.bmp"), ElementsAreArray(file));
  }
}

TEST(Program, FullDiskIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  ScratchDir dir;
  write_file(dir / "pic.bmp", bmp_file(3, 1, kPicture));
  fs::create_symlink("/dev/full", dir / "pic.qoi");
  const Result r = run(dir, {"pic.bmp"});
  EXPECT_EQ(r.printed, kHead + "In: pic.bmp\n" + kPictureLines +
                           "Saving as  pic.qoi\n"
                           "Error saving file: write pic.qoi: No space left on device\n");
  expect_elapsed_text(r);
}

// Pictures far larger than the memory the run may have: a file that can
// be read at offsets is converted a band at a time, whether it holds its
// rows or only promises them; one that can only be read from the front (a
// FIFO) must be held whole and is declined.
TEST(Program, PicturesLargerThanTheMemoryAllowed) {
#ifdef _WIN32
  GTEST_SKIP() << "the address space is limited with setrlimit, which Windows lacks";
#else
#ifdef OMBRIX_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
#ifdef OMBRIX_EMULATOR
  GTEST_SKIP() << "the emulator itself needs more address space than the limit allows";
#endif
  ScratchDir dir;
  const testing::RunOptions limited{.address_space_limit = std::uint64_t{32} << 20};

  // 4096 x 4096: 48 MiB of rows, more than the limit, held in a sparse file
  // so that the test writes only the pixels it checks: the bottom-left
  // pixel (first stored) and the top-right one (last stored).
  {
    const std::uint32_t side = 4096;
    const std::uint64_t stride = side * 3;
    Bytes headers = bmp_headers({side, side});
    write_file(dir / "large.bmp", headers);
    fs::resize_file(dir / "large.bmp", 54 + stride * side);
    {
      std::fstream file(dir / "large.bmp", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(54);
      file.write("\x01\x02\x03", 3);
      file.seekp(static_cast<std::streamoff>(54 + stride * side - 3));
      file.write("\x04\x05\x06", 3);
    }
    const Result r = run(dir, {"large.bmp"}, limited);
    EXPECT_EQ(r.printed, kHead + "In: large.bmp\nResolution: 4096 x 4096 x 24\nSaving as  large.qoi\n");
    const auto decoded = testing::decode_file(read_file(dir / "large.qoi"));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->pixels.size(), std::size_t{side} * side * 3);
    const Bytes top_right(decoded->pixels.begin() + (side - 1) * 3,
                          decoded->pixels.begin() + side * 3);
    const Bytes bottom_left(decoded->pixels.end() - stride, decoded->pixels.end() - stride + 3);
    EXPECT_EQ(top_right, (Bytes{4, 5, 6}));
    EXPECT_EQ(bottom_left, (Bytes{1, 2, 3}));
  }

  // The largest picture there is, promised by its headers alone: all black.
  write_file(dir / "big.bmp", bmp_headers({65535, 32768}));
  const Result promised = run(dir, {"big.bmp"}, limited);
  EXPECT_EQ(promised.printed, kHead +
                                  "In: big.bmp\nResolution: 65535 x 32768 x 24\nPadding: 3\n"
                                  "Error loading image EOF\nSaving as  big.qoi\n");
  EXPECT_TRUE(promised.finished);
  EXPECT_TRUE(fs::exists(dir / "big.qoi"));

  // The same headers through a FIFO, already in it when the run opens it
  // (the run stops at the headers, so it never waits for the end).
  ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0666), 0);
  const int fifo = ::open((dir / "fifo.bmp").c_str(), O_RDWR);
  ASSERT_GE(fifo, 0);
  const Bytes headers = bmp_headers({65535, 32768});
  ASSERT_EQ(::write(fifo, headers.data(), headers.size()), static_cast<ssize_t>(headers.size()));
  const Result piped = run(dir, {"fifo.bmp"}, limited);
  ::close(fifo);
  EXPECT_EQ(piped.printed, kHead +
                               "In: fifo.bmp\nResolution: 65535 x 32768 x 24\nPadding: 3\n"
                               "Not enough memory for this image.\n");
  EXPECT_FALSE(piped.finished);
  EXPECT_FALSE(fs::exists(dir / "fifo.qoi"));
#endif
}

// Address-space limits from the lowest at which the system starts the
// program up to where it converts a small picture. Below that floor the
// kernel cannot map the program (it ends the process in execve, SIGSEGV),
// or the C library's own start-up cannot have its first bytes (status
// 127, or a crash in the static start-up), before any line: nothing the
// program does runs there. From the floor up, every run ends with status
// 0, nothing on standard error and its last line either the memory
// message or the elapsed time; the runtime's own end for an allocation
// that fails (status 134, "terminate called" on standard error) is what
// this finds. Both links of the program are tried; the floors found are
// printed, as the README gives the release build's.
TEST(Program, EveryRunThatStartsEndsInItsOwnWords) {
#ifdef _WIN32
  GTEST_SKIP() << "the address space is limited with setrlimit, which Windows lacks";
#else
#ifdef OMBRIX_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
#ifdef OMBRIX_EMULATOR
  GTEST_SKIP() << "the emulator itself needs more address space than the limit allows";
#endif
  ScratchDir dir;
  write_file(dir / "pic.bmp", bmp_file(64, 64, Bytes(64 * 64 * 3, 0x40)));
  std::vector<std::string> programs = {OMBRIX_EXE};
#ifdef OMBRIX_PRELOADABLE_EXE
  programs.push_back(OMBRIX_PRELOADABLE_EXE);
#endif
  constexpr std::uint64_t kPage = 4096, kStep = 64 * 1024;
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    auto run_limited = [&](std::uint64_t limit) {
      return testing::run_in(dir, program, {"pic.bmp"}, {.address_space_limit = limit});
    };
    auto started = [](const testing::ProgramRun& ran) { return !ran.out.empty(); };
    // Up in steps of 64 kB to the first limit at which the program starts,
    // then page by page from the step below it: the floor.
    std::uint64_t floor = 0;
    for (std::uint64_t limit = 4 * kStep; limit <= (std::uint64_t{64} << 20); limit += kStep) {
      if (started(run_limited(limit))) {
        floor = limit;
        break;
      }
    }
    ASSERT_NE(floor, 0u) << "the program never started under 64 MB";
    for (std::uint64_t limit = floor - kStep + kPage; limit < floor; limit += kPage) {
      if (started(run_limited(limit))) {
        floor = limit;
        break;
      }
    }
    std::cout << "[  FLOOR   ] " << program << " starts from " << floor / 1024 << " kB of address space\n";
    bool converted = false;
    for (std::uint64_t limit = floor; !converted && limit < floor + 2048 * 1024; limit += kPage) {
      const testing::ProgramRun ran = run_limited(limit);
      SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " kB, status " + std::to_string(ran.status) +
                   ":\n" + ran.out + ran.err);
      EXPECT_EQ(ran.status, 0);
      EXPECT_EQ(ran.err, "");
      EXPECT_TRUE(ran.out.starts_with(kHead));
      converted = ran.out.find("Finished in ") != std::string::npos;
      EXPECT_TRUE(converted || ran.out.ends_with("\nNot enough memory for this image.\n"));
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(converted);
  }
#endif
}

// A descriptor the save needs and cannot have is named as what failed.
TEST(Program, TooFewDescriptorsToSave) {
#ifdef _WIN32
  GTEST_SKIP() << "descriptors are limited with setrlimit, which Windows lacks";
#else
#ifdef OMBRIX_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  ScratchDir dir;
  write_file(dir / "pic.bmp", bmp_file(3, 1, kPicture));
  write_file(dir / "pic.qoi", Bytes{1, 2, 3});
  // The three standard ones, the input and the new output's.
  const Result r = run(dir, {"pic.bmp"}, {.open_files_limit = 5});
  const std::size_t saving = r.printed.rfind("Saving as");
  ASSERT_NE(saving, std::string::npos) << r.printed;
  const std::string tail = r.printed.substr(saving);
  EXPECT_THAT(tail, ::testing::AnyOf(
                        "Saving as  pic.qoi\nError saving file: dup pic.qoi: Too many open files\n",
                        // without O_TMPFILE the output has a name already and needs no twin
                        "Saving as  pic.qoi\n"));
  if (tail == "Saving as  pic.qoi\n") {
    EXPECT_EQ(read_file(dir / "pic.qoi"), kQoi);
  } else {
    EXPECT_EQ(read_file(dir / "pic.qoi"), (Bytes{1, 2, 3}));
  }
#endif
}

}  // namespace
}  // namespace ombrix
