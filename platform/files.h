// SPDX-License-Identifier: MIT
// Files: opening, reading and writing them, and the system's words when
// that fails. Paths are UTF-8 as typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::platform {

// Messages of our own for outputs that must not be created.
inline constexpr std::string_view kIsADirectory = "is a directory";
inline constexpr std::string_view kIsTheInputFile = "is the input file";

// The operating system's message for an error code, as it appears in the
// text of a failed file operation.
std::string error_text(int code);

// The same message from storage of its own, allocating nothing, valid until
// the next call: for what is reported once the output is published.
std::string_view error_text_in_place(int code);

// Outcome of one read or write call. `error` holds the operating system's
// text for the failure and is empty on success.
struct IoResult {
  std::size_t bytes = 0;
  std::string error;
  bool failed() const { return !error.empty(); }
};

// An open file. Move-only; closes itself when dropped if close() was not
// called. The handle is a file descriptor on POSIX and a HANDLE on Windows.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = kClosed;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close_quietly(); }

  bool is_open() const { return handle_ != kClosed; }
  // One read call of at most `size` bytes; 0 bytes without error means end of file.
  IoResult read(std::uint8_t* destination, std::size_t size);
  // One read call of at most `size` bytes at `offset` from the file's
  // start; 0 bytes without error means `offset` is at or past the end. For
  // files that size_if_positioned() gives a size for; it may move the
  // position that read() continues from.
  IoResult read_at(std::uint8_t* destination, std::size_t size, std::uint64_t offset);
  // The file's size when it is one that can be read at any offset (a
  // regular file); none for pipes, FIFOs, character devices and consoles,
  // which can only be read from the front.
  std::optional<std::uint64_t> size_if_positioned() const;
  // Tells the system that [offset, offset + size) will be read soon, so
  // that it can start fetching it from the disk meanwhile; the system reads
  // ahead of a file read forwards by itself, but not of one read backwards.
  // Only a hint: nothing is reported.
  void will_read(std::uint64_t offset, std::size_t size);
  // Writes all `size` bytes, or stops at the first failure.
  IoResult write(const std::uint8_t* source, std::size_t size);
  // Returns the operating system's text for a failed close, empty on success.
  std::string close();
  // Closes the file where what closing says changes nothing, allocating
  // nothing whatever happens (destructors, and once the output is published).
  void close_quietly();
  std::intptr_t native_handle() const { return handle_; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
};

struct OpenResult {
  File file;
  std::string error;  // empty when `file` is open
};

// Opens an existing file for reading.
OpenResult open_for_reading(const std::string& path);

// Characters that end a directory part in a path.
std::string_view path_separators();

#ifdef _WIN32
// The form of `path` (UTF-8, as typed) that the Windows API's file calls
// take: absolute, and in the \\?\ form (\\?\UNC\ for network paths) when it
// is 260 characters or more, which lifts the old length limit. Paths
// already in that form pass unchanged. Every file call goes through it.
std::wstring windows_path(std::string_view path);
#endif

}  // namespace ombrix::platform
