// SPDX-License-Identifier: MIT
// POSIX implementation of platform/folders.h. Names are bytes here, passed
// on as they are.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/platform.h"

namespace ombrix::platform {

std::vector<SystemText> checked_arguments(int argc, char** argv) {
  std::vector<SystemText> result;
  for (int i = 0; i < argc; ++i) result.push_back({argv[i], true});
  return result;
}

FolderListing list_folder(const std::string& path) {
  FolderListing listing;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    listing.error = error_text(errno);
    return listing;
  }
  const std::string prefix = path.ends_with('/') ? path : path + '/';
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno != 0) listing.error = error_text(errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry's type where the file system gives one (a link is DT_LNK,
    // not the folder it leads to, so it is not walked); lstat where it
    // gives none. One call fewer for each file of a tree.
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      is_folder = ::lstat((prefix + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    listing.entries.push_back({{name, true}, is_folder});
  }
  ::closedir(folder);
  return listing;
}

std::string name_key(const std::string& name) { return name; }

std::string literal_folder_path(const std::string& folder) { return folder; }

FileFacts examine(const std::string& path) {
  FileFacts facts;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    facts.state = errno == ENOENT || errno == ENOTDIR ? FileFacts::State::not_found
                                                      : FileFacts::State::failed;
    facts.error = error_text(errno);
    return facts;
  }
  facts.state = FileFacts::State::found;
  facts.is_folder = S_ISDIR(status.st_mode);
  facts.written = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  return facts;
}

Written write_for_reader(Stream stream, std::string_view text) {
  Written written;
  const int descriptor = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t put = ::write(descriptor, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      // Not opened at all: nowhere to say it, as for a process that was
      // started with the stream closed.
      if (errno != EBADF) written.error = error_text(errno);
      break;
    }
    if (put == 0) {
      written.error = error_text(EIO);
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return written;
}

}  // namespace ombrix::platform
