// SPDX-License-Identifier: MIT
// The documents point where they say: every link between them leads to a
// file of the tree and, with a #part, to one of its headings; and every
// recipe block is in the one document the tests read recipes from, so that
// none is left behind untested when text moves. SECURITY.md is written by
// hand: it must say what cmake/contact.cmake, the one place the build takes
// the project's addresses from, holds, and name no address of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = OMBRIX_SOURCE_DIR;

// The documents a reader follows links through, from the tree's top.
const std::vector<std::string> kDocuments = {
    "README.md",   "docs/many-files.md", "docs/outputs.md", "docs/building.md",
    "bench/SPEED.md", "SECURITY.md",     "CHANGELOG.md",
};

// A file that cannot be opened yields no lines and no error. The link test therefore asserts first
// that each document exists; otherwise a missing one would simply add no links.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A heading's anchor as Markdown renderers make it: lower case, blanks to
// hyphens, other punctuation dropped.
std::string anchor_of(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    // The character functions are undefined for negative values, and a plain char may be signed,
    // so each byte is widened as unsigned first.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      anchor += static_cast<char>(std::tolower(u));
    } else if (c == ' ' || c == '-') {
      // Each blank or hyphen gives its own hyphen, and runs are not merged: "Build & run" loses
      // the "&" but keeps both blanks, giving "build--run".
      anchor += '-';
    } else if (c == '_' || u >= 0x80) {
      // Bytes from 0x80 up belong to multi-byte UTF-8 characters and pass through unchanged, so
      // accented letters survive but are not lowered.
      anchor += c;
    }
  }
  return anchor;
}

// Collects anchors in a set, so headings with the same text count once.
std::set<std::string> anchors_of(const fs::path& path) {
  std::set<std::string> anchors;
  bool in_code = false;
  for (const std::string& line : lines_of(path)) {
    // Fence lines flip the state. Within a fence a leading "#" is usually a shell comment or the
    // like, which must not pass for a heading.
    if (line.starts_with("```")) in_code = !in_code;
    if (in_code || !line.starts_with("#")) continue;
    const auto text = line.find_first_not_of('#');
    // A heading needs a blank after its hashes, so "#include" or a line of hashes alone is passed
    // over.
    if (text == std::string::npos || line[text] != ' ') continue;
    anchors.insert(anchor_of(line.substr(text + 1)));
  }
  return anchors;
}

// `document` is relative to the tree's top; `target` is kept as written, "#part" included, and is
// resolved only in the test.
struct Link {
  std::string document;
  std::string target;
};

// The targets of a line's Markdown links, `[text](target)`.
std::vector<std::string> link_targets(const std::string& line) {
  std::vector<std::string> targets;
  for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
    const std::size_t start = at + 2, end = line.find(')', start);
    if (end == std::string::npos) break;
    const std::string target = line.substr(start, end - start);
    // A target with a blank in it is not taken as a link, so code in prose such as "](a, b)" is
    // ignored.
    if (!target.empty() && target.find_first_of(" \t") == std::string::npos) targets.push_back(target);
  }
  return targets;
}

std::vector<Link> relative_links() {
  std::vector<Link> links;
  for (const std::string& document : kDocuments) {
    bool in_code = false;
    for (const std::string& line : lines_of(kSource / document)) {
      if (line.starts_with("```")) in_code = !in_code;
      if (in_code) continue;
      for (const std::string& target : link_targets(line)) {
        // Web and mail targets are dropped, since nothing here goes online; a bare "#part" stays
        // and is checked against its own document.
        if (target.find("://") == std::string::npos && !target.starts_with("mailto:"))
          links.push_back({document, target});
      }
    }
  }
  return links;
}

// The web and e-mail addresses a text names.
std::vector<std::string> addresses_in(const std::string& text) {
  const auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  const auto ends_address = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == ')' || c == '>' || c == ']' || c == '`';
  };
  std::vector<std::string> found;
  // Each "://" is widened both ways: back over the lower-case scheme, and forward to a blank,
  // bracket or backquote, so a Markdown link gives its target without the closing parenthesis.
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    std::size_t start = at, end = at + 3;
    while (start > 0 && std::islower(static_cast<unsigned char>(text[start - 1]))) --start;
    while (end < text.size() && !ends_address(text[end])) ++end;
    if (start < at) found.push_back(text.substr(start, end - start));
  }
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    std::size_t start = at, end = at + 1;
    while (start > 0 && (is_word(text[start - 1]) || std::string_view("._%+-").find(text[start - 1]) != std::string_view::npos)) --start;
    while (end < text.size() && (is_word(text[end]) || text[end] == '.' || text[end] == '-')) ++end;
    const std::string domain = text.substr(at + 1, end - at - 1);
    const std::size_t dot = domain.find('.');
    // The domain's first dot must have something on both sides: "host", ".org" and "host." are all
    // refused, which keeps handles and stray at signs out.
    if (start < at && dot != std::string::npos && dot > 0 && dot + 1 < domain.size())
      found.push_back(text.substr(start, end - start));
  }
  return found;
}

TEST(Documents, EveryLinkLeadsToAFileAndHeadingOfTheTree) {
  for (const std::string& document : kDocuments)
    ASSERT_TRUE(fs::is_regular_file(kSource / document)) << document << " is missing";
  const std::vector<Link> links = relative_links();
  // Guards the loop below, which would pass without checking anything if link extraction stopped
  // finding links.
  EXPECT_GT(links.size(), 20u) << "the README and the documents beside it link to each other";
  for (const Link& link : links) {
    const auto hash = link.target.find('#');
    const std::string file = link.target.substr(0, hash);
    // A target resolves against the directory of the document that holds it: "building.md" in
    // docs/outputs.md means docs/building.md. With nothing before the "#", it is the document
    // itself.
    const fs::path target = file.empty() ? kSource / link.document
                                         : (kSource / link.document).parent_path() / file;
    EXPECT_TRUE(fs::exists(target)) << link.document << " links to " << link.target
                                    << ", which is not in the tree";
    // Without a "#", `hash + 1` would wrap to 0 and the whole target would be looked up as a
    // heading. A missing file also stops here, so it is reported once.
    if (hash == std::string::npos || !fs::is_regular_file(target)) continue;
    EXPECT_TRUE(anchors_of(target).contains(link.target.substr(hash + 1)))
        << link.document << " links to " << link.target << ", a heading " << file << " lacks";
  }
}

TEST(Documents, EveryRecipeIsWhereTheTestsReadIt) {
  const std::string opening = "<!-- recipe: ", closing = " -->";
  std::vector<std::string> read_here;
  for (const std::string& document : kDocuments) {
    for (const std::string& line : lines_of(kSource / document)) {
      if (!line.starts_with(opening) || !line.ends_with(closing)) continue;
      // For "<!-- recipe: ssh -->" this is 20 - 13 - 4 = 3 characters, "ssh".
      const std::string name = line.substr(opening.size(), line.size() - opening.size() - closing.size());
      EXPECT_EQ(document, "docs/many-files.md")
          << "the recipe " << name << " is in " << document
          << ", where tools/recipes.sh and the tests do not read it";
      read_here.push_back(name);
    }
  }
  // Sorting makes document order irrelevant but keeps duplicates, so a recipe given twice fails
  // too. A new recipe's name must go into the expected list at its sorted place.
  std::ranges::sort(read_here);
  EXPECT_EQ(read_here, (std::vector<std::string>{"cmd", "cmd-prompt", "converted", "slurm", "ssh"}))
      << "each recipe the tests run, once";
}

std::string read_source_file(const std::string& name) {
  std::ifstream in(std::string(OMBRIX_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text under the document's first "## " heading, up to the next one.
std::string first_section(const std::string& text, std::string& heading) {
  const std::size_t start = text.find("\n## ");
  if (start == std::string::npos) return "";
  // Starts one past the line break that `start` points at, or that same break would be found
  // again. For "\n## Title\n" at 0, body is 9 and the heading has 9 - 0 - 4 = 5 characters.
  const std::size_t body = text.find('\n', start + 1);
  heading = text.substr(start + 4, body - start - 4);
  // The search includes the break that ends the heading, so a section with no text before the next
  // heading comes out empty.
  const std::size_t end = text.find("\n## ", body);
  return text.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

TEST(Documents, SecurityStartsWithHowToReportWhatTheContactPlaceHolds) {
  const std::string security = read_source_file("SECURITY.md");
  ASSERT_FALSE(security.empty()) << "no SECURITY.md";
  std::string heading;
  const std::string reporting = first_section(security, heading);
  EXPECT_EQ(heading, "Reporting a problem");
  const std::string homepage = OMBRIX_HOMEPAGE, contact = OMBRIX_CONTACT;
  // Empty text is found in any string, so an unset address needs its own branch, which looks for
  // the sentence saying there is none yet.
  if (homepage.empty()) {
    EXPECT_NE(reporting.find("no web site"), std::string::npos) << reporting;
  } else {
    EXPECT_NE(reporting.find(homepage), std::string::npos) << reporting;
  }
  if (contact.empty()) {
    EXPECT_NE(reporting.find("issue tracker or e-mail address yet"), std::string::npos) << reporting;
  } else {
    EXPECT_NE(reporting.find(contact), std::string::npos) << reporting;
  }
  EXPECT_NE(reporting.find("\"" OMBRIX_AUTHORS "\""), std::string::npos) << reporting;
}

TEST(Documents, SecurityNamesNoAddressButTheContactPlaces) {
  const std::string security = read_source_file("SECURITY.md");
  for (const std::string& named : addresses_in(security)) {
    // The match is exact, so even a longer address under the homepage fails. While both values are
    // empty, any address found fails, because no found address is empty.
    EXPECT_TRUE(named == OMBRIX_HOMEPAGE || named == OMBRIX_CONTACT)
        << named << " is not an address of cmake/contact.cmake";
  }
}

}  // namespace
