// The tests' qynetp fork server: what its client hands over and the
// answers it gets, shared by the client (forkserver_client.cpp) and the
// host (forkserver_host.cpp).
//
// A request is one stream message: an 8-byte length, then the fields
// below; the client's standard descriptors that are open ride on the
// message's first bytes (SCM_RIGHTS). The host answers with one byte: 'B'
// (run the real program: the server cannot stand in for it here) or 'P'
// and the run's process id (4 bytes), later 'S' and its wait status.
#ifndef QYNETP_TESTS_FORKSERVER_FORKSERVER_WIRE_H_
#define QYNETP_TESTS_FORKSERVER_FORKSERVER_WIRE_H_

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qyfork {

// The variable naming the server's private folder (set by the tests' main).
constexpr const char* kDirVariable = "QYNETP_FORKSERVER_DIR";
// The socket's and the end mark's names in that folder.
constexpr const char* kSocketName = "/socket";
constexpr const char* kGoneName = "/gone";
constexpr const char* kLogName = "/log";
// The host's argument that makes it a server (then the folder and the
// process id of the test process it serves).
constexpr const char* kServeArgument = "--qynetp-forkserver-serve";

// Variables a process's load reads without calling getenv (the dynamic
// loader, the C library, the allocator) or that its runtimes may read so
// (OpenMP, BLAS, glog, the sanitizers): a run whose values differ from the
// server's cannot be forked from it. The host adds the variables its load
// read through getenv.
inline bool read_at_load(const std::string& var) {
  static const char* const prefixes[] = {
      "LD_",   "GLIBC_TUNABLES", "MALLOC_", "LC_",      "LANG",   "GLOG_", "OMP_",
      "GOMP_", "KMP_",           "MKL",     "OPENBLAS", "BLIS_",  "ASAN_", "UBSAN_",
      "LSAN_", "TSAN_",          "MSAN_"};
  for (const char* p : prefixes)
    if (var.rfind(p, 0) == 0) return true;
  return false;
}

// The environment's load-time part (`read` names more), sorted.
template <class ReadAtLoad>
std::vector<std::string> load_time_environment(const std::vector<std::string>& env,
                                               const ReadAtLoad& read) {
  std::vector<std::string> out;
  for (const std::string& e : env)
    if (read_at_load(e) || read(e.substr(0, e.find('=')))) out.push_back(e);
  std::sort(out.begin(), out.end());
  return out;
}

struct Request {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string cwd;
  struct rlimit limits[RLIM_NLIMITS] = {};
  uint64_t ignored = 0;  // signals 1..63 the client ignores (bit s-1)
  sigset_t mask = {};
  mode_t umask_value = 022;
  cpu_set_t cpus = {};
  std::string namespaces;  // the client's mount, user, pid and net namespaces
  bool open_fd[3] = {false, false, false};
};

inline std::string namespaces_of_self() {
  std::string out;
  for (const char* ns : {"mnt", "user", "pid", "net", "ipc", "uts"}) {
    char buf[256];
    const ssize_t n = readlink((std::string("/proc/self/ns/") + ns).c_str(), buf, sizeof(buf));
    out.append(n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("?"));
    out.push_back(';');
  }
  return out;
}

// Plain field encoding: lengths then bytes.
inline void put_raw(std::string& s, const void* p, size_t n) {
  s.append(static_cast<const char*>(p), n);
}
inline void put_string(std::string& s, const std::string& v) {
  const uint64_t n = v.size();
  put_raw(s, &n, sizeof(n));
  s.append(v);
}
inline void put_strings(std::string& s, const std::vector<std::string>& v) {
  const uint64_t n = v.size();
  put_raw(s, &n, sizeof(n));
  for (const std::string& x : v) put_string(s, x);
}

struct Reader {
  const std::string& s;
  size_t at = 0;
  bool ok = true;
  bool raw(void* p, size_t n) {
    if (!ok || s.size() - at < n) return ok = false;
    std::memcpy(p, s.data() + at, n);
    at += n;
    return true;
  }
  bool string(std::string& v) {
    uint64_t n = 0;
    if (!raw(&n, sizeof(n)) || s.size() - at < n) return ok = false;
    v.assign(s.data() + at, n);
    at += n;
    return true;
  }
  bool strings(std::vector<std::string>& v) {
    uint64_t n = 0;
    if (!raw(&n, sizeof(n)) || n > s.size()) return ok = false;
    v.resize(n);
    for (std::string& x : v)
      if (!string(x)) return false;
    return true;
  }
};

inline std::string encode(const Request& r) {
  std::string s;
  put_strings(s, r.argv);
  put_strings(s, r.env);
  put_string(s, r.cwd);
  put_raw(s, r.limits, sizeof(r.limits));
  put_raw(s, &r.ignored, sizeof(r.ignored));
  put_raw(s, &r.mask, sizeof(r.mask));
  put_raw(s, &r.umask_value, sizeof(r.umask_value));
  put_raw(s, &r.cpus, sizeof(r.cpus));
  put_string(s, r.namespaces);
  put_raw(s, r.open_fd, sizeof(r.open_fd));
  return s;
}

inline bool decode(const std::string& s, Request& r) {
  Reader in{s};
  in.strings(r.argv);
  in.strings(r.env);
  in.string(r.cwd);
  in.raw(r.limits, sizeof(r.limits));
  in.raw(&r.ignored, sizeof(r.ignored));
  in.raw(&r.mask, sizeof(r.mask));
  in.raw(&r.umask_value, sizeof(r.umask_value));
  in.raw(&r.cpus, sizeof(r.cpus));
  in.string(r.namespaces);
  in.raw(r.open_fd, sizeof(r.open_fd));
  return in.ok && in.at == s.size() && !r.argv.empty();
}

// Whole reads and writes on a stream socket (EINTR retried).
inline bool write_all(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
inline bool read_all(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = recv(fd, c, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace qyfork

#endif  // QYNETP_TESTS_FORKSERVER_FORKSERVER_WIRE_H_
