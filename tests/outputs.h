// SPDX-License-Identifier: MIT
// What the tests of replacing an output share: pictures that take a while
// to write, what a lone run makes of them, and on POSIX the mounts, owners
// and access lists that the cases set up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "tests/bmp_builder.h"
#include "tests/run_program.h"

namespace ombrix::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Noise: every pixel a full-colour chunk, so the output is large and takes
// a while to write.
inline Bytes noise_bitmap(std::uint32_t seed, std::uint16_t width, std::uint16_t height) {
  std::mt19937 random(seed);
  Bytes pixels(std::size_t{width} * height * 3);
  for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>(random());
  return bmp_file(width, height, pixels);
}

// What a lone run writes for `bitmap`.
inline Bytes converted(const Bytes& bitmap) {
  ScratchDir alone;
  write_file(alone / "p.bmp", bitmap);
  run_in(alone, OMBRIX_EXE, {"p.bmp"});
  return read_file(alone / "p.qoi");
}

#ifndef _WIN32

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
inline std::string attribute(const fs::path& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
  value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return value;
}

inline struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

inline void give(const fs::path& path, uid_t user, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
  if (!fs::is_symlink(path)) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
}

inline bool run_shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Users that own files in these cases, and the words that run the program
// as the second, as setpriv does.
inline constexpr uid_t kOwner = 2001, kOtherUser = 2002;
inline const std::vector<std::string> kAsOtherUser = {"setpriv", "--reuid=2002", "--regid=2002", "--clear-groups"};


#endif  // _WIN32

}  // namespace ombrix::testing
