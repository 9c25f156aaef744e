/* The tests' Python: runs `python3 <args>` through the fork server named by
 * QY_PYTHON_SERVER (tools/tests/python_forkserver.py), which has numpy and
 * torch imported already, and ends as the run ended (its exit code, or the
 * same signal). Without the server, or when it declines, it becomes the real
 * interpreter (QY_REAL_PYTHON) with the same arguments. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QY_REAL_PYTHON
#error "QY_REAL_PYTHON names the interpreter"
#endif

extern char** environ;

static void run_real(char** argv) {
  argv[0] = (char*)QY_REAL_PYTHON;
  execv(QY_REAL_PYTHON, argv);
  fprintf(stderr, "qy_test_python: cannot run %s: %s\n", QY_REAL_PYTHON, strerror(errno));
  _exit(127);
}

struct buffer {
  char* data;
  size_t size, capacity;
};

static int append(struct buffer* b, const char* text, size_t n) {
  if (b->size + n > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : 4096;
    while (capacity < b->size + n) capacity *= 2;
    char* data = realloc(b->data, capacity);
    if (data == NULL) return -1;
    b->data = data;
    b->capacity = capacity;
  }
  memcpy(b->data + b->size, text, n);
  b->size += n;
  return 0;
}

static int append_field(struct buffer* b, const char* text) {
  return append(b, text, strlen(text) + 1);
}

static int append_number(struct buffer* b, long value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  return append_field(b, text);
}

/* The request: a 4-byte little-endian size, then NUL-ended fields: argc,
 * argv (argv[0] the real interpreter), cwd, umask, the count of environment
 * entries and the entries. */
static int build_request(struct buffer* b, int argc, char** argv) {
  char* cwd = getcwd(NULL, 0);
  if (cwd == NULL) return -1;
  const mode_t mask = umask(0);
  umask(mask);
  size_t envc = 0;
  while (environ[envc] != NULL) ++envc;
  int failed = append(b, "\0\0\0\0", 4) || append_number(b, argc) ||
               append_field(b, QY_REAL_PYTHON);
  for (int i = 1; i < argc && !failed; ++i) failed = append_field(b, argv[i]);
  failed = failed || append_field(b, cwd) || append_number(b, (long)mask) ||
           append_number(b, (long)envc);
  for (size_t i = 0; i < envc && !failed; ++i) failed = append_field(b, environ[i]);
  free(cwd);
  if (failed || b->size - 4 > UINT32_MAX) return -1;
  const uint32_t size = (uint32_t)(b->size - 4);
  for (int i = 0; i < 4; ++i) b->data[i] = (char)((size >> (8 * i)) & 0xff);
  return 0;
}

static int send_request(int sock, const struct buffer* b) {
  int fds[3] = {0, 1, 2};
  char control[CMSG_SPACE(sizeof fds)];
  memset(control, 0, sizeof control);
  struct iovec iov = {b->data, b->size};
  struct msghdr msg = {0};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof fds);
  memcpy(CMSG_DATA(cmsg), fds, sizeof fds);
  ssize_t sent;
  do sent = sendmsg(sock, &msg, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent <= 0) return -1;
  for (size_t done = (size_t)sent; done < b->size;) {
    ssize_t n = send(sock, b->data + done, b->size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

/* Reads exactly n bytes; 0 on success. */
static int read_exact(int sock, char* out, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t got = read(sock, out + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

static void end_as(int status) {
  if (WIFEXITED(status)) exit(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    fflush(NULL);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    raise(sig);
    exit(128 + sig);
  }
  exit(1);
}

int main(int argc, char** argv) {
  const char* path = getenv("QY_PYTHON_SERVER");
  struct sockaddr_un addr = {0};
  if (path == NULL || *path == '\0' || strlen(path) >= sizeof addr.sun_path) run_real(argv);
  /* The server needs all three standard fds to hand over. */
  for (int fd = 0; fd < 3; ++fd)
    if (fcntl(fd, F_GETFD) < 0) run_real(argv);
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) run_real(argv);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path);
  if (connect(sock, (struct sockaddr*)&addr, sizeof addr) != 0) {
    close(sock);
    run_real(argv);
  }
  struct buffer request = {0};
  if (build_request(&request, argc, argv) != 0 || send_request(sock, &request) != 0) {
    close(sock);
    run_real(argv);
  }
  free(request.data);
  char answer = 0;
  if (read_exact(sock, &answer, 1) != 0 || answer == 'D') {
    close(sock);
    run_real(argv);
  }
  char status_bytes[5];
  if (answer != 'A' || read_exact(sock, status_bytes, 5) != 0 || status_bytes[0] != 'S') {
    /* The run started but its end is unknown: running it again would repeat it. */
    fprintf(stderr, "qy_test_python: the Python server lost the run\n");
    return 1;
  }
  uint32_t status = 0;
  for (int i = 0; i < 4; ++i) status |= (uint32_t)(unsigned char)status_bytes[1 + i] << (8 * i);
  end_as((int)status);
  return 1;
}
