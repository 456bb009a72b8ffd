// SPDX-License-Identifier: MIT
// Writing a POSIX output in place: over the file that has its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output/output.h"
#include "platform/files-posix.h"

namespace ombrix::output {

using platform::descriptor;
using platform::error_text;
using platform::kIsADirectory;
using platform::kIsTheInputFile;
using platform::same_identity;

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

}  // namespace ombrix::output
