// The qynetp program as the tests start it: hands its run (arguments,
// environment, folder, standard descriptors, limits, signal state) to the
// test process's fork server, which has loaded the program once, and ends
// as that run ends (its exit status, or the same signal). Signals it gets
// go on to the run. Where the server cannot stand in for a fresh start (no
// server, a load-time variable or a limit of its own, another namespace),
// it executes the real program in its place.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "forkserver_wire.h"

namespace {

volatile sig_atomic_t g_run = 0;
volatile sig_atomic_t g_pending[NSIG] = {};

void forward(int sig) {
  if (g_run > 0)
    kill(g_run, sig);
  else
    g_pending[sig] = 1;
}

[[noreturn]] void exec_real(char** argv) {
  // A signal taken before the run started is the program's, as if it had
  // come at its start.
  for (int s = 1; s < NSIG; ++s) {
    if (g_pending[s] != 0) {
      signal(s, SIG_DFL);
      raise(s);
    }
  }
  execv(QYNETP_REAL_TOOL, argv);
  std::fprintf(stderr, "qynetp (the tests' client): cannot run %s: %s\n", QYNETP_REAL_TOOL,
               std::strerror(errno));
  _exit(127);
}

// A connection to the server, or -1: the folder must be the user's own and
// private, the socket's peer the same user.
int connect_server(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return -1;
  const std::string path = dir + qyfork::kSocketName;
  const std::string gone = dir + qyfork::kGoneName;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The server may still be starting (the tests' main starts it).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      ucred peer = {};
      socklen_t len = sizeof(peer);
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid())
        return fd;
      close(fd);
      return -1;
    }
    const int err = errno;
    close(fd);
    if ((err != ENOENT && err != ECONNREFUSED) || access(gone.c_str(), F_OK) == 0 ||
        std::chrono::steady_clock::now() > deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv(qyfork::kDirVariable);
  if (dir == nullptr || *dir == '\0') exec_real(argv);

  qyfork::Request r;
  for (int i = 0; i < argc; ++i) r.argv.emplace_back(argv[i]);
  for (char** e = environ; *e != nullptr; ++e) r.env.emplace_back(*e);
  char cwd[8192];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) exec_real(argv);
  r.cwd = cwd;
  for (int res = 0; res < RLIM_NLIMITS; ++res) getrlimit(res, &r.limits[res]);
  for (int s = 1; s < 64 && s < NSIG; ++s) {
    struct sigaction sa = {};
    if (sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) r.ignored |= uint64_t{1} << (s - 1);
  }
  sigprocmask(SIG_SETMASK, nullptr, &r.mask);
  r.umask_value = umask(022);
  umask(r.umask_value);
  sched_getaffinity(0, sizeof(r.cpus), &r.cpus);
  r.namespaces = qyfork::namespaces_of_self();
  for (int fd = 0; fd < 3; ++fd) r.open_fd[fd] = fcntl(fd, F_GETFD) != -1;

  // Signals that come from here on go to the run (those held until it has
  // started); ignored ones stay ignored, as they are in the run.
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP || s == SIGCHLD || s == SIGWINCH || s == SIGURG) continue;
    if (s < 64 && (r.ignored >> (s - 1) & 1) != 0) continue;
    struct sigaction sa = {};
    sa.sa_handler = forward;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);
  }

  const int sock = connect_server(dir);
  if (sock < 0) exec_real(argv);
  const std::string body = qyfork::encode(r);
  const uint64_t size = body.size();
  int fds[3];
  int nfds = 0;
  for (int fd = 0; fd < 3; ++fd)
    if (r.open_fd[fd]) fds[nfds++] = fd;
  {
    iovec iov = {const_cast<uint64_t*>(&size), sizeof(size)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(fds))] = {};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (nfds > 0) {
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<size_t>(nfds));
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<size_t>(nfds));
      std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<size_t>(nfds));
    }
    ssize_t sent;
    do sent = sendmsg(sock, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof(size)) || !qyfork::write_all(sock, body.data(), body.size()))
      exec_real(argv);
  }
  char answer = 0;
  if (!qyfork::read_all(sock, &answer, 1) || answer == 'B') {
    close(sock);
    exec_real(argv);
  }
  int32_t pid = 0;
  if (answer != 'P' || !qyfork::read_all(sock, &pid, sizeof(pid)) || pid <= 0) {
    close(sock);
    exec_real(argv);  // nothing was started
  }
  g_run = pid;
  for (int s = 1; s < NSIG; ++s)
    if (g_pending[s] != 0) kill(pid, s);

  int32_t status = 0;
  if (!qyfork::read_all(sock, &answer, 1) || answer != 'S' ||
      !qyfork::read_all(sock, &status, sizeof(status))) {
    // The server went away: its runs end with it.
    return 255;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // The run's core file, if any, was its own.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
  }
  return 255;
}
