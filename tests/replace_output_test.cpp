// SPDX-License-Identifier: MIT
// An output appears whole or not at all: runs side by side that share an
// output name, a reader polling the output, runs killed at any moment and
// writes that fail all leave the old picture or the new one, whole, and no
// file beside it. Replacing keeps what the output was: its mode, owner,
// links, and the kind of file it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#ifdef _WIN32
#include <cstdlib>
#include <fstream>
#else
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#endif

#include "tests/bmp_builder.h"
#include "tests/run_program.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Noise: every pixel a full-colour chunk, so the output is large and takes
// a while to write.
Bytes noise_bitmap(std::uint32_t seed, std::uint16_t width, std::uint16_t height) {
  std::mt19937 random(seed);
  Bytes pixels(std::size_t{width} * height * 3);
  for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>(random());
  return testing::bmp_file(width, height, pixels);
}

// What a lone run writes for `bitmap`.
Bytes converted(const Bytes& bitmap) {
  ScratchDir alone;
  write_file(alone / "p.bmp", bitmap);
  testing::run_in(alone, OMBRIX_EXE, {"p.bmp"});
  return read_file(alone / "p.qoi");
}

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

#ifdef _WIN32

// Whether the tests run under Wine, which lacks the rename with POSIX
// semantics that Windows 10 1709 and later offer on NTFS.
bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Another program holding the output open: one that shares it for reading
// only keeps it from being written, and the run says so at once; one that
// shares writing but not deletion keeps it from being replaced, and after
// a short wait the run says so too, the old output kept rather than
// written over while it is read; one that shares everything (a viewer)
// lets it be replaced where the system renames with POSIX semantics, and
// elsewhere (Wine) is refused like the one before. An output that nothing
// holds is replaced and keeps its hidden attribute.
TEST(ReplaceOutput, WindowsOutputHeldOpenByAnotherProgram) {
  const Bytes bitmap = noise_bitmap(7, 40, 30);
  const Bytes picture = converted(bitmap);
  const Bytes old_output(100, 0x77);
  constexpr DWORD kNotHeld = ~DWORD{0};
  const char* const kReplaced = "Finished in ";
  struct Case {
    const char* name;
    DWORD share;
    const char* line;  // after "Saving as  pic.qoi\n"
  };
  for (const Case& c : {Case{"not held, hidden", kNotHeld, kReplaced},
                        Case{"shared for reading", FILE_SHARE_READ, "Error saving file: open pic.qoi: "},
                        Case{"shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE,
                             "Error saving file: rename pic.qoi: "},
                        Case{"shared for everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             under_wine() ? "Error saving file: rename pic.qoi: " : kReplaced}}) {
    ScratchDir dir;
    write_file(dir / "pic.bmp", bitmap);
    write_file(dir / "pic.qoi", old_output);
    const std::wstring output = (dir / "pic.qoi").wstring();
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.share == kNotHeld) {
      ASSERT_TRUE(::SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_HIDDEN)) << c.name;
    } else {
      held = ::CreateFileW(output.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
    }
    const auto ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"});
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    EXPECT_THAT(ran.out, ::testing::HasSubstr(std::string("\nSaving as  pic.qoi\n") + c.line)) << c.name;
    EXPECT_EQ(read_file(dir / "pic.qoi"), c.line == kReplaced ? picture : old_output) << c.name;
    if (c.share == kNotHeld) {
      EXPECT_NE(::GetFileAttributesW(output.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"})) << c.name;
  }
}

// A run killed while it waits for another program to let go of the old
// output (Ctrl+C on a run that seems to hang) leaves no temporary file:
// it is marked for deletion again while it waits, and the system deletes
// it as the process ends.
TEST(ReplaceOutput, WindowsRunKilledWhileWaitingForTheOutputLeavesNothing) {
  ScratchDir dir;
  const Bytes old_output(100, 0x77);
  write_file(dir / "pic.bmp", noise_bitmap(7, 40, 30));
  write_file(dir / "pic.qoi", old_output);
  // Shared for writing but not for deletion: every rename is refused.
  HANDLE held = ::CreateFileW((dir / "pic.qoi").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  PROCESS_INFORMATION process{};
  std::wstring command = testing::quote_argument(testing::widen(OMBRIX_EXE)) + L" pic.bmp";
  const std::wstring cwd = dir.path().wstring();
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &startup,
                               &process));
  ::CloseHandle(write_end);
  // Once it says "Saving as", the file is written in a moment; the run
  // then tries the rename for about a second.
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (out.find("Saving as") == std::string::npos && ::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    out.append(buffer, got);
  }
  ::Sleep(400);
  constexpr UINT kKilled = 9;
  ::TerminateProcess(process.hProcess, kKilled);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(read_end);
  ::CloseHandle(held);
  ASSERT_EQ(status, kKilled) << "the run ended before it was killed:\n" << out;
  EXPECT_EQ(read_file(dir / "pic.qoi"), old_output);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
}

// A full disk: a small file system that tools/test-windows.sh mounts for
// the run (it needs root) and names in OMBRIX_TEST_SMALL_DISK.
TEST(ReplaceOutput, WindowsFailedWriteKeepsTheOldOutput) {
  const char* small_disk = std::getenv("OMBRIX_TEST_SMALL_DISK");
  if (small_disk == nullptr || *small_disk == '\0') {
    GTEST_SKIP() << "no small disk to fill: tools/test-windows.sh mounts one when run as root";
  }
  const fs::path disk = small_disk;
  for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
  const Bytes old_output(1000, 0x77);
  write_file(disk / "pic.bmp", noise_bitmap(3, 200, 200));
  write_file(disk / "pic.qoi", old_output);
  // Filled in pieces until a write fails (Wine reports the free space of
  // the drive, not of this file system), then 64 KB given back.
  int pieces = 0;
  for (bool room = true; room && pieces < 4096; ++pieces) {
    std::ofstream out(disk / ("filler-" + std::to_string(pieces)), std::ios::binary);
    const Bytes piece(16 * 1024, 0x55);
    room = static_cast<bool>(out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size())).flush());
  }
  for (int i = 1; i <= 5 && pieces - i >= 0; ++i) fs::remove(disk / ("filler-" + std::to_string(pieces - i)));
  ScratchDir dir;
  const std::string input = (disk / "pic.bmp").string();
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {input});
  const std::string output = input.substr(0, input.size() - 4) + ".qoi";
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nError saving file: write " + output + ": "));
  EXPECT_EQ(read_file(disk / "pic.qoi"), old_output);
  const std::set<std::string> left = names_in(disk);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& name) { return name.starts_with("."); }))
      << "a temporary file was left";
  for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
}

// A folder that refuses new files, holding a bitmap and a writable old
// output: tools/test-windows.sh makes one immutable for the run (as root,
// where the file system allows it) and names it in
// OMBRIX_TEST_FOLDER_WITHOUT_NEW_FILES. The output is written in place.
TEST(ReplaceOutput, WindowsFolderWithoutNewFilesIsWrittenInPlace) {
  const char* folder = std::getenv("OMBRIX_TEST_FOLDER_WITHOUT_NEW_FILES");
  if (folder == nullptr || *folder == '\0') {
    GTEST_SKIP() << "no folder that refuses new files: tools/test-windows.sh makes one when run as root";
  }
  const fs::path refusing = folder;
  const std::set<std::string> names = names_in(refusing);
  ASSERT_EQ(names, (std::set<std::string>{"pic.bmp", "pic.qoi"}));
  ScratchDir dir;
  const std::string input = (refusing / "pic.bmp").string();
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {input});
  const std::string output = input.substr(0, input.size() - 4) + ".qoi";
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  " + output + "\nFinished in "));
  EXPECT_EQ(read_file(refusing / "pic.qoi"), converted(read_file(refusing / "pic.bmp")));
  EXPECT_EQ(names_in(refusing), names);
}

#else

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
  const auto began = std::chrono::steady_clock::now();
  testing::run_in(dir, OMBRIX_EXE, {"photo.2024.bmp"});
  const auto lone_run = std::chrono::steady_clock::now() - began;
  std::mt19937 random(16);
  int new_seen = 0, temporary_left = 0;
  for (int kill = 0; kill < 24; ++kill) {
    write_file(dir / "photo.qoi", pictures.second);
    const pid_t run = start_in(dir, {"photo.2023.bmp"});
    // Anywhere from the start to half as long again as a lone run.
    std::this_thread::sleep_for(lone_run * (random() % 150) / 100);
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
  // A run now takes about 2 ms, so that window (with the removal of the
  // old file, which may wait on the file system) is a larger share of the
  // time the kills are spread over than it was; still far from most.
  EXPECT_LE(temporary_left, 3) << "temporary files left by 24 kills";
  // Some kills land after the run ended; the test means nothing if none did
  // and the run never got to write.
  EXPECT_GT(new_seen, 0);
}

// A small file system of its own, full after `free` more bytes; mounted
// only by root.
class SmallDisk {
 public:
  explicit SmallDisk(const ScratchDir& dir) : path_(dir / "disk") {
    fs::create_directory(path_);
    const std::string mount = "mount -t tmpfs -o size=1m tmpfs '" + path_.string() + "' 2>/dev/null";
    mounted_ = ::geteuid() == 0 && std::system(mount.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount '" + path_.string() + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return path_; }
  // Fills the disk until `free` bytes are left, give or take a page.
  void leave_free(std::uintmax_t free) {
    const std::uintmax_t available = fs::space(path_).available;
    if (available > free) write_file(path_ / "filler", Bytes(available - free, 0x55));
  }

 private:
  fs::path path_;
  bool mounted_ = false;
};

TEST(ReplaceOutput, FailedWritesKeepTheOldOutputAndLeaveNothingElse) {
  const Bytes bitmap = noise_bitmap(3, 200, 200);  // 160 KB of output
  const Bytes old_output(1000, 0x77);
  {
    ScratchDir dir;  // a file-size limit (ulimit -f) below the new output's size
    write_file(dir / "pic.bmp", bitmap);
    write_file(dir / "pic.qoi", old_output);
    const auto ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"}, {.file_size_limit = 64 * 1024});
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  pic.qoi\n"
                                              "Error saving file: write pic.qoi: File too large\n"
                                              "Finished in "));
    EXPECT_EQ(read_file(dir / "pic.qoi"), old_output);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
  }
  ScratchDir dir;  // a full disk
  SmallDisk disk(dir);
  if (!disk.mounted()) GTEST_SKIP() << "the full-disk case mounts a small tmpfs, which needs root";
  write_file(disk.path() / "pic.bmp", bitmap);
  write_file(disk.path() / "pic.qoi", old_output);
  disk.leave_free(64 * 1024);
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {"disk/pic.bmp"});
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  disk/pic.qoi\n"
                                            "Error saving file: write disk/pic.qoi: No space left on device\n"
                                            "Finished in "));
  EXPECT_EQ(read_file(disk.path() / "pic.qoi"), old_output);
  EXPECT_EQ(names_in(disk.path()), (std::set<std::string>{"filler", "pic.bmp", "pic.qoi"}));
}

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST(ReplaceOutput, KeepsWhatTheOutputWas) {
  const Bytes bitmap = noise_bitmap(4, 40, 30);
  const Bytes picture = converted(bitmap);
  const Bytes old_output(100, 0x77);
  ScratchDir dir;
  write_file(dir / "pic.bmp", bitmap);
  auto convert = [&](const std::string& name) {
    fs::copy_file(dir / "pic.bmp", dir / name, fs::copy_options::overwrite_existing);
    return testing::run_in(dir, OMBRIX_EXE, {name});
  };
  {  // its permission bits, and its owner and group where we may give them
    write_file(dir / "mode.qoi", old_output);
    fs::permissions(dir / "mode.qoi", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown((dir / "mode.qoi").c_str(), 4321, 4322), 0);
    }
    convert("mode.bmp");
    EXPECT_EQ(read_file(dir / "mode.qoi"), picture);
    EXPECT_EQ(mode_of(dir / "mode.qoi"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "mode.qoi").c_str(), &status), 0);
    if (root) {
      EXPECT_EQ(status.st_uid, 4321u);
      EXPECT_EQ(status.st_gid, 4322u);
    }
  }
  {  // a new output: 0666 less the umask
    const mode_t umask = ::umask(0);
    ::umask(umask);
    convert("new.bmp");
    EXPECT_EQ(mode_of(dir / "new.qoi"), static_cast<fs::perms>(0666 & ~umask));
  }
  {  // a hard link: the name gets the new picture, the other link keeps the old
    write_file(dir / "linked.qoi", old_output);
    fs::create_hard_link(dir / "linked.qoi", dir / "backup.qoi");
    convert("linked.bmp");
    EXPECT_EQ(read_file(dir / "linked.qoi"), picture);
    EXPECT_EQ(read_file(dir / "backup.qoi"), old_output);
  }
  {  // symbolic links, to a file and to nothing yet: the link stays, its target gets the picture
    fs::create_directory(dir / "real");
    write_file(dir / "real/one.qoi", old_output);
    fs::create_symlink("real/one.qoi", dir / "link.qoi");
    fs::create_symlink(dir / "real/two.qoi", dir / "dangling.qoi");
    convert("link.bmp");
    convert("dangling.bmp");
    EXPECT_TRUE(fs::is_symlink(dir / "link.qoi"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.qoi"));
    EXPECT_EQ(read_file(dir / "real/one.qoi"), picture);
    EXPECT_EQ(read_file(dir / "real/two.qoi"), picture);
    EXPECT_EQ(names_in(dir / "real"), (std::set<std::string>{"one.qoi", "two.qoi"}));
  }
  {  // a FIFO is written straight into, as before
    ASSERT_EQ(::mkfifo((dir / "fifo.qoi").c_str(), 0666), 0);
    // Its reading end is open before the run: a reader that came later
    // could find the run gone, and what it wrote with it, and wait forever.
    const int fifo = ::open((dir / "fifo.qoi").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    convert("fifo.bmp");
    Bytes through_fifo;
    std::uint8_t chunk[4096];
    for (ssize_t got; (got = ::read(fifo, chunk, sizeof chunk)) > 0;) {
      through_fifo.insert(through_fifo.end(), chunk, chunk + got);
    }
    ::close(fifo);
    EXPECT_EQ(through_fifo, picture);
  }
  const std::set<std::string> left = names_in(dir.path());
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& name) { return name.starts_with("."); }))
      << "a temporary file was left";
}

// A name that cannot be replaced but can be written: a file mounted over
// the output's name, which the system refuses to rename over (root only).
TEST(ReplaceOutput, AnOutputThatCannotBeReplacedIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file over the output's name needs root";
  // Rows over several bands, all read again for the second writing.
  const Bytes bitmap = noise_bitmap(5, 400, 600);
  const Bytes picture = converted(bitmap);
  ScratchDir dir;
  write_file(dir / "pic.bmp", bitmap);
  write_file(dir / "pic.qoi", Bytes(100, 0x77));
  write_file(dir / "behind", Bytes(5000, 0x66));
  const std::string mount = "mount --bind '" + (dir / "behind").string() + "' '" + (dir / "pic.qoi").string() + "'";
  if (std::system((mount + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "bind mounts are not allowed here";
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"});
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  pic.qoi\nFinished in "));
  EXPECT_EQ(read_file(dir / "pic.qoi"), picture);
  std::system(("umount '" + (dir / "pic.qoi").string() + "'").c_str());
  EXPECT_EQ(read_file(dir / "behind"), picture);  // written and cut to the new length
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"behind", "pic.bmp", "pic.qoi"}));
}


// A tmpfs mounted for one case, with the options given; only root mounts.
class Tmpfs {
 public:
  Tmpfs(const fs::path& path, const std::string& options) : path_(path) {
    fs::create_directories(path_);
    const std::string mount = "mount -t tmpfs -o '" + options + "' tmpfs '" + path_.string() + "' 2>/dev/null";
    mounted_ = std::system(mount.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) std::system(("umount -l '" + path_.string() + "'").c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// An access list or security label, as the file system stores it; empty
// when the file has none.
std::string attribute(const fs::path& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
  value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return value;
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

void give(const fs::path& path, uid_t user, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
  if (!fs::is_symlink(path)) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
}

bool run_shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Users that own files in these cases, and the words that run the program
// as the second, as setpriv does.
constexpr uid_t kOwner = 2001, kOtherUser = 2002;
const std::vector<std::string> kAsOtherUser = {"setpriv", "--reuid=2002", "--regid=2002", "--clear-groups"};

// Where publishing an output meets the system's edges: its rules for
// links, a folder out of room, one that refuses new files (written in
// place), a plain user's set-ID bits, no /proc, a sandbox that refuses
// the access check, access lists, and a name taken just before
// publishing. Each case lays out a folder, runs the program
// on `input` there, and checks the line after "Saving as" and the files.
TEST(ReplaceOutput, AtTheSystemsEdges) {
  const Bytes bitmap = noise_bitmap(8, 200, 200);  // 160 KB of output
  const Bytes picture = converted(bitmap);
  const Bytes old_output(1000, 0x77);
  const bool root = ::geteuid() == 0;
  const std::vector<std::pair<std::string, std::string>> interpose = {
      {"LD_PRELOAD", OMBRIX_INTERPOSE}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  auto with = [&](const char* variable) {
    auto environment = interpose;
    environment.emplace_back(variable, "1");
    return environment;
  };
  // The program run where /proc is an empty folder, with `variable` set
  // for the preload.
  auto without_proc = [&](const char* variable) {
    return testing::RunOptions{.wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                           "mount -t tmpfs none /proc && exec \"$0\" \"$@\""},
                               .environment = with(variable)};
  };
  // A name whose 200th byte falls inside a character, for the temporary
  // file's name to be cut at.
  std::string long_name = "a";
  for (int i = 0; i < 110; ++i) long_name += "\xc3\xa9";  // é

  struct Case {
    const char* name;
    bool needs_root;
    std::function<bool(const ScratchDir&)> lay_out;  // false: the system cannot set it up here
    std::string input;
    testing::RunOptions options;
    std::string line;  // what follows "Saving as  <output>\n"
    std::function<void(const ScratchDir&)> check;
  };
  std::vector<std::unique_ptr<Tmpfs>> mounts;
  auto mount = [&](const fs::path& path, const std::string& options) {
    mounts.push_back(std::make_unique<Tmpfs>(path, options));
    return mounts.back()->mounted();
  };
  const std::vector<Case> cases = {
      {"a link on a mount without links (nosymfollow) is refused as the system refuses it", true,
       [&](const ScratchDir& dir) {
         write_file(dir / "victim.qoi", old_output);
         if (!mount(dir / "m", "nosymfollow")) return false;
         write_file(dir / "m/pic.bmp", bitmap);
         fs::create_symlink("../victim.qoi", dir / "m/pic.qoi");
         return true;
       },
       "m/pic.bmp", {}, "Error saving file: open m/pic.qoi: Too many levels of symbolic links\nFinished in ",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "victim.qoi"), old_output);
         EXPECT_TRUE(fs::is_symlink(dir / "m/pic.qoi"));
       }},
      {"a link another user planted in a shared sticky folder is refused (fs.protected_symlinks)", true,
       [&](const ScratchDir& dir) {
         if (read_file("/proc/sys/fs/protected_symlinks") != Bytes{'1', '\n'}) return false;
         write_file(dir / "victim.qoi", old_output);
         give(dir / "victim.qoi", kOtherUser, 0644);
         fs::create_directory(dir / "shared");
         give(dir / "shared", 0, 01777);
         write_file(dir / "shared/pic.bmp", bitmap);
         fs::create_symlink("../victim.qoi", dir / "shared/pic.qoi");
         give(dir / "shared/pic.qoi", kOwner, 0);
         return true;
       },
       "shared/pic.bmp", {.wrapper = kAsOtherUser},
       "Error saving file: open shared/pic.qoi: Permission denied\nFinished in ",
       [&](const ScratchDir& dir) { EXPECT_EQ(read_file(dir / "victim.qoi"), old_output); }},
      {"a folder out of inodes and space keeps the old output", true,
       [&](const ScratchDir& dir) {
         if (!mount(dir / "m", "size=256k,nr_inodes=16")) return false;
         write_file(dir / "m/pic.bmp", bitmap);
         write_file(dir / "m/pic.qoi", old_output);
         for (int i = 0; std::ofstream(dir / "m" / std::to_string(i)).is_open(); ++i) {
         }
         std::ofstream filler(dir / "m/0", std::ios::binary);
         const Bytes block(4096, 0x55);
         while (filler.write(reinterpret_cast<const char*>(block.data()), 4096).flush()) {
         }
         return true;
       },
       "m/pic.bmp", {}, "Error saving file: open m/pic.qoi: No space left on device\nFinished in ",
       [&](const ScratchDir& dir) { EXPECT_EQ(read_file(dir / "m/pic.qoi"), old_output); }},
      {"a folder that refuses new files: written in place, a failed write leaves the output cut", true,
       [&](const ScratchDir& dir) {
         fs::create_directory(dir / "u");
         give(dir / "u", 0, 0755);
         write_file(dir / "u/pic.bmp", bitmap);
         write_file(dir / "u/pic.qoi", old_output);
         give(dir / "u/pic.qoi", kOtherUser, 0644);
         return true;
       },
       "u/pic.bmp", {.file_size_limit = 1024, .wrapper = kAsOtherUser},
       "Error saving file: write u/pic.qoi: File too large\nFinished in ",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "u/pic.qoi"), Bytes(picture.begin(), picture.begin() + 1024));
         EXPECT_EQ(names_in(dir / "u"), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
       }},
      {"a plain user's set-user-ID and set-group-ID bits are kept", true,
       [&](const ScratchDir& dir) {
         fs::create_directory(dir / "u");
         give(dir / "u", kOtherUser, 0755);
         write_file(dir / "u/pic.bmp", bitmap);
         write_file(dir / "u/pic.qoi", old_output);
         give(dir / "u/pic.qoi", kOtherUser, 06755);
         return true;
       },
       "u/pic.bmp", {.wrapper = kAsOtherUser}, "Finished in ",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "u/pic.qoi"), picture);
         EXPECT_EQ(status_of(dir / "u/pic.qoi").st_mode & 07777, 06755u);
       }},
      {"without /proc a run killed while writing leaves the old output and a hidden file", true,
       [&](const ScratchDir& dir) {
#if defined(OMBRIX_SANITIZED) || defined(OMBRIX_EMULATOR)
         return false;  // the sanitizers' runtime and the emulator need /proc themselves
#endif
         write_file(dir / (long_name + ".bmp"), bitmap);
         write_file(dir / (long_name + ".qoi"), old_output);
         return run_shell("unshare --mount true");
       },
       long_name + ".bmp",
       without_proc("OMBRIX_TEST_KILL_WRITING_NAMED"),
       "",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / (long_name + ".qoi")), old_output);
         // The hidden file has the output's name cut before the character
         // that byte 200 falls in.
         std::string expected = ".";
         expected.append(long_name, 0, 199).append(".ombrix-");
         int hidden = 0;
         for (const std::string& name : names_in(dir.path())) {
           if (!name.starts_with(".")) continue;
           ++hidden;
           EXPECT_EQ(name.substr(0, expected.size()), expected) << name;
         }
         EXPECT_EQ(hidden, 1);
       }},
      {"without /proc, a run out of memory while writing removes its hidden file and keeps the old output", true,
       [&](const ScratchDir& dir) {
#if defined(OMBRIX_SANITIZED) || defined(OMBRIX_EMULATOR)
         return false;  // the sanitizers' runtime and the emulator need /proc themselves
#endif
         write_file(dir / "pic.bmp", bitmap);
         write_file(dir / "pic.qoi", old_output);
         return run_shell("unshare --mount true");
       },
       "pic.bmp",
       without_proc("OMBRIX_TEST_NO_MEMORY_WRITING_NAMED"),
       "Not enough memory for this image.\n",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "pic.qoi"), old_output);
         EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
       }},
      {"without /proc the hidden file is its owner's alone until it has the old file's owner and group", true,
       [&](const ScratchDir& dir) {
#if defined(OMBRIX_SANITIZED) || defined(OMBRIX_EMULATOR)
         return false;  // the sanitizers' runtime and the emulator need /proc themselves
#endif
         write_file(dir / "pic.bmp", bitmap);
         write_file(dir / "pic.qoi", old_output);
         give(dir / "pic.qoi", kOwner, 0664);
         return run_shell("unshare --mount true");
       },
       "pic.bmp",
       without_proc("OMBRIX_TEST_KILL_AT_FCHOWN"),
       "",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "pic.qoi"), old_output);
         int hidden = 0;
         for (const std::string& name : names_in(dir.path())) {
           if (!name.starts_with(".")) continue;
           ++hidden;
           EXPECT_EQ(status_of(dir / name).st_mode & 077, 0u) << name;
         }
         EXPECT_EQ(hidden, 1);
       }},
      {"the replaced output cannot be removed from its hidden name: converted, and said so", false,
       [&](const ScratchDir& dir) {
         write_file(dir / "pic.bmp", bitmap);
         write_file(dir / "pic.qoi", old_output);
         return true;
       },
       "pic.bmp", {.environment = with("OMBRIX_TEST_FAIL_REMOVING_HIDDEN")},
       "Saved, but the replaced file stays: remove ",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "pic.qoi"), picture);
         std::vector<std::string> hidden;
         for (const std::string& name : names_in(dir.path())) {
           if (name.starts_with(".pic.qoi.ombrix-")) hidden.push_back(name);
         }
         ASSERT_EQ(hidden.size(), 1u);
         EXPECT_EQ(read_file(dir / hidden[0]), old_output);
       }},
      {"a /proc whose entries lead to another file: the output is named from the start", true,
       [&](const ScratchDir& dir) {
#if defined(OMBRIX_SANITIZED) || defined(OMBRIX_EMULATOR)
         return false;  // the sanitizers' runtime and the emulator need /proc themselves
#endif
         write_file(dir / "pic.bmp", bitmap);
         write_file(dir / "pic.qoi", old_output);
         write_file(dir / "secret", Bytes(6, 0x53));
         fs::create_directories(dir / "proc/self/fd");
         for (int fd = 0; fd < 64; ++fd) fs::create_symlink(dir / "secret", dir / "proc/self/fd" / std::to_string(fd));
         return run_shell("unshare --mount true");
       },
       "pic.bmp",
       {.wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "mount --bind proc /proc && exec \"$0\" \"$@\""}},
       "Finished in ",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "pic.qoi"), picture);
         EXPECT_EQ(read_file(dir / "secret"), Bytes(6, 0x53));
         EXPECT_EQ(status_of(dir / "secret").st_nlink, 1u);
       }},
      {"a sandbox that refuses the access check: a writable output is replaced", false,
       [&](const ScratchDir& dir) {
         write_file(dir / "pic.bmp", bitmap);
         write_file(dir / "pic.qoi", old_output);
         return true;
       },
       "pic.bmp", {.environment = with("OMBRIX_TEST_REFUSE_ACCESS_CHECK")}, "Finished in ",
       [&](const ScratchDir& dir) { EXPECT_EQ(read_file(dir / "pic.qoi"), picture); }},
      {"a sandbox that refuses the access check: a read-only output is refused as opening it is", true,
       [&](const ScratchDir& dir) {
         fs::create_directory(dir / "u");
         give(dir / "u", kOtherUser, 0755);
         write_file(dir / "u/pic.bmp", bitmap);
         write_file(dir / "u/pic.qoi", old_output);
         give(dir / "u/pic.qoi", kOtherUser, 0444);
         return true;
       },
       "u/pic.bmp", {.wrapper = kAsOtherUser, .environment = with("OMBRIX_TEST_REFUSE_ACCESS_CHECK")},
       "Error saving file: open u/pic.qoi: Permission denied\nFinished in ",
       [&](const ScratchDir& dir) { EXPECT_EQ(read_file(dir / "u/pic.qoi"), old_output); }},
      {"an output shared by an access list, converted by the user it names, keeps owner and list", true,
       [&](const ScratchDir& dir) {
         fs::create_directory(dir / "s");
         give(dir / "s", 0, 0777);
         write_file(dir / "s/pic.bmp", bitmap);
         write_file(dir / "s/pic.qoi", old_output);
         give(dir / "s/pic.qoi", kOwner, 0600);
         return run_shell("setfacl -m u:2002:rw '" + (dir / "s/pic.qoi").string() + "'");
       },
       "s/pic.bmp", {.wrapper = kAsOtherUser}, "Finished in ",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "s/pic.qoi"), picture);
         EXPECT_EQ(status_of(dir / "s/pic.qoi").st_uid, kOwner);
         EXPECT_EQ(status_of(dir / "s/pic.qoi").st_mode & 07777, 0660u);  // the list's mask as group bits
         EXPECT_NE(attribute(dir / "s/pic.qoi", "system.posix_acl_access"), "");
       }},
      {"root replacing an output with an access list gives the new file the list", true,
       [&](const ScratchDir& dir) {
         write_file(dir / "pic.bmp", bitmap);
         write_file(dir / "pic.qoi", old_output);
         give(dir / "pic.qoi", kOwner, 0640);
         return run_shell("setfacl -m u:2002:rw '" + (dir / "pic.qoi").string() + "'");
       },
       "pic.bmp", {}, "Finished in ",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "pic.qoi"), picture);
         EXPECT_EQ(status_of(dir / "pic.qoi").st_uid, kOwner);
         EXPECT_EQ(status_of(dir / "pic.qoi").st_mode & 07777, 0660u);
         EXPECT_TRUE(run_shell("getfacl -cp '" + (dir / "pic.qoi").string() + "' | grep -qx 'user:2002:rw-'"));
       }},
      {"a folder's default access list is not given to an output that had none", false,
       [&](const ScratchDir& dir) {
         fs::create_directory(dir / "d");
         write_file(dir / "d/pic.bmp", bitmap);
         write_file(dir / "d/pic.qoi", old_output);
         ::chmod((dir / "d/pic.qoi").c_str(), 0644);
         return run_shell("setfacl -d -m u:2002:rwx '" + (dir / "d").string() + "'");
       },
       "d/pic.bmp", {}, "Finished in ",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(read_file(dir / "d/pic.qoi"), picture);
         EXPECT_EQ(attribute(dir / "d/pic.qoi", "system.posix_acl_access"), "");
         EXPECT_EQ(status_of(dir / "d/pic.qoi").st_mode & 07777, 0644u);
       }},
      {"a folder put in the output's name just before publishing is put back and reported", false,
       [&](const ScratchDir& dir) {
         write_file(dir / "pic.bmp", bitmap);
         write_file(dir / "pic.qoi", old_output);
         return true;
       },
       "pic.bmp", {.environment = with("OMBRIX_TEST_FOLDER_BEFORE_RENAME")},
       "Error saving file: rename pic.qoi: is a directory\nFinished in ",
       [&](const ScratchDir& dir) {
         EXPECT_TRUE(fs::is_directory(dir / "pic.qoi"));
         EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
       }},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mounts.clear();
    ScratchDir dir;
    if ((c.needs_root && !root) || !c.lay_out(dir)) {
      not_run.push_back(c.name);
      continue;
    }
    // Code loaded into the program reaches only its dynamically linked twin.
    const bool preloads = std::any_of(c.options.environment.begin(), c.options.environment.end(),
                                      [](const auto& variable) { return variable.first == "LD_PRELOAD"; });
    const auto ran =
        testing::run_in(dir, preloads ? OMBRIX_PRELOADABLE_EXE : OMBRIX_EXE, {c.input}, c.options);
    const std::string output = c.input.substr(0, c.input.size() - 4) + ".qoi";
    EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  " + output + "\n" + c.line)) << ran.err;
    c.check(dir);
  }
  if (!not_run.empty()) {
    std::string list;
    for (const std::string& name : not_run) list += "\n  " + name;
    const std::string message =
        "cases that need root, or a system that allows them (setfacl, mounts, fs.protected_symlinks = 1, "
        "a program that runs without /proc), were not run:" + list;
    if (not_run.size() == cases.size()) GTEST_SKIP() << message;
    std::cout << "[ NOT RUN  ] " << message << "\n";
  }
}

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

#endif  // _WIN32

}  // namespace
}  // namespace ombrix
