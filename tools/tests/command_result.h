// A shell command run for a test: its exit status and its standard output
// and error together.
#ifndef TOOLS_TESTS_COMMAND_RESULT_H_
#define TOOLS_TESTS_COMMAND_RESULT_H_

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qytest {

// The status is -1 when the command did not exit normally.
struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult run_command(const std::string& cmd) {
  CommandResult r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
  const int raw = pclose(p);
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  return r;
}

}  // namespace qytest

#endif  // TOOLS_TESTS_COMMAND_RESULT_H_
