// SPDX-License-Identifier: MIT
// Runs the built program in a scratch folder and captures what it printed.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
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
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

#include "tests/files.h"

namespace ombrix::testing {

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; 128 + the signal's number if one ended it
  long peak_kb = -1;  // the process's peak resident memory, where the system tells
};

// Where the program's standard output goes.
enum class StdoutTo {
  pipe,         // read back into ProgramRun::out
  broken_pipe,  // a pipe whose reader has already gone
  full_device,  // /dev/full: every write fails (POSIX only)
  closed,       // no standard output at all
};

struct RunOptions {
  StdoutTo stdout_to = StdoutTo::pipe;
  std::uint64_t address_space_limit = 0;  // bytes; 0 for none (POSIX only)
  std::uint64_t file_size_limit = 0;      // bytes, as ulimit -f sets; 0 for none (POSIX only)
  std::uint64_t open_files_limit = 0;     // descriptors, as ulimit -n sets; 0 for none (POSIX only)
  // Words that start the program instead of it, the program's own words
  // appended (setpriv, unshare), and variables added to its environment
  // (POSIX only).
  std::vector<std::string> wrapper = {};
  std::vector<std::pair<std::string, std::string>> environment = {};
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
inline bool try_run(const ScratchDir& dir, std::wstring command, StdoutTo stdout_to,
                    ProgramRun& run) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ::CreatePipe(&read_end, &write_end, &inherit, 0);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  if (stdout_to == StdoutTo::broken_pipe) {
    ::CloseHandle(read_end);  // nobody will ever read: writes fail with ERROR_NO_DATA
    read_end = nullptr;
  }
  const std::wstring err_path = (dir.path() / ".stderr").wstring();
  HANDLE err = ::CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = stdout_to == StdoutTo::closed ? nullptr : write_end;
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
    while (read_end != nullptr && ::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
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
  if (read_end != nullptr) ::CloseHandle(read_end);
  std::filesystem::remove(dir.path() / ".stderr");
  return started;
}

// Runs `program` in `dir` with standard output on a pipe, as a script that
// reads the program's output would see it. Starting a process now and then
// fails for a moment under Wine, so a failed start is tried again; the last
// failure is left in `err` for the test to show.
inline ProgramRun run_in(const ScratchDir& dir, const std::string& program,
                         const std::vector<std::string>& arguments, const RunOptions& options = {}) {
  std::wstring command = quote_argument(widen(program));
  for (const std::string& argument : arguments) command += L" " + quote_argument(widen(argument));
  ProgramRun run;
  for (DWORD attempt = 1; attempt <= 5; ++attempt) {
    run = ProgramRun{};
    if (try_run(dir, command, options.stdout_to, run)) break;
    ::Sleep(100 * attempt);
  }
  return run;
}

#else

// The words that start `program`. The built program goes through the
// emulator when it was built for another processor.
inline std::vector<std::string> command_words(const std::string& program) {
  std::vector<std::string> words;
#ifdef OMBRIX_EMULATOR
#ifdef OMBRIX_PRELOADABLE_EXE
  const bool built = program == OMBRIX_EXE || program == OMBRIX_PRELOADABLE_EXE;
#else
  const bool built = program == OMBRIX_EXE;
#endif
  if (built) {
    std::string_view emulator = OMBRIX_EMULATOR;
    for (std::size_t bar; (bar = emulator.find('|')) != std::string_view::npos;) {
      words.emplace_back(emulator.substr(0, bar));
      emulator.remove_prefix(bar + 1);
    }
    words.emplace_back(emulator);
  }
#endif
  words.push_back(program);
  return words;
}

// Runs `program` with `arguments` in `dir`, standard input empty, standard
// output where `options` says and standard error into a file. No shell
// stands between: the test process starts the program itself.
inline ProgramRun run_in(const ScratchDir& dir, const std::string& program,
                         const std::vector<std::string>& arguments, const RunOptions& options = {}) {
  std::vector<std::string> words = options.wrapper;
  for (const std::string& word : command_words(program)) words.push_back(word);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string cwd = dir.path().string();
  const std::string err_path = (dir / ".stderr").string();

#ifdef __GLIBC__
  // The child's peak memory counts the copy of this process that it starts
  // as: the free memory the allocator keeps is given back first, so that
  // the figure is the program's and not what earlier tests left behind.
  ::malloc_trim(0);
#endif
  int out[2] = {-1, -1};
  ::pipe2(out, O_CLOEXEC);
  if (options.stdout_to == StdoutTo::broken_pipe) {
    ::close(out[0]);  // nobody will ever read: every write fails with EPIPE
    out[0] = -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // The test runner may ignore SIGPIPE; the program must set that up itself.
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    // Standard error first: once standard output is closed, the next open
    // would take its number.
    ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
    switch (options.stdout_to) {
      case StdoutTo::pipe:
      case StdoutTo::broken_pipe: ::dup2(out[1], 1); break;
      case StdoutTo::full_device: ::dup2(::open("/dev/full", O_WRONLY), 1); break;
      case StdoutTo::closed: ::close(1); break;
    }
    if (options.address_space_limit != 0) {
      const struct rlimit limit = {options.address_space_limit, options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.open_files_limit != 0) {
      // The numbers under the limit past the standard three are left free
      // for the program, so that the limit counts its own descriptors.
      for (int fd = 3; fd < static_cast<int>(options.open_files_limit); ++fd) ::close(fd);
      const struct rlimit limit = {options.open_files_limit, options.open_files_limit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.file_size_limit != 0) {
      const struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ProgramRun run;
  if (out[0] >= 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) run.out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.peak_kb = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = read_text(dir / ".stderr");
  std::filesystem::remove(dir / ".stderr");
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
