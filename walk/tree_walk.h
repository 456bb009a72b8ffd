// SPDX-License-Identifier: MIT
// The walk shared by ombrix-folder and ombrix-missing: which files under
// the paths given are bitmaps, which of them are up to date, which clash
// over one output name, and which part of a split each falls in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace ombrix::walk {

// Whether a file name ends in ".bmp", in any case (ASCII letters only, as
// a file system that folds case does for these four).
bool names_a_bitmap(std::string_view name);

struct Bitmap {
  std::string path;     // as found under the path given: for lists and people
  std::string literal;  // as the system is asked (see platform::literal_folder_path)
};

// The K-th of N parts (1 <= K <= N). A bitmap's part follows from its
// output's path alone, so every run given the same tree splits it the same
// way without a list of the whole tree, and the bitmaps of a clash, which
// share that path, fall in one part.
struct Part {
  std::uint64_t number = 1;
  std::uint64_t count = 1;
  bool holds(std::string_view output_path) const;
};
// "K/N" as typed; nothing for anything else.
std::optional<Part> parse_part(std::string_view text);

// What the walk found, handed on as it finds it. Each call returns false
// to stop the walk.
class Finds {
 public:
  virtual ~Finds() = default;
  // Its output is missing or older than it (or --all).
  virtual bool to_convert(const Bitmap& bitmap) = 0;
  virtual bool up_to_date(const Bitmap& bitmap) = 0;
  // Bitmaps of one folder whose outputs are one file, `output` (as shown).
  virtual bool clash(const std::vector<Bitmap>& bitmaps, const std::string& output) = 0;
  // A path that could not be walked or checked, and the system's text.
  virtual bool trouble(const std::string& path, const std::string& message) = 0;
  // Asked before each folder is listed, so that a walk through folders
  // with no bitmap in them can still be stopped (by Ctrl-C, say).
  virtual bool go_on() { return true; }
};

struct WalkSettings {
  bool all = false;  // every bitmap is to be converted, up to date or not
  Part part;
};

// Walks `given` (a folder and every folder below it, links to folders not
// entered; or a bitmap named directly), in sorted order, depth first.
// False when a call to `finds` stopped it.
bool walk(const platform::SystemText& given, const WalkSettings& settings, Finds& finds);

// The message for a name that has no Unicode form.
std::string not_unicode_message();

}  // namespace ombrix::walk
