// Test main of the PyTorch front end: glog set up as the tool sets it up.
#include <gtest/gtest.h>

#ifdef QYNETP_FORKSERVER_HOST
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "forkserver/forkserver_wire.h"
#endif

#include "qylog.h"

#ifdef QYNETP_FORKSERVER_HOST
namespace {

// The program the tests start (QYNETP_TOOL) asks a fork server, which has
// loaded it once, to run it: the server starts here, in a private folder,
// and ends with this process.
std::string g_server_dir;
pid_t g_server = -1;
pid_t g_owner = -1;

// The server ends with the tests, and is waited for: its runs' time is the
// tests' own.
void end_fork_server() {
  // Only the tests' own process (not a child it forked that exits).
  if (getpid() != g_owner) return;
  if (g_server > 0) {
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(g_server_dir, ec);
}

void start_fork_server() {
  std::string dir = "/tmp/qynetp-forkserver-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return;  // the tests start the program itself
  g_server_dir = dir;
  setenv(qyfork::kDirVariable, dir.c_str(), 1);
  g_owner = getpid();
  const std::string owner = std::to_string(g_owner);
  fflush(nullptr);
  g_server = fork();
  if (g_server == 0) {
    execl(QYNETP_FORKSERVER_HOST, QYNETP_FORKSERVER_HOST, qyfork::kServeArgument, dir.c_str(),
          owner.c_str(), static_cast<char*>(nullptr));
    // No server: each run then starts the program itself.
    const int gone = open((dir + qyfork::kGoneName).c_str(), O_WRONLY | O_CREAT, 0600);
    if (gone >= 0) close(gone);
    _exit(127);
  }
  std::atexit(end_fork_server);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef QYNETP_FORKSERVER_HOST
  start_fork_server();
#endif
  qylog::init(argv[0]);
  qylog::set_v(0);
  return RUN_ALL_TESTS();
}
