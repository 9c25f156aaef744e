/*
 * Runs the current executable again as a child, catches its output in a log and reports exit
 * status, signal and closing lines as a trial_end. operator_check() turns the user's flags into an
 * argument list for run_trial_compile(), which passes the log through ending_lines(); the check
 * then prints the lines and may call fail(). The signal handler and run_trial_compile() share two
 * process-wide variables, so two trial compiles must not overlap in one process.
 */
#include "common/trial_compile.h"

#include <fcntl.h>
#include <gflags/gflags.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/program_flow.h"

namespace qy_flow {

namespace {

// Zero while no child runs; the handler tests for that because kill() with pid 0 would signal the
// whole process group.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_caught = 0;

// An interrupt or a termination while the child runs ends the child first,
// so that the folder can go before this process ends by the same signal.
void forward_signal(int sig) {
  // Kept for run_trial_compile(), which reads it to skip the fork, to kill a child just started
  // and to raise the signal again at the end.
  g_caught = sig;
  if (g_child > 0) kill(static_cast<pid_t>(g_child), SIGKILL);
}

const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

std::vector<std::string> ending_lines(const std::string& log) {
  static const std::regex prefix(
      R"(^\.*[IWEF]\d{4,8} \d\d:\d\d:\d\d\.\d+ +\d+ [^\]]*\] (\[QYCompiler:[A-Z]\] )?)");
  static const std::regex fatal(R"(^\.*F\d{4,8} |\[QYCompiler:F\])");
  std::vector<std::string> lines;
  size_t from = 0;
  bool fatal_seen = false;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r.") == std::string::npos) continue;
    // Tested before the prefix is cut, since the severity letter sits in it. A later fatal line
    // moves the start: for a plain, a fatal and a plain line, from is 1 and the last two are
    // returned.
    if (std::regex_search(line, fatal)) from = lines.size(), fatal_seen = true;
    line = std::regex_replace(line, prefix, "", std::regex_constants::format_first_only);
    lines.push_back(line.substr(line.find_first_not_of('.')));
  }
  if (!fatal_seen && !lines.empty()) from = lines.size() - 1;
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
}

trial_end run_trial_compile(const std::vector<std::string>& args,
                            const std::string& log_level_variable) {
  // The signals are taken before the folder is made: one that came between
  // its making and the handlers would end the process and leave it.
  struct sigaction forward {
  }, saved[sizeof(kForwarded) / sizeof(kForwarded[0])];
  // The flags stay zero, without SA_RESTART, so a caught signal can break waitpid() with EINTR;
  // the loop there waits again.
  forward.sa_handler = forward_signal;
  sigemptyset(&forward.sa_mask);
  g_caught = 0;
  for (size_t i = 0; i < sizeof(kForwarded) / sizeof(kForwarded[0]); ++i)
    sigaction(kForwarded[i], &forward, &saved[i]);
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  std::string folder = (ec ? std::filesystem::path("/tmp") : tmp) / "qy-trial-compile-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr)
    fail("cannot make a temporary folder for the trial compile (" + folder +
         "): " + std::strerror(errno));
  const std::string log = folder + "/compile.log";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  self[n > 0 ? n : 0] = '\0';

  // Both pointer arrays are finished before the fork, as the child should not allocate. They point
  // into words and vars, which must not change afterwards.
  std::vector<std::string> words;
  words.push_back(self);
  words.insert(words.end(), args.begin(), args.end());
  words.push_back("--outdir=" + folder + "/out");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    // The = is compared too: for a variable named LOG, LOG=2 is dropped and LOG_DIR=x stays.
    if (std::strncmp(*e, (log_level_variable + "=").c_str(), log_level_variable.size() + 1) != 0)
      vars.push_back(*e);
  }
  vars.push_back(log_level_variable + "=1");
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  trial_end end;
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::cout.flush();
  std::fflush(nullptr);
  // A signal already taken starts no compile.
  const pid_t pid = fd < 0 || n <= 0 || g_caught != 0 ? -1 : fork();
  if (pid == 0) {
    // Only calls a forked child of a threaded process may make.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve() fails; _exit() skips the exit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
  }
  if (pid > 0) {
    g_child = pid;
    // A signal between the fork and the store to g_child finds no child to kill and is only
    // recorded, so the kill is made up for here.
    if (g_caught != 0) kill(pid, SIGKILL);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    if (WIFEXITED(wstatus)) end.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) end.signal = WTERMSIG(wstatus);
    std::ifstream in(log);
    end.lines = ending_lines(std::string(std::istreambuf_iterator<char>(in), {}));
  } else {
    end.lines = {"cannot start the trial compile of " + std::string(self) + ": " +
                 std::strerror(errno)};
  }
  if (fd >= 0) close(fd);
  std::filesystem::remove_all(folder, ec);
  // Restored only after the folder is removed, and before the raise, so that the signal meets the
  // disposition the caller had.
  for (size_t i = 0; i < sizeof(kForwarded) / sizeof(kForwarded[0]); ++i)
    sigaction(kForwarded[i], &saved[i], nullptr);
  if (g_caught != 0) raise(g_caught);
  return end;
}

int operator_check(const std::vector<std::string>& lines, bool shapes_given,
                   const std::vector<std::string>& own_flags,
                   const std::string& log_level_variable) {
  const auto print = [](const std::vector<std::string>& said) {
    if (said.empty()) std::cout << "All ops supported.\n";
    for (const std::string& line : said) std::cout << line << "\n";
    std::cout.flush();
  };
  if (!lines.empty() || !shapes_given) {
    print(lines);
    return 0;
  }
  std::vector<std::string> args;
  for (const std::string& name : own_flags) {
    gflags::CommandLineFlagInfo info;
    if (name == "mode" || name == "cmp" || name == "outdir" ||
        !gflags::GetCommandLineFlagInfo(name.c_str(), &info) || info.is_default)
      continue;
    args.push_back("--" + name + "=" + info.current_value);
  }
  args.push_back("--mode=0");
  args.push_back("--cmp=false");
  const trial_end end = run_trial_compile(args, log_level_variable);
  if (end.status == 0)
    print({});
  else if (!end.lines.empty())
    print(end.lines);
  // Status 255 with lines counts as a refusal and gives 0; 255 without lines goes on to fail() as
  // "ends with status 255 and no line".
  if (end.status == 0 || (end.status == 255 && !end.lines.empty())) return 0;
  // A stop in code generation, a crash or a silent end is no refusal: said
  // as such.
  fail(end.signal != 0 ? "a compile of the net ends by signal " + std::to_string(end.signal)
                       : "a compile of the net ends with status " + std::to_string(end.status) +
                             (end.lines.empty() ? " and no line" : ""));
}

}  // namespace qy_flow
