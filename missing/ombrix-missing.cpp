// SPDX-License-Identifier: MIT
// ombrix-missing PATH...: the check that tells what is left to convert,
// the same list as ombrix-folder --list, under the name that scripts and
// the many-machines recipes call. It lists, one a line, every bitmap (a
// file named *.bmp, in any case) under the folders whose QOI image is
// missing or older than the bitmap, and every bitmap whose image another
// of its folder would write too, and exits 1 if it listed any, 0 if none,
// 2 if no folder was given or anything could not be read or written (the
// list is then not whole, and a message on standard error says why). The
// walk and the rule are walk/'s, shared with ombrix-folder.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "walk/arguments.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "walk/listing.h"
#include "walk/window.h"

namespace {

constexpr std::string_view kProgram = "ombrix-missing";

int check_folders(int argc, char** argv) {
  using ombrix::platform::SystemText;
  const std::vector<SystemText> arguments = ombrix::platform::checked_arguments(argc, argv);
  const std::vector<SystemText> folders = ombrix::walk::folders_as_typed(
      {arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()},
      ombrix::platform::kNamesMayHoldQuotes);
  if (folders.empty()) {
    ombrix::platform::write_for_reader(ombrix::platform::Stream::err, "usage: ombrix-missing FOLDER...\n");
    return 2;
  }
  return ombrix::walk::list_left(folders, {}, kProgram);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 2;
  try {
    status = check_folders(argc, argv);
  } catch (const std::exception& error) {
    // Only allocating throws here: a tree too large for the memory there is.
    ombrix::walk::say(kProgram, std::string("stopped: ") + error.what());
  }
  ombrix::walk::keep_window_open();
  return status;
}
