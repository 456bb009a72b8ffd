// Runs the built program in a scratch folder and captures what it printed.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include "tests/files.h"

namespace ombrix::testing {

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;
};

#ifdef _WIN32

inline std::wstring widen(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Quotes one argument so that the C runtime's and CommandLineToArgvW's
// parsing gives it back unchanged.
inline std::wstring quote_argument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// One attempt at running `command` in `dir` with standard output on a pipe;
// false when the process could not be started.
inline bool try_run(const ScratchDir& dir, std::wstring command, ProgramRun& run) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ::CreatePipe(&read_end, &write_end, &inherit, 0);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const std::wstring err_path = (dir.path() / ".stderr").wstring();
  HANDLE err = ::CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = write_end;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring cwd = dir.path().wstring();
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.c_str(), &startup, &process);
  const DWORD start_error = ::GetLastError();
  ::CloseHandle(write_end);
  ::CloseHandle(err);
  ::CloseHandle(nothing);
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      run.out.append(buffer, got);
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    run.status = static_cast<int>(code);
    run.err = read_text(dir.path() / ".stderr");
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  } else {
    run.err = "CreateProcessW failed with error " + std::to_string(start_error);
  }
  ::CloseHandle(read_end);
  std::filesystem::remove(dir.path() / ".stderr");
  return started;
}

// Runs `program` in `dir` with standard output on a pipe, as a script that
// reads the program's output would see it. Starting a process now and then
// fails for a moment under Wine, so a failed start is tried again; the last
// failure is left in `err` for the test to show.
inline ProgramRun run_in(const ScratchDir& dir, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& = "") {
  std::wstring command = quote_argument(widen(program));
  for (const std::string& argument : arguments) command += L" " + quote_argument(widen(argument));
  ProgramRun run;
  for (DWORD attempt = 1; attempt <= 5; ++attempt) {
    run = ProgramRun{};
    if (try_run(dir, command, run)) break;
    ::Sleep(100 * attempt);
  }
  return run;
}

#else

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `program` with `arguments` in `dir` through the shell, standard
// output on a pipe; `prefix` is shell text put before it (a ulimit, say).
inline ProgramRun run_in(const ScratchDir& dir, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& prefix = "") {
  std::string command = "cd " + shell_quote(dir.path().string()) + " && " + prefix + " " +
                        shell_quote(program);
  for (const std::string& argument : arguments) command += " " + shell_quote(argument);
  const auto out = dir / ".stdout";
  const auto err = dir / ".stderr";
  command = "{ " + command + " 2>" + shell_quote(err.string()) + " </dev/null; echo $? >" +
            shell_quote((dir / ".status").string()) + "; } | cat >" + shell_quote(out.string());
  ProgramRun run;
  std::system(command.c_str());
  run.status = std::atoi(read_text(dir / ".status").c_str());
  run.out = read_text(out);
  run.err = read_text(err);
  for (const char* name : {".stdout", ".stderr", ".status"}) std::filesystem::remove(dir / name);
  return run;
}

#endif

// Whether ffmpeg can be started from these tests.
inline bool have_ffmpeg() {
#ifdef _WIN32
  return false;  // a Windows test process does not reach the host's ffmpeg
#else
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
#endif
}

}  // namespace ombrix::testing
