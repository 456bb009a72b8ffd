// SPDX-License-Identifier: MIT
// ombrix-folder [-j N] [--all] [--list] [--part K/N] [--log FILE] PATH...:
// converts every bitmap under the paths whose QOI image is missing or
// older, each by its own run of ombrix, several at once, and says what
// became of each.
#include <exception>
#include <string>
#include <vector>

#include "folder/batch.h"
#include "folder/options.h"
#include "platform/folders.h"
#include "platform/processes.h"
#include "platform/terminal.h"
#include "walk/arguments.h"
#include "walk/listing.h"
#include "walk/window.h"

namespace {

constexpr std::string_view kProgram = "ombrix-folder";

#ifdef _WIN32
constexpr std::string_view kOmbrixFile = "ombrix.exe";
#else
constexpr std::string_view kOmbrixFile = "ombrix";
#endif

// ombrix beside this program's own file, or else the first on PATH. Where
// the system does not tell the program's file (no /proc), the path it was
// started by names it, when that path has a folder part.
std::string find_ombrix(const std::string& started_as) {
  std::string own = ombrix::platform::own_program_file();
  if (own.empty()) own = started_as;
  // A bare name was found on PATH: it names no folder, and the current
  // folder is not this program's.
  const std::string folder = ombrix::platform::folder_part(own);
  if (!folder.empty()) {
    const std::string beside = folder + std::string(kOmbrixFile);
    if (ombrix::platform::is_startable_program(beside)) return beside;
  }
  return ombrix::platform::program_on_path(std::string(kOmbrixFile));
}

int run(int argc, char** argv) {
  using ombrix::platform::SystemText;
  const std::vector<SystemText> all = ombrix::platform::checked_arguments(argc, argv);
  const std::vector<SystemText> arguments = ombrix::walk::folders_as_typed(
      {all.begin() + (all.empty() ? 0 : 1), all.end()}, ombrix::platform::kNamesMayHoldQuotes);
  const ombrix::folder::ParsedOptions parsed = ombrix::folder::parse_options(arguments);
  if (!parsed.options) {
    ombrix::walk::say(kProgram, parsed.error);
    ombrix::platform::write_for_reader(ombrix::platform::Stream::err, std::string(ombrix::folder::kUsage));
    return 2;
  }
  const ombrix::folder::Options& options = *parsed.options;
  if (options.help) {
    ombrix::platform::write_for_reader(ombrix::platform::Stream::out, std::string(ombrix::folder::kUsage));
    return 0;
  }
  const ombrix::walk::WalkSettings walk{options.all, options.part};
  if (options.list) return ombrix::walk::list_left(options.paths, walk, kProgram);

  ombrix::folder::BatchSettings settings;
  settings.ombrix = find_ombrix(all.empty() ? std::string() : all.front().text);
  if (settings.ombrix.empty()) {
    ombrix::walk::say(kProgram, std::string(kOmbrixFile) + " is neither beside this program nor on PATH");
    return 2;
  }
  settings.jobs = options.jobs.value_or(ombrix::platform::usable_processors());
  settings.walk = walk;
  settings.log = options.log;
  settings.show_progress = ombrix::platform::is_terminal(ombrix::platform::Stream::err);
  const int status = ombrix::folder::run_batch(options.paths, settings);
  ombrix::platform::interrupt_handled();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 2;
  try {
    status = run(argc, argv);
  } catch (const std::exception& error) {
    // Only allocating throws here: a tree too large for the memory there is.
    ombrix::walk::say(kProgram, std::string("stopped: ") + error.what());
  }
  ombrix::walk::keep_window_open();
  return status;
}
