// The qynetp program with the tests' fork server beside it: run as
// `<host> --qynetp-forkserver-serve DIR` it serves the tests' client
// (forkserver_client.cpp) from DIR/socket; run any other way (as a run's
// /proc/self/exe is, when the program starts itself again) it is the
// program. Built from the program's own sources, libraries and link order.
//
// The server has loaded the program and run its load-time code once; it
// stays single-threaded (it runs nothing of the program) and forks, for
// each request, a supervisor that forks the run: the run takes the client's
// descriptors, folder, environment, limits and signal state and calls the
// program's main; the supervisor returns its wait status, and kills the
// run if the client goes away. The server ends when the test process that
// started it ends, or after a long idle time.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "forkserver_wire.h"

int qynetp_program_main(int argc, char** argv);

// The names the program's load reads through getenv (and secure_getenv),
// recorded until main starts: this program's own definitions, which the
// libraries' references bind to (exported from it). No allocation: the
// allocator may not be ready.
namespace {
bool g_loading = true;
char g_read_names[16384];
size_t g_read_size = 0;

char* find_variable(const char* name) {
  const size_t n = std::strlen(name);
  if (g_loading && g_read_size + n + 1 < sizeof(g_read_names)) {
    std::memcpy(g_read_names + g_read_size, name, n + 1);
    g_read_size += n + 1;
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}
}  // namespace

extern "C" char* getenv(const char* name) noexcept { return find_variable(name); }
extern "C" char* secure_getenv(const char* name) noexcept {
  return getauxval(AT_SECURE) != 0 ? nullptr : find_variable(name);
}

namespace {

constexpr int kIdleSeconds = 600;
volatile sig_atomic_t g_end = 0;

// Limits a run sets for itself; any other limit of the client's that is not
// the server's would have shaped the program's load: such a run is not
// forked.
bool applied_limit(int res) { return res == RLIMIT_CORE || res == RLIMIT_FSIZE || res == RLIMIT_CPU; }

struct ServerState {
  std::set<std::string> read_names;  // read through getenv while loading
  std::vector<std::string> load_env;
  struct rlimit limits[RLIM_NLIMITS] = {};
  bool ignored[NSIG] = {};  // the dispositions the program's load left
  std::string namespaces;
};
ServerState g_server;
std::string g_dir;

// One line a request in DIR/log: "forked" or "real <why>" (what the tests
// of the server read).
void note(const std::string& line) {
  const int fd = open((g_dir + qyfork::kLogName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string l = line + "\n";
  if (write(fd, l.data(), l.size()) < 0) {
  }
  close(fd);
}

int pidfd_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int thread_count() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

bool read_at_load(const std::string& name) { return g_server.read_names.count(name) != 0; }

// Why a run cannot be forked from this server, or "".
std::string cannot_fork_for(const qyfork::Request& r) {
  if (r.namespaces != g_server.namespaces) return "namespace";
  const std::vector<std::string> env = qyfork::load_time_environment(r.env, read_at_load);
  if (env != g_server.load_env) {
    std::vector<std::string> differ;
    std::set_symmetric_difference(env.begin(), env.end(), g_server.load_env.begin(),
                                  g_server.load_env.end(), std::back_inserter(differ));
    return "load-time variable " + differ.front().substr(0, differ.front().find('='));
  }
  for (int res = 0; res < RLIM_NLIMITS; ++res) {
    const struct rlimit& c = r.limits[res];
    const struct rlimit& s = g_server.limits[res];
    if (applied_limit(res) ? c.rlim_max > s.rlim_max
                           : c.rlim_cur != s.rlim_cur || c.rlim_max != s.rlim_max)
      return "limit " + std::to_string(res);
  }
  return "";
}

// In the forked run: the client's process state, then the program.
[[noreturn]] void become_run(qyfork::Request& r, const int* fds, pid_t supervisor) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != supervisor) _exit(255);
  for (int fd = 0; fd < 3; ++fd) {
    if (fds[fd] >= 0) {
      if (dup2(fds[fd], fd) < 0) _exit(255);
    } else {
      close(fd);
    }
  }
  // Only the server's own descriptors go: those the program's load opened
  // stay, as in a fresh start.
  for (int fd = 0; fd < 3; ++fd)
    if (fds[fd] > 2) close(fds[fd]);
  if (chdir(r.cwd.c_str()) != 0) _exit(255);
  for (int res = 0; res < RLIM_NLIMITS; ++res)
    if (applied_limit(res)) setrlimit(res, &r.limits[res]);
  umask(r.umask_value);
  sched_setaffinity(0, sizeof(r.cpus), &r.cpus);
  for (int s = 1; s < 64 && s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    const bool want_ignored = (r.ignored >> (s - 1) & 1) != 0;
    struct sigaction now = {};
    sigaction(s, nullptr, &now);
    // As a fresh start has them: ignored where the client ignores them,
    // unless the program's load set a handler.
    if (want_ignored && now.sa_handler == SIG_DFL) {
      signal(s, SIG_IGN);
    } else if (!want_ignored && now.sa_handler == SIG_IGN) {
      signal(s, SIG_DFL);
    }
  }
  // Kept to the process's end, as a fresh start's are (never destroyed).
  auto& env = *new std::vector<char*>;
  for (std::string& e : r.env) env.push_back(strdup(e.c_str()));
  env.push_back(nullptr);
  environ = env.data();
  auto& argv = *new std::vector<char*>;
  for (std::string& a : r.argv) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  program_invocation_name = argv[0];
  const char* slash = std::strrchr(argv[0], '/');
  program_invocation_short_name = slash != nullptr ? const_cast<char*>(slash + 1) : argv[0];
  sigprocmask(SIG_SETMASK, &r.mask, nullptr);
  std::exit(qynetp_program_main(static_cast<int>(argv.size() - 1), argv.data()));
}

// One request, in a process of its own.
[[noreturn]] void supervise(int sock) {
  signal(SIGTERM, g_server.ignored[SIGTERM] ? SIG_IGN : SIG_DFL);
  uint64_t size = 0;
  int fds[3] = {-1, -1, -1};
  qyfork::Request r;
  {
    iovec iov = {&size, sizeof(size)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)] = {};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got;
    do got = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof(size)) || (msg.msg_flags & MSG_CTRUNC) != 0) _exit(1);
    std::vector<int> passed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          passed.push_back(fd);
        }
      }
    }
    if (size > (uint64_t{1} << 30)) _exit(1);
    std::string body(size, '\0');
    if (!qyfork::read_all(sock, body.data(), body.size()) || !qyfork::decode(body, r)) _exit(1);
    size_t next = 0;
    for (int fd = 0; fd < 3; ++fd)
      if (r.open_fd[fd]) fds[fd] = next < passed.size() ? passed[next++] : -1;
    if (next != passed.size()) _exit(1);
  }
  const std::string why = cannot_fork_for(r);
  if (!why.empty()) {
    note("real " + why);
    qyfork::write_all(sock, "B", 1);
    _exit(0);
  }
  signal(SIGCHLD, SIG_DFL);
  const pid_t self = getpid();
  std::fflush(nullptr);
  const pid_t run = fork();
  if (run == 0) {
    close(sock);
    become_run(r, fds, self);
  }
  if (run < 0) {
    qyfork::write_all(sock, "B", 1);
    _exit(0);
  }
  note("forked");
  for (int fd : fds)
    if (fd >= 0) close(fd);
  const int32_t pid = run;
  if (!qyfork::write_all(sock, "P", 1) || !qyfork::write_all(sock, &pid, sizeof(pid))) {
    kill(run, SIGKILL);
    waitpid(run, nullptr, 0);
    _exit(0);
  }
  const int pidfd = pidfd_of(run);
  for (;;) {
    pollfd p[2] = {{sock, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int n = poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 20);
    if (n < 0 && errno != EINTR) break;
    int status = 0;
    if (waitpid(run, &status, WNOHANG) == run) {
      const int32_t st = status;
      qyfork::write_all(sock, "S", 1);
      qyfork::write_all(sock, &st, sizeof(st));
      _exit(0);
    }
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // The client has gone (it sends nothing more): so does its run.
      char c;
      if (recv(sock, &c, 1, MSG_DONTWAIT) <= 0) break;
    }
  }
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  _exit(0);
}

int serve(const std::string& dir, pid_t owner) {
  g_dir = dir;
  const int owner_fd = pidfd_of(owner);
  const std::string path = dir + qyfork::kSocketName;
  const auto give_up = [&] {
    unlink(path.c_str());
    const int g = open((dir + qyfork::kGoneName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (g >= 0) close(g);
    return 0;
  };
  if (owner_fd < 0 || kill(owner, 0) != 0) return give_up();
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    close(null);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  g_server.load_env = qyfork::load_time_environment(env, read_at_load);
  for (int res = 0; res < RLIM_NLIMITS; ++res) getrlimit(res, &g_server.limits[res]);
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa = {};
    g_server.ignored[s] = sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
  }
  g_server.namespaces = qyfork::namespaces_of_self();
  if (thread_count() != 1) return give_up();

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (listener < 0 || path.size() >= sizeof(addr.sun_path)) return give_up();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  umask(077);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 64) != 0)
    return give_up();
  // Asked to end (the tests' end), or its owner gone: the supervisors are
  // waited for, so that their runs' time counts as the owner's.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction end = {};
  end.sa_handler = [](int) { g_end = 1; };
  sigemptyset(&end.sa_mask);
  sigaction(SIGTERM, &end, nullptr);
  const auto reap = [] {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  };
  for (int idle = 0; g_end == 0 && idle < kIdleSeconds;) {
    reap();
    pollfd p[2] = {{listener, POLLIN, 0}, {owner_fd, POLLIN, 0}};
    const int n = poll(p, 2, 1000);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[1].revents != 0) break;
    if (n == 0) {
      ++idle;
      continue;
    }
    idle = 0;
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred peer = {};
    socklen_t len = sizeof(peer);
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
      close(client);
      continue;
    }
    // Forked only while no thread of the program has started here.
    if (thread_count() != 1) {
      qyfork::write_all(client, "B", 1);
      close(client);
      break;
    }
    std::fflush(nullptr);
    const pid_t sup = fork();
    if (sup == 0) {
      close(listener);
      close(owner_fd);
      supervise(client);
    }
    close(client);
  }
  unlink(path.c_str());
  give_up();
  // The runs in progress end first.
  while (wait(nullptr) > 0 || errno == EINTR) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_loading = false;
  for (size_t at = 0; at < g_read_size; at += std::strlen(g_read_names + at) + 1)
    g_server.read_names.insert(g_read_names + at);
  if (argc == 4 && std::strcmp(argv[1], qyfork::kServeArgument) == 0)
    return serve(argv[2], static_cast<pid_t>(std::atol(argv[3])));
  return qynetp_program_main(argc, argv);
}
