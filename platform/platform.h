// SPDX-License-Identifier: MIT
// The thin layer over the operating system: files, error texts, standard
// output, process arguments and the clock. One POSIX and one Windows source
// implement it; nothing else in the program includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Opens `path` for reading and writing, creating it with permission bits 0666
// (less the umask) or truncating it to length 0, to be written in place.
// Refuses with kIsADirectory when the path names a directory and with
// kIsTheInputFile, leaving the file untouched, when it names the same file
// as `input`.
OpenResult create_output(const std::string& path, const File& input);

// What became of a step of saving an output: the operation that failed
// ("close", say) and the system's text, all empty on success. A failure
// after the output took its name (the replaced file could not be removed,
// or put back) also names the hidden file that still holds it, and holds
// the system's code instead of its text, as nothing may be allocated by
// then: message() gives the text either way.
struct SaveStep {
  std::string operation;
  std::string error;
  std::string path;
  int error_code = 0;
  // The finished file could not take the output's name (a rename the
  // system refused for permission, a name mounted over); nothing is left of
  // it and the old output is as it was, so writing in place with
  // create_output() may still work.
  bool write_in_place_instead = false;
  bool failed() const { return !error.empty() || error_code != 0 || write_in_place_instead; }
  std::string_view message() const { return error.empty() ? error_text_in_place(error_code) : error; }
};

// What publishing an output needs besides its file.
struct OutputPublication {
  std::string target;     // the name the file takes: the output's, or a link's final target
  std::string temporary;  // the temporary file's name while it has one
  // The file that had the target's name when it was examined, which
  // only it may be swapped for; `replacing` is false for a new output.
  // When its data last changed is part of it, as a file number freed by
  // a removal is soon given to the next new file.
  bool replacing = false;
  std::uint64_t replaced_device = 0;
  std::uint64_t replaced_file = 0;
  std::int64_t replaced_modified_ns = 0;
  // Permission bits given once every byte is written, as writing clears
  // set-user-ID and set-group-ID bits for a user who is not root; -1
  // when the file has its bits already.
  int mode_after_data = -1;
};

// An output being written. A regular file is written to a temporary file
// beside it, which takes the output's name in one step once complete and
// closed: readers and other runs never see a partial file, and a failed or
// killed run leaves the old output as it was. On Linux the temporary file
// has no name until then, where /proc lets it be given one, so a killed
// run leaves nothing; elsewhere it is a hidden file that every failure
// removes (and Windows deletes if the process dies). Devices and pipes,
// outputs whose folder refuses new files for permission, names that a
// rename may not replace, and outputs whose owner, group or access lists
// the new file could not be given are written in place as create_output()
// does. A temporary file refused for space, inodes or quota is an error
// that keeps the old output.
//
// Written as: open_output(), then any number of writes to file(), then
// publish() or discard().
class OutputFile {
 public:
  enum class Placement { in_place, unnamed, named };

  using Publication = OutputPublication;

  OutputFile() = default;
  OutputFile(File file, Placement placement, Publication publication = {})
      : file_(std::move(file)), placement_(placement), publication_(std::move(publication)) {}
  OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      discard();
      file_ = std::move(other.file_);
      placement_ = other.placement_;
      publication_ = std::move(other.publication_);
      other.placement_ = Placement::in_place;
      other.publication_ = {};
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output neither published nor discarded is discarded.
  ~OutputFile() { discard(); }

  bool is_open() const { return file_.is_open(); }
  Placement placement() const { return placement_; }
  File& file() { return file_; }
  // Closes the file and, unless it was written in place, gives it the
  // output's name in place of the file examined when it was opened (or of
  // nothing, for a new output, or of a file with the same owner, group and
  // mode that another run put there meanwhile). Anything else found under
  // the name is put back and reported. On failure the temporary file is
  // gone and the old output untouched.
  SaveStep publish();
  // Closes the file and removes the temporary one; the old output stays as
  // it was. An output written in place keeps what was written.
  void discard();

 private:
  File file_;
  Placement placement_ = Placement::in_place;
  Publication publication_;
};

// Removes the hidden temporary file of the output being written, if it has
// one, for a run that must end at once (out of memory); allocates nothing.
// Windows marks its temporary files for deletion when they close, and the
// system closes them with the process.
void remove_unfinished_output();

struct OutputOpenResult {
  OutputFile output;
  std::string error;  // empty when `output` is open; says what opening the output would say
};

// Which temporary file open_output() may use: tests turn the unnamed one
// off to reach the named one that other file systems get.
struct OutputOptions {
  bool allow_unnamed = true;
};

// Opens the output `path` for writing, as OutputFile says, with the same
// refusals as create_output(). A name that is a symbolic link is opened
// through it by the system, without truncating, so that the system's rules
// on following links apply (a link in a shared sticky folder, a mount
// without links) and its refusal is reported as it words it; the temporary
// file then goes beside the file opened, which is created if the link
// dangles, and the link stays. An existing output that may not be written
// is refused with the system's own words, as opening it for writing would
// be (on Windows by opening it). Its replacement keeps its permission bits
// (set-ID bits included), owner and group, and on Linux its access lists
// and SELinux or Smack labels; where it cannot, the output is written in place.
// The new file takes the output's name only, so other hard links to the
// old one keep the old picture.
OutputOpenResult open_output(const std::string& path, const File& input,
                             const OutputOptions& options = {});

// The output opened to be written in place, as create_output() opens it.
inline OutputOpenResult open_output_in_place(const std::string& path, const File& input) {
  OpenResult created = create_output(path, input);
  return {OutputFile(std::move(created.file), OutputFile::Placement::in_place),
          std::move(created.error)};
}

// Message of our own for an output name that another program gave to
// something else (a folder, say) while the output was written.
inline constexpr std::string_view kTakenMeanwhile = "was taken by another file while the output was written";

// The start of `name` at most `limit` bytes long, cut before a UTF-8
// character rather than through one: a temporary file's name is made from
// it, and file systems that insist on valid names refuse a split one.
inline std::string_view cut_between_characters(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  // Bytes 10xxxxxx continue a character; step back to the one that starts it.
  while (limit > 0 && (static_cast<unsigned char>(name[limit]) & 0xc0) == 0x80) --limit;
  return name.substr(0, limit);
}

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

// Memory for a buffer straight from the system, in the largest pages it
// will give where the buffer is large enough to fill one (2 MB on x86-64
// Linux), so that filling it costs few page faults; a smaller buffer takes
// plain pages, all given at once for the same reason. It reads as zero
// until written, as fresh pages do. Returns nullptr when the memory cannot
// be had.
std::uint8_t* allocate_pages(std::size_t size);
void free_pages(std::uint8_t* address, std::size_t size);

// Nanoseconds on a clock that never goes backwards.
std::uint64_t monotonic_ns();

}  // namespace ombrix::platform
