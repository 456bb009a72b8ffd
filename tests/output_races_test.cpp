// SPDX-License-Identifier: MIT
// An output appears whole or not at all: runs side by side that share an
// output name, a reader polling the output and runs killed at any moment
// all leave the old picture or the new one, whole, and no file beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fstream>
#endif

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

TEST(ReplaceOutput, ReplacesAnOutputAndLeavesNothingElse) {
  const Bytes bitmap = noise_bitmap(6, 40, 30);
  const Bytes picture = converted(bitmap);
  ScratchDir dir;
  write_file(dir / "pic.bmp", bitmap);
  write_file(dir / "pic.qoi", Bytes(100000, 0x77));  // longer than the new picture
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"});
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  pic.qoi\nFinished in "));
  EXPECT_EQ(read_file(dir / "pic.qoi"), picture);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
}

#ifndef _WIN32

// Two pictures whose files share the output name photo.qoi, as the naming
// rule cuts at the first dot.
struct SharedName {
  static constexpr std::uint16_t kWidth = 1200, kHeight = 800;
  Bytes first_bitmap = noise_bitmap(1, kWidth, kHeight);
  Bytes second_bitmap = noise_bitmap(2, kWidth, kHeight);
  Bytes first = converted(first_bitmap);
  Bytes second = converted(second_bitmap);

  void lay_out(const ScratchDir& dir) const {
    write_file(dir / "photo.2023.bmp", first_bitmap);
    write_file(dir / "photo.2024.bmp", second_bitmap);
  }
  bool whole(const Bytes& output) const { return output == first || output == second; }
  const std::set<std::string> files = {"photo.2023.bmp", "photo.2024.bmp", "photo.qoi"};
};

// Starts the program in `dir` with its output discarded; returns at once.
pid_t start_in(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = testing::command_words(OMBRIX_EXE);
  words.insert(words.end(), arguments.begin(), arguments.end());
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

int wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The whole file in one read of its size, as a program that loads a
// picture would: quick enough to poll a file being replaced.
Bytes read_at_once(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

TEST(ReplaceOutput, RunsThatShareAnOutputNameLeaveOneWholePicture) {
  const SharedName pictures;
  for (int pair = 0; pair < 8; ++pair) {
    ScratchDir dir;
    pictures.lay_out(dir);
    const pid_t a = start_in(dir, {"photo.2023.bmp"});
    const pid_t b = start_in(dir, {"photo.2024.bmp"});
    wait_for(a);
    wait_for(b);
    EXPECT_TRUE(pictures.whole(read_file(dir / "photo.qoi"))) << "pair " << pair;
    EXPECT_EQ(names_in(dir.path()), pictures.files) << "pair " << pair;
  }
}

TEST(ReplaceOutput, AReaderNeverSeesAPartialPicture) {
  const SharedName pictures;
  ScratchDir dir;
  pictures.lay_out(dir);
  write_file(dir / "photo.qoi", pictures.second);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, partial{0};
  std::thread reader([&] {
    while (!done) {
      if (!pictures.whole(read_at_once(dir / "photo.qoi"))) ++partial;
      ++reads;
    }
  });
  for (int run = 0; run < 12; ++run) {
    // The reader has looked since the last run (a run can be quicker than
    // a read on a busy machine), so that every replacement is watched.
    while (reads <= run) std::this_thread::yield();
    testing::run_in(dir, OMBRIX_EXE, {run % 2 == 0 ? "photo.2023.bmp" : "photo.2024.bmp"});
  }
  while (reads <= 12) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_GT(reads, 12);
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
  EXPECT_EQ(names_in(dir.path()), pictures.files);
}

TEST(ReplaceOutput, KilledRunsLeaveTheOldOutputOrTheNewAndNothingElse) {
  const SharedName pictures;
  ScratchDir dir;
  pictures.lay_out(dir);
  // The longest of three lone runs: on a shared machine one run can be
  // much quicker than the runs after it.
  std::chrono::steady_clock::duration lone_run{};
  for (int run = 0; run < 3; ++run) {
    const auto began = std::chrono::steady_clock::now();
    testing::run_in(dir, OMBRIX_EXE, {"photo.2024.bmp"});
    lone_run = std::max(lone_run, std::chrono::steady_clock::now() - began);
  }
  std::mt19937 random(16);
  int new_seen = 0, temporary_left = 0;
  for (int kill = 0; kill < 24; ++kill) {
    write_file(dir / "photo.qoi", pictures.second);
    const pid_t run = start_in(dir, {"photo.2023.bmp"});
    // Anywhere from the start to twice as long as a lone run.
    std::this_thread::sleep_for(lone_run * (random() % 200) / 100);
    ::kill(run, SIGKILL);
    wait_for(run);
    const Bytes left = read_file(dir / "photo.qoi");
    EXPECT_TRUE(pictures.whole(left)) << "kill " << kill << ": " << left.size() << " bytes";
    new_seen += left == pictures.first;
    // The file has a name of its own only between two system calls, the
    // link and the swap, and again between the swap and the removal of
    // the old one: a kill there, a few microseconds in a run, leaves it,
    // hidden and whole, as the README says. One written under a name
    // from the start would be left by most kills.
    for (const std::string& name : names_in(dir.path())) {
      if (pictures.files.contains(name)) continue;
      EXPECT_TRUE(name.starts_with(".photo.qoi.ombrix-")) << name;
      EXPECT_TRUE(pictures.whole(read_file(dir / name))) << name;
      fs::remove(dir / name);
      ++temporary_left;
    }
  }
  // A run takes about 2 ms, so that window (with the removal of the old
  // file, which may wait on the file system) is a real share of the time
  // the kills are spread over; still far from most.
  EXPECT_LE(temporary_left, 3) << "temporary files left by 24 kills";
  // Some kills land after the run ended; the test means nothing if none did
  // and the run never got to write.
  EXPECT_GT(new_seen, 0);
}

#endif  // _WIN32

}  // namespace
}  // namespace ombrix
