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
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = OMBRIX_SOURCE_DIR;

// The documents a reader follows links through, from the tree's top.
const std::vector<std::string> kDocuments = {
    "README.md",   "docs/many-files.md", "docs/outputs.md", "docs/building.md",
    "bench/SPEED.md", "SECURITY.md",     "CHANGELOG.md",
};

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
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      anchor += static_cast<char>(std::tolower(u));
    } else if (c == ' ' || c == '-') {
      anchor += '-';
    } else if (c == '_' || u >= 0x80) {
      anchor += c;
    }
  }
  return anchor;
}

std::set<std::string> anchors_of(const fs::path& path) {
  std::set<std::string> anchors;
  bool in_code = false;
  for (const std::string& line : lines_of(path)) {
    if (line.starts_with("```")) in_code = !in_code;
    if (in_code || !line.starts_with("#")) continue;
    const auto text = line.find_first_not_of('#');
    if (text == std::string::npos || line[text] != ' ') continue;
    anchors.insert(anchor_of(line.substr(text + 1)));
  }
  return anchors;
}

struct Link {
  std::string document;
  std::string target;
};

std::vector<Link> relative_links() {
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  std::vector<Link> links;
  for (const std::string& document : kDocuments) {
    bool in_code = false;
    for (const std::string& line : lines_of(kSource / document)) {
      if (line.starts_with("```")) in_code = !in_code;
      if (in_code) continue;
      for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
        const std::string target = (*it)[1];
        if (target.find("://") == std::string::npos && !target.starts_with("mailto:"))
          links.push_back({document, target});
      }
    }
  }
  return links;
}

TEST(Documents, EveryLinkLeadsToAFileAndHeadingOfTheTree) {
#ifdef _WIN32
  GTEST_SKIP() << "the documents are checked by the builds that read the source tree by its own paths";
#else
  for (const std::string& document : kDocuments)
    ASSERT_TRUE(fs::is_regular_file(kSource / document)) << document << " is missing";
  const std::vector<Link> links = relative_links();
  EXPECT_GT(links.size(), 20u) << "the README and the documents beside it link to each other";
  for (const Link& link : links) {
    const auto hash = link.target.find('#');
    const std::string file = link.target.substr(0, hash);
    const fs::path target = file.empty() ? kSource / link.document
                                         : (kSource / link.document).parent_path() / file;
    EXPECT_TRUE(fs::exists(target)) << link.document << " links to " << link.target
                                    << ", which is not in the tree";
    if (hash == std::string::npos || !fs::is_regular_file(target)) continue;
    EXPECT_TRUE(anchors_of(target).contains(link.target.substr(hash + 1)))
        << link.document << " links to " << link.target << ", a heading " << file << " lacks";
  }
#endif
}

TEST(Documents, EveryRecipeIsWhereTheTestsReadIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the documents are checked by the builds that read the source tree by its own paths";
#else
  static const std::regex marker(R"(^<!-- recipe: (\S+) -->$)");
  std::vector<std::string> read_here;
  for (const std::string& document : kDocuments) {
    for (const std::string& line : lines_of(kSource / document)) {
      std::smatch name;
      if (!std::regex_match(line, name, marker)) continue;
      EXPECT_EQ(document, "docs/many-files.md")
          << "the recipe " << name[1] << " is in " << document
          << ", where tools/recipes.sh and the tests do not read it";
      read_here.push_back(name[1]);
    }
  }
  std::ranges::sort(read_here);
  EXPECT_EQ(read_here, (std::vector<std::string>{"cmd", "cmd-prompt", "converted", "slurm", "ssh"}))
      << "each recipe the tests run, once";
#endif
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
  const std::size_t body = text.find('\n', start + 1);
  heading = text.substr(start + 4, body - start - 4);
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
  const std::regex address(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+|[a-z]+://[^\s)>\]]+)");
  for (auto found = std::sregex_iterator(security.begin(), security.end(), address);
       found != std::sregex_iterator(); ++found) {
    const std::string named = found->str();
    EXPECT_TRUE(named == OMBRIX_HOMEPAGE || named == OMBRIX_CONTACT)
        << named << " is not an address of cmake/contact.cmake";
  }
}

}  // namespace
