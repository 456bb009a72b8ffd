// SPDX-License-Identifier: MIT
// Where replacing an output meets the system's edges: writes that fail,
// what the output was (its mode, owner, links, the kind of file it is), a
// name that cannot be replaced, and a table of cases of links, mounts,
// owners, access lists, sandboxes and a name taken just before publishing.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/outputs.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::attribute;
using testing::Bytes;
using testing::converted;
using testing::give;
using testing::kAsOtherUser;
using testing::kOtherUser;
using testing::kOwner;
using testing::names_in;
using testing::noise_bitmap;
using testing::read_file;
using testing::run_shell;
using testing::ScratchDir;
using testing::SmallDisk;
using testing::status_of;
using testing::Tmpfs;
using testing::write_file;

// The first half runs for everyone; the second mounts a disk. The skip there returns from the
// test, so by then the size-limit half has already been checked.
TEST(ReplaceOutput, FailedWritesKeepTheOldOutputAndLeaveNothingElse) {
  const Bytes bitmap = noise_bitmap(3, 200, 200);  // 160 KB of output
  const Bytes old_output(1000, 0x77);
  {
    ScratchDir dir;  // a file-size limit (ulimit -f) below the new output's size
    write_file(dir / "pic.bmp", bitmap);
    write_file(dir / "pic.qoi", old_output);
    // The limit lies between nothing and the whole picture: 65536 bytes of about 160 KB can be
    // written, so the failure comes part way through the writing and not when the file is opened.
    // The run still ends with status 0, as the error is told in its output.
    const auto ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"}, {.file_size_limit = 64 * 1024});
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  pic.qoi\n"
                                              "Error saving file: write pic.qoi: File too large\n"
                                              "Finished in "));
    EXPECT_EQ(read_file(dir / "pic.qoi"), old_output);
    // The exact set of names shows that no half-written file stays beside the old output.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
  }
  ScratchDir dir;  // a full disk
  // Declared after the folder, so destroyed before it: a mount inside a folder has to go before
  // the folder can.
  SmallDisk disk(dir);
  if (!disk.mounted()) GTEST_SKIP() << "the full-disk case mounts a small tmpfs, which needs root";
  write_file(disk.path() / "pic.bmp", bitmap);
  write_file(disk.path() / "pic.qoi", old_output);
  // Both files go onto the disk first, and then the room is cut to 64 KB. In the other order the
  // bitmap itself might not fit, and the test would fail before the program ran.
  disk.leave_free(64 * 1024);
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {"disk/pic.bmp"});
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  disk/pic.qoi\n"
                                            "Error saving file: write disk/pic.qoi: No space left on device\n"
                                            "Finished in "));
  EXPECT_EQ(read_file(disk.path() / "pic.qoi"), old_output);
  EXPECT_EQ(names_in(disk.path()), (std::set<std::string>{"filler", "pic.bmp", "pic.qoi"}));
}

// Reads the mode of the name itself: symlink_status does not follow a link, so a link put in the
// output's place would not pass for the file behind it.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// All the blocks share one folder, and each uses output names of its own, so the check for hidden
// names at the end covers all the runs together.
TEST(ReplaceOutput, KeepsWhatTheOutputWas) {
  const Bytes bitmap = noise_bitmap(4, 40, 30);
  const Bytes picture = converted(bitmap);
  const Bytes old_output(100, 0x77);
  ScratchDir dir;
  write_file(dir / "pic.bmp", bitmap);
  // Copies the one bitmap to the name given and converts that copy, so "mode.bmp" is written to
  // mode.qoi with the same picture as any other name. The callers judge by the files and not by
  // the result returned.
  auto convert = [&](const std::string& name) {
    fs::copy_file(dir / "pic.bmp", dir / name, fs::copy_options::overwrite_existing);
    return testing::run_in(dir, OMBRIX_EXE, {name});
  };
  {  // its permission bits, and its owner and group where we may give them
    write_file(dir / "mode.qoi", old_output);
    // This is 0640. A file made afresh under the common umask 022 would get 0644, so the check
    // below can tell a mode carried over from a default one.
    fs::permissions(dir / "mode.qoi", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool root = ::geteuid() == 0;
    if (root) {
      // The ids differ from root's own 0, which a file newly made by this run would have if nobody
      // gave it away.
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
    // The umask can only be read by setting it, so it is set to 0 and put back at once. The
    // program inherits it: with 022 the expected mode is 0666 & ~022 = 0644.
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
    // Had the program written into the existing file, both names would show the new picture, since
    // they share one file. The old bytes here prove that the name was given a new file.
    EXPECT_EQ(read_file(dir / "backup.qoi"), old_output);
  }
  {  // symbolic links, to a file and to nothing yet: the link stays, its target gets the picture
    fs::create_directory(dir / "real");
    write_file(dir / "real/one.qoi", old_output);
    // The target of a relative link counts from the link's own folder; the next link gives its
    // target as a path built from the scratch folder. Between them the two runs cover both forms.
    fs::create_symlink("real/one.qoi", dir / "link.qoi");
    fs::create_symlink(dir / "real/two.qoi", dir / "dangling.qoi");
    convert("link.bmp");
    convert("dangling.bmp");
    EXPECT_TRUE(fs::is_symlink(dir / "link.qoi"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.qoi"));
    EXPECT_EQ(read_file(dir / "real/one.qoi"), picture);
    EXPECT_EQ(read_file(dir / "real/two.qoi"), picture);
    // The check at the end of the test lists the scratch folder alone, so this subfolder, where
    // the targets lie, needs its own check for leftovers.
    EXPECT_EQ(names_in(dir / "real"), (std::set<std::string>{"one.qoi", "two.qoi"}));
  }
  {  // a FIFO is written straight into: it has no file to swap
    ASSERT_EQ(::mkfifo((dir / "fifo.qoi").c_str(), 0666), 0);
    // Its reading end is open before the run: a reader that came later
    // could find the run gone, and what it wrote with it, and wait forever.
    const int fifo = ::open((dir / "fifo.qoi").c_str(), O_RDONLY | O_NONBLOCK);
    // Opened with O_NONBLOCK, a FIFO's reading end does not wait for a writer, so the test gets
    // past this point before the program has started.
    ASSERT_GE(fifo, 0);
    convert("fifo.bmp");
    // Nothing is read until the run is over, so the whole output has to fit in the pipe or the
    // program would block. A QOI file of 40 by 30 pixels is at most 1200 * 5 + 22 = 6022 bytes,
    // far below the usual 64 KB of a Linux pipe. A larger bitmap here could hang the test.
    Bytes through_fifo;
    std::uint8_t chunk[4096];
    // With the writer gone, read gives 0 once the pipe is empty, which ends the loop. An error
    // gives -1 and ends it too, so the loop cannot wait.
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
  // A bind mount needs an existing file to cover. These 100 bytes lie hidden under the mount while
  // the program runs, and the name leads to the file "behind".
  write_file(dir / "pic.qoi", Bytes(100, 0x77));
  write_file(dir / "behind", Bytes(5000, 0x66));
  const std::string mount = "mount --bind '" + (dir / "behind").string() + "' '" + (dir / "pic.qoi").string() + "'";
  if (std::system((mount + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "bind mounts are not allowed here";
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"});
  // "Finished in" directly after the "Saving as" line means that no error line came between them:
  // the fallback to writing in place is not reported as a failure.
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  pic.qoi\nFinished in "));
  EXPECT_EQ(read_file(dir / "pic.qoi"), picture);
  // The mount has to go before the scratch folder is removed at the end of the test. The file that
  // was mounted is then read under its own name.
  std::system(("umount '" + (dir / "pic.qoi").string() + "'").c_str());
  EXPECT_EQ(read_file(dir / "behind"), picture);  // written and cut to the new length
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"behind", "pic.bmp", "pic.qoi"}));
}


// What an edge case lays out and checks: a folder, one picture and what a
// lone run makes of it, an old output, and the mounts the case makes,
// undone before the folder goes.
struct Setting {
  // The order of these two members matters. They are destroyed in reverse, so the mounts declared
  // below go first and the folder after them.
  ScratchDir dir;
  std::vector<std::unique_ptr<Tmpfs>> mounts;

  // Made on first use and then shared by all the cases, as is the expected picture below, so the
  // program is not run again for each case to learn what it should write.
  static const Bytes& bitmap() {
    static const Bytes noise = noise_bitmap(8, 200, 200);  // 160 KB of output
    return noise;
  }
  static const Bytes& picture() {
    static const Bytes converted_once = converted(bitmap());
    return converted_once;
  }
  static const Bytes& old_output() {
    static const Bytes old(1000, 0x77);
    return old;
  }
  // The Tmpfs is kept even when mounting failed; the result tells the caller, which then returns
  // false from its lay_out to have the case skipped.
  bool mount(const fs::path& path, const std::string& options) {
    mounts.push_back(std::make_unique<Tmpfs>(path, options));
    return mounts.back()->mounted();
  }
  fs::path operator/(const fs::path& name) const { return dir / name; }
};

// One row of the table. The test takes the fields roughly in order: it looks at needs_root, calls
// lay_out, runs the program on input with options, looks for line in what it printed, and calls
// check on the files.
struct EdgeCase {
  const char* id;  // the test's name
  const char* name;
  bool needs_root;
  bool (*lay_out)(Setting&);  // false: the system cannot set it up here
  // Relative to the scratch folder, and it must end in a four-character extension such as ".bmp":
  // the test cuts off four characters to work out the output's name.
  std::string input;
  testing::RunOptions options;
  std::string line;  // what follows "Saving as  <output>\n"
  void (*check)(const Setting&);

  // GoogleTest finds this by overload and prints the sentence in place of the raw bytes of the
  // struct.
  friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
};

// The variables that make the preloaded code act at a chosen call.
std::vector<std::pair<std::string, std::string>> preloaded(const char* variable) {
  // AddressSanitizer stops a program at its start when another library is loaded ahead of its
  // runtime, as a preload is; the option turns that check off. The variable named by the caller is
  // set to 1 to pick what the preload does.
  return {{"LD_PRELOAD", OMBRIX_INTERPOSE}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}, {variable, "1"}};
}

// The program run where /proc is an empty folder, with `variable` set
// for the preload.
testing::RunOptions without_proc(const char* variable) {
  // The mount is made in a mount namespace of the run's own, so the system's /proc stays as it is.
  // The program and its arguments follow the script, so sh takes the program as $0 and the
  // arguments as "$@", and exec puts the program in the shell's place.
  return {.wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                      "mount -t tmpfs none /proc && exec \"$0\" \"$@\""},
          .environment = preloaded(variable)};
}

// Whether this build may run the program without /proc: the sanitizers'
// runtime and the emulator need it themselves.
bool runs_without_proc() {
#if defined(OMBRIX_SANITIZED) || defined(OMBRIX_EMULATOR)
  return false;
#else
  // Tries a mount namespace around a command that does nothing, and so finds out beforehand
  // whether the wrapper above would be refused.
  return run_shell("unshare --mount true");
#endif
}

// A name whose 200th byte falls inside a character, for the temporary
// file's name to be cut at.
const std::string& long_name() {
  // The length is 1 + 110 * 2 = 221 bytes, or 225 with the extension, within the usual limit of
  // 255 for a name. The single "a" in front shifts the two-byte characters so that each starts at
  // an even byte, counted from 1, and one of them takes bytes 200 and 201.
  static const std::string name = [] {
    std::string made = "a";
    for (int i = 0; i < 110; ++i) made += "\xc3\xa9";  // é
    return made;
  }();
  return name;
}

// The old output beside the bitmap, both in the folder itself.
bool picture_and_old_output(Setting& s) {
  write_file(s / "pic.bmp", Setting::bitmap());
  write_file(s / "pic.qoi", Setting::old_output());
  // It cannot be refused, but returns a bool so that it can stand in the table as a lay_out.
  return true;
}

void replaced(const Setting& s) { EXPECT_EQ(read_file(s / "pic.qoi"), Setting::picture()); }

// In the folder u/, the old output given to the other user with `mode`.
bool other_users_output(Setting& s, uid_t folder_owner, mode_t mode) {
  // The folder's owner decides how the output can be replaced. With kOtherUser the user may make
  // new files beside it; with 0 and mode 0755 the user may not, and can only write into the output
  // it owns. The bitmap is not given away, as it need only be read.
  fs::create_directory(s / "u");
  give(s / "u", folder_owner, 0755);
  write_file(s / "u/pic.bmp", Setting::bitmap());
  write_file(s / "u/pic.qoi", Setting::old_output());
  give(s / "u/pic.qoi", kOtherUser, mode);
  return true;
}

void old_output_kept_in_u(const Setting& s) { EXPECT_EQ(read_file(s / "u/pic.qoi"), Setting::old_output()); }

bool link_on_nosymfollow_mount(Setting& s) {
  write_file(s / "victim.qoi", Setting::old_output());
  // A system that does not know the nosymfollow option refuses the mount, and the case is then
  // skipped.
  if (!s.mount(s / "m", "nosymfollow")) return false;
  write_file(s / "m/pic.bmp", Setting::bitmap());
  // The link leads out of the mount to victim.qoi in the scratch folder, so anything written
  // through it would show there.
  fs::create_symlink("../victim.qoi", s / "m/pic.qoi");
  return true;
}

void victim_and_link_kept(const Setting& s) {
  EXPECT_EQ(read_file(s / "victim.qoi"), Setting::old_output());
  EXPECT_TRUE(fs::is_symlink(s / "m/pic.qoi"));
}

bool link_planted_in_sticky_folder(Setting& s) {
  // Where the setting is anything but 1, the system follows such links and the refusal expected
  // here would not come, so the case does not apply.
  if (read_file("/proc/sys/fs/protected_symlinks") != Bytes{'1', '\n'}) return false;
  write_file(s / "victim.qoi", Setting::old_output());
  // The user who runs the program owns the target and could write it directly. The refusal can
  // therefore come from the rule about the link alone, not from the target's mode.
  give(s / "victim.qoi", kOtherUser, 0644);
  fs::create_directory(s / "shared");
  give(s / "shared", 0, 01777);
  write_file(s / "shared/pic.bmp", Setting::bitmap());
  fs::create_symlink("../victim.qoi", s / "shared/pic.qoi");
  // In a sticky folder open to all, the system follows a link if it belongs to the user following
  // it or to the folder's owner. This one belongs to neither the user running the program nor
  // root, so opening through it is refused.
  give(s / "shared/pic.qoi", kOwner, 0);
  return true;
}

void victim_kept(const Setting& s) { EXPECT_EQ(read_file(s / "victim.qoi"), Setting::old_output()); }

bool folder_out_of_inodes_and_space(Setting& s) {
  if (!s.mount(s / "m", "size=256k,nr_inodes=16")) return false;
  write_file(s / "m/pic.bmp", Setting::bitmap());
  write_file(s / "m/pic.qoi", Setting::old_output());
  // Makes empty files until one cannot be opened. Each takes an inode, and the mount has 16 in
  // all, so the loop ends after a few rounds.
  for (int i = 0; std::ofstream(s / "m" / std::to_string(i)).is_open(); ++i) {
  }
  // Fills the space through file 0, made by the loop above, because no new file can be made any
  // more.
  std::ofstream filler(s / "m/0", std::ios::binary);
  const Bytes block(4096, 0x55);
  // Each block is flushed at once. Otherwise the stream could keep it in its buffer, and a full
  // disk would be noticed late or not at all by the loop.
  while (filler.write(reinterpret_cast<const char*>(block.data()), 4096).flush()) {
  }
  return true;
}

void old_output_kept_in_m(const Setting& s) { EXPECT_EQ(read_file(s / "m/pic.qoi"), Setting::old_output()); }

// Root owns the folder with mode 0755, so the other user cannot make a temporary file there, yet
// its own output with mode 0644 can be opened for writing.
bool folder_refusing_new_files(Setting& s) { return other_users_output(s, 0, 0644); }

void cut_where_the_write_failed(const Setting& s) {
  const Bytes& picture = Setting::picture();
  // The case limits files to 1024 bytes, so exactly that much of the new picture arrives. Nothing
  // is left of the old 1000 bytes: written in place, the output has no old copy to fall back on.
  EXPECT_EQ(read_file(s / "u/pic.qoi"), Bytes(picture.begin(), picture.begin() + 1024));
  EXPECT_EQ(names_in(s / "u"), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
}

bool plain_users_set_id_output(Setting& s) { return other_users_output(s, kOtherUser, 06755); }

void set_id_bits_kept(const Setting& s) {
  EXPECT_EQ(read_file(s / "u/pic.qoi"), Setting::picture());
  // The mask 07777 drops the file type and keeps the set-ID bits. The system clears those bits
  // when a plain user writes to a file or changes its group, so they survive only if the mode is
  // set after such steps.
  EXPECT_EQ(status_of(s / "u/pic.qoi").st_mode & 07777, 06755u);
}

bool long_name_without_proc(Setting& s) {
  if (!runs_without_proc()) return false;
  write_file(s / (long_name() + ".bmp"), Setting::bitmap());
  write_file(s / (long_name() + ".qoi"), Setting::old_output());
  return true;
}

void old_output_and_one_hidden_file_cut_between_characters(const Setting& s) {
  EXPECT_EQ(read_file(s / (long_name() + ".qoi")), Setting::old_output());
  // The hidden file has the output's name cut before the character
  // that byte 200 falls in.
  std::string expected = ".";
  // The 199 bytes are the "a" and 99 characters of two bytes each. Cutting at 200 would keep the
  // first half of the next character and leave a name that is not valid UTF-8.
  expected.append(long_name(), 0, 199).append(".ombrix-");
  int hidden = 0;
  for (const std::string& name : names_in(s.dir.path())) {
    if (!name.starts_with(".")) continue;
    ++hidden;
    EXPECT_EQ(name.substr(0, expected.size()), expected) << name;
  }
  // Exactly one: none would mean that the run was killed before it made the file, and the case
  // would have shown nothing.
  EXPECT_EQ(hidden, 1);
}

bool old_output_without_proc(Setting& s) { return runs_without_proc() && picture_and_old_output(s); }

void old_output_and_nothing_else(const Setting& s) {
  EXPECT_EQ(read_file(s / "pic.qoi"), Setting::old_output());
  EXPECT_EQ(names_in(s.dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
}

bool owned_old_output_without_proc(Setting& s) {
  if (!old_output_without_proc(s)) return false;
  // The old output may be read by everyone and written by its group. The wide mode makes it
  // visible if the hidden file is opened up to others too early.
  give(s / "pic.qoi", kOwner, 0664);
  return true;
}

void old_output_and_a_hidden_file_of_its_owners_alone(const Setting& s) {
  EXPECT_EQ(read_file(s / "pic.qoi"), Setting::old_output());
  int hidden = 0;
  for (const std::string& name : names_in(s.dir.path())) {
    if (!name.starts_with(".")) continue;
    ++hidden;
    // The run is killed at its fchown call, so this sees the file as it was just before it changed
    // hands. The mask 077 covers all rights of group and others.
    EXPECT_EQ(status_of(s / name).st_mode & 077, 0u) << name;
  }
  EXPECT_EQ(hidden, 1);
}

void new_picture_and_the_old_under_its_hidden_name(const Setting& s) {
  EXPECT_EQ(read_file(s / "pic.qoi"), Setting::picture());
  std::vector<std::string> hidden;
  for (const std::string& name : names_in(s.dir.path())) {
    if (name.starts_with(".pic.qoi.ombrix-")) hidden.push_back(name);
  }
  // This must be an ASSERT: it leaves the function when there is no such name, before hidden[0] is
  // read below.
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(read_file(s / hidden[0]), Setting::old_output());
}

bool proc_leading_to_another_file(Setting& s) {
  if (!runs_without_proc()) return false;
  picture_and_old_output(s);
  write_file(s / "secret", Bytes(6, 0x53));
  fs::create_directories(s / "proc/self/fd");
  // Whichever descriptor below 64 the program gets for its output, its entry under this /proc
  // leads to the secret file. The case's wrapper mounts the folder "proc" over /proc by a relative
  // path, so it relies on the run starting in the scratch folder.
  for (int fd = 0; fd < 64; ++fd) fs::create_symlink(s / "secret", s / "proc/self/fd" / std::to_string(fd));
  return true;
}

void replaced_and_the_other_file_untouched(const Setting& s) {
  EXPECT_EQ(read_file(s / "pic.qoi"), Setting::picture());
  EXPECT_EQ(read_file(s / "secret"), Bytes(6, 0x53));
  // A second link would mean that the program had followed an entry of the false /proc and
  // published the secret file under another name.
  EXPECT_EQ(status_of(s / "secret").st_nlink, 1u);
}

// The folder belongs to the user as well, so a new file could be made and renamed over the output.
// The refusal has to come from the output's own mode, 0444.
bool read_only_output_of_the_other_user(Setting& s) { return other_users_output(s, kOtherUser, 0444); }

bool output_shared_by_an_access_list(Setting& s) {
  fs::create_directory(s / "s");
  // Open to all, so that the folder does not stand in the user's way and the output's owner and
  // list are what decides.
  give(s / "s", 0, 0777);
  write_file(s / "s/pic.bmp", Setting::bitmap());
  write_file(s / "s/pic.qoi", Setting::old_output());
  give(s / "s/pic.qoi", kOwner, 0600);
  return run_shell("setfacl -m u:2002:rw '" + (s / "s/pic.qoi").string() + "'");
}

void owner_and_list_kept(const Setting& s) {
  EXPECT_EQ(read_file(s / "s/pic.qoi"), Setting::picture());
  // A plain user cannot give a file to someone else, so a new file in this name would belong to
  // the user who ran the program. The old owner shows that the existing file was kept.
  EXPECT_EQ(status_of(s / "s/pic.qoi").st_uid, kOwner);
  EXPECT_EQ(status_of(s / "s/pic.qoi").st_mode & 07777, 0660u);  // the list's mask as group bits
  EXPECT_NE(attribute(s / "s/pic.qoi", "system.posix_acl_access"), "");
}

bool output_with_an_access_list(Setting& s) {
  picture_and_old_output(s);
  give(s / "pic.qoi", kOwner, 0640);
  return run_shell("setfacl -m u:2002:rw '" + (s / "pic.qoi").string() + "'");
}

void list_given_to_the_new_file(const Setting& s) {
  EXPECT_EQ(read_file(s / "pic.qoi"), Setting::picture());
  EXPECT_EQ(status_of(s / "pic.qoi").st_uid, kOwner);
  // The output was laid out with 0640. Naming a user with rw- raises the list's mask to rw-, and
  // the mask is what shows as the group bits, hence 0660.
  EXPECT_EQ(status_of(s / "pic.qoi").st_mode & 07777, 0660u);
  // The whole line has to match. getfacl adds a note to an entry whose rights the mask cuts down,
  // so this also shows that the user's rw- is in full effect.
  EXPECT_TRUE(run_shell("getfacl -cp '" + (s / "pic.qoi").string() + "' | grep -qx 'user:2002:rw-'"));
}

bool folder_with_a_default_access_list(Setting& s) {
  fs::create_directory(s / "d");
  write_file(s / "d/pic.bmp", Setting::bitmap());
  write_file(s / "d/pic.qoi", Setting::old_output());
  ::chmod((s / "d/pic.qoi").c_str(), 0644);
  // The default list is set after the files are written, because it passes to files made later.
  // The old output has no list, while a new file made beside it would inherit one that the program
  // has to take off.
  return run_shell("setfacl -d -m u:2002:rwx '" + (s / "d").string() + "'");
}

void no_list_given(const Setting& s) {
  EXPECT_EQ(read_file(s / "d/pic.qoi"), Setting::picture());
  EXPECT_EQ(attribute(s / "d/pic.qoi", "system.posix_acl_access"), "");
  EXPECT_EQ(status_of(s / "d/pic.qoi").st_mode & 07777, 0644u);
}

void folder_put_back(const Setting& s) {
  EXPECT_TRUE(fs::is_directory(s / "pic.qoi"));
  // With only these two names left, the new picture's temporary file is gone too, and the folder
  // has not stayed behind under a hidden name.
  EXPECT_EQ(names_in(s.dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
}

// The table is built before any test runs, so a row may hold names and settings but must not touch
// the system; that is left to its lay_out. A row whose environment has LD_PRELOAD is run with the
// preloadable program. Rows that run as the other user or change mounts ask for root.
std::vector<EdgeCase> edge_cases() {
  return {
      {"LinkOnAMountWithoutLinks", "a link on a mount without links (nosymfollow) is refused as the system refuses it",
       true, link_on_nosymfollow_mount, "m/pic.bmp", {},
       "Error saving file: open m/pic.qoi: Too many levels of symbolic links\nFinished in ", victim_and_link_kept},
      {"LinkPlantedInASharedStickyFolder",
       "a link another user planted in a shared sticky folder is refused (fs.protected_symlinks)", true,
       link_planted_in_sticky_folder, "shared/pic.bmp", {.wrapper = kAsOtherUser},
       "Error saving file: open shared/pic.qoi: Permission denied\nFinished in ", victim_kept},
      {"FolderOutOfInodesAndSpace", "a folder out of inodes and space keeps the old output", true,
       folder_out_of_inodes_and_space, "m/pic.bmp", {},
       "Error saving file: open m/pic.qoi: No space left on device\nFinished in ", old_output_kept_in_m},
      {"FolderThatRefusesNewFiles",
       "a folder that refuses new files: written in place, a failed write leaves the output cut", true,
       folder_refusing_new_files, "u/pic.bmp", {.file_size_limit = 1024, .wrapper = kAsOtherUser},
       "Error saving file: write u/pic.qoi: File too large\nFinished in ", cut_where_the_write_failed},
      {"PlainUsersSetIdBits", "a plain user's set-user-ID and set-group-ID bits are kept", true,
       plain_users_set_id_output, "u/pic.bmp", {.wrapper = kAsOtherUser}, "Finished in ", set_id_bits_kept},
      {"KilledWithoutProc", "without /proc a run killed while writing leaves the old output and a hidden file",
       true, long_name_without_proc, long_name() + ".bmp", without_proc("OMBRIX_TEST_KILL_WRITING_NAMED"), "",
       old_output_and_one_hidden_file_cut_between_characters},
      {"OutOfMemoryWithoutProc",
       "without /proc, a run out of memory while writing removes its hidden file and keeps the old output", true,
       old_output_without_proc, "pic.bmp", without_proc("OMBRIX_TEST_NO_MEMORY_WRITING_NAMED"),
       "Not enough memory for this image.\n", old_output_and_nothing_else},
      {"HiddenFileOwnersAloneWithoutProc",
       "without /proc the hidden file is its owner's alone until it has the old file's owner and group", true,
       owned_old_output_without_proc, "pic.bmp", without_proc("OMBRIX_TEST_KILL_AT_FCHOWN"), "",
       old_output_and_a_hidden_file_of_its_owners_alone},
      {"ReplacedFileCannotBeRemoved",
       "the replaced output cannot be removed from its hidden name: converted, and said so", false,
       picture_and_old_output, "pic.bmp", {.environment = preloaded("OMBRIX_TEST_FAIL_REMOVING_HIDDEN")},
       "Saved, but the replaced file stays: remove ", new_picture_and_the_old_under_its_hidden_name},
      {"ProcLeadingToAnotherFile", "a /proc whose entries lead to another file: the output is named from the start",
       true, proc_leading_to_another_file, "pic.bmp",
       {.wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "mount --bind proc /proc && exec \"$0\" \"$@\""}},
       "Finished in ", replaced_and_the_other_file_untouched},
      {"SandboxRefusingTheAccessCheckWritable",
       "a sandbox that refuses the access check: a writable output is replaced", false, picture_and_old_output,
       "pic.bmp", {.environment = preloaded("OMBRIX_TEST_REFUSE_ACCESS_CHECK")}, "Finished in ", replaced},
      {"SandboxRefusingTheAccessCheckReadOnly",
       "a sandbox that refuses the access check: a read-only output is refused as opening it is", true,
       read_only_output_of_the_other_user, "u/pic.bmp",
       {.wrapper = kAsOtherUser, .environment = preloaded("OMBRIX_TEST_REFUSE_ACCESS_CHECK")},
       "Error saving file: open u/pic.qoi: Permission denied\nFinished in ", old_output_kept_in_u},
      {"AccessListNamingTheUser",
       "an output shared by an access list, converted by the user it names, keeps owner and list", true,
       output_shared_by_an_access_list, "s/pic.bmp", {.wrapper = kAsOtherUser}, "Finished in ", owner_and_list_kept},
      {"AccessListReplacedByRoot", "root replacing an output with an access list gives the new file the list", true,
       output_with_an_access_list, "pic.bmp", {}, "Finished in ", list_given_to_the_new_file},
      {"FoldersDefaultAccessList", "a folder's default access list is not given to an output that had none", false,
       folder_with_a_default_access_list, "d/pic.bmp", {}, "Finished in ", no_list_given},
      {"FolderInTheNameBeforePublishing",
       "a folder put in the output's name just before publishing is put back and reported", false,
       picture_and_old_output, "pic.bmp", {.environment = preloaded("OMBRIX_TEST_FOLDER_BEFORE_RENAME")},
       "Error saving file: rename pic.qoi: is a directory\nFinished in ", folder_put_back},
  };
}

// Each case lays out a folder, runs the program on its input there, and
// checks the line after "Saving as" and the files.
class AtTheSystemsEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(AtTheSystemsEdges, LinesAndFilesTellTheTruth) {
  const EdgeCase& c = GetParam();
  Setting setting;
  // Comes before lay_out, as several layouts give files away or mount, which a plain user cannot
  // do.
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << c.name << ": needs root";
  // A layout may give up half way. What it has made by then goes with the setting, whose
  // destructor runs on the skip's return as well.
  if (!c.lay_out(setting)) {
    GTEST_SKIP() << c.name << ": needs a system that allows it (setfacl, mounts, fs.protected_symlinks = 1, "
                              "a program that runs without /proc)";
  }
  // Code loaded into the program reaches only its dynamically linked twin.
  const bool preloads = std::any_of(c.options.environment.begin(), c.options.environment.end(),
                                    [](const auto& variable) { return variable.first == "LD_PRELOAD"; });
  const auto ran = testing::run_in(setting.dir, preloads ? OMBRIX_PRELOADABLE_EXE : OMBRIX_EXE, {c.input}, c.options);
  // For "m/pic.bmp", nine characters, the first five are kept and the output is "m/pic.qoi".
  const std::string output = c.input.substr(0, c.input.size() - 4) + ".qoi";
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  " + output + "\n" + c.line)) << ran.err;
  // Called while the setting still stands, since some checks read files on mounts that vanish with
  // it.
  c.check(setting);
}

// The id becomes the end of the test's name, as in
// ReplaceOutput/AtTheSystemsEdges.LinesAndFilesTellTheTruth/PlainUsersSetIdBits. GoogleTest wants
// it unique and made of letters, digits and underscores, which is why a row carries it apart from
// its sentence.
INSTANTIATE_TEST_SUITE_P(ReplaceOutput, AtTheSystemsEdges, ::testing::ValuesIn(edge_cases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& param) { return std::string(param.param.id); });

}  // namespace
}  // namespace ombrix

#endif  // _WIN32
