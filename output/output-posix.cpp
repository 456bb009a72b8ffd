// SPDX-License-Identifier: MIT
// POSIX outputs: written beside their name and published over it, keeping
// the old file's identity, under the system's own rules for links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <variant>

#include "output/examine-posix.h"
#include "output/identity-posix.h"
#include "output/output.h"
#include "output/swap-posix.h"
#include "output/temporary-posix.h"
#include "platform/files-posix.h"

namespace ombrix::output {

using platform::error_text;

OutputOpenResult open_output(const std::string& path, const File& input, const OutputOptions& options) {
  Examined examined = examine(path, input);
  if (examined.outcome == Examined::Outcome::refused) return {OutputFile(), std::move(examined.error)};
  if (examined.outcome == Examined::Outcome::in_place) return open_output_in_place(path, input);

  Publication publication;
  publication.target = examined.target;
  publication.replacing = examined.exists;
  // A replacement is its owner's alone until it has the old file's owner,
  // group and access list: a named temporary file can be opened by others
  // meanwhile, and what they open they keep.
  const mode_t mode = examined.exists ? S_IRUSR | S_IWUSR : 0666;
  OutputFile::Stage stage = OutputFile::Stage::unnamed;
  const int fd = create_temporary(folder_of(examined.target), file_name_of(examined.target), mode, options,
                                  stage, publication.temporary);
  if (fd < 0) {
    if (folder_refuses_new_files(errno)) return open_output_in_place(path, input);
    return {OutputFile(), error_text(errno)};
  }
  File file(fd);
  if (examined.exists) {
    publication.replaced_device = static_cast<std::uint64_t>(examined.status.st_dev);
    publication.replaced_file = static_cast<std::uint64_t>(examined.status.st_ino);
    publication.replaced_modified_ns = modified_ns(examined.status);
    if (!take_identity_of(fd, examined.target, examined.status, publication.mode_after_data)) {
      file.close_quietly();
      if (!publication.temporary.empty()) ::unlink(publication.temporary.c_str());
      forget_unfinished();
      return open_output_in_place(path, input);
    }
  }
  return {OutputFile(std::move(file), stage, std::move(publication)), {}};
}

// Publishing an output written beside its name, step by step: the
// set-ID bits back, the file closed under its temporary name, then that
// name traded for the output's. A step that ends the publishing gives its
// outcome; one that hands on gives nothing.
class Publishing {
 public:
  explicit Publishing(OutputFile& output)
      : output_(output), p_(output.publication_), fd_(platform::descriptor(output.file_.native_handle())) {}

  std::optional<Published> restore_set_id_bits();
  std::optional<Published> close_under_temporary_name();
  Published take_output_name();

 private:
  // What the output's name held at the last look, as each try at it
  // finds: a name that empties or fills while this looks is tried again.
  enum class NameSeen { free, held };
  using Try = std::variant<Published, NameSeen>;

  std::optional<Published> name_unnamed_file();
  Try take_free_name();
  Try swap_with_holder(const struct stat& mine);
  Try rename_over_holder(const struct stat& mine);

  Published fail(const char* operation, int code);
  Published fail(const char* operation, std::string error);
  Published taken(const struct stat* found);
  Published finish(Published outcome);

  OutputFile& output_;
  Publication& p_;
  const int fd_;
};

// Fails the publishing, keeping the old output: where the name refuses a
// rename, writing in place may still get past it.
Published Publishing::fail(const char* operation, int code) {
  output_.discard();
  Published failed;
  if (std::string_view(operation) == "rename" && name_refuses_rename(code)) {
    failed.outcome = Published::Outcome::write_in_place_instead;
    return failed;
  }
  return fail(operation, error_text(code));
}

Published Publishing::fail(const char* operation, std::string error) {
  output_.discard();
  Published failed;
  failed.outcome = Published::Outcome::failed;
  failed.operation = operation;
  failed.error = std::move(error);
  return failed;
}

// Another file took the name meanwhile and was put back: the new file goes.
Published Publishing::taken(const struct stat* found) {
  return fail("rename", std::string(found != nullptr && S_ISDIR(found->st_mode) ? platform::kIsADirectory
                                                                              : kTakenMeanwhile));
}

// The output has its name: from here on nothing may allocate (see
// take_output_name).
Published Publishing::finish(Published outcome) {
  if (output_.stage_ == OutputFile::Stage::named) forget_unfinished();
  p_ = {};
  output_.stage_ = OutputFile::Stage::finished;
  return outcome;
}

std::optional<Published> Publishing::restore_set_id_bits() {
  if (p_.mode_after_data < 0) return std::nullopt;
  // The system drops a set-group-ID bit silently for a group the user
  // is not in: then the old output keeps its own, written in place.
  struct stat given {};
  if (::fchmod(fd_, static_cast<mode_t>(p_.mode_after_data)) != 0 || ::fstat(fd_, &given) != 0) {
    return fail("chmod", errno);
  }
  if (static_cast<int>(given.st_mode & 07777) == p_.mode_after_data) return std::nullopt;
  output_.discard();
  Published refused;
  refused.outcome = Published::Outcome::write_in_place_instead;
  return refused;
}

std::optional<Published> Publishing::close_under_temporary_name() {
  if (output_.stage_ == OutputFile::Stage::unnamed) return name_unnamed_file();
  if (std::string closed = output_.file_.close(); !closed.empty()) return fail("close", std::move(closed));
  return std::nullopt;
}

std::optional<Published> Publishing::name_unnamed_file() {
  // Closing a descriptor is where some file systems (NFS) report what
  // writing back found. The descriptor is needed to give the file a
  // name, so a twin of it is closed first, while the file has none.
  const int twin = ::dup(fd_);
  if (twin < 0) return fail("dup", errno);
  if (::close(twin) != 0 && errno != EINTR) return fail("close", errno);
  // Given a name through its descriptor: straight the output's name when
  // that was free (a new output: one step) and still is; otherwise a
  // temporary name, swapped with the output at once. A run killed
  // between those two calls is the only way this leaves a temporary file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  auto link_as = [&](const std::string& name) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
  };
  if (!p_.replacing) {
    if (link_as(p_.target) == 0) {
      // It is the output now; its twin's close reported already.
      output_.file_.close_quietly();
      return finish({});
    }
    if (errno != EEXIST) return fail("rename", errno);
  }
  if (with_new_name(folder_of(p_.target), file_name_of(p_.target), p_.temporary, link_as) != 0) {
    p_.temporary.clear();
    return fail("rename", errno);
  }
  output_.stage_ = OutputFile::Stage::named;
  output_.file_.close_quietly();  // its twin's close reported already
  return std::nullopt;
}

Published Publishing::take_output_name() {
  // The file is closed and has its temporary name. Once it has the
  // output's name, nothing is allocated until the run ends: a run that
  // could not allocate would say "Not enough memory for this image.", and
  // remove what the temporary name holds by then, the old output.
  struct stat mine {};
  if (::lstat(p_.temporary.c_str(), &mine) != 0) return fail("rename", errno);
  // A few rounds, for a name that empties or fills while this looks.
  NameSeen seen = p_.replacing ? NameSeen::held : NameSeen::free;
  for (int round = 0; round < 3; ++round) {
    Try tried = seen == NameSeen::free ? take_free_name() : Try(NameSeen::held);
    if (std::holds_alternative<NameSeen>(tried)) tried = swap_with_holder(mine);
    if (Published* ended = std::get_if<Published>(&tried)) return std::move(*ended);
    seen = std::get<NameSeen>(tried);
  }
  return taken(nullptr);
}

Publishing::Try Publishing::take_free_name() {
  if (move_to_free_name(p_.temporary, p_.target)) return finish({});
  if (errno != EEXIST) return fail("rename", errno);
  return NameSeen::held;
}

Publishing::Try Publishing::swap_with_holder(const struct stat& mine) {
  // Swapped with what has the name, which is then checked and removed;
  // ext4 writes a file's data out at once when it is renamed over
  // another (so that an editor's save survives a crash), which would
  // cost more than the whole conversion, and does not for a swap.
  if (!swap_names(p_.temporary, p_.target)) {
    if (errno == ENOENT) return NameSeen::free;  // the name emptied meanwhile
    if (errno != EINVAL) return fail("rename", errno);
    return rename_over_holder(mine);
  }
  struct stat found {};
  const bool looked = ::lstat(p_.temporary.c_str(), &found) == 0;
  if (looked && may_replace(p_, found, mine, p_.temporary)) {
    Published outcome;
    if (::unlink(p_.temporary.c_str()) != 0) {
      outcome.error_code = errno;
      outcome.outcome = Published::Outcome::replaced_file_stays;
      outcome.operation = "remove";
      outcome.path = std::move(p_.temporary);
    }
    return finish(std::move(outcome));
  }
  // Put back whatever took the name meanwhile; the new file goes.
  if (!swap_names(p_.temporary, p_.target)) {
    Published outcome;
    outcome.error_code = errno;
    outcome.outcome = Published::Outcome::replaced_file_stays;
    outcome.operation = "rename";
    outcome.path = std::move(p_.temporary);  // it holds what had the output's name
    return finish(std::move(outcome));
  }
  return taken(looked ? &found : nullptr);
}

// No swapping here: what has the name is checked, then renamed over.
Publishing::Try Publishing::rename_over_holder(const struct stat& mine) {
  struct stat found {};
  if (::lstat(p_.target.c_str(), &found) != 0) {
    if (errno != ENOENT) return fail("rename", errno);
    return NameSeen::free;
  }
  if (!may_replace(p_, found, mine, p_.target)) return taken(&found);
  if (::rename(p_.temporary.c_str(), p_.target.c_str()) != 0) return fail("rename", errno);
  return finish({});
}

Published OutputFile::publish() {
  if (stage_ == Stage::in_place || stage_ == Stage::finished) return close_in_place();
  Publishing publishing(*this);
  if (std::optional<Published> ended = publishing.restore_set_id_bits()) return std::move(*ended);
  if (std::optional<Published> ended = publishing.close_under_temporary_name()) return std::move(*ended);
  return publishing.take_output_name();
}

void OutputFile::discard() {
  if (stage_ == Stage::named) forget_unfinished();
  file_.close_quietly();
  if (stage_ == Stage::named && !publication_.temporary.empty()) ::unlink(publication_.temporary.c_str());
  publication_ = {};
  stage_ = Stage::finished;
}

}  // namespace ombrix::output
