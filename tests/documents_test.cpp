// SPDX-License-Identifier: MIT
// SECURITY.md is written by hand: it must say what cmake/contact.cmake, the
// one place the build takes the project's addresses from, holds, and name
// no address of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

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
