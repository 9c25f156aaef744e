#include "common/process_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qy_start {

namespace {

// No allocation here: the heap is what has run out. Only the first thread
// to fail says it; any other waits for the end the first one makes.
void on_allocation_failure() {
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) {
    for (;;) pause();
  }
  char line[256];
  struct rlimit as;
  int n;
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    n = std::snprintf(line, sizeof(line),
                      "out of memory: an allocation could not be had under the address-space "
                      "limit of %llu kB (raise ulimit -v)\n",
                      static_cast<unsigned long long>(as.rlim_cur / 1024));
  } else {
    n = std::snprintf(line, sizeof(line),
                      "out of memory: an allocation could not be had (free memory or raise "
                      "ulimit -v)\n");
  }
  if (n > 0) {
    std::fflush(stdout);
    ssize_t w =
        write(STDOUT_FILENO, line,
              static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1);
    (void)w;
  }
  std::quick_exit(255);
}

}  // namespace

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as the lower ones are open.
    const int got = open("/dev/null", O_RDWR);
    if (got < 0) _exit(255);  // nowhere to say it; a run without them would lose its lines
    if (got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

void say_if_standard_output_failed() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  // The stream keeps no errno of its failed write; a pipe without a reader
  // is told by poll, any other cause stays unnamed.
  struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
  const bool no_reader = poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
  char line[160];
  const int n = std::snprintf(line, sizeof(line),
                              "standard output could not be written%s: the run's lines to it "
                              "are lost\n",
                              no_reader ? " (Broken pipe)" : "");
  if (n > 0) {
    ssize_t w = write(STDERR_FILENO, line,
                      static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n)
                                                            : sizeof(line) - 1);
    (void)w;
  }
}

void prepare_process(int fewest_descriptors) {
  open_standard_descriptors();
  struct rlimit nofile;
  if (fewest_descriptors > 0 && getrlimit(RLIMIT_NOFILE, &nofile) == 0 &&
      nofile.rlim_cur < static_cast<rlim_t>(fewest_descriptors)) {
    std::printf("too few file descriptors: the open files limit is %llu, a run needs %d (raise "
                "ulimit -n)\n",
                static_cast<unsigned long long>(nofile.rlim_cur), fewest_descriptors);
    std::fflush(stdout);
    _exit(255);
  }
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  static bool registered = false;
  if (!registered) registered = std::atexit(say_if_standard_output_failed) == 0;
  say_allocation_failures();
}

void say_allocation_failures() { std::set_new_handler(on_allocation_failure); }

}  // namespace qy_start
