// A program run stopped by a signal at a chosen point of its run: the point
// is a state of the files it writes (a fresh output folder, a file in it),
// watched while it runs. For the table tests of what a stopped run leaves.
#ifndef QYCOMPILER_TESTS_STOPPED_RUN_H_
#define QYCOMPILER_TESTS_STOPPED_RUN_H_

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace qytest {

struct StoppedRun {
  bool reached = false;  // the point was seen before the program ended
  int status = -1;       // exit status, or 128 + the signal that ended it
};

// Runs `command` (through /bin/sh, its output to /dev/null) and sends `sig`
// once `point()` holds, then calls `then` with the program's id (with
// SIGSTOP: work done while it is paused, ended by a SIGCONT).
inline StoppedRun run_until(const std::string& command, const std::function<bool()>& point,
                            int sig, const std::function<void(pid_t)>& then = {}) {
  StoppedRun r;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A shell's background job ignores the interrupt: the run takes it.
    for (const int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) signal(s, SIG_DFL);
    execl("/bin/sh", "sh", "-c", ("exec " + command + " > /dev/null 2>&1").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (!r.reached && point()) {
      r.reached = true;
      if (sig != 0) kill(pid, sig);
      if (then) then(pid);
    }
    sched_yield();
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A run of `command` (through /bin/sh) under a file-size limit of `bytes`,
// as on a disk that fills: with the limit's signal ignored (as a shell's
// `trap '' XFSZ; ulimit -f` leaves it) every write past the limit fails,
// otherwise the signal ends the program. The output goes through a pipe,
// which the limit does not bound.
struct LimitedRun {
  int status = -1;     // exit status, or 128 + the signal that ended it
  std::string output;  // standard output and error together
};

inline LimitedRun run_with_file_limit(const std::string& command, rlim_t bytes,
                                      bool signal_ignored = true) {
  LimitedRun r;
  int lines[2];
  if (pipe(lines) != 0) return r;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(lines[1], 1);
    dup2(lines[1], 2);
    close(lines[0]);
    close(lines[1]);
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGXFSZ, signal_ignored ? SIG_IGN : SIG_DFL);
    const struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(lines[1]);
  char buf[4096];
  for (ssize_t n; (n = read(lines[0], buf, sizeof(buf))) > 0;) r.output.append(buf, n);
  close(lines[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The last line of `text` that is not empty, before the table of matched
// suppressions LeakSanitizer prints at exit in the sanitized build.
inline std::string last_line(std::string text) {
  const size_t table = text.rfind("\nSuppressions used:");
  if (table != std::string::npos) {
    const size_t rule = text.rfind('\n', table == 0 ? 0 : table - 1);
    text.resize(rule == std::string::npos ? 0 : rule);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// The fresh folder a run into `root`/`name` writes into, empty without one.
inline std::string fresh_folder(const std::string& root, const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
    const std::string entry = e.path().filename().string();
    if (entry.rfind("." + name + ".qystage-", 0) == 0) return e.path().string();
  }
  return "";
}

// Every entry under `dir`, by relative name, with its content.
inline std::map<std::string, std::string> tree_listing(const std::string& dir) {
  std::map<std::string, std::string> l;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (e.is_directory()) {
      l[rel] = "<dir>";
    } else {
      std::ifstream f(e.path(), std::ios::binary);
      l[rel] = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  return l;
}

}  // namespace qytest

#endif  // QYCOMPILER_TESTS_STOPPED_RUN_H_
