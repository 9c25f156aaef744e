#include "framework/reference_runner.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/staged_file.h"
#include "framework/fail.h"
#include "framework/paddle_model.h"
#include "qycompiler_if.h"

extern char** environ;

namespace qy {
namespace pd {

namespace {

// The temporary folders of the live runners, each with the process that
// made it: a run that ends through fail() (an exit) while one lives removes
// its own (a forked child's exit leaves its parent's).
struct LiveFolder {
  pid_t owner;
  std::string dir;
  int lock_fd;  // the descriptor its lock is held on
};

std::vector<LiveFolder>& live_folders() {
  static auto* folders = new std::vector<LiveFolder>();
  return *folders;
}

// The lock's descriptor is given up first: under a descriptor limit the run
// has used up, the removal has none else to open the folder with.
void remove_folder(const std::string& dir, int* lock_fd) {
  if (*lock_fd >= 0) close(*lock_fd);
  *lock_fd = -1;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void remove_live_folders() {
  for (LiveFolder& f : live_folders())
    if (f.owner == getpid()) remove_folder(f.dir, &f.lock_fd);
  live_folders().clear();
}

void note_live_folder(const std::string& dir, int lock_fd) {
  static const bool registered = atexit(remove_live_folders) == 0;
  (void)registered;
  live_folders().push_back({getpid(), dir, lock_fd});
}

// False when it is not (or no longer) live: the exit's removal took it,
// its lock's descriptor with it.
bool forget_live_folder(const std::string& dir) {
  auto& folders = live_folders();
  for (size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].dir == dir) {
      folders.erase(folders.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

// NumPy's names of the element types that travel between the processes.
const char* npy_descr(int type) {
  switch (type) {
    case BOOL:
      return "|b1";
    case INT16:
      return "<i2";
    case INT32:
      return "<i4";
    case INT64:
      return "<i8";
    case FP16:
      return "<f2";
    case FP32:
      return "<f4";
    case FP64:
      return "<f8";
    case UINT8:
      return "|u1";
    case INT8:
      return "|i1";
    case COMPLEX64:
      return "<c8";
    case COMPLEX128:
      return "<c16";
    default:
      return nullptr;
  }
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The folder of this library, where the reference script is installed.
std::string library_dir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&library_dir), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The process's environment with the reference run's settings: one thread
// (reproducible values) and no freeing of intermediate values, which the
// run scope reads after the run.
std::vector<std::string> child_environment() {
  static const char* const kSettings[] = {"OMP_NUM_THREADS=1",
                                          "MKL_NUM_THREADS=1",
                                          "OPENBLAS_NUM_THREADS=1",
                                          "CPU_NUM=1",
                                          "FLAGS_eager_delete_tensor_gb=-1",
                                          "PYTHONDONTWRITEBYTECODE=1"};
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const char* s : kSettings) {
      const char* eq = strchr(s, '=');
      if (entry.compare(0, eq - s + 1, s, eq - s + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const char* s : kSettings) env.push_back(s);
  return env;
}

// A number of seconds from the environment (read once per process), or
// `fallback` when it is not set.
double seconds_setting(const char* name, double fallback) {
  const char* text = getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text, &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0)
    fail(std::string(name) + "=\"" + text + "\": give a number of seconds above 0");
  return v;
}

// The longest the process may go without working (a CPU share below 1 %)
// while a request is out, and the longest one request may take.
double stall_seconds() {
  static const double s = seconds_setting("QYPADDLE_REFERENCE_STALL", 10);
  return s;
}
double request_seconds() {
  static const double s = seconds_setting("QYPADDLE_REFERENCE_TIMEOUT", 3600);
  return s;
}

// The CPU time the process has used (all its threads), in clock ticks; -1
// when it cannot be read.
long long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and brackets: the fields follow its last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  long long utime = -1, stime = -1;
  // After the name: state (field 3) ... utime (14), stime (15).
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k == 14) utime = strtoll(field.c_str(), nullptr, 10);
    if (k == 15) stime = strtoll(field.c_str(), nullptr, 10);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// "10", "1.5": the seconds of a bound as a user would write them.
std::string seconds_text(double seconds) {
  char text[32];
  snprintf(text, sizeof(text), "%.3g", seconds);
  return text;
}

std::string how_it_ended(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "with status " + std::to_string(info.si_status);
  return "by signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) + ")";
}

}  // namespace

namespace {

// The folders in `where` of runs killed outright (no handler of theirs
// ran): a live run holds the lock of its own, so one that this run can lock
// is a dead run's.
void remove_dead_runs_folders(const std::string& where) {
  DIR* d = opendir(where.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() == 15 && name.compare(0, 9, "qypaddle.") == 0) names.push_back(name);
    // A folder not yet renamed: its run was killed outright before it took
    // its name (a live run renames it within moments of making it).
    if (name.size() == 19 && name.compare(0, 13, "qypaddle-new.") == 0) names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string path = where + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    if (name[8] == '-' && time(nullptr) - st.st_mtime < 60) continue;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A dead run's folder stays dead once locked: the removal may give the
    // lock's descriptor up first, as the run's own removal does.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_folder(path, &fd);
    } else {
      close(fd);
    }
  }
}

}  // namespace

namespace {

// What to do about the interpreter, by whether QYPADDLE_PYTHON named it.
std::string interpreter_fix() {
  const char* named = getenv("QYPADDLE_PYTHON");
  return named != nullptr && *named != '\0'
             ? " (QYPADDLE_PYTHON names it: set it to the Python of a venv that has "
               "paddlepaddle, or unset it for " QYPADDLE_PYTHON_DEFAULT ")"
             : " (the default interpreter: set QYPADDLE_PYTHON to the Python of a venv that "
               "has paddlepaddle)";
}

// The line of a temporary folder that could not be made in `where`
// (TMPDIR's, or /tmp without it), naming the variable that chose it.
[[noreturn]] void temporary_folder_failure(const std::string& where, const char* base, int err) {
  fail("cannot make a temporary folder for the reference process in " + where + ": " +
       strerror(err) +
       (base != nullptr && *base != '\0'
            ? " (TMPDIR names it: set it to a folder this user can write, or unset it for /tmp)"
            : ""));
}

// True when `text` is UTF-8 (what Python's file names must be to reach
// PaddlePaddle, which encodes them so).
bool utf8_text(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

// The name with each byte past ASCII as \xHH: the line stays text.
std::string shown_bytes(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      shown += ch;
    } else {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    }
  }
  return shown;
}

}  // namespace

std::string ReferenceRunner::Python() {
  const char* python = getenv("QYPADDLE_PYTHON");
  return python != nullptr && *python != '\0' ? std::string(python)
                                              : std::string(QYPADDLE_PYTHON_DEFAULT);
}

ReferenceRunner::ReferenceRunner(PaddleModel* model) : model_(model) {
  const std::string script = library_dir() + "/paddle_reference.py";
  struct stat st;
  if (stat(script.c_str(), &st) != 0) fail(script + ": the reference script is missing");
  for (const std::string* file : {&model->files().program, &model->files().params}) {
    if (!utf8_text(*file))
      fail("the model file " + shown_bytes(*file) +
           " has a name that is not UTF-8 text, and the PaddlePaddle reference reads UTF-8 "
           "names only: rename it, or give a link of a UTF-8 name to its folder");
  }
  // The bounds are read before the process starts: a bad one ends the run
  // with nothing started.
  stall_seconds();
  request_seconds();
  const char* base = getenv("TMPDIR");
  const std::string where = base != nullptr && *base != '\0' ? base : "/tmp";
  if (!utf8_text(where))
    fail("the temporary folder " + shown_bytes(where) +
         " has a name that is not UTF-8 text, and the PaddlePaddle reference reads UTF-8 names "
         "only (TMPDIR names it: set it to a folder of a UTF-8 name, or unset it for /tmp)");
  remove_dead_runs_folders(where);
  // Made under another name and locked before it takes its own, so that no
  // other run ever sees it unlocked. A stop signal waits until the folder is
  // noted for removal: taken in between, it would leave the folder behind.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  std::string tmpl = where + "/qypaddle-new.XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) {
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    temporary_folder_failure(where, base, err);
  }
  lock_fd_ = open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const std::string named = where + "/qypaddle." + tmpl.substr(tmpl.size() - 6);
  if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0 ||
      rename(tmpl.c_str(), named.c_str()) != 0) {
    const int err = errno;
    rmdir(tmpl.c_str());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    temporary_folder_failure(where, base, err);
  }
  dir_ = named;
  note_live_folder(dir_, lock_fd_);
  // A stop signal (which no exit handler sees) removes it too.
  scratch_slot_ = qycompiler_note_scratch_folder(dir_.c_str());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  int requests[2], replies[2];
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
    fail("cannot make the reference process's pipes: " + std::string(strerror(errno)));
  const std::string log = dir_ + "/process.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, requests[0], 3);
  posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  // Python cannot start in a working folder that is gone (removed under the
  // run): the process starts in its own folder then (a relative path could
  // not be read in the one that is gone either).
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr && errno == ENOENT)
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());

  const std::string python = Python();
  const ModelFiles& files = model_->files();
  // The script ends itself when its parent is gone (this process's pid,
  // checked once it has asked to die with the thread that starts it here).
  std::vector<std::string> args = {python,       "-u",
                                   script,       files.program,
                                   files.params, files.combined ? "1" : "0",
                                   dir_,         std::to_string(getpid())};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  // No stop signal between the start and the note of the process (so that
  // a stop ends it too); the process itself starts with the mask as it was.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &old);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int status = posix_spawn(&pid_, python.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (status == 0) qycompiler_note_scratch_helper(scratch_slot_, pid_);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(requests[0]);
  close(replies[1]);
  request_fd_ = requests[1];
  reply_fd_ = replies[0];
  // Both ends are waited on with a bound: a process that hangs never holds
  // the compile.
  fcntl(request_fd_, F_SETFL, fcntl(request_fd_, F_GETFL) | O_NONBLOCK);
  fcntl(reply_fd_, F_SETFL, fcntl(reply_fd_, F_GETFL) | O_NONBLOCK);
  if (status != 0) {
    pid_ = -1;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    fail("cannot start the reference process " + python + ": " + strerror(status) +
         interpreter_fix());
  }
  model_->set_runner(this);
  start_request("loading the model");
  receive();  // "ok" once the model is loaded
  loaded_ = true;
  requests_ = 0;
}

ReferenceRunner::~ReferenceRunner() {
  if (model_ != nullptr) model_->set_runner(nullptr);
  if (request_fd_ >= 0) close(request_fd_);
  if (reply_fd_ >= 0) close(reply_fd_);
  if (pid_ > 0) {
    // Without its requests it ends by itself; one that does not within a
    // few seconds (a hang in its exit) is ended, so that it never holds the
    // run. Its pid is free for another process once it is reaped.
    // Waited for without reaping it, so that its pid stays its own while
    // a signal may still end it.
    bool ended = false;
    for (int waited = 0; waited < 500 && !ended; ++waited) {
      siginfo_t info;
      info.si_pid = 0;
      const int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      ended = (r == 0 && info.si_pid != 0) || (r < 0 && errno != EINTR);
      if (!ended) usleep(10000);
    }
    if (!ended) kill(pid_, SIGKILL);
    qycompiler_note_scratch_helper(scratch_slot_, 0);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  qycompiler_forget_scratch_folder(scratch_slot_);
  if (!dir_.empty() && forget_live_folder(dir_)) remove_folder(dir_, &lock_fd_);
}

void ReferenceRunner::process_failed(const std::string& what) {
  // The process's last words name the framework's error.
  std::ifstream log(dir_ + "/process.log");
  std::string line, last;
  while (std::getline(log, line)) {
    const size_t b = line.find_first_not_of(" \t\r");
    if (b != std::string::npos) last = line.substr(b);
  }
  // Ended before the model was loaded: the interpreter is the one to look
  // at (one that is no Python, or that stops at once without a word).
  const std::string fix = loaded_ ? "" : ": " + Python() + " ran no reference" + interpreter_fix();
  // A framework out of memory may say only that an allocation failed.
  const bool no_memory = last.find("std::bad_alloc") != std::string::npos ||
                         last.find("MemoryError") != std::string::npos ||
                         last.find("Cannot allocate memory") != std::string::npos;
  fail("paddle reference process: " + what + (last.empty() ? fix : ": " + last) +
       (no_memory ? " (the process ran out of memory)" : ""));
}

void ReferenceRunner::start_request(const std::string& doing) {
  doing_ = doing;
  request_start_ = std::chrono::steady_clock::now();
  last_look_ = request_start_;
  stood_still_ = {};
  samples_.clear();
}

void ReferenceRunner::await(int fd, short events) {
  using clock = std::chrono::steady_clock;
  const auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
  static const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (;;) {
    struct pollfd p = {fd, events, 0};
    const int r = poll(&p, 1, 200);
    // A look more than a second (five ticks) after the last: this program
    // did not run in between (stopped with Ctrl-Z or SIGSTOP, then
    // continued). The process cannot be blamed for that time: its rest is
    // judged afresh from here, and the request's time leaves it out.
    const auto now = clock::now();
    if (now - last_look_ > std::chrono::seconds(1)) {
      stood_still_ += now - last_look_;
      samples_.clear();
    }
    last_look_ = now;
    if (r > 0) return;
    if (r < 0 && errno != EINTR)
      process_failed("cannot wait for it: " + std::string(strerror(errno)));
    // Ended (its pipes may live on in a process it started): said at once.
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      if (poll(&p, 1, 0) > 0) return;  // what it wrote before it ended
      process_failed("the process ended " + how_it_ended(info) + " while " + doing_);
    }
    if (seconds(now - request_start_ - stood_still_) > request_seconds()) {
      kill(pid_, SIGKILL);
      fail("paddle reference process: no answer within " + seconds_text(request_seconds()) +
           " s while " + doing_ + ": it was ended (QYPADDLE_REFERENCE_TIMEOUT sets the seconds " +
           "a request may take)");
    }
    // Working or not: its CPU time over the last stall_seconds(). A process
    // that waits on nothing it will get (a hang) uses none.
    const long long cpu = cpu_ticks(pid_);
    if (cpu < 0) continue;  // no /proc: the request's bound alone
    samples_.emplace_back(now, cpu);
    while (samples_.size() > 1 && seconds(now - samples_[1].first) >= stall_seconds())
      samples_.erase(samples_.begin());
    const double span = seconds(now - samples_.front().first);
    const double used = static_cast<double>(cpu - samples_.front().second) / ticks_per_second;
    if (span >= stall_seconds() && used < 0.01 * span) {
      kill(pid_, SIGKILL);
      fail("paddle reference process: no work for " + seconds_text(span) + " s while " + doing_ +
           ": it hangs, and was ended (QYPADDLE_REFERENCE_STALL sets the seconds it may rest)");
    }
  }
}

void ReferenceRunner::send(const std::string& request) {
  start_request(doing_);
  // A process that has died must not take this one with it (SIGPIPE).
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  size_t done = 0;
  bool ok = true;
  while (done < request.size()) {
    const ssize_t n = write(request_fd_, request.data() + done, request.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      await(request_fd_, POLLOUT);
      continue;
    }
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!ok) {
    const timespec zero = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!ok) process_failed("the process ended");
}

bool ReferenceRunner::read_line(std::string* line) {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line->assign(pending_, 0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    char buffer[65536];
    const ssize_t n = read(reply_fd_, buffer, sizeof(buffer));
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return false;
    } else if (errno == EAGAIN) {
      await(reply_fd_, POLLIN);
    } else if (errno != EINTR) {
      return false;
    }
  }
}

std::vector<ReferenceRunner::Value> ReferenceRunner::receive() {
  std::vector<Value> values;
  bool first = true;
  std::string line;
  while (true) {
    if (!read_line(&line)) process_failed("the process ended while " + doing_);
    if (first) {
      first = false;
      // An interpreter without PaddlePaddle (or NumPy) is the one to change.
      if (line.compare(0, 22, "error\tNo module named ") == 0)
        fail("paddle reference process: " + line.substr(6) + ": " + Python() +
             " cannot import it" + interpreter_fix());
      if (line.compare(0, 6, "error\t") == 0) fail("paddle reference process: " + line.substr(6));
      // A model file it cannot load: the line names the file itself.
      if (line.compare(0, 8, "refused\t") == 0) fail(line.substr(8));
      if (line != "ok") process_failed("unexpected reply \"" + line + "\"");
      continue;
    }
    if (line == "end") break;
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() != 7 || f[0] != "var") process_failed("unexpected reply \"" + line + "\"");
    Value v;
    v.name = f[1];
    v.dtype = atoi(f[2].c_str());
    v.initialized = f[3] == "1";
    if (!f[4].empty()) {
      for (const std::string& d : split(f[4], ','))
        v.dims.push_back(strtoll(d.c_str(), nullptr, 10));
    }
    if (!f[5].empty()) {
      for (const std::string& level : split(f[5], ';')) {
        std::vector<size_t> offsets;
        if (!level.empty()) {
          for (const std::string& o : split(level, ','))
            offsets.push_back(strtoull(o.c_str(), nullptr, 10));
        }
        v.lod.push_back(std::move(offsets));
      }
    }
    v.file = f[6];
    values.push_back(std::move(v));
  }
  ++requests_;
  return values;
}

std::string ReferenceRunner::write_npy(const LoDTensor& tensor) {
  const char* descr = npy_descr(tensor.type());
  if (descr == nullptr)
    fail("a tensor of " + TypeName(tensor.type()) + " elements cannot go to the reference process");
  std::string shape = "(";
  for (int64_t d : tensor.dims()) shape += std::to_string(d) + ", ";
  shape += ")";
  std::string header =
      std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  const std::string path = dir_ + "/in" + std::to_string(files_++) + ".npy";
  std::string bytes("\x93NUMPY\x01\x00", 8);
  bytes += static_cast<char>(header.size() & 0xff);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  // Checked when it is whole on the disk: a buffered stream says nothing of
  // a full disk until it is closed, and the process would read a cut file.
  qy_start::StagedFile out(path);
  if (!out.write(bytes.data(), bytes.size()) || !out.write(tensor.raw(), tensor.byte_size()) ||
      !out.commit())
    fail(out.failure() + " (a value for the reference process)");
  return path;
}

void ReferenceRunner::read_value(const Value& value, LoDTensor* tensor) {
  if (!value.initialized) {
    tensor->ResetUninitialized(value.dtype, value.dims);
    return;
  }
  const size_t width = SizeOfType(value.dtype);
  uint64_t count = 1;
  for (int64_t d : value.dims) {
    if (d < 0) process_failed("negative dimension of " + value.name);
    count *= static_cast<uint64_t>(d);
  }
  std::ifstream in(value.file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ignored;
  std::filesystem::remove(value.file, ignored);
  // Version 1 has a 2-byte header length, versions 2 and 3 a 4-byte one.
  size_t start = 0;
  if (data.size() >= 10 && data.compare(0, 6, "\x93NUMPY") == 0) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(data.data());
    start = b[6] == 1
                ? 10 + (b[8] | (b[9] << 8))
                : 12 + (b[8] | (b[9] << 8) | (b[10] << 16) | (static_cast<size_t>(b[11]) << 24));
  }
  if (width == 0 || start == 0 || start > data.size() || data.size() - start != count * width ||
      data.substr(0, start).find("'fortran_order': True") != std::string::npos)
    process_failed("the value of " + value.name + " in " + value.file + " is not as announced");
  tensor->Reset(value.dtype, value.dims, std::vector<char>(data.begin() + start, data.end()),
                value.lod);
}

void ReferenceRunner::RunModel(const std::vector<std::pair<std::string, const LoDTensor*>>& feeds,
                               Scope* run_scope) {
  std::string request = "run\n";
  std::vector<std::string> written;
  for (const auto& feed : feeds) {
    written.push_back(write_npy(*feed.second));
    request += "set\t" + feed.first + "\t" + written.back() + "\n";
  }
  doing_ = "running the model";
  send(request + "end\n");
  const std::vector<Value> values = receive();
  std::error_code ignored;
  for (const std::string& f : written) std::filesystem::remove(f, ignored);
  // Every variable of block 0 the run scope holds, in the program's order;
  // tensors get the framework's values.
  std::unordered_map<std::string, const Value*> by_name;
  for (const Value& v : values) by_name[v.name] = &v;
  for (const VarInfo& info : model_->vars()) {
    if (info.persistable || info.kind == FEED_MINIBATCH || info.kind == FETCH_LIST) continue;
    if (info.kind != LOD_TENSOR) {
      run_scope->Var(info.name, false);
      continue;
    }
    const auto it = by_name.find(info.name);
    if (it == by_name.end()) continue;
    read_value(*it->second, run_scope->Var(info.name)->GetMutable<LoDTensor>());
  }
}

void ReferenceRunner::RunOp(const OperatorBase& op, const Scope& scope) {
  std::string sets;
  std::vector<std::string> written;
  for (const auto& slot : op.Inputs()) {
    for (const std::string& name : slot.second) {
      Variable* v = scope.FindVar(name);
      if (v == nullptr || !v->IsType<LoDTensor>()) continue;
      const LoDTensor& t = v->Get<LoDTensor>();
      if (!t.changed() || !t.IsInitialized()) continue;
      written.push_back(write_npy(t));
      sets += "set\t" + name + "\t" + written.back() + "\n";
    }
  }
  if (sets.empty()) return;  // the scope holds what the operator gives
  doing_ = "running operator " + std::to_string(op.index()) + " (" + op.Type() + ")";
  send("op\t" + std::to_string(op.index()) + "\n" + sets + "end\n");
  const std::vector<Value> values = receive();
  std::error_code ignored;
  for (const std::string& f : written) std::filesystem::remove(f, ignored);
  for (const Value& value : values) {
    Variable* v = scope.FindVar(value.name);
    if (v == nullptr || !v->IsType<LoDTensor>()) {
      fail("operator " + op.Type() + " writes " + value.name +
           ", which no scope holds as a tensor");
    }
    LoDTensor* t = v->GetMutable<LoDTensor>();
    read_value(value, t);
    t->set_changed(true);
  }
}

}  // namespace pd
}  // namespace qy
