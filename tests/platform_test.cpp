// SPDX-License-Identifier: MIT
#include "platform/files.h"
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace ombrix::platform {
namespace {

TEST(Platform, FailedOpenGivesTheSystemMessageWithoutLineBreak) {
  const OpenResult opened = open_for_reading("no-such-file.bmp");
  EXPECT_FALSE(opened.file.is_open());
  EXPECT_FALSE(opened.error.empty());
  EXPECT_EQ(opened.error.find_first_of("\r\n"), std::string::npos) << opened.error;
}

TEST(Platform, CodeWithoutSystemText) {
#ifdef _WIN32
  // Codes with the customer bit set are never the system's own.
  EXPECT_EQ(error_text(0x20001234), "winapi error #536875572");
#else
  EXPECT_THAT(error_text(123456), ::testing::HasSubstr("123456"));
#endif
}

// Only a console that Windows made for this process alone closes with it:
// that is a start from Explorer, and the run waits for a key there.
TEST(Platform, ConsoleClosesWithTheProcessOnlyWhenOwnedAlone) {
  struct Case {
    const char* name;
    ConsoleSituation situation;
    bool closes;
  };
  const Case cases[] = {
      {"owned alone (Explorer)", {true, 1}, true},
      {"shared with cmd or PowerShell", {true, 2}, false},
      {"shared with a batch file and cmd", {true, 3}, false},
      {"no console", {false, 0}, false},
      {"own console, output to a pipe or file", {false, 1}, false},
      {"console output, but the process list failed", {true, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_closes_with_process(c.situation), c.closes) << c.name;
  }
}

TEST(Platform, ClockNeverGoesBack) {
  const std::uint64_t first = monotonic_ns();
  EXPECT_GE(monotonic_ns(), first);
}

#ifdef _WIN32
// Every path reaches the file calls absolute, and in the \\?\ form from 260
// characters on; the names printed stay as typed (see the program tests).
TEST(Platform, WindowsPathsForTheFileCalls) {
  const std::wstring cwd = std::filesystem::current_path().wstring();
  const std::wstring deep = L"C:\\pics\\" + std::wstring(250, L'd');
  struct Case {
    std::string typed;
    std::wstring expected;
  };
  const Case cases[] = {
      {"x.bmp", cwd + L"\\x.bmp"},
      {"sub/./x.bmp", cwd + L"\\sub\\x.bmp"},
      {"C:\\pics\\cat.bmp", L"C:\\pics\\cat.bmp"},
      {"C:/pics/cat.bmp", L"C:\\pics\\cat.bmp"},
      {"C:\\pics\\.\\old\\..\\cat.bmp", L"C:\\pics\\cat.bmp"},
      {"\\\\server\\share\\cat.bmp", L"\\\\server\\share\\cat.bmp"},
      {"\\\\?\\C:\\pics\\..\\cat.bmp", L"\\\\?\\C:\\pics\\..\\cat.bmp"},
      // 259 characters stay as they are; 260 and more take the long form.
      {"C:\\" + std::string(256, 'a'), L"C:\\" + std::wstring(256, L'a')},
      {"C:\\" + std::string(257, 'a'), L"\\\\?\\C:\\" + std::wstring(257, L'a')},
      {"C:/pics/" + std::string(250, 'd') + "/../" + std::string(300, 'e'),
       L"\\\\?\\C:\\pics\\" + std::wstring(300, L'e')},
      {"\\\\server\\share\\" + std::string(300, 'u'),
       L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'u')},
      {std::string(deep.begin(), deep.end()) + "\\x.bmp", L"\\\\?\\" + deep + L"\\x.bmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_path(c.typed), c.expected) << c.typed;
  }
  // Drive-relative: the current folder of drive C:, whatever it is.
  const std::wstring drive_relative = windows_path("C:x.bmp");
  EXPECT_TRUE(drive_relative.starts_with(L"C:\\")) << drive_relative.size();
  EXPECT_TRUE(drive_relative.ends_with(L"\\x.bmp")) << drive_relative.size();
}
#endif

}  // namespace
}  // namespace ombrix::platform
