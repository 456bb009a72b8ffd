// SPDX-License-Identifier: MIT
// POSIX implementation of platform/processes.h. Children are started with
// posix_spawn, which is safe in a process with threads (no fork of a
// process whose other threads may hold locks).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/platform.h"
#include "platform/processes.h"

extern char** environ;

namespace ombrix::platform {
namespace {

std::atomic<bool> interrupt_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

// Whether Ctrl-C is kept blocked and looked for among the pending signals
// (catch_interrupt). A handler alone would not do: it runs in whichever
// thread the system picks, once that thread next gets a processor, which
// on a loaded machine can be milliseconds after Ctrl-C came, and
// meanwhile a thread whose run the same Ctrl-C ended would start the
// next. A blocked SIGINT is pending from the moment it is sent.
std::atomic<bool> interrupt_blocked{false};

// Only for a thread that does not block SIGINT (one started before
// catch_interrupt): it notes it as the others would find it.
void note_interrupt(int) { interrupt_seen.store(true); }

sigset_t interrupt_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// The children being waited for, so that an interrupt can be passed on. A
// child is taken off this list before it is reaped, so its number is never
// another process's by then.
std::mutex children_lock;
std::vector<pid_t> running_children;

void forget_child(pid_t child) {
  const std::lock_guard<std::mutex> hold(children_lock);
  running_children.erase(std::remove(running_children.begin(), running_children.end(), child),
                         running_children.end());
}

void close_quietly(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
}

// Reads the pipe until every writer has closed it.
std::string read_all(int descriptor) {
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  return output;
}

ChildEnd not_started(int code) {
  ChildEnd end;
  end.how = ChildEnd::How::not_started;
  end.error = error_text(code);
  return end;
}

// Waits for the child without reaping it, takes it off the list, then
// reaps it.
ChildEnd wait_for(pid_t child) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  forget_child(child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return not_started(errno);
  }
  ChildEnd end;
  if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::signalled;
    end.number = WTERMSIG(status);
  } else {
    end.how = ChildEnd::How::exited;
    end.number = WEXITSTATUS(status);
  }
  return end;
}

// The spawn's settings: standard input from /dev/null, standard output and
// error into the pipe, no signal blocked (this process blocks SIGINT, and
// a child must get the terminal's Ctrl-C), and SIGPIPE as the system has
// it by default. SIGINT's handler is the default again in the child, as
// exec makes every handler.
struct SpawnSettings {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool ready = false;

  explicit SpawnSettings(int pipe_writer) {
    if (::posix_spawn_file_actions_init(&actions) != 0) return;
    if (::posix_spawnattr_init(&attributes) != 0) {
      ::posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ready = true;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ready = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, pipe_writer, STDOUT_FILENO) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, pipe_writer, STDERR_FILENO) == 0 &&
            ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
            ::posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

}  // namespace

unsigned usable_processors() {
  for (int size = 1024; size <= 1 << 16; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(size));
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(size));
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;  // EINVAL: the system has more processors than the set holds
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::string own_program_file() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string folder_part(const std::string& path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool is_startable_program(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string program_on_path(const std::string& name) {
  const char* search = std::getenv("PATH");
  if (search == nullptr) return {};
  const std::string folders = search;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    // An empty entry stands for the current folder.
    const std::string folder = end == start ? "." : folders.substr(start, end - start);
    const std::string candidate = folder + (folder.ends_with('/') ? "" : "/") + name;
    if (is_startable_program(candidate)) return candidate;
    if (end == folders.size()) return {};
    start = end + 1;
  }
}

ChildRun run_child(const std::string& program, const std::vector<std::string>& arguments) {
  ChildRun run;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.end = not_started(errno);
    return run;
  }
  std::vector<char*> words;
  words.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) words.push_back(const_cast<char*>(argument.c_str()));
  words.push_back(nullptr);

  pid_t child = -1;
  int spawned = ENOMEM;
  {
    SpawnSettings settings(ends[1]);
    if (settings.ready) {
      // Listed under the lock, so that an interrupt passed on from now
      // reaches it.
      const std::lock_guard<std::mutex> hold(children_lock);
      if (interrupted()) {
        close_quietly(ends[0]);
        close_quietly(ends[1]);
        run.end.how = ChildEnd::How::interrupted;
        return run;
      }
      spawned = ::posix_spawn(&child, program.c_str(), &settings.actions, &settings.attributes,
                              words.data(), environ);
      if (spawned == 0) running_children.push_back(child);
    }
  }
  close_quietly(ends[1]);
  if (spawned != 0) {
    close_quietly(ends[0]);
    run.end = not_started(spawned);
    return run;
  }
  run.output = read_all(ends[0]);
  close_quietly(ends[0]);
  run.end = wait_for(child);
  return run;
}

void catch_interrupt() {
  // A summary written to a pipe whose reader has gone fails with EPIPE
  // instead of ending the process unseen.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction previous {};
  if (::sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
    return;  // started with Ctrl-C ignored (a background job of a script): it stays so
  }
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0) return;
  // The threads started from here on inherit the mask.
  const sigset_t blocked = interrupt_only();
  if (::pthread_sigmask(SIG_BLOCK, &blocked, nullptr) == 0) interrupt_blocked.store(true);
}

bool interrupted() {
  if (interrupt_seen.load()) return true;
  if (!interrupt_blocked.load()) return false;
  // Left pending: it is not delivered while blocked, and tells every
  // thread that asks from now on.
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGINT) == 1) interrupt_seen.store(true);
  return interrupt_seen.load();
}

void interrupt_children() {
  const std::lock_guard<std::mutex> hold(children_lock);
  for (const pid_t child : running_children) ::kill(child, SIGINT);
}

void interrupt_handled() {}

std::string signal_name(int number) {
  struct Name {
    int number;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
      {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
      {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
      {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
  };
  for (const Name& name : kNames) {
    if (name.number == number) return name.name;
  }
  return "signal " + std::to_string(number);
}

}  // namespace ombrix::platform
