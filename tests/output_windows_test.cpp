// SPDX-License-Identifier: MIT
// Replacing an output on Windows: another program holding it, a run killed
// while it waits for that program, a full disk, and a folder that refuses
// new files.
#ifdef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "tests/outputs.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::converted;
using testing::names_in;
using testing::noise_bitmap;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Whether the tests run under Wine, which lacks the rename with POSIX
// semantics that Windows 10 1709 and later offer on NTFS.
bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Another program holding the output open: one that shares it for reading
// only keeps it from being written, and the run says so at once; one that
// shares writing but not deletion keeps it from being replaced, and after
// a short wait the run says so too, the old output kept rather than
// written over while it is read; one that shares everything (a viewer)
// lets it be replaced where the system renames with POSIX semantics, and
// elsewhere (Wine) is refused like the one before. An output that nothing
// holds is replaced and keeps its hidden attribute.
TEST(ReplaceOutput, WindowsOutputHeldOpenByAnotherProgram) {
  const Bytes bitmap = noise_bitmap(7, 40, 30);
  const Bytes picture = converted(bitmap);
  const Bytes old_output(100, 0x77);
  constexpr DWORD kNotHeld = ~DWORD{0};
  const char* const kReplaced = "Finished in ";
  struct Case {
    const char* name;
    DWORD share;
    const char* line;  // after "Saving as  pic.qoi\n"
  };
  for (const Case& c : {Case{"not held, hidden", kNotHeld, kReplaced},
                        Case{"shared for reading", FILE_SHARE_READ, "Error saving file: open pic.qoi: "},
                        Case{"shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE,
                             "Error saving file: rename pic.qoi: "},
                        Case{"shared for everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             under_wine() ? "Error saving file: rename pic.qoi: " : kReplaced}}) {
    ScratchDir dir;
    write_file(dir / "pic.bmp", bitmap);
    write_file(dir / "pic.qoi", old_output);
    const std::wstring output = (dir / "pic.qoi").wstring();
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.share == kNotHeld) {
      ASSERT_TRUE(::SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_HIDDEN)) << c.name;
    } else {
      held = ::CreateFileW(output.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
    }
    const auto ran = testing::run_in(dir, OMBRIX_EXE, {"pic.bmp"});
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    EXPECT_THAT(ran.out, ::testing::HasSubstr(std::string("\nSaving as  pic.qoi\n") + c.line)) << c.name;
    EXPECT_EQ(read_file(dir / "pic.qoi"), c.line == kReplaced ? picture : old_output) << c.name;
    if (c.share == kNotHeld) {
      EXPECT_NE(::GetFileAttributesW(output.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"})) << c.name;
  }
}

// A run killed while it waits for another program to let go of the old
// output (Ctrl+C on a run that seems to hang) leaves no temporary file:
// it is marked for deletion again while it waits, and the system deletes
// it as the process ends.
TEST(ReplaceOutput, WindowsRunKilledWhileWaitingForTheOutputLeavesNothing) {
  ScratchDir dir;
  const Bytes old_output(100, 0x77);
  write_file(dir / "pic.bmp", noise_bitmap(7, 40, 30));
  write_file(dir / "pic.qoi", old_output);
  // Shared for writing but not for deletion: every rename is refused.
  HANDLE held = ::CreateFileW((dir / "pic.qoi").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  PROCESS_INFORMATION process{};
  std::wstring command = testing::quote_argument(testing::widen(OMBRIX_EXE)) + L" pic.bmp";
  const std::wstring cwd = dir.path().wstring();
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &startup,
                               &process));
  ::CloseHandle(write_end);
  // Once it says "Saving as", the file is written in a moment; the run
  // then tries the rename for about a second.
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (out.find("Saving as") == std::string::npos && ::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    out.append(buffer, got);
  }
  ::Sleep(400);
  constexpr UINT kKilled = 9;
  ::TerminateProcess(process.hProcess, kKilled);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(read_end);
  ::CloseHandle(held);
  ASSERT_EQ(status, kKilled) << "the run ended before it was killed:\n" << out;
  EXPECT_EQ(read_file(dir / "pic.qoi"), old_output);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pic.bmp", "pic.qoi"}));
}

// A full disk: a small file system that tools/test-windows.sh mounts for
// the run (it needs root) and names in OMBRIX_TEST_SMALL_DISK.
TEST(ReplaceOutput, WindowsFailedWriteKeepsTheOldOutput) {
  const char* small_disk = std::getenv("OMBRIX_TEST_SMALL_DISK");
  if (small_disk == nullptr || *small_disk == '\0') {
    GTEST_SKIP() << "no small disk to fill: tools/test-windows.sh mounts one when run as root";
  }
  const fs::path disk = small_disk;
  for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
  const Bytes old_output(1000, 0x77);
  write_file(disk / "pic.bmp", noise_bitmap(3, 200, 200));
  write_file(disk / "pic.qoi", old_output);
  // Filled in pieces until a write fails (Wine reports the free space of
  // the drive, not of this file system), then 64 KB given back.
  int pieces = 0;
  for (bool room = true; room && pieces < 4096; ++pieces) {
    std::ofstream out(disk / ("filler-" + std::to_string(pieces)), std::ios::binary);
    const Bytes piece(16 * 1024, 0x55);
    room = static_cast<bool>(out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size())).flush());
  }
  for (int i = 1; i <= 5 && pieces - i >= 0; ++i) fs::remove(disk / ("filler-" + std::to_string(pieces - i)));
  ScratchDir dir;
  const std::string input = (disk / "pic.bmp").string();
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {input});
  const std::string output = input.substr(0, input.size() - 4) + ".qoi";
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nError saving file: write " + output + ": "));
  EXPECT_EQ(read_file(disk / "pic.qoi"), old_output);
  const std::set<std::string> left = names_in(disk);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& name) { return name.starts_with("."); }))
      << "a temporary file was left";
  for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
}

// A folder that refuses new files, holding a bitmap and a writable old
// output: tools/test-windows.sh makes one immutable for the run (as root,
// where the file system allows it) and names it in
// OMBRIX_TEST_FOLDER_WITHOUT_NEW_FILES. The output is written in place.
TEST(ReplaceOutput, WindowsFolderWithoutNewFilesIsWrittenInPlace) {
  const char* folder = std::getenv("OMBRIX_TEST_FOLDER_WITHOUT_NEW_FILES");
  if (folder == nullptr || *folder == '\0') {
    GTEST_SKIP() << "no folder that refuses new files: tools/test-windows.sh makes one when run as root";
  }
  const fs::path refusing = folder;
  const std::set<std::string> names = names_in(refusing);
  ASSERT_EQ(names, (std::set<std::string>{"pic.bmp", "pic.qoi"}));
  ScratchDir dir;
  const std::string input = (refusing / "pic.bmp").string();
  const auto ran = testing::run_in(dir, OMBRIX_EXE, {input});
  const std::string output = input.substr(0, input.size() - 4) + ".qoi";
  EXPECT_THAT(ran.out, ::testing::HasSubstr("\nSaving as  " + output + "\nFinished in "));
  EXPECT_EQ(read_file(refusing / "pic.qoi"), converted(read_file(refusing / "pic.bmp")));
  EXPECT_EQ(names_in(refusing), names);
}

}  // namespace
}  // namespace ombrix

#endif  // _WIN32
