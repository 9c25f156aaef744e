// A program run stopped by a signal at a chosen point of its run: the point
// is a state of the files it writes (a fresh output folder, a file in it),
// watched while it runs. For the table tests of what a stopped run leaves.
#ifndef QYCOMPILER_TESTS_STOPPED_RUN_H_
#define QYCOMPILER_TESTS_STOPPED_RUN_H_

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A program's run that ended, with what it printed.
struct LimitedRun {
  int status = -1;     // exit status, or 128 + the signal that ended it
  std::string output;  // standard output and error together
};

// Runs `exec` in a child whose standard output and error go through a
// pipe (without a core file); `exec` sets the child up and execs.
inline LimitedRun run_captured(const std::function<void()>& exec) {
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
    exec();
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

// Runs `command` through /bin/sh without the test's own descriptors (which
// would leave the run fewer than a limit says), under the limit `resource`
// of `value` (none when `resource` is negative), with its standard streams
// closed when `closed_streams` (its output then goes nowhere).
inline LimitedRun run_limited(const std::string& command, int resource, rlim_t value,
                              bool closed_streams = false) {
  return run_captured([&] {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (closed_streams)
      for (int fd = 0; fd <= 2; ++fd) close(fd);
    if (resource >= 0) {
      const struct rlimit l = {value, value};
      setrlimit(resource, &l);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  });
}

// A run of `command` (through /bin/sh) under a file-size limit of `bytes`,
// as on a disk that fills: with the limit's signal ignored (as a shell's
// `trap '' XFSZ; ulimit -f` leaves it) every write past the limit fails,
// otherwise the signal ends the program. The output goes through a pipe,
// which the limit does not bound.
inline LimitedRun run_with_file_limit(const std::string& command, rlim_t bytes,
                                      bool signal_ignored = true) {
  return run_captured([&] {
    signal(SIGXFSZ, signal_ignored ? SIG_IGN : SIG_DFL);
    const struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
  });
}

// A run of `command` (through /bin/sh, in `dir`) with `dir` on a nearly
// full filesystem: in a mount namespace of its own (`unshare -rm`, which
// needs no rights), `dir` is seen as a copy of itself on a small tmpfs that
// a filler file takes all but `free_bytes` of. What the run leaves in `dir`
// is copied out to `after` (an empty folder), since the namespace and its
// tmpfs end with the run; the real `dir` is not touched. `available` is
// false, with the reason in `output`, where the machine allows no such
// namespace.
struct FullDiskRun {
  bool available = false;
  int status = -1;     // exit status, or 128 + the signal that ended it
  std::string output;  // standard output and error together
  double seconds = 0;
};

inline FullDiskRun run_on_full_disk(const std::string& dir, const std::string& command,
                                    const std::string& after, size_t free_bytes = 0) {
  FullDiskRun r;
  // Some containers allow the namespace but no mount in it: both are tried.
  static const int probe = std::system(
      "d=$(mktemp -d) || exit 1; unshare -rm sh -c \"mount -t tmpfs qyprobe $d && mkdir $d/a "
      "$d/b && mount --bind $d/a $d/b\" >/dev/null 2>&1; r=$?; rmdir \"$d\"; exit $r");
  if (probe != 0) {
    r.output = "this machine allows no tmpfs in a mount namespace (unshare -rm)";
    return r;
  }
  r.available = true;
  const std::string disk = after + ".disk";
  std::filesystem::create_directories(disk);
  // Status 201: the disk could not be made; the run's own status otherwise.
  const std::string script =
      "D=\"$QY_FULL_DIR\"; P=\"$QY_FULL_DISK\"; "
      "K=$(du -sk \"$D\" | cut -f1); "
      "mount -t tmpfs -o size=$((K * 2 + 1024))k qyfull \"$P\" || exit 201; "
      "mkdir \"$P/w\" && cp -a \"$D/.\" \"$P/w/\" && mount --bind \"$P/w\" \"$D\" || exit 201; "
      "dd if=/dev/zero of=\"$P/fill\" bs=65536 2>/dev/null; "
      "[ \"$QY_FULL_FREE\" = 0 ] || truncate -s -\"$QY_FULL_FREE\" \"$P/fill\" || exit 201; "
      "cd \"$D\" && timeout -s KILL 30 /bin/sh -c \"$QY_FULL_COMMAND\"; st=$?; "
      "cp -a \"$D/.\" \"$QY_FULL_AFTER/\"; exit $st";
  const auto started = std::chrono::steady_clock::now();
  const LimitedRun run = run_captured([&] {
    setenv("QY_FULL_DIR", dir.c_str(), 1);
    setenv("QY_FULL_DISK", disk.c_str(), 1);
    setenv("QY_FULL_AFTER", after.c_str(), 1);
    setenv("QY_FULL_FREE", std::to_string(free_bytes).c_str(), 1);
    setenv("QY_FULL_COMMAND", command.c_str(), 1);
    execl("/usr/bin/unshare", "unshare", "-rm", "/bin/sh", "-c", script.c_str(),
          static_cast<char*>(nullptr));
  });
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  r.status = run.status;
  r.output = run.output;
  std::error_code ignored;
  std::filesystem::remove(disk, ignored);
  return r;
}

// run_on_full_disk, or where the machine allows no such disk (said on
// stdout), the run under a file-size limit of one byte more than
// `free_bytes` in the real `dir`: the status and output, the system's words
// for the failure a write then meets, and the folder that holds what the
// run left (`after`, or `dir` itself).
struct FullDiskOutcome {
  int status = -1;
  std::string output;
  std::string why;
  std::string left;
  double seconds = 0;
};

inline FullDiskOutcome run_on_full_disk_or_limit(const std::string& dir, const std::string& command,
                                                 const std::string& after, size_t free_bytes = 0) {
  FullDiskOutcome o;
  const FullDiskRun full = run_on_full_disk(dir, command, after, free_bytes);
  if (full.available) {
    o = {full.status, full.output, std::strerror(ENOSPC), after, full.seconds};
    return o;
  }
  std::printf("%s: a file-size limit instead\n", full.output.c_str());
  const auto started = std::chrono::steady_clock::now();
  const LimitedRun limited =
      run_with_file_limit("sh -c \"cd '" + dir + "' && " + command + "\"", 1 + free_bytes);
  o = {limited.status, limited.output, std::strerror(EFBIG), dir,
       std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
  return o;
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
