// Runs a shell command (tests that start the built `fabrikon` executable) and collects its exit status
// and its output, stdout and stderr together.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace fabtest {

inline const std::string FABRIKON = FAB_BINARY_DIR "/app/fabrikon";

struct ShellRun {
  int status = -1;      // the exit status; 128 + the signal when one ended it
  bool exited = false;  // false: killed by a signal (or never started)
  std::string output;
};

inline ShellRun RunShell(const std::string& command) {
  ShellRun r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.exited = WIFEXITED(st);
  r.status = r.exited ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// The executable of this build with arguments, and environment assignments before it.
inline ShellRun RunFabrikon(const std::string& args, const std::string& env = {}) {
  return RunShell((env.empty() ? "" : "env " + env + " ") + FABRIKON + " " + args);
}

}  // namespace fabtest
