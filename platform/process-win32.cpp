// SPDX-License-Identifier: MIT
// The Windows process: a console that may be its own, and arguments and
// output in UTF-16 at the system's door.
#include "platform/files-win32.h"

#include <shellapi.h>

#include <algorithm>

#include "platform/process.h"

namespace ombrix::platform {

ConsoleSituation console_situation() {
  ConsoleSituation situation;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  situation.stdout_is_console =
      out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode);
  DWORD processes[2];
  situation.attached_processes = ::GetConsoleProcessList(processes, 2);
  return situation;
}

void wait_for_key_press() {
  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  // Keys pressed while the program ran do not count.
  ::FlushConsoleInputBuffer(in);
  INPUT_RECORD record{};
  DWORD got = 0;
  while (::ReadConsoleInputW(in, &record, 1, &got) && got == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  ::CloseHandle(in);
}

// Windows has no signal for a broken pipe: WriteFile fails with
// ERROR_NO_DATA or ERROR_BROKEN_PIPE, and write_stdout drops it.
void prepare_process() {}

std::vector<std::string> arguments(int, char**) {
  // The narrow argv is in the console's code page and loses characters;
  // ask for the command line as the system holds it.
  std::vector<std::string> result;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return result;
  for (int i = 0; i < count; ++i) result.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return result;
}

void write_stdout(std::string_view text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 whatever its code page. Converted a piece of
    // whole characters at a time on the stack, so that nothing here
    // allocates: the last line of a run out of memory still gets out.
    // A UTF-8 byte never gives more than one UTF-16 unit.
    constexpr std::size_t kPiece = 512;
    wchar_t wide[kPiece];
    while (!text.empty()) {
      std::size_t piece = std::min(text.size(), kPiece);
      while (piece < text.size() && piece > 0 &&
             (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80) {
        --piece;  // not inside a character
      }
      if (piece == 0) piece = std::min(text.size(), kPiece);  // no character starts here
      const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(piece), wide,
                                             static_cast<int>(kPiece));
      DWORD written = 0;
      ::WriteConsoleW(out, wide, static_cast<DWORD>(size), &written, nullptr);
      text.remove_prefix(piece);
    }
    return;
  }
  // A pipe or file gets the UTF-8 bytes as they are, with no line-end changes.
  while (!text.empty()) {
    DWORD put = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put == 0) {
      return;
    }
    text.remove_prefix(put);
  }
}

std::uint8_t* allocate_pages(std::size_t size) {
  return static_cast<std::uint8_t*>(
      ::VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void free_pages(std::uint8_t* address, std::size_t) {
  if (address != nullptr) ::VirtualFree(address, 0, MEM_RELEASE);
}

std::uint64_t monotonic_ns() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  return ticks / frequency * 1'000'000'000u + ticks % frequency * 1'000'000'000u / frequency;
}

}  // namespace ombrix::platform
