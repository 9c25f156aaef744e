// The tests' qynetp (QYNETP_TOOL) is a client of a fork server that has
// loaded the program once: a run through it must be what a fresh start of
// the program is (output, status, signals), and a run it cannot stand in
// for must start the program itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "command_result.h"

namespace {

#ifdef QYNETP_FORKSERVER_HOST
// The server's record of its requests: "forked" or "real <why>" each.
std::vector<std::string> requests() {
  std::vector<std::string> lines;
  const char* dir = std::getenv("QYNETP_FORKSERVER_DIR");
  if (dir == nullptr) return lines;
  std::ifstream f(std::string(dir) + "/log");
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}
std::string last_request() {
  const std::vector<std::string> r = requests();
  return r.empty() ? "" : r.back();
}

std::string with(const char* tool, const std::string& shell) {
  std::string s = shell;
  for (size_t at; (at = s.find("%T")) != std::string::npos;) s.replace(at, 2, tool);
  return s;
}
#endif

// A table of runs, each through the client and as the program itself.
TEST(QynetpForkServer, ARunIsTheProgramsOwn) {
#ifndef QYNETP_FORKSERVER_HOST
  GTEST_SKIP() << "the tests start the program itself";
#else
  const std::string tmp = ::testing::TempDir();
  const struct {
    const char* what;
    std::string shell;
    const char* request;  // what the server did
  } runs[] = {
      {"help", "%T --help", "forked"},
      {"a missing model named from the folder",
       "cd '" + tmp + "' && %T --model=missing.pt --shapes=[1,3,4,4] --target=QY7104X", "forked"},
      {"a bad flag, standard input closed", "%T --bogus=1 <&-", "forked"},
      {"its output closed", "%T --help >&-; echo status $?", "forked"},
      {"a file-size limit it keeps", "ulimit -f 1 && %T --help", "forked"},
      {"a small stack", "ulimit -s 256 && %T --help", "real limit 3"},
      {"a load-time variable of its own", "GLOG_minloglevel=1 %T --help", "real load-time variable"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    const qytest::CommandResult served = qytest::run_command(with(QYNETP_TOOL, r.shell));
    EXPECT_EQ(last_request(), r.request);
    const qytest::CommandResult own = qytest::run_command(with(QYNETP_REAL_TOOL, r.shell));
    EXPECT_EQ(served.status, own.status);
    EXPECT_EQ(served.output, own.output);
  }
#endif
}

// A signal to the client ends the run with that signal, and a client that
// is killed takes its run with it: the run's standard input (a pipe it
// waits on) has no reader left.
TEST(QynetpForkServer, TheClientsSignalsReachTheRun) {
#ifndef QYNETP_FORKSERVER_HOST
  GTEST_SKIP() << "the tests start the program itself";
#else
  signal(SIGPIPE, SIG_IGN);
  for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig);
    const size_t before = requests().size();
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      execl(QYNETP_TOOL, QYNETP_TOOL, "--model=/dev/stdin", "--shapes=[1,3,4,4]",
            "--target=QY7104X", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // Until the run has started (the server has forked it).
    for (int i = 0; i < 2000 && requests().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(last_request(), "forked");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (sig != SIGKILL) {
      const bool same = (WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig);
      EXPECT_TRUE(same) << status;
    }
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
      gone = write(in[1], "x", 1) < 0 && errno == EPIPE;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
    close(in[1]);
  }
  signal(SIGPIPE, SIG_DFL);
#endif
}

}  // namespace
