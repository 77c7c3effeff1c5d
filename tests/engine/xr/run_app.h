// Runs the `fabrikon` executable of this build with arguments (and environment assignments before it),
// collecting its output, both streams, and how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace fabtest {

struct AppRun {
  int status = -1;      // as pclose returns it
  bool exited = false;  // false: killed by a signal
  int code = -1;        // the exit code when it exited
  std::string output;
};

inline AppRun RunFabrikon(const std::string& args, const std::string& env = {}) {
  const std::string cmd =
      (env.empty() ? "" : env + " ") + std::string(FAB_BINARY_DIR) + "/app/fabrikon " + args + " 2>&1";
  AppRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = pclose(p);
  r.exited = WIFEXITED(r.status);
  r.code = r.exited ? WEXITSTATUS(r.status) : -1;
  return r;
}

}  // namespace fabtest
