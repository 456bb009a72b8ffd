// Runs the built program in a scratch folder and captures what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/files.h"

namespace ombrix::testing {

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;
};

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `program` with `arguments` in `dir` through the shell; `prefix` is
// shell text put before it (a ulimit, say).
inline ProgramRun run_in(const ScratchDir& dir, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& prefix = "") {
  std::string command = "cd " + shell_quote(dir.path().string()) + " && " + prefix + " " +
                        shell_quote(program);
  for (const std::string& argument : arguments) command += " " + shell_quote(argument);
  const auto out = dir / ".stdout";
  const auto err = dir / ".stderr";
  command += " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string()) + " </dev/null";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_text(out);
  run.err = read_text(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

}  // namespace ombrix::testing
