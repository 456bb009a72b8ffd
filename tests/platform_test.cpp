// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST(Platform, ClockNeverGoesBack) {
  const std::uint64_t first = monotonic_ns();
  EXPECT_GE(monotonic_ns(), first);
}

}  // namespace
}  // namespace ombrix::platform
