// SPDX-License-Identifier: MIT
#include "walk/tree_walk.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <map>
#include <utility>

#include "app/output_name.h"
#include "platform/platform.h"

namespace ombrix::walk {
namespace {

using platform::FileFacts;

// FNV-1a, 64 bits: the same on every machine and every build, unlike
// std::hash.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// A path and a name in the folder it names, joined.
std::string joined(const std::string& folder, const std::string& name) {
  const bool ends_in_separator =
      !folder.empty() && platform::path_separators().find(folder.back()) != std::string_view::npos;
  return ends_in_separator ? folder + name : folder + platform::kFolderSeparator + name;
}

std::string output_of(const std::string& path) { return output_name(path, platform::path_separators()); }

// A folder being walked: its entries in sorted order (so that every walk
// of a tree takes the same order), the clashes among its bitmaps, and how
// far the walk has come through them.
struct Walking {
  std::string folder;   // the path as it is shown
  std::string literal;  // the path the system is asked with
  std::vector<platform::FolderEntry> entries;
  // For each entry, the index in `clashes` of the clash it is in, or -1.
  std::vector<std::ptrdiff_t> clash_of;
  std::vector<std::vector<std::size_t>> clashes;
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(const WalkSettings& settings, Finds& finds) : settings_(settings), finds_(finds) {}

  bool given(const platform::SystemText& argument) {
    if (!argument.exact) return finds_.trouble(argument.text, not_unicode_message());
    const FileFacts facts = platform::examine(argument.text);
    if (facts.state != FileFacts::State::found) return finds_.trouble(argument.text, facts.error);
    if (facts.is_folder) return folder(argument.text, platform::literal_folder_path(argument.text));
    if (!names_a_bitmap(argument.text) || !in_part(argument.text)) return true;
    return check({argument.text, argument.text}, facts);
  }

 private:
  bool in_part(const std::string& bitmap_path) const {
    return settings_.part.count <= 1 || settings_.part.holds(output_of(bitmap_path));
  }

  // Depth first, as find walks, with the folders on the way down kept on
  // the heap, not in nested calls: a tree can be thousands of folders deep
  // (on Windows a path may have 32,767 characters), more than the stack of
  // a program's main thread holds frames for.
  bool folder(const std::string& path, const std::string& literal) {
    std::vector<Walking> walking;
    if (!enter(walking, path, literal)) return false;
    while (!walking.empty()) {
      Walking& current = walking.back();
      if (current.next == current.entries.size()) {
        walking.pop_back();
        continue;
      }
      const std::size_t index = current.next++;
      const platform::FolderEntry& entry = current.entries[index];
      const std::string entry_path = joined(current.folder, entry.name.text);
      const std::string entry_literal = joined(current.literal, entry.name.text);
      bool go_on = true;
      if (!entry.name.exact) {
        if (entry.is_folder || names_a_bitmap(entry.name.text)) go_on = finds_.trouble(entry_path, not_unicode_message());
      } else if (entry.is_folder) {
        go_on = enter(walking, entry_path, entry_literal);  // `current` and `entry` are not used after this
      } else if (current.clash_of[index] >= 0) {
        go_on = clash(current, static_cast<std::size_t>(current.clash_of[index]));
      } else if (names_a_bitmap(entry.name.text) && in_part(entry_path)) {
        const FileFacts facts = platform::examine(entry_literal);
        // Gone meanwhile, or a link that leads nowhere: nothing to convert.
        if (facts.state == FileFacts::State::failed) {
          go_on = finds_.trouble(entry_path, facts.error);
        } else if (facts.state == FileFacts::State::found && !facts.is_folder) {
          go_on = check({entry_path, entry_literal}, facts);
        }
      }
      if (!go_on) return false;
    }
    return true;
  }

  // Lists a folder and puts it on the way down, or says why it cannot.
  bool enter(std::vector<Walking>& walking, const std::string& path, const std::string& literal) {
    if (!finds_.go_on()) return false;
    platform::FolderListing listing = platform::list_folder(literal);
    if (!listing.error.empty()) return finds_.trouble(path, listing.error);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const auto& a, const auto& b) { return a.name.text < b.name.text; });
    Walking folder{path, literal, std::move(listing.entries), {}, {}, 0};
    find_clashes(folder);
    walking.push_back(std::move(folder));
    return true;
  }

  // Groups the folder's bitmaps of this part by the file their outputs
  // would be. Only names are compared here; a clash's members are looked
  // at when it is reached.
  void find_clashes(Walking& folder) const {
    folder.clash_of.assign(folder.entries.size(), -1);
    std::map<std::string, std::vector<std::size_t>> by_output;
    for (std::size_t i = 0; i < folder.entries.size(); ++i) {
      const platform::FolderEntry& entry = folder.entries[i];
      if (entry.is_folder || !entry.name.exact || !names_a_bitmap(entry.name.text)) continue;
      if (!in_part(joined(folder.folder, entry.name.text))) continue;
      by_output[platform::name_key(output_name(entry.name.text, platform::path_separators()))].push_back(i);
    }
    for (auto& [key, members] : by_output) {
      if (members.size() < 2) continue;
      for (const std::size_t member : members) {
        folder.clash_of[member] = static_cast<std::ptrdiff_t>(folder.clashes.size());
      }
      folder.clashes.push_back(std::move(members));
    }
  }

  // A clash, handed on where its first member is reached, with those of
  // its members that are files: a name that is gone, or is a folder, or a
  // link to one, writes no output.
  bool clash(Walking& folder, std::size_t number) {
    std::vector<std::size_t>& members = folder.clashes[number];
    if (members.empty()) return true;  // handed on already
    std::vector<Bitmap> bitmaps;
    for (const std::size_t member : members) {
      const std::string& name = folder.entries[member].name.text;
      Bitmap bitmap{joined(folder.folder, name), joined(folder.literal, name)};
      const FileFacts facts = platform::examine(bitmap.literal);
      if (facts.state == FileFacts::State::failed && !finds_.trouble(bitmap.path, facts.error)) return false;
      if (facts.state == FileFacts::State::found && !facts.is_folder) bitmaps.push_back(std::move(bitmap));
    }
    members.clear();
    if (bitmaps.size() >= 2) return finds_.clash(bitmaps, output_of(bitmaps.front().path));
    if (bitmaps.size() == 1) {
      const FileFacts facts = platform::examine(bitmaps.front().literal);
      if (facts.state == FileFacts::State::found) return check(bitmaps.front(), facts);
    }
    return true;
  }

  // The up-to-date rule: a bitmap is converted when its output is missing
  // or older than it. Times are compared as the file system keeps them: to
  // the nanosecond on Linux, in NTFS's 100 ns steps on Windows. A folder
  // at the output's name (or a link to one) is no output, whatever its
  // time: the run says that it cannot be saved there.
  bool check(const Bitmap& bitmap, const FileFacts& bitmap_facts) {
    if (settings_.all) return finds_.to_convert(bitmap);
    const FileFacts output_facts = platform::examine(output_of(bitmap.literal));
    if (output_facts.state == FileFacts::State::failed) {
      return finds_.trouble(output_of(bitmap.path), output_facts.error);
    }
    if (output_facts.state == FileFacts::State::found && !output_facts.is_folder &&
        bitmap_facts.written <= output_facts.written) {
      return finds_.up_to_date(bitmap);
    }
    return finds_.to_convert(bitmap);
  }

  const WalkSettings& settings_;
  Finds& finds_;
};

}  // namespace

bool names_a_bitmap(std::string_view name) {
  constexpr std::string_view kExtension = ".bmp";
  if (name.size() < kExtension.size()) return false;
  const std::string_view end = name.substr(name.size() - kExtension.size());
  return std::equal(end.begin(), end.end(), kExtension.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool Part::holds(std::string_view output_path) const {
  return count <= 1 || stable_hash(output_path) % count == number - 1;
}

std::optional<Part> parse_part(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Part part;
  const auto read = [](std::string_view digits, std::uint64_t& value) {
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return true;
  };
  if (!read(text.substr(0, slash), part.number) || !read(text.substr(slash + 1), part.count)) return std::nullopt;
  if (part.number < 1 || part.number > part.count) return std::nullopt;
  return part;
}

bool walk(const platform::SystemText& given, const WalkSettings& settings, Finds& finds) {
  Walk walk(settings, finds);
  return walk.given(given);
}

std::string not_unicode_message() {
  return "the name is not valid Unicode (it holds a lone UTF-16 surrogate), so no list can name it "
         "and no program can be given it; rename it";
}

}  // namespace ombrix::walk
