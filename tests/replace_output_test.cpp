// SPDX-License-Identifier: MIT
// An output appears whole or not at all: runs side by side that share an
// output name, a reader polling the output, runs killed at any moment and
// writes that fail all leave the old picture or the new one, whole, and no
// file beside it. Replacing keeps what the output was: its mode, owner,
// links, and the kind of file it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Another program holding the output open: one that shares it for reading
// only keeps it from being replaced or written, and the run says so; one
// that shares it for writing and deletion lets it be replaced.
TEST(ReplaceOutput, WindowsOutputHeldOpenByAnotherProgram) {
  const Bytes bitmap = noise_bitmap(7, 40, 30);
  const Bytes picture = converted(bitmap);
  const Bytes old_output(100, 0x77);
  struct Case {
    const char* name;
    DWORD share;
    bool replaced;
  };
  for (const Case& c : {Case{"shared for reading", FILE_SHARE_READ, false},
                        Case{"shared for everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true}}) {
    ScratchDir dir;
    write_file(dir / "pic.bmp", bitmap);
    write_file(dir / "pic.qoi", old_output);
    HANDLE held = ::CreateFileW((dir / "pic.qoi").wstring().c_str(), GENERIC_READ, c.share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
    const auto ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"});
    ::CloseHandle(held);
    if (c.replaced) {
      EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  pic.qoi\nFinished in ")) << c.name;
      EXPECT_EQ(read_file(dir / "pic.qoi"), picture) << c.name;
    } else {
      EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  pic.qoi\nError saving file: open pic.qoi: ")) << c.name;
      EXPECT_EQ(read_file(dir / "pic.qoi"), old_output) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"})) << c.name;
  }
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
    testing::run_in(dir, OMBRIX_EXE, {run % 2 == 0 ? "photo.2023.bmp" : "photo.2024.bmp"});
  }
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
  EXPECT_LE(temporary_left, 1) << "temporary files left by 24 kills";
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
    Bytes through_fifo;
    std::thread reader([&] { through_fifo = read_file(dir / "fifo.qoi"); });
    convert("fifo.bmp");
    reader.join();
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
  const Bytes bitmap = noise_bitmap(5, 40, 30);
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

#endif  // _WIN32

}  // namespace
}  // namespace ombrix
