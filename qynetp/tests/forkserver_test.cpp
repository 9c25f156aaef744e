// The tests' qynetp (QYNETP_TOOL) is a client of a fork server that has
// loaded the program once: a run through it must be what a fresh start of
// the program is (output, status, signals), and a run it cannot stand in
// for must start the program itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/command_result.h"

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
    const char* request;  // what the server did (the start of its line)
  } runs[] = {
      {"help", "%T --help", "forked"},
      {"a missing model named from the folder",
       "cd '" + tmp + "' && %T --model=missing.pt --shapes=[1,3,4,4] --target=QY7104X", "forked"},
      {"a bad flag, standard input closed", "%T --bogus=1 <&-", "forked"},
      {"its output closed", "%T --help >&-; echo status $?", "forked"},
      {"a file-size limit it keeps", "ulimit -f 1 && %T --help", "forked"},
      {"a small stack", "ulimit -s 256 && %T --help", "real limit 3"},
      {"a load-time variable of its own", "GLOG_minloglevel=1 %T --help",
       "real load-time variable GLOG_minloglevel"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    const qytest::CommandResult served = qytest::run_command(with(QYNETP_TOOL, r.shell));
    EXPECT_EQ(last_request().rfind(r.request, 0), 0u) << last_request();
    const qytest::CommandResult own = qytest::run_command(with(QYNETP_REAL_TOOL, r.shell));
    EXPECT_EQ(served.status, own.status);
    EXPECT_EQ(served.output, own.output);
  }
#endif
}

// A signal to the client ends the run as it ends the program (which is
// held writing its operator list to a full pipe), and a client that is
// killed takes its run with it: the pipe's last writer is gone.
TEST(QynetpForkServer, TheClientsSignalsReachTheRun) {
#ifndef QYNETP_FORKSERVER_HOST
  GTEST_SKIP() << "the tests start the program itself";
#else
  const auto stopped = [](const char* tool, int sig) {
    const size_t before = requests().size();
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      execl(tool, tool, "--mode=4", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Until the run has filled the pipe.
    int queued = 0;
    for (int i = 0; i < 4000 && queued < 4096; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ioctl(out[0], FIONREAD, &queued);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, sig);
    // The pipe's end, which comes once the client and its run are gone.
    char buf[4096];
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 25) > 0) ended = read(out[0], buf, sizeof(buf)) == 0;
    }
    close(out[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(ended);
    return std::make_pair(status, requests().size() > before ? requests()[before] : "");
  };
  for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig);
    const auto served = stopped(QYNETP_TOOL, sig);
    EXPECT_EQ(served.second, "forked");
    if (sig != SIGKILL) EXPECT_EQ(served.first, stopped(QYNETP_REAL_TOOL, sig).first);
    else EXPECT_TRUE(WIFSIGNALED(served.first) && WTERMSIG(served.first) == SIGKILL);
  }
#endif
}

}  // namespace
