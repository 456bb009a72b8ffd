// SPDX-License-Identifier: MIT
#include "folder/options.h"

#include <algorithm>
#include <charconv>

namespace ombrix::folder {
namespace {

// More runs at once than this only queue up in the system.
constexpr unsigned kMostJobs = 4096;

// The whole word must be a plain decimal number: from_chars takes no sign or leading blank here,
// and the check on end refuses "4x", where reading stops at the x. 0 and 4097 fail the range,
// 99999999999 the error check.
std::optional<unsigned> read_jobs(std::string_view text) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || jobs == 0 || jobs > kMostJobs) {
    return std::nullopt;
  }
  return jobs;
}

}  // namespace

ParsedOptions parse_options(const std::vector<platform::SystemText>& arguments) {
  Options options;
  bool only_paths = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i].text;
    // A lone "-" is a path, and after "--" so is "--all".
    if (only_paths || !word.starts_with('-') || word == "-") {
      options.paths.push_back(arguments[i]);
      continue;
    }
    // The value of an option, given after it ("-j 4") or joined to it
    // ("-j4", "--log=FILE").
    const auto value = [&](std::string_view name, std::string& taken) {
      if (word == name) {
        // With "--log" as the last word nothing is taken, and the chain below falls through to
        // "needs a value".
        if (i + 1 == arguments.size()) return false;
        // Moving the loop's own index keeps the value from being read again as an option or a
        // path. The next word is taken whatever it looks like: "--log --all" sets the log to
        // "--all".
        taken = arguments[++i].text;
        return true;
      }
      // "--log=x" gives "x" and "-j4" gives "4", but "-j=4" gives "=4", which read_jobs refuses.
      const std::string joined = name.starts_with("--") ? std::string(name) + "=" : std::string(name);
      if (!word.starts_with(joined)) return false;
      taken = word.substr(joined.size());
      return true;
    };
    std::string taken;
    if (word == "--") {
      only_paths = true;
    } else if (word == "--all") {
      options.all = true;
    } else if (word == "--list") {
      options.list = true;
    } else if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (value("-j", taken) || value("--jobs", taken)) {
      options.jobs = read_jobs(taken);
      if (!options.jobs) return {std::nullopt, "-j takes a number of runs from 1 to 4096, not \"" + taken + "\""};
    } else if (value("--part", taken)) {
      const std::optional<walk::Part> part = walk::parse_part(taken);
      if (!part) return {std::nullopt, "--part takes K/N with 1 <= K <= N, not \"" + taken + "\""};
      options.part = *part;
    } else if (value("--log", taken)) {
      // An empty path means no log in BatchSettings, so "--log=" is refused here instead of
      // passing silently.
      if (taken.empty()) return {std::nullopt, "--log takes a file's path"};
      options.log = taken;
    } else if (word == "-j" || word == "--part" || word == "--log") {
      return {std::nullopt, word + " needs a value"};
    } else {
      return {std::nullopt, "unknown option " + word + " (a path that begins with \"-\" goes after \"--\")"};
    }
  }
  if (options.paths.empty() && !options.help) return {std::nullopt, "no PATH given"};
  return {std::move(options), {}};
}

}  // namespace ombrix::folder
