// SPDX-License-Identifier: MIT
// An output file written whole and then published under its name, or
// written in place where its name cannot be replaced. One POSIX and one
// Windows source each for the output, its temporary file and writing in
// place; the driver sees only this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace ombrix::output {

using platform::File;
using platform::OpenResult;

// Message of our own for an output name that another program gave to
// something else (a folder, say) while the output was written.
inline constexpr std::string_view kTakenMeanwhile = "was taken by another file while the output was written";

// Opens `path` for reading and writing, creating it with permission bits 0666
// (less the umask) or truncating it to length 0, to be written in place.
// Refuses with kIsADirectory when the path names a directory and with
// kIsTheInputFile, leaving the file untouched, when it names the same file
// as `input`.
OpenResult create_output(const std::string& path, const File& input);

// What publishing an output came to.
struct Published {
  enum class Outcome {
    // The output has its name, and nothing is left behind.
    published,
    // The output has its name, but what had it before could not be
    // removed from the hidden name `path` (or put back under its own).
    replaced_file_stays,
    // Nothing is published and the old output is as it was: `operation`
    // ("close", say) failed.
    failed,
    // The finished file could not take the output's name (a rename the
    // system refused for permission, a name mounted over, a set-group-ID
    // bit the system would not give); nothing is left of it and the old
    // output is as it was, so writing in place with create_output() may
    // still work.
    write_in_place_instead,
  };

  Outcome outcome = Outcome::published;
  std::string operation;
  // The system's text; once the output has its name nothing may be
  // allocated, so a failure from then on holds the system's code instead:
  // message() gives the text either way.
  std::string error;
  std::string path;
  int error_code = 0;

  bool failed() const { return outcome != Outcome::published; }
  std::string_view message() const { return error.empty() ? platform::error_text_in_place(error_code) : error; }
};

// What publishing an output needs besides its file.
struct Publication {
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
  // Where the file being written stands. Publishing and discarding take
  // it to `finished`, after which nothing is left to clean up.
  enum class Stage {
    in_place,  // the output's own file, written over
    unnamed,   // a file with no name yet (Linux), named through /proc when published
    named,     // a file under a hidden temporary name beside the output
    finished,  // published or discarded
  };

  OutputFile() = default;
  OutputFile(File file, Stage stage, Publication publication = {})
      : file_(std::move(file)), stage_(stage), publication_(std::move(publication)) {}
  OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      discard();
      file_ = std::move(other.file_);
      stage_ = other.stage_;
      publication_ = std::move(other.publication_);
      other.stage_ = Stage::finished;
      other.publication_ = {};
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output neither published nor discarded is discarded.
  ~OutputFile() { discard(); }

  bool is_open() const { return file_.is_open(); }
  Stage stage() const { return stage_; }
  File& file() { return file_; }
  // Closes the file and, unless it was written in place, gives it the
  // output's name in place of the file examined when it was opened (or of
  // nothing, for a new output, or of a file with the same owner, group and
  // mode that another run put there meanwhile). Anything else found under
  // the name is put back and reported. On failure the temporary file is
  // gone and the old output untouched.
  Published publish();
  // Closes the file and removes the temporary one; the old output stays as
  // it was. An output written in place keeps what was written.
  void discard();

 private:
  // The steps of publish(), each system's own.
  friend class Publishing;

  // Publishing an output written in place: closing it is all.
  Published close_in_place();

  File file_;
  Stage stage_ = Stage::finished;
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
  return {OutputFile(std::move(created.file), OutputFile::Stage::in_place), std::move(created.error)};
}

}  // namespace ombrix::output
