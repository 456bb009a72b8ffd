// SPDX-License-Identifier: MIT
// Windows implementation of platform/processes.h. Children are started
// with CreateProcessW, their standard output and error one anonymous pipe,
// and inherit that pipe's end and nothing else (PROC_THREAD_ATTRIBUTE_
// HANDLE_LIST): a child started by another thread meanwhile must not hold
// this child's pipe open, or the read here would not end with it.
#include <atomic>
#include <mutex>

#include "platform/files-win32.h"
#include "platform/platform.h"
#include "platform/processes.h"

namespace ombrix::platform {
namespace {

std::atomic<bool> interrupt_seen{false};
std::atomic<bool> interrupt_over{false};
std::mutex start_lock;

// One argument quoted so that CommandLineToArgvW and the C runtime give it
// back unchanged: backslashes count only before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A start that fails for want of the system's resources at that moment
// (memory, the desktop's heap, or under Wine an "Internal error" when many
// start at once) may succeed a moment later; one that fails for the
// program itself (not there, not allowed, not a program) will not.
constexpr int kStartAttempts = 4;
bool may_pass(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
      return false;
    default:
      return true;
  }
}

ChildEnd not_started(DWORD code) {
  ChildEnd end;
  end.how = ChildEnd::How::not_started;
  end.error = error_text(static_cast<int>(code));
  return end;
}

// Ctrl-C and Ctrl-Break are noted, and the process goes on. Closing the
// console window, logging off and shutting down end the process once the
// handler returns (SetConsoleCtrlHandler's "HandlerRoutine" documentation:
// the system gives it 5 seconds for CTRL_CLOSE_EVENT), so the handler
// waits for the batch to end its runs and print its summary first.
BOOL WINAPI note_interrupt(DWORD event) {
  interrupt_seen.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  for (int waited = 0; waited < 45 && !interrupt_over.load(); ++waited) ::Sleep(100);
  return TRUE;
}

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
  }
};

}  // namespace

unsigned usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  // A process whose threads span several processor groups has no single
  // mask: the processors of the group it runs in.
  PROCESSOR_NUMBER current{};
  ::GetCurrentProcessorNumberEx(&current);
  const DWORD in_group = ::GetActiveProcessorCount(current.Group);
  return in_group > 0 ? in_group : 1;
}

std::string own_program_file() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::string folder_part(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool is_startable_program(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string program_on_path(const std::string& name) {
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring search(size, L'\0');
  search.resize(::GetEnvironmentVariableW(L"PATH", search.data(), size));
  const std::string folders = narrow(search);
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(';', start), folders.size());
    std::string folder = folders.substr(start, end - start);
    // An entry may be quoted, as Windows' own search allows.
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty()) {
      const bool ends_in_separator = folder.back() == '\\' || folder.back() == '/';
      const std::string candidate = folder + (ends_in_separator ? "" : "\\") + name;
      if (is_startable_program(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

ChildRun run_child(const std::string& program, const std::vector<std::string>& arguments) {
  ChildRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle reader;
  Handle writer;
  if (!::CreatePipe(&reader.value, &writer.value, &inheritable, 0)) {
    run.end = not_started(::GetLastError());
    return run;
  }
  ::SetHandleInformation(reader.value, HANDLE_FLAG_INHERIT, 0);
  Handle nothing;  // standard input: empty
  nothing.value = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, 0, nullptr);
  if (nothing.value == INVALID_HANDLE_VALUE) {
    run.end = not_started(::GetLastError());
    return run;
  }

  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_bytes(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_bytes.data());
  HANDLE inherited[] = {writer.value, nothing.value};
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
    run.end = not_started(::GetLastError());
    return run;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing.value;
  startup.StartupInfo.hStdOutput = writer.value;
  startup.StartupInfo.hStdError = writer.value;
  startup.lpAttributeList = attributes;

  const std::wstring application = windows_path(program);
  std::wstring line;
  append_quoted(line, widen(program));
  for (const std::string& argument : arguments) {
    line += L' ';
    append_quoted(line, widen(argument));
  }
  // A child shares this process's console, where there is one, so that the
  // console's Ctrl-C reaches it too; without one it gets none rather than
  // a window of its own (CreateProcess's CREATE_NO_WINDOW).
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                      (::GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0);
  PROCESS_INFORMATION process{};
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0;; ++attempt) {
    {
      const std::lock_guard<std::mutex> hold(start_lock);
      if (interrupt_seen.load()) {
        ::DeleteProcThreadAttributeList(attributes);
        run.end.how = ChildEnd::How::interrupted;
        return run;
      }
      started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                 nullptr, &startup.StartupInfo, &process);
      start_error = ::GetLastError();
    }
    if (started || !may_pass(start_error) || attempt == kStartAttempts - 1) break;
    ::Sleep(static_cast<DWORD>(20 << (2 * attempt)));
  }
  ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(writer.value);
  writer.value = nullptr;
  if (!started) {
    run.end = not_started(start_error);
    return run;
  }
  ::CloseHandle(process.hThread);
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(reader.value, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    run.output.append(buffer, got);
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  run.end.how = ChildEnd::How::exited;
  run.end.number = static_cast<int>(code);
  return run;
}

void catch_interrupt() { ::SetConsoleCtrlHandler(note_interrupt, TRUE); }

bool interrupted() { return interrupt_seen.load(); }

void interrupt_children() {}

void interrupt_handled() { interrupt_over.store(true); }

std::string signal_name(int number) { return "signal " + std::to_string(number); }

}  // namespace ombrix::platform
