// SPDX-License-Identifier: MIT
// ombrix-folder run as its users run it, starting the real ombrix beside
// it: the walk, the up-to-date rule, clashes, the list and its parts, the
// log, the summary and the exit status, interruption, and the progress
// line on a terminal. What a run of ombrix guarantees for its output is
// ombrix's own tests' to show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/processes.h"
#include "tests/bmp_builder.h"
#include "tests/run_program.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::bmp_file;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
using ::testing::HasSubstr;

#ifndef _WIN32

const Bytes kBitmap = bmp_file(3, 1, {0x0A, 0x14, 0x1E, 0x0A, 0x14, 0x1E, 0x0E, 0x0C, 0x0A});
const Bytes kOld = Bytes(7, 0x77);  // stands for an old output

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> line_set(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  return {lines.begin(), lines.end()};
}

// Sets a file's modification time `seconds` from now.
void age(const fs::path& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

bool skip_emulated() {
#ifdef OMBRIX_EMULATOR
  return true;
#else
  return false;
#endif
}

testing::ProgramRun folder(const ScratchDir& dir, const std::vector<std::string>& arguments,
                           const testing::RunOptions& options = {}) {
  return testing::run_in(dir, OMBRIX_FOLDER_EXE, arguments, options);
}

// A tree with a bitmap of each kind the walk tells apart.
void make_tree(const ScratchDir& dir) {
  fs::create_directories(dir / "p/sub/deeper");
  write_file(dir / "p/new.bmp", kBitmap);                  // no output yet
  write_file(dir / "p/UP.BMP", kBitmap);                   // any case
  write_file(dir / "p/older.bmp", kBitmap);                // its output is older
  write_file(dir / "p/older.qoi", kOld);
  age(dir / "p/older.qoi", -100);
  write_file(dir / "p/fresh.bmp", kBitmap);                // its output is newer: no run
  write_file(dir / "p/fresh.qoi", kOld);
  age(dir / "p/fresh.qoi", 100);
  write_file(dir / "p/sub/a.bmp", kBitmap);                // a clash: both give a.qoi
  write_file(dir / "p/sub/a.v2.bmp", kBitmap);
  write_file(dir / "p/sub/-dash.bmp", kBitmap);            // not an option
  write_file(dir / "p/sub/deeper/bad.bmp", {'G', 'I', 'F', '8'});
  write_file(dir / "p/sub/note.txt", {'x'});
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere/far.bmp", kBitmap);
  fs::create_directory_symlink("../elsewhere", dir / "p/link");  // not entered
}

TEST(FolderProgram, ConvertsWhatIsLeftAndSaysWhatFailed) {
  if (skip_emulated()) GTEST_SKIP() << "ombrix-folder starts ombrix itself, which the emulator would have to run";
  ScratchDir dir;
  make_tree(dir);
  const testing::ProgramRun run = folder(dir, {"p"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lines_of(run.out),
            (std::vector<std::string>{
                "4 converted, 1 up to date, 3 not converted.",
                "p/sub/a.bmp: not converted, as p/sub/a.v2.bmp would be saved as p/sub/a.qoi too",
                "p/sub/a.v2.bmp: not converted, as p/sub/a.bmp would be saved as p/sub/a.qoi too",
                "p/sub/deeper/bad.bmp: This file does not look like a bitmap image...",
            }));
  for (const char* made : {"p/new.qoi", "p/UP.qoi", "p/older.qoi", "p/sub/-dash.qoi"}) {
    EXPECT_EQ(read_file(dir / made).size(), 31u) << made;
  }
  EXPECT_EQ(read_file(dir / "p/fresh.qoi"), kOld) << "an up-to-date output is left alone";
  EXPECT_FALSE(fs::exists(dir / "p/sub/a.qoi"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/far.qoi")) << "a link to a folder was entered";

  // Run again: nothing is left but what cannot be converted.
  const testing::ProgramRun again = folder(dir, {"p"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.out, ::testing::StartsWith("0 converted, 5 up to date, 3 not converted.\n"));
}

// A folder at the output's name, or a link to one, newer than the bitmap,
// holds no picture: the bitmap is not up to date, and its run says why.
TEST(FolderProgram, AFolderAtTheOutputNameIsNotAnOutput) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  fs::create_directories(dir / "p/in.qoi");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink("../elsewhere", dir / "p/linked.qoi");
  for (const char* bitmap : {"p/in.bmp", "p/linked.bmp"}) {
    write_file(dir / bitmap, kBitmap);
    age(dir / bitmap, -100);
  }
  const testing::ProgramRun list = folder(dir, {"--list", "p"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "p/in.bmp\np/linked.bmp\n");
  const testing::ProgramRun run = folder(dir, {"p"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("0 converted, 0 up to date, 2 not converted.\n"));
  EXPECT_THAT(run.out, HasSubstr("p/in.bmp: Error saving file: "));
}

TEST(FolderProgram, ListIsOmbrixMissingsAndPartsSplitItWhole) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  make_tree(dir);
  const testing::ProgramRun list = folder(dir, {"--list", "p"});
  EXPECT_EQ(list.status, 1);
  const std::set<std::string> expected = {"p/new.bmp",      "p/UP.BMP",          "p/older.bmp",
                                          "p/sub/-dash.bmp", "p/sub/a.bmp",      "p/sub/a.v2.bmp",
                                          "p/sub/deeper/bad.bmp"};
  EXPECT_EQ(line_set(list.out), expected);
  const testing::ProgramRun missing = testing::run_in(dir, OMBRIX_MISSING_EXE, {"p"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, list.out) << "ombrix-missing and --list differ";
  EXPECT_THAT(folder(dir, {"--list", "--all", "p"}).out, HasSubstr("p/fresh.bmp\n"));
  EXPECT_FALSE(fs::exists(dir / "p/new.qoi")) << "--list converted";

  // Every bitmap in exactly one of three parts, a clash whole in one.
  std::multiset<std::string> in_parts;
  for (int k = 1; k <= 3; ++k) {
    const testing::ProgramRun part = folder(dir, {"--list", "--part", std::to_string(k) + "/3", "p"});
    const std::set<std::string> listed = line_set(part.out);
    EXPECT_EQ(part.status, listed.empty() ? 0 : 1);
    EXPECT_EQ(listed.count("p/sub/a.bmp"), listed.count("p/sub/a.v2.bmp")) << "part " << k;
    in_parts.insert(listed.begin(), listed.end());
  }
  EXPECT_EQ(std::set<std::string>(in_parts.begin(), in_parts.end()), expected);
  EXPECT_EQ(in_parts.size(), expected.size());

  ScratchDir empty;
  fs::create_directory(empty / "q");
  const testing::ProgramRun none = folder(empty, {"--list", "q"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

TEST(FolderProgram, PartsOfALargeTreeAreNearlyEqual) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  for (int f = 0; f < 10; ++f) {
    fs::create_directories(dir / ("t/f" + std::to_string(f)));
    for (int b = 0; b < 100; ++b) write_file(dir / ("t/f" + std::to_string(f) + "/" + std::to_string(b) + ".bmp"), {});
  }
  for (int k = 1; k <= 4; ++k) {
    const std::size_t size = lines_of(folder(dir, {"--list", "--part", std::to_string(k) + "/4", "t"}).out).size();
    EXPECT_NEAR(static_cast<double>(size), 250.0, 50.0) << "part " << k;
  }
}

// Names that hold a line break and what looks like ombrix's lines.
TEST(FolderProgram, ANameWithForgedLinesKeepsItsVerdict) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  fs::create_directory(dir / "p");
  const std::string converts = "a\nError saving file: write a.qoi: No space left on device\n.bmp";
  const std::string declined = "b\nSaving as  b.qoi\n.bmp";
  write_file(dir / ("p/" + converts), kBitmap);
  write_file(dir / ("p/" + declined), {'G', 'I', 'F', '8'});
  const testing::ProgramRun run = folder(dir, {"--log", "log.txt", "p"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_THAT(run.out, ::testing::StartsWith("1 converted, 0 up to date, 1 not converted.\n"));
  EXPECT_THAT(run.out, HasSubstr("p/" + declined + ": This file does not look like a bitmap image...\n"));
  // The log: each run whole, a line break after each.
  const std::string log = testing::read_text(dir / "log.txt");
  EXPECT_TRUE(log.starts_with("Ombrix v0.1 ")) << log;
  EXPECT_TRUE(log.ends_with("\n")) << log;
  EXPECT_THAT(log, HasSubstr("In: p/" + converts + "\n"));
  // The second run after the first's line break, whichever ended first.
  EXPECT_THAT(log, ::testing::AnyOf(HasSubstr("s\nOmbrix v0.1 "), HasSubstr("...\n\nOmbrix v0.1 "))) << log;
}

TEST(FolderProgram, ExitStatusTwoWhenTheBatchCannotRunAsAsked) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  fs::create_directory(dir / "p");
  write_file(dir / "p/a.bmp", kBitmap);
  // A path that is not there: named, and the rest still converted.
  const testing::ProgramRun missing_path = folder(dir, {"gone", "p"});
  EXPECT_EQ(missing_path.status, 2);
  EXPECT_THAT(missing_path.out, HasSubstr("1 converted, 0 up to date, 0 not converted.\ngone: could not be read: "));
  EXPECT_TRUE(fs::exists(dir / "p/a.qoi"));

  // A summary that cannot be written (a full disk) would leave a status
  // that says what failed with nothing to say which.
  fs::remove(dir / "p/a.qoi");
  const testing::ProgramRun unwritten = folder(dir, {"p"}, {.stdout_to = testing::StdoutTo::full_device});
  EXPECT_EQ(unwritten.status, 2);
  EXPECT_THAT(unwritten.err, HasSubstr("the summary could not be written, so it is not whole: No space left on device"));
  EXPECT_TRUE(fs::exists(dir / "p/a.qoi"));

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{}, {"-j", "0", "p"}, {"-x", "p"}}) {
    const testing::ProgramRun refused = folder(dir, bad);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("usage: ombrix-folder"));
  }

  // ombrix neither beside it nor on PATH; then one that cannot be started.
  fs::create_directory(dir / "alone");
  fs::copy_file(OMBRIX_FOLDER_EXE, dir / "alone/ombrix-folder");
  write_file(dir / "p/b.bmp", kBitmap);
  const testing::RunOptions no_path{.environment = {{"PATH", "/nowhere"}}};
  const testing::ProgramRun not_found = testing::run_in(dir, (dir / "alone/ombrix-folder").string(), {"p"}, no_path);
  EXPECT_EQ(not_found.status, 2);
  EXPECT_THAT(not_found.err, HasSubstr("ombrix is neither beside this program nor on PATH"));
  // Without /proc to tell its own file, the path it was started by names
  // the folder to find ombrix in.
#if !defined(OMBRIX_SANITIZED) && !defined(OMBRIX_EMULATOR)
  if (testing::run_in(dir, "unshare", {"--mount", "true"}).status == 0) {
    fs::create_directory(dir / "beside");
    fs::copy_file(OMBRIX_FOLDER_EXE, dir / "beside/ombrix-folder");
    fs::copy_file(OMBRIX_EXE, dir / "beside/ombrix");
    fs::remove(dir / "p/a.qoi");
    const testing::RunOptions no_proc{
        .wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "mount -t tmpfs none /proc && PATH=/nowhere exec \"$0\" \"$@\""}};
    const testing::ProgramRun found = testing::run_in(dir, "beside/ombrix-folder", {"p"}, no_proc);
    EXPECT_EQ(found.status, 0) << found.out << found.err;
    EXPECT_TRUE(fs::exists(dir / "p/a.qoi"));
    fs::remove(dir / "p/b.qoi");
  }
#endif
  write_file(dir / "alone/ombrix", {'n', 'o', 't', ' ', 'a', 'p', 'r', 'o', 'g', 'r', 'a', 'm'});
  fs::permissions(dir / "alone/ombrix", fs::perms::owner_all);
  const testing::ProgramRun not_started = testing::run_in(dir, (dir / "alone/ombrix-folder").string(), {"p"}, no_path);
  EXPECT_EQ(not_started.status, 2);
  EXPECT_THAT(not_started.out, HasSubstr("p/b.bmp: ombrix could not be started: Exec format error\n"));
}

// A full disk stands here as the file size limit, which every run inherits:
// each run's own line is named.
TEST(FolderProgram, EachFailedRunIsNamedWithItsOwnLine) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  fs::create_directory(dir / "p");
  write_file(dir / "p/big.bmp", bmp_file(200, 200, Bytes(200 * 200 * 3, 0x5A)));
  write_file(dir / "p/short.bmp", Bytes(kBitmap.begin(), kBitmap.end() - 4));
  const testing::ProgramRun run = folder(dir, {"p"}, {.file_size_limit = 64});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("p/big.bmp: Error saving file: write p/big.qoi: File too large\n"));
  EXPECT_THAT(run.out, HasSubstr("p/short.bmp: converted, but rows were missing and are black: Error loading image"));
}

TEST(FolderProgram, ManyRunsAtOnceOnTwoCores) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  for (int f = 0; f < 4; ++f) {
    fs::create_directories(dir / ("p/" + std::to_string(f)));
    for (int b = 0; b < 50; ++b) write_file(dir / ("p/" + std::to_string(f) + "/" + std::to_string(b) + ".bmp"), kBitmap);
  }
  const testing::ProgramRun run = folder(dir, {"-j", "64", "p"}, {.wrapper = {"taskset", "-c", "0,1"}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "200 converted, 0 up to date, 0 not converted.\n");
}

TEST(FolderProgram, RunsAtOnceDefaultToTheProcessorsOfItsAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "one processor only";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) CPU_SET(cpu, &two), ++taken;
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  EXPECT_EQ(platform::usable_processors(), 2u);
  ::sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(platform::usable_processors(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

// Starts ombrix-folder in a process group of its own, as a shell starts a
// job, standard output into a file; `pty` puts standard error on a new
// terminal, whose other end is returned through `terminal`.
pid_t start_folder(const ScratchDir& dir, const std::vector<std::string>& arguments, int* terminal = nullptr,
                   const std::vector<std::string>& wrapper = {}, const std::string& program = OMBRIX_FOLDER_EXE) {
  std::string pty_name;
  if (terminal != nullptr) {
    *terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(*terminal);
    ::unlockpt(*terminal);
    pty_name = ::ptsname(*terminal);
  }
  std::vector<std::string> words = wrapper;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = (dir / ".out").string();
  const std::string err = pty_name.empty() ? (dir / ".err").string() : pty_name;
  const std::string cwd = dir.path().string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::signal(SIGINT, SIG_DFL);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666), 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(child, child);
  return child;
}

int wait_status(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits at most `limit` for the batch to end and gives its wait status; a
// batch still going then is killed with its runs, and gives none.
std::optional<int> wait_at_most(pid_t batch, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(batch, &status, WNOHANG) == batch) return status;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-batch, SIGKILL);
  wait_status(batch);
  return std::nullopt;
}

// Whether a run of the batch is under way: a child of one of its threads.
bool has_a_run(pid_t batch) {
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(batch) + "/task")) {
    if (!testing::read_text(task.path() / "children").empty()) return true;
  }
  return false;
}

// A bitmap that the walk found and that is gone before its run: named,
// with the system's reason. One run at a time: the second bitmap waits in
// the queue while the first, a large one, is being written.
TEST(FolderProgram, ABitmapThatVanishesBeforeItsRunIsNamed) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  fs::create_directory(dir / "p");
  std::mt19937 random(7);
  Bytes noise(4096 * 4096 * 3);
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
  write_file(dir / "p/a.bmp", bmp_file(4096, 4096, noise));
  write_file(dir / "p/b.bmp", kBitmap);
  const pid_t child = start_folder(dir, {"-j", "1", "p"});
  // Once the first run is under way, the walk, microseconds behind it, has
  // queued the second.
  bool running = false;
  for (int wait = 0; wait < 20000 && !running; ++wait) {
    running = has_a_run(child);
    if (!running) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(running) << "the first run never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::remove(dir / "p/b.bmp");
  EXPECT_EQ(wait_status(child), 1);
  EXPECT_EQ(testing::read_text(dir / ".out"),
            "1 converted, 0 up to date, 1 not converted.\n"
            "p/b.bmp: There was a problem opening the file! (No such file or directory)\n");
}

// A log that is a FIFO no one reads waits to open, before any run: Ctrl-C
// ends that wait.
TEST(FolderProgram, CtrlCEndsTheWaitForALogThatNoOneReads) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  fs::create_directory(dir / "p");
  write_file(dir / "p/a.bmp", kBitmap);
  ASSERT_EQ(::mkfifo((dir / "log").c_str(), 0600), 0);
  const pid_t child = start_folder(dir, {"--log", "log", "p"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(child, SIGINT);
  ASSERT_TRUE(wait_at_most(child, std::chrono::seconds(5))) << "Ctrl-C did not end the wait for the log";
  EXPECT_FALSE(fs::exists(dir / "p/a.qoi"));
}

// Outputs of the same picture: every one there is whole.
void expect_whole_outputs(const fs::path& folder, std::size_t whole_size, std::size_t& count) {
  count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".")) << "left behind: " << name;
    if (!name.ends_with(".qoi")) continue;
    EXPECT_EQ(fs::file_size(entry.path()), whole_size) << name;
    ++count;
  }
}

// Ctrl-C as a terminal sends it, to the whole job, and as kill -INT sends
// it, to ombrix-folder alone, and with 64 runs at once on two cores, and
// to the whole job where the thread given the signal gets a processor
// only 300 ms later (a loaded machine), while the runs it ended are
// already over: no run is started after it, the runs under way end, the
// summary so far is printed, and the status is 130.
TEST(FolderProgram, CtrlCStartsNoNewRunAndPrintsTheSummarySoFar) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  const Bytes large = bmp_file(1024, 1024, Bytes(1024 * 1024 * 3, 0x33));
  struct Case {
    bool whole_job;
    unsigned jobs;
    std::vector<std::string> wrapper;
    std::string program = OMBRIX_FOLDER_EXE;
  };
  const std::vector<std::string> late_handler = {"env", std::string("LD_PRELOAD=") + OMBRIX_INTERPOSE,
                                                 "ASAN_OPTIONS=verify_asan_link_order=0",
                                                 "OMBRIX_TEST_LATE_INTERRUPT_HANDLER=1"};
  for (const Case& c : {Case{true, 2, {}}, Case{false, 2, {}}, Case{true, 64, {"taskset", "-c", "0,1"}},
                        Case{true, 2, late_handler, OMBRIX_FOLDER_PRELOADABLE_EXE}}) {
    const bool whole_job = c.whole_job;
    ScratchDir dir;
    fs::create_directory(dir / "p");
    for (int b = 0; b < 300; ++b) write_file(dir / ("p/" + std::to_string(b) + ".bmp"), large);
    // The size of a whole output of that picture.
    ScratchDir one;
    write_file(one / "x.bmp", large);
    testing::run_in(one, OMBRIX_EXE, {"x.bmp"});
    const std::size_t whole_size = fs::file_size(one / "x.qoi");

    const pid_t child = start_folder(dir, {"-j", std::to_string(c.jobs), "p"}, nullptr, c.wrapper, c.program);
    // Once the first outputs are there, mid-batch.
    for (int wait = 0; wait < 2000 && !fs::exists(dir / "p/1.qoi") && !fs::exists(dir / "p/0.qoi"); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const fs::file_time_type sent_at = fs::file_time_type::clock::now();
    ::kill(whole_job ? -child : child, SIGINT);
    const int status = wait_status(child);
    const std::string sent = std::string(whole_job ? "to the job" : "to ombrix-folder alone") + ", -j " +
                             std::to_string(c.jobs) + (c.wrapper.empty() ? "" : ", under " + c.wrapper.front());
    EXPECT_EQ(status, 130) << sent;
    std::size_t outputs = 0;
    expect_whole_outputs(dir / "p", whole_size, outputs);
    EXPECT_LT(outputs, 300u) << "the batch went on after Ctrl-C";
    // Only the runs under way may write after it. A file's time is the
    // system's coarse clock, never ahead of the one read here.
    std::size_t written_after = 0;
    for (const auto& entry : fs::directory_iterator(dir / "p")) {
      if (entry.path().extension() == ".qoi" && fs::last_write_time(entry.path()) > sent_at) ++written_after;
    }
    EXPECT_LE(written_after, c.jobs) << "runs were started after Ctrl-C, " << sent;
    const std::string out = testing::read_text(dir / ".out");
    // The runs under way when Ctrl-C came were ended by it: each may
    // have given its output its name before it ended, and is not
    // converted by the rule, as it did not end by itself.
    unsigned converted = 0, up_to_date = 0, not_converted = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%u converted, %u up to date, %u not converted.", &converted, &up_to_date,
                          &not_converted), 3) << out;
    EXPECT_LE(not_converted, c.jobs) << sent << "\n" << out;
    EXPECT_LE(converted, outputs);
    EXPECT_LE(outputs, converted + not_converted);
    EXPECT_TRUE(out.ends_with("Interrupted: no more runs were started.\n")) << out;
    EXPECT_EQ(testing::read_text(dir / ".err"), "") << "progress shown on a file";
  }
}

// A kill -INT sent to ombrix-folder alone ends the run under way, as the
// terminal's Ctrl-C would. The run reads a FIFO that no one writes: only
// the interrupt passed on ends it, and a batch that does not pass it on
// waits for it.
TEST(FolderProgram, AnInterruptSentToItAloneEndsTheRunUnderWay) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  fs::create_directory(dir / "p");
  ASSERT_EQ(::mkfifo((dir / "p/waits.bmp").c_str(), 0600), 0);
  const pid_t child = start_folder(dir, {"-j", "2", "p"});
  bool running = false;
  for (int wait = 0; wait < 20000 && !running; ++wait) {
    running = has_a_run(child);
    if (!running) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(running) << "the run never started";
  ::kill(child, SIGINT);
  const std::optional<int> status = wait_at_most(child, std::chrono::seconds(10));
  ASSERT_TRUE(status) << "the run was not ended";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 130);
  EXPECT_EQ(testing::read_text(dir / ".out"),
            "0 converted, 0 up to date, 1 not converted.\n"
            "p/waits.bmp: its run was ended by SIGINT\nInterrupted: no more runs were started.\n");
}

// Ctrl-C during a long walk that finds no bitmap at all (folders of
// other files, the same tree given again and again): noticed as the walk
// goes, not once it is over, with the summary and status 130.
TEST(FolderProgram, CtrlCStopsAWalkThatFindsNoBitmap) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  for (int f = 0; f < 300; ++f) fs::create_directories(dir / ("p/" + std::to_string(f)));
  // Walked whole, several seconds even in a fast build.
  const std::vector<std::string> paths(10000, "p");
  const pid_t child = start_folder(dir, paths);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(-child, SIGINT);
  // A loaded machine may take a while to act on it: three seconds, well
  // short of the whole walk.
  const std::optional<int> status = wait_at_most(child, std::chrono::seconds(3));
  ASSERT_TRUE(status) << "Ctrl-C was not noticed within three seconds of the walk";
  EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 130);
  EXPECT_EQ(testing::read_text(dir / ".out"),
            "0 converted, 0 up to date, 0 not converted.\nInterrupted: no more runs were started.\n");
}

// The progress line, on a terminal only.
TEST(FolderProgram, ProgressIsRewrittenInPlaceOnATerminal) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  ScratchDir dir;
  fs::create_directory(dir / "p");
  // One large bitmap under many names, each converted by a run of its own.
  write_file(dir / "large.bmp", bmp_file(1024, 1024, Bytes(1024 * 1024 * 3, 0x44)));
  for (int b = 0; b < 200; ++b) fs::create_hard_link(dir / "large.bmp", dir / ("p/" + std::to_string(b) + ".bmp"));
  write_file(dir / "p/bad.bmp", {'G', 'I', 'F', '8'});
  int terminal = -1;
  const pid_t child = start_folder(dir, {"-j", "1", "p"}, &terminal);
  ASSERT_GE(terminal, 0);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);) {
    if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(terminal);
  EXPECT_EQ(wait_status(child), 1);
  EXPECT_THAT(shown, ::testing::ContainsRegex("\r[0-9]+/201 done, [01] failed, [0-9]+:[0-9][0-9] left"));
  EXPECT_THAT(shown, HasSubstr("\r0/201 done, 0 failed, --:-- left"));
  EXPECT_EQ(shown.find('\n'), std::string::npos) << "the line is rewritten, never ended";
  EXPECT_TRUE(shown.ends_with("\r")) << "the line is cleared before the summary";
  EXPECT_EQ(testing::read_text(dir / ".out"), "200 converted, 0 up to date, 1 not converted.\np/bad.bmp: This file does not look like a bitmap image...\n");
}

bool permissions_bind() {
  ScratchDir dir;
  write_file(dir / "probe", Bytes(1, 0));
  fs::permissions(dir / "probe", fs::perms::owner_read);
  const bool opened = std::ofstream(dir / "probe", std::ios::app).is_open();
  fs::permissions(dir / "probe", fs::perms::owner_all);
  return !opened;
}

TEST(FolderProgram, PermissionsThatStopPartsOfABatch) {
  if (skip_emulated()) GTEST_SKIP() << "not run under the emulator";
  if (!permissions_bind()) GTEST_SKIP() << "permissions do not bind this user; run as another";
  ScratchDir dir;
  fs::create_directories(dir / "p/locked");
  fs::create_directories(dir / "p/readonly");
  write_file(dir / "p/locked/hidden.bmp", kBitmap);
  write_file(dir / "p/readonly/a.bmp", kBitmap);
  write_file(dir / "p/unreadable.bmp", kBitmap);
  write_file(dir / "p/ok.bmp", kBitmap);
  fs::permissions(dir / "p/locked", fs::perms::none);
  fs::permissions(dir / "p/readonly", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(dir / "p/unreadable.bmp", fs::perms::none);
  const testing::ProgramRun run = folder(dir, {"p"});
  const testing::ProgramRun list = folder(dir, {"--list", "p"});
  fs::permissions(dir / "p/locked", fs::perms::owner_all);
  fs::permissions(dir / "p/readonly", fs::perms::owner_all);
  EXPECT_EQ(run.status, 2) << run.out;
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], "1 converted, 0 up to date, 2 not converted.");
  EXPECT_EQ(lines[1], "p/locked: could not be read: Permission denied");
  EXPECT_EQ(lines[2], "p/readonly/a.bmp: Error saving file: open p/readonly/a.qoi: Permission denied");
  EXPECT_EQ(lines[3], "p/unreadable.bmp: There was a problem opening the file! (Permission denied)");
  EXPECT_EQ(list.status, 2);
  EXPECT_EQ(list.err, "ombrix-folder: p/locked: Permission denied\n");
}

#endif

}  // namespace
}  // namespace ombrix
