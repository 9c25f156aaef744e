// A number worked out in a child process (a measure of the child's own
// memory, say, which the parent's earlier allocations must not blur).
#ifndef QY_TOOLS_TESTS_CHILD_VALUE_H_
#define QY_TOOLS_TESTS_CHILD_VALUE_H_

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qytest {

// What `work` returns when it runs in a child, or -1 when the child could
// not hand it back (or ended another way).
inline long child_value(const std::function<long()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    const long value = work();
    const ssize_t w = write(fds[1], &value, sizeof value);
    _exit(w == static_cast<ssize_t>(sizeof value) ? 0 : 1);
  }
  close(fds[1]);
  long value = -1;
  if (read(fds[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) value = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? value : -1;
}

}  // namespace qytest

#endif  // QY_TOOLS_TESTS_CHILD_VALUE_H_
