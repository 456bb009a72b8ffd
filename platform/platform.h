// SPDX-License-Identifier: MIT
// The thin layer over the operating system: files, error texts, standard
// output, process arguments and the clock. One POSIX and one Windows source
// implement it; nothing else in the program includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::platform {

// Messages of our own for outputs that must not be created.
inline constexpr std::string_view kIsADirectory = "is a directory";
inline constexpr std::string_view kIsTheInputFile = "is the input file";

// The operating system's message for an error code, as it appears in the
// text of a failed file operation.
std::string error_text(int code);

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
  ~File() { close(); }

  bool is_open() const { return handle_ != kClosed; }
  // One read call of at most `size` bytes; 0 bytes without error means end of file.
  IoResult read(std::uint8_t* destination, std::size_t size);
  // Writes all `size` bytes, or stops at the first failure.
  IoResult write(const std::uint8_t* source, std::size_t size);
  // Returns the operating system's text for a failed close, empty on success.
  std::string close();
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

// Opens `path` for reading and writing, creating it with permission bits 0666
// (less the umask) or truncating it to length 0. Refuses with kIsADirectory
// when the path names a directory and with kIsTheInputFile, leaving the file
// untouched, when it names the same file as `input`.
OpenResult create_output(const std::string& path, const File& input);

// Characters that end a directory part in a path.
std::string_view path_separators();

// How the console that standard output may be showing is shared. Started
// from Explorer (a double-click, a file dropped on the .exe), a console
// program gets a console window made for it alone, which closes the moment
// the program ends, and every line would be gone before anyone read it.
struct ConsoleSituation {
  bool stdout_is_console = false;  // not a pipe, a file, or nothing
  unsigned attached_processes = 0;  // processes sharing the console; 0 for none
};

// Whether the console window closes when this process ends: the decision
// on its own, for tests; console_situation() gives its input.
constexpr bool console_closes_with_process(const ConsoleSituation& situation) {
  return situation.stdout_is_console && situation.attached_processes == 1;
}
ConsoleSituation console_situation();

// Waits until one key is pressed on the console.
void wait_for_key_press();

#ifdef _WIN32
// The form of `path` (UTF-8, as typed) that the Windows API's file calls
// take: absolute, and in the \\?\ form (\\?\UNC\ for network paths) when it
// is 260 characters or more, which lifts the old length limit. Paths
// already in that form pass unchanged. Every file call goes through it.
std::wstring windows_path(std::string_view path);
#endif

// Sets the process up before anything is printed. The console lines are a
// report, not the job: a reader of standard output that goes away (a pipe
// into `head`, say) must not end the run before the output file is written.
void prepare_process();

// Process arguments as UTF-8, the program's own path first.
std::vector<std::string> arguments(int argc, char** argv);

// Writes UTF-8 bytes to standard output as they are. A write that fails
// (a full disk, a closed or broken pipe) is dropped: there is nowhere left
// to report it, and the conversion goes on as if it had succeeded.
void write_stdout(std::string_view text);

// Memory for a large buffer straight from the system, in the largest pages
// it will give, so that filling it costs few page faults. It reads as zero
// until written, as fresh pages do. Returns nullptr when the memory cannot
// be had.
std::uint8_t* allocate_pages(std::size_t size);
void free_pages(std::uint8_t* address, std::size_t size);

// Address space for a large buffer that fills from its start, with memory
// behind it only where commit_pages() puts some. Windows charges committed
// memory against its commit limit whether or not it is ever touched, so a
// worst-case-sized buffer is committed a step at a time as it fills; Linux
// backs pages only as they are touched, and there the two are one. Freed
// with free_pages(). It reads as zero until written. Returns nullptr when
// the address space cannot be had.
std::uint8_t* reserve_pages(std::size_t size);
// Backs [address, address + size) of a reserved buffer with memory; false
// when the system cannot.
bool commit_pages(std::uint8_t* address, std::size_t size);

// Tells the system that the bytes of [address, address + size) will not be
// read again, so that the whole pages among them can be given back now
// (decommitted, on Windows) rather than when the buffer is freed. Their
// contents become undefined.
void release_memory(std::uint8_t* address, std::size_t size);

// Nanoseconds on a clock that never goes backwards.
std::uint64_t monotonic_ns();

}  // namespace ombrix::platform
