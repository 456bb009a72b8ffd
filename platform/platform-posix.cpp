// SPDX-License-Identifier: MIT
// POSIX implementation of the platform layer.
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

// Linux transfers at most this much in one read or write call.
constexpr std::size_t kMaxTransfer = 0x7ffff000;

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string error_text(int code) { return std::strerror(code); }

IoResult File::read(std::uint8_t* destination, std::size_t size) {
  IoResult result;
  if (size > kMaxTransfer) size = kMaxTransfer;
  for (;;) {
    ssize_t got = ::read(descriptor(handle_), destination, size);
    if (got >= 0) {
      result.bytes = static_cast<std::size_t>(got);
      return result;
    }
    if (errno != EINTR) {
      result.error = error_text(errno);
      return result;
    }
  }
}

IoResult File::read_at(std::uint8_t* destination, std::size_t size, std::uint64_t offset) {
  IoResult result;
  if (size > kMaxTransfer) size = kMaxTransfer;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return result;
  for (;;) {
    ssize_t got = ::pread(descriptor(handle_), destination, size, static_cast<off_t>(offset));
    if (got >= 0) {
      result.bytes = static_cast<std::size_t>(got);
      return result;
    }
    if (errno != EINTR) {
      result.error = error_text(errno);
      return result;
    }
  }
}

std::optional<std::uint64_t> File::size_if_positioned() const {
  struct stat status;
  if (::fstat(descriptor(handle_), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

IoResult File::write(const std::uint8_t* source, std::size_t size) {
  IoResult result;
  while (result.bytes < size) {
    std::size_t chunk = size - result.bytes;
    if (chunk > kMaxTransfer) chunk = kMaxTransfer;
    ssize_t put = ::write(descriptor(handle_), source + result.bytes, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      result.error = error_text(errno);
      return result;
    }
    result.bytes += static_cast<std::size_t>(put);
  }
  return result;
}

std::string File::close() {
  if (!is_open()) return {};
  int status = ::close(descriptor(handle_));
  handle_ = kClosed;
  // After EINTR the descriptor is gone on Linux; only real failures count.
  if (status != 0 && errno != EINTR) return error_text(errno);
  return {};
}

OpenResult open_for_reading(const std::string& path) {
  OpenResult result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = error_text(errno);
    return result;
  }
  File file(fd);
  // A directory opens for reading here but holds no bytes to convert.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    result.error = error_text(S_ISDIR(status.st_mode) ? EISDIR : errno);
    return result;
  }
  result.file = std::move(file);
  return result;
}

OpenResult create_output(const std::string& path, const File& input) {
  OpenResult result;
  struct stat input_status {};
  bool input_known = ::fstat(descriptor(input.native_handle()), &input_status) == 0;

  // Look before opening, so that the input is never opened for writing; and
  // again after opening, in case the name changed hands in between.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      result.error = kIsADirectory;
      return result;
    }
    if (input_known && same_identity(existing, input_status)) {
      result.error = kIsTheInputFile;
      return result;
    }
  }

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    result.error = errno == EISDIR ? std::string(kIsADirectory) : error_text(errno);
    return result;
  }
  File output(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    result.error = error_text(errno);
    return result;
  }
  if (input_known && same_identity(opened, input_status)) {
    result.error = kIsTheInputFile;
    return result;
  }
  // Only a regular file has a length to cut; like O_TRUNC, leave devices
  // and pipes as they are.
  if (S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
    result.error = error_text(errno);
    return result;
  }
  result.file = std::move(output);
  return result;
}

namespace {

// Enough hops through symbolic links for any honest chain; the system's own
// limit is 40.
constexpr int kMaxLinkHops = 40;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name that a chain of symbolic links starting at `path` ends on,
// whether or not a file has it yet. Empty when the chain cannot be
// followed (a loop, a folder that cannot be searched): opening the path in
// place then says why.
std::string final_target(std::string path) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? path : std::string();
    if (!S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(length));
    path = target.starts_with('/') ? target : folder_of(path) + "/" + target;
  }
  return {};
}

// A name for a temporary file in `folder`, hidden and recognisably ours,
// that no other run picks: the output's name (shortened to stay within the
// system's limit on a name) and random letters.
std::string temporary_name(const std::string& folder, const std::string& output_name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device random;
  std::string name = folder + "/." + output_name.substr(0, 200) + ".ombrix-";
  for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// Tries names until one is new, as link or open with O_EXCL finds them.
template <typename MakeName>
int with_new_name(const std::string& folder, const std::string& output_name, std::string& name,
                  MakeName make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporary_name(folder, output_name);
    if (make(name) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// What a temporary file may not be made with and the output still be
// written in place: every other failure of O_TMPFILE means the file system
// or the system lacks it.
bool folder_refuses_new_files(int code) {
  return code == EACCES || code == EPERM || code == EROFS || code == ENOSPC || code == EDQUOT ||
         code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG || code == ELOOP;
}

// The old output's permission bits and, where the system lets us, its
// owner and group, given to its replacement. Changing the owner first:
// doing so clears set-user-ID bits that the mode then restores. Nothing
// is changed that the new file has already: the common case, an output of
// one's own, costs no call but the look.
void take_identity_of(int fd, const struct stat& old) {
  struct stat created {};
  if (::fstat(fd, &created) != 0) return;
  const bool owner_differs = created.st_uid != old.st_uid || created.st_gid != old.st_gid;
  if (owner_differs && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (owner_differs || (created.st_mode & 07777) != (old.st_mode & 07777)) {
    ::fchmod(fd, old.st_mode & 07777);
  }
}

// Puts the file named `from` in the place of `to` in one step. Where the
// system can swap two names, it does, and then removes the old file under
// its new name: ext4 writes out a file's data at once when it is renamed
// over another (so that an editor's save survives a crash), which would
// cost more than the whole conversion; a swap is not taken for such a save.
bool take_place(const std::string& from, const std::string& to) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(from.c_str());
    return true;
  }
#endif
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

OutputOpenResult open_output(const std::string& path, const File& input,
                             [[maybe_unused]] const OutputOptions& options) {
  const std::string target = final_target(path);
  if (target.empty()) return open_output_in_place(path, input);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return open_output_in_place(path, input);
  if (exists) {
    if (S_ISDIR(existing.st_mode)) return {OutputFile(), std::string(kIsADirectory)};
    if (!S_ISREG(existing.st_mode)) return open_output_in_place(path, input);
    struct stat input_status {};
    if (::fstat(descriptor(input.native_handle()), &input_status) == 0 &&
        same_identity(existing, input_status)) {
      return {OutputFile(), std::string(kIsTheInputFile)};
    }
    // Whether it may be written, as opening it for writing would say.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return {OutputFile(), error_text(errno)};
    }
  }

  const std::string folder = folder_of(target);
  const std::string name = file_name_of(target);
  const mode_t mode = exists ? (existing.st_mode & 0777) : 0666;
  int fd = -1;
  std::string temporary;
  OutputFile::Placement placement = OutputFile::Placement::unnamed;
#ifdef O_TMPFILE
  if (options.allow_unnamed) {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0 && folder_refuses_new_files(errno)) return open_output_in_place(path, input);
  }
#endif
  if (fd < 0) {
    placement = OutputFile::Placement::named;
    if (with_new_name(folder, name, temporary, [&](const std::string& candidate) {
          fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
          return fd < 0 ? -1 : 0;
        }) != 0) {
      return open_output_in_place(path, input);
    }
  }
  if (exists) take_identity_of(fd, existing);
  return {OutputFile(File(fd), placement, target, std::move(temporary), exists), {}};
}

SaveStep OutputFile::publish() {
  SaveStep step;
  if (placement_ == Placement::in_place) {
    step.error = file_.close();
    if (!step.error.empty()) step.operation = "close";
    return step;
  }
  if (placement_ == Placement::unnamed) {
    // Closing a descriptor is where some file systems (NFS) report what
    // writing back found. The descriptor is needed to give the file a
    // name, so a twin of it is closed first, while the file has none.
    const int twin = ::dup(descriptor(file_.native_handle()));
    if (twin < 0 || (::close(twin) != 0 && errno != EINTR)) {
      step.operation = "close";
      step.error = error_text(errno);
      discard();
      return step;
    }
    // Given a name through its descriptor: straight the output's name when
    // that was free (a new output: one step) and still is; otherwise a
    // temporary name, swapped with the output at once. A run killed
    // between those two calls is the only way this leaves a temporary file.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.native_handle());
    auto link_as = [&](const std::string& name) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    };
    if (!replacing_ && link_as(target_) == 0) {
      placement_ = Placement::in_place;  // it is the output now
      file_.close();                     // its twin's close reported already
      return step;
    }
    if ((!replacing_ && errno != EEXIST) ||
        with_new_name(folder_of(target_), file_name_of(target_), temporary_, link_as) != 0) {
      temporary_.clear();
      discard();
      step.write_in_place_instead = true;
      return step;
    }
    placement_ = Placement::named;
  } else {
    step.error = file_.close();
    if (!step.error.empty()) {
      step.operation = "close";
      discard();
      return step;
    }
  }
  if (!take_place(temporary_, target_)) {
    discard();
    step.write_in_place_instead = true;
    return step;
  }
  file_.close();
  temporary_.clear();
  placement_ = Placement::in_place;
  return step;
}

void OutputFile::discard() {
  file_.close();
  if (placement_ == Placement::named && !temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  placement_ = Placement::in_place;
}

std::string_view path_separators() { return "/"; }

void prepare_process() {
  // A write to a pipe whose reader has gone then fails with EPIPE, which
  // write_stdout drops, instead of killing the process with SIGPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Likewise a write past a file-size limit (ulimit -f) fails with EFBIG,
  // which is reported, instead of killing the process with SIGXFSZ.
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// A terminal outlives the programs run in it: there is nothing to keep open.
ConsoleSituation console_situation() { return {}; }

void wait_for_key_press() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void write_stdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // EPIPE, ENOSPC, EBADF...: nowhere left to report it
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

std::uint8_t* allocate_pages(std::size_t size) {
  if (size == 0) size = 1;
  // Ask for a huge page more than needed, so that the buffer can start on a
  // huge-page boundary, and give back what is left over on either side.
  const std::size_t mapped = size + kHugePage;
  void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const auto aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto end = (aligned + size + page - 1) & ~(page - 1);
  if (aligned > start) ::munmap(base, aligned - start);
  if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<std::uint8_t*>(aligned);
}

void free_pages(std::uint8_t* address, std::size_t size) {
  if (address != nullptr) ::munmap(address, size == 0 ? 1 : size);
}

std::uint64_t monotonic_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace ombrix::platform
