// The fresh folder a compile writes its whole output into, beside the
// output folder (same file system), moved into place file by file only
// once the run has succeeded. A run that fails, exits or is stopped by a
// signal removes it and leaves the earlier output as it was; one killed
// outright leaves it for the next run into that folder, which removes it
// under the folder's lock. The lock (flock on the output folder itself)
// refuses a second run into one folder while the first one writes.
#include "qycompiler_output_stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "qycompiler_common.h"
#include "qycompiler_log.h"
#include "qycompiler_path_error.h"

namespace qycompiler {

namespace {

constexpr const char kStageTag[] = ".qystage-";
constexpr int kMaxStages = 16;
constexpr int kMaxDepth = 16;

struct Stage {
  std::string out;    // the output folder, absolute
  std::string given;  // its name as the run gave it (name_as_given)
  std::string stage;  // the fresh folder
  dev_t dev = 0;
  ino_t ino = 0;
  int lock_fd = -1;
  bool created_out = false;  // the run made the output folder: removed again when empty
  int made_folders = 0;      // the levels of the output's path the run made
  int owners = 0;            // live compile contexts writing into it
  bool held = false;
  int slot = -1;
};

// What a signal handler may read: fixed storage, no allocation.
struct SignalSlot {
  char stage[PATH_MAX];
  char out[PATH_MAX];
  volatile sig_atomic_t active;
  // The levels of the output's path the run made, the output folder the
  // deepest: removed again, each while empty, when the run leaves nothing.
  volatile sig_atomic_t made_levels;
  pid_t owner;  // the process that opened it: a forked child leaves it alone
  volatile pid_t owner_thread;  // the thread that opened it, which takes a stop signal
  volatile pid_t helper;  // a helper process writing into it, ended first
};
SignalSlot signal_slots[kMaxStages];

std::mutex stages_mutex;
std::vector<Stage*>& stages() {
  static auto* list = new std::vector<Stage*>();
  return *list;
}

// ---- removal with system calls only (also used from signal handlers)

struct linux_dirent64_view {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

void remove_entries_at(int dirfd, int depth) {
  if (depth > kMaxDepth) return;
  char buf[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, dirfd, buf, sizeof(buf));
    if (n <= 0) return;
    bool removed = false;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const linux_dirent64_view*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (unlinkat(dirfd, name, 0) == 0) {
        removed = true;
        continue;
      }
      const int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      remove_entries_at(sub, depth + 1);
      close(sub);
      if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0) removed = true;
    }
    // Entries removed while reading: read the folder again from its start.
    if (removed) lseek(dirfd, 0, SEEK_SET);
  }
}

// One descriptor held back from the first stage on: under a low descriptor
// limit that the run has used up, its removal still opens the stage to
// empty it (given up then, taken again by the next stage).
std::atomic<int> g_spare_descriptor{-1};

void keep_spare_descriptor() {
  if (g_spare_descriptor.load() >= 0) return;
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int none = -1;
  if (fd >= 0 && !g_spare_descriptor.compare_exchange_strong(none, fd)) close(fd);
}

int open_folder_for_removal(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    const int spare = g_spare_descriptor.exchange(-1);
    if (spare >= 0) {
      close(spare);
      fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
  }
  return fd;
}

void remove_tree(const char* path) {
  const int fd = open_folder_for_removal(path);
  if (fd >= 0) {
    remove_entries_at(fd, 0);
    close(fd);
  }
  rmdir(path);
}

// A stop signal that came while a stage was made or moved in, to another
// thread (the frameworks' threads do not hold it off): taken when the
// section ends, not in the middle of it.
volatile sig_atomic_t g_held_sections = 0;
volatile sig_atomic_t g_pending_stop = 0;
// The stop signal a thread is ending the process with, once it has begun to
// remove the stages: another thread's write that fails because they went
// must not end the run its own way first.
volatile sig_atomic_t g_stop_taken = 0;

// The catchable signals held off while it lives, on every thread.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
    g_held_sections = g_held_sections + 1;
  }
  ~SignalsHeld() {
    g_held_sections = g_held_sections - 1;
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    if (g_held_sections == 0 && g_pending_stop != 0) {
      const int sig = g_pending_stop;
      g_pending_stop = 0;
      raise(sig);
    }
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// The `levels` deepest folders of the absolute path `out`, deepest first,
// each only while empty (system calls only: also from signal handlers); one
// missing (never made: a failed creation) is passed over.
void remove_made_folders(const char* out, int levels) {
  char path[PATH_MAX];
  const size_t n = strnlen(out, sizeof(path));
  if (levels <= 0 || n == 0 || n >= sizeof(path)) return;
  memcpy(path, out, n + 1);
  for (int level = 0; level < levels; ++level) {
    if (rmdir(path) != 0 && errno != ENOENT) return;
    char* slash = strrchr(path, '/');
    if (slash == nullptr || slash == path) return;
    *slash = 0;
  }
}

void discard_slot(SignalSlot& s) {
  if (!s.active) return;
  s.active = 0;
  if (s.owner != getpid()) return;
  if (s.helper > 0) kill(s.helper, SIGKILL);
  // Out of the way first, under a name the next run into the folder still
  // removes: another thread still writing (a C-model engine) can no longer
  // add entries to it while it goes.
  char gone[PATH_MAX];
  const size_t n = strnlen(s.stage, sizeof(s.stage));
  const char* path = s.stage;
  if (n >= 6 && n < sizeof(gone)) {
    memcpy(gone, s.stage, n + 1);
    memset(gone + n - 6, '-', 6);
    if (rename(s.stage, gone) == 0) path = gone;
  }
  for (int tries = 0; tries < 100; ++tries) {
    remove_tree(path);
    if (access(path, F_OK) != 0) break;
  }
  remove_made_folders(s.out, s.made_levels);
}

// ---- signals

const int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                            SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// The faults of the program itself: a handler the program installed (glog's
// failure report) still runs after the removal, and ends the process.
const int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

struct sigaction previous_actions[NSIG];

pid_t this_thread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// A stop signal the kernel gave to a thread that writes into no stage (a
// worker of the C model, OpenMP's, a framework's) goes on to the thread that
// opened one, which removes it where its own writes cannot fail under it;
// the thread that got it goes on. False when this thread is to take it: it
// opened a stage, none is open, or the owner has ended.
bool passed_to_owner(int sig) {
  const int saved = errno;
  const pid_t pid = getpid(), self = this_thread();
  pid_t owner = 0;
  for (const SignalSlot& s : signal_slots) {
    if (!s.active || s.owner != pid) continue;
    if (s.owner_thread == self) return false;
    if (owner == 0) owner = s.owner_thread;
  }
  const bool passed = owner != 0 && syscall(SYS_tgkill, pid, owner, sig) == 0;
  errno = saved;
  return passed;
}

void on_stop_signal(int sig) {
  const bool stop = std::find(std::begin(kStopSignals), std::end(kStopSignals), sig) !=
                    std::end(kStopSignals);
  if (stop && g_held_sections > 0) {
    g_pending_stop = sig;
    return;
  }
  if (stop && passed_to_owner(sig)) return;
  if (stop) g_stop_taken = sig;
  const int saved = errno;
  for (SignalSlot& s : signal_slots) discard_slot(s);
  errno = saved;
  // The action before ours ends the process as it did (the default one, or
  // the program's fault report).
  sigaction(sig, &previous_actions[sig], nullptr);
  raise(sig);
}

void install_stop_handler(int sig, bool chain) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == on_stop_signal) return;  // ours already
  const bool by_default = old.sa_handler == SIG_DFL && (old.sa_flags & SA_SIGINFO) == 0;
  // A signal the program ignores, or handles itself and lives on (Python's
  // interrupt), stays as it is.
  if (!by_default && !(chain && old.sa_handler != SIG_IGN)) return;
  previous_actions[sig] = old;
  struct sigaction act;
  std::memset(&act, 0, sizeof(act));
  act.sa_handler = on_stop_signal;
  sigfillset(&act.sa_mask);
  act.sa_flags = SA_NODEFER | SA_ONSTACK;
  sigaction(sig, &act, nullptr);
}

// At every stage opened, not once: a signal the program ignored then and
// takes back to its default later (a child it forks, Python's
// signal.signal) gets the removal too.
void discard_all_slots() {
  const int saved = errno;
  for (SignalSlot& s : signal_slots) discard_slot(s);
  errno = saved;
}

void install_stop_handlers() {
  // A program ends a run whose allocation failed by quick_exit (no
  // destructors then): its stages go too.
  static std::once_flag at_quick_exit_once;
  std::call_once(at_quick_exit_once, [] { std::at_quick_exit(discard_all_slots); });
  for (int sig : kStopSignals) install_stop_handler(sig, false);
  for (int sig : kFaultSignals) install_stop_handler(sig, true);
}

// ---- paths

std::string strip_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string parent_of(const std::string& abs) {
  const size_t slash = abs.rfind('/');
  return slash == 0 ? "/" : abs.substr(0, slash);
}

std::string base_of(const std::string& abs) { return abs.substr(abs.rfind('/') + 1); }

Stage* find_locked(const struct stat& st) {
  for (Stage* s : stages())
    if (s->dev == st.st_dev && s->ino == st.st_ino) return s;
  return nullptr;
}

// By the name first: a folder swapped for another (a link) under that name
// keeps the run's writes in its stage, whose move then refuses the swap.
// A relative name with the working folder it was given in: the same name
// after a change of folder is another folder.
std::string name_as_given(const std::string& dir) {
  const std::string name = strip_slashes(dir);
  char cwd[PATH_MAX];
  if (name[0] == '/' || getcwd(cwd, sizeof(cwd)) == nullptr) return name;
  return std::string(cwd) + "/" + name;
}

Stage* find_by_given_locked(const std::string& dir) {
  if (dir.empty()) return nullptr;
  const std::string name = name_as_given(dir);
  for (Stage* s : stages())
    if (s->given == name) return s;
  return nullptr;
}

Stage* find_by_path_locked(const std::string& dir) {
  if (Stage* s = find_by_given_locked(dir)) return s;
  struct stat st;
  if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  return find_locked(st);
}

// In a stage whose entries have begun to move into the output folder: the
// mark that they are the run's whole output, and the earlier folders of the
// output they replace, put aside.
constexpr const char kMovingMark[] = ".qymoving";
constexpr const char kAsideFolder[] = ".qyaside";

// A test's way to kill the process outright before the given rename of a
// move (counted from 0 in each move). Read at each move, so that a forked
// child of a process that moved an output already can set it.
long kill_before_rename() {
  const char* v = getenv("QYCOMPILER_TEST_KILL_IN_MOVE");
  return v != nullptr && *v != 0 ? strtol(v, nullptr, 10) : -1L;
}

int counted_rename(const std::string& from, const std::string& to, long kill_at, long* renames) {
  if ((*renames)++ == kill_at) raise(SIGKILL);
  return rename(from.c_str(), to.c_str());
}

// Moves the entries of a marked stage into `out`, the model last. Every step
// can be taken again where a kill cut it off: what is still in the stage
// has yet to move, an earlier folder goes aside before the new one moves in.
// The path that failed and why, empty when all went.
std::string move_entries(const std::string& stage, const std::string& out, int* err) {
  std::vector<std::string> names;
  if (DIR* d = opendir(stage.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != kMovingMark && name != kAsideFolder)
        names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  const auto model = std::find(names.begin(), names.end(), "compilation.qymodel");
  if (model != names.end()) std::rotate(model, model + 1, names.end());
  const std::string aside = stage + "/" + kAsideFolder;
  const long kill_at = kill_before_rename();
  long renames = 0;
  for (const std::string& name : names) {
    const std::string from = stage + "/" + name, to = out + "/" + name;
    struct stat fst, tst;
    const bool from_dir = lstat(from.c_str(), &fst) == 0 && S_ISDIR(fst.st_mode);
    if (from_dir && lstat(to.c_str(), &tst) == 0) {
      if (S_ISDIR(tst.st_mode)) {
        // A folder of the output (the tensor dumps) is replaced whole: the
        // old one goes with the stage.
        mkdir(aside.c_str(), 0700);
        remove_tree((aside + "/" + name).c_str());
        if (counted_rename(to, aside + "/" + name, kill_at, &renames) != 0) {
          *err = errno;
          return to;
        }
      } else {
        // A link or file where the run has a folder is replaced, never followed.
        unlink(to.c_str());
      }
    }
    if (counted_rename(from, to, kill_at, &renames) != 0) {
      *err = errno;
      return to;
    }
  }
  return "";
}

// fsync of one file or folder; false with errno set when it fails.
bool sync_path(const std::string& path, bool folder) {
  const int fd = open(path.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

// Every regular file under `dir`, then each folder after what it holds,
// `dir` itself last, made durable: written data reaches the disk before a
// rename can show it under an output's name. The entry (relative to `dir`)
// that failed, with *err set; "." for `dir` itself, empty when all went.
std::string sync_tree(const std::string& dir, int depth, int* err) {
  if (depth <= kMaxDepth) {
    std::vector<std::pair<std::string, bool>> entries;
    if (DIR* d = opendir(dir.c_str())) {
      while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st;
        if (name == "." || name == ".." || lstat((dir + "/" + name).c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) entries.emplace_back(name, S_ISDIR(st.st_mode));
      }
      closedir(d);
    }
    for (const auto& entry : entries) {
      const std::string path = dir + "/" + entry.first;
      if (entry.second) {
        const std::string failed = sync_tree(path, depth + 1, err);
        if (!failed.empty()) return entry.first + (failed == "." ? "" : "/" + failed);
      } else if (!sync_path(path, false)) {
        *err = errno;
        return entry.first;
      }
    }
  }
  if (!sync_path(dir, true)) {
    *err = errno;
    return ".";
  }
  return "";
}

// The renames into `out` made durable, and the entries of the folders the
// run created for it (`made` levels of them, `out` the deepest). The
// folder that failed, with *err set; empty when all went.
std::string sync_moved_in(const std::string& out, int made, int* err) {
  std::string folder = out;
  for (int level = 0;; ++level) {
    if (!sync_path(folder, true)) {
      *err = errno;
      return folder;
    }
    if (level >= made || folder == "/") return "";
    folder = parent_of(folder);
  }
}

// Stages an earlier run left in `where` for the output folder `out`: one
// killed while its output moved in is finished, any other removed.
void settle_leftovers(const std::string& where, const std::string& prefix, const std::string& out) {
  DIR* d = opendir(where.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() == prefix.size() + 6)
      names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string stage = where + "/" + name;
    struct stat st;
    int err = 0;
    if (lstat((stage + "/" + kMovingMark).c_str(), &st) == 0) {
      move_entries(stage, out, &err);
      sync_moved_in(out, 0, &err);
    }
    remove_tree(stage.c_str());
  }
}

// Every missing level of `path`, then `path` itself; 0 or why the last
// one could not be made.
int make_folders(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
  return mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

// mkdtemp of `prefix`XXXXXX in `where`; empty when the folder cannot take it.
std::string make_stage_in(const std::string& where, const std::string& prefix) {
  std::string templ = where + "/" + prefix + "XXXXXX";
  if (mkdtemp(&templ[0]) == nullptr) return "";
  return templ;
}

void release_locked(Stage* s) {
  signal_slots[s->slot].active = 0;
  if (s->lock_fd >= 0) close(s->lock_fd);
  auto& list = stages();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == s) {
      list.erase(list.begin() + static_cast<long>(i));
      break;
    }
  }
  delete s;
}

int free_slot() {
  for (int i = 0; i < kMaxStages; ++i)
    if (!signal_slots[i].active) return i;
  return -1;
}

// The folder the run locked still stands at its name: one swapped for a link
// or another folder meanwhile would take the run's files somewhere else.
bool still_the_locked_folder(const Stage* s) {
  char real[PATH_MAX];
  struct stat st;
  return realpath(s->out.c_str(), real) != nullptr && s->out == real &&
         lstat(real, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == s->dev &&
         st.st_ino == s->ino;
}

// Moves every entry of the stage into the output folder, the model last, with
// the catchable signals held off so that no stop falls between two moves.
// The line of a move that failed, empty when all went.
std::string commit_locked(Stage* s) {
  // A forked child (a test's death test) neither moves nor removes its
  // parent's output.
  if (signal_slots[s->slot].owner != getpid()) {
    release_locked(s);
    return "";
  }
  std::string failed;
  int err = 0;
  bool replaced = false;
  // Held as a section, so that a stop another thread takes meanwhile (the
  // stage's opener among them, when another thread commits) waits for the
  // end of the move too.
  {
    const SignalsHeld held;
    // A file of the run where the earlier output has a folder stops the
    // commit before anything is moved.
    if (DIR* d = opendir(s->stage.c_str())) {
      while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat fst, tst;
        const std::string to = s->out + "/" + name;
        if (name != "." && name != ".." && lstat((s->stage + "/" + name).c_str(), &fst) == 0 &&
            !S_ISDIR(fst.st_mode) && lstat(to.c_str(), &tst) == 0 && S_ISDIR(tst.st_mode)) {
          failed = to;
          err = EISDIR;
          break;
        }
      }
      closedir(d);
    }
    // Once marked, the stage is the run's output even if the process is
    // killed in the middle of the move: the next run into the folder ends it.
    // Its files and folders are made durable first, the mark's entry with the
    // stage folder, so that a power loss after the renames leaves no empty or
    // cut file under an output's name, and one during them a marked stage.
    if (failed.empty()) {
      const std::string mark = s->stage + "/" + kMovingMark;
      const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        failed = mark;
        err = errno;
      } else {
        close(fd);
        const std::string unsynced = sync_tree(s->stage, 0, &err);
        if (!unsynced.empty())
          failed = s->out + (unsynced == "." ? "" : "/" + unsynced);
        else if (!still_the_locked_folder(s))
          replaced = true;
        else
          failed = move_entries(s->stage, s->out, &err);
        if (failed.empty() && !replaced) failed = sync_moved_in(s->out, s->made_folders, &err);
      }
    }
    SignalSlot& slot = signal_slots[s->slot];
    slot.made_levels = 0;
    discard_slot(slot);
    if (replaced) failed = s->out;
    release_locked(s);
  }
  if (replaced) return "the output folder " + failed + " was replaced during the run: nothing stored";
  if (failed.empty()) return "";
  return "cannot store " + failed + ": " + std::strerror(err);
}

// The fatal line after the registry's lock is given back, so that the
// removal on the way out finds every stage.
[[noreturn]] void fail_unlocked(std::unique_lock<std::mutex>& lock, const std::string& line) {
  if (lock.owns_lock()) lock.unlock();
  QY_FATAL_NO_TRACE("%s", line.c_str());
}

}  // namespace

std::string open_output_stage(const std::string& dir) {
  QY_ASSERT(!dir.empty(), "the output folder has no name");
  std::unique_lock<std::mutex> lock(stages_mutex);
  keep_spare_descriptor();
  const std::string given = strip_slashes(dir);
  // Either would reach a listing or another program's command line as
  // something else: a second name, an option.
  if (given.find('\n') != std::string::npos) {
    std::string shown;
    for (const char c : given) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    fail_unlocked(lock, "the output folder name " + shown +
                            " holds a line break: give a name without one");
  }
  if (given[0] == '-')
    fail_unlocked(lock, "the output folder name " + given + " begins with a dash: give ./" + given);
  if (Stage* s = find_by_given_locked(given)) {
    ++s->owners;
    s->held = false;
    return s->stage;
  }
  struct stat st;
  bool created = false;
  int made_folders = 0;
  if (stat(given.c_str(), &st) != 0) {
    for (std::string p = given; !p.empty() && p != "/" && stat(p.c_str(), &st) != 0;) {
      ++made_folders;
      const size_t slash = p.find_last_of('/');
      p = slash == std::string::npos ? "" : strip_slashes(p.substr(0, slash + 1));
    }
    // Made here, not through a helper that ends the process itself: the
    // fatal line comes with the registry's lock given back, which the exit
    // handlers take.
    struct stat link;
    if (lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      fail_unlocked(lock, "the output folder " + given + " is a link to a missing path");
    const int err = make_folders(given);
    // Made meanwhile by a run started at the same moment: that run's, which
    // the lock below refuses to share.
    if (err != 0 && err != EEXIST) {
      remove_made_folders(given.c_str(), made_folders);
      fail_unlocked(lock, "Failed to create directory " + given + "/: " +
                              qy::why_path_failed(given, err));
    }
    created = err == 0;
    if (!created) made_folders = 0;
    if (stat(given.c_str(), &st) != 0) {
      const int why = errno;
      remove_made_folders(given.c_str(), made_folders);
      fail_unlocked(lock, "Failed to create directory " + given + "/: " +
                              qy::why_path_failed(given, why));
    }
  }
  // What this run made for its output, removed again when it ends without
  // one.
  const auto unmake = [&] { remove_made_folders(given.c_str(), made_folders); };
  if (!S_ISDIR(st.st_mode)) fail_unlocked(lock, "the output folder " + given + " is not a folder");
  if (Stage* s = find_locked(st)) {
    ++s->owners;
    s->held = false;
    return s->stage;
  }
  char real[PATH_MAX];
  if (realpath(given.c_str(), real) == nullptr) {
    const int why = errno;
    unmake();
    fail_unlocked(lock, "cannot resolve the output folder " + given + ": " +
                            qy::why_path_failed(given, why));
  }
  auto* s = new Stage();
  s->out = real;
  s->given = name_as_given(given);
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->created_out = created;
  s->made_folders = created ? made_folders : 0;
  s->lock_fd = open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s->lock_fd < 0 || flock(s->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (s->lock_fd >= 0) close(s->lock_fd);
    delete s;
    // Taken by another run since this one made it: that run's now.
    if (err == EWOULDBLOCK) fail_unlocked(lock, "the output folder " + given + " is in use by another run");
    unmake();
    fail_unlocked(lock, "cannot lock the output folder " + given + ": " +
                            qy::why_path_failed(given, err));
  }
  const int slot = free_slot();
  if (slot < 0 || s->out.size() + 64 >= PATH_MAX) {
    close(s->lock_fd);
    delete s;
    unmake();
    fail_unlocked(lock, "cannot stage another output folder for " + given);
  }
  // Beside the folder; inside it where its parent takes no new entry. No
  // signal falls between its creation and its record for the handlers.
  install_stop_handlers();
  const SignalsHeld held_off;
  const std::string base = base_of(s->out);
  if (s->out != "/") settle_leftovers(parent_of(s->out), "." + base + kStageTag, s->out);
  settle_leftovers(s->out, kStageTag, s->out);
  if (s->out != "/") s->stage = make_stage_in(parent_of(s->out), "." + base + kStageTag);
  if (s->stage.empty()) s->stage = make_stage_in(s->out, kStageTag);
  if (s->stage.empty()) {
    const int err = errno;
    close(s->lock_fd);
    unmake();
    delete s;
    fail_unlocked(lock, "cannot create a folder beside " + given + ": " +
                            qy::why_path_failed(given, err));
  }
  s->slot = slot;
  s->owners = 1;
  SignalSlot& sig = signal_slots[slot];
  std::snprintf(sig.stage, sizeof(sig.stage), "%s", s->stage.c_str());
  std::snprintf(sig.out, sizeof(sig.out), "%s", s->out.c_str());
  sig.made_levels = created ? made_folders : 0;
  sig.owner = getpid();
  sig.owner_thread = this_thread();
  sig.helper = 0;
  sig.active = 1;
  stages().push_back(s);
  return s->stage;
}

void close_output_stage(const std::string& stage, bool held) {
  std::unique_lock<std::mutex> lock(stages_mutex);
  for (Stage* s : stages()) {
    if (s->stage != stage) continue;
    if (--s->owners > 0) return;
    if (held) {
      s->held = true;
      return;
    }
    const std::string failed = commit_locked(s);
    if (!failed.empty()) fail_unlocked(lock, failed);
    return;
  }
}

void discard_output_stage(const std::string& stage) {
  std::lock_guard<std::mutex> lock(stages_mutex);
  const SignalsHeld held_off;
  for (Stage* s : stages()) {
    if (s->stage != stage) continue;
    if (--s->owners > 0) return;
    discard_slot(signal_slots[s->slot]);
    release_locked(s);
    return;
  }
}

void commit_held_stages() {
  std::unique_lock<std::mutex> lock(stages_mutex);
  std::vector<Stage*> held;
  for (Stage* s : stages())
    if (s->held) held.push_back(s);
  std::string failed;
  for (Stage* s : held) {
    const std::string line = commit_locked(s);
    if (failed.empty()) failed = line;
  }
  if (!failed.empty()) fail_unlocked(lock, failed);
}

void wait_for_taken_stop() {
  if (g_stop_taken == 0) return;
  // The signal's default action, taken back by the thread that removes the
  // stages, ends the whole process in a moment.
  for (;;) pause();
}

void discard_output_stages() {
  wait_for_taken_stop();
  // On the way out of the process: a thread holding the lock is not waited for.
  if (!stages_mutex.try_lock()) return;
  const SignalsHeld held_off;
  while (!stages().empty()) {
    Stage* s = stages().back();
    discard_slot(signal_slots[s->slot]);
    release_locked(s);
  }
  stages_mutex.unlock();
}

std::string staged_folder(const std::string& dir) {
  std::lock_guard<std::mutex> lock(stages_mutex);
  const Stage* s = find_by_path_locked(dir);
  return s == nullptr ? "" : s->stage;
}

int note_scratch_folder(const std::string& dir) {
  std::lock_guard<std::mutex> lock(stages_mutex);
  keep_spare_descriptor();
  install_stop_handlers();
  const SignalsHeld held_off;
  const int slot = free_slot();
  if (slot < 0 || dir.size() >= PATH_MAX) return -1;
  SignalSlot& sig = signal_slots[slot];
  std::snprintf(sig.stage, sizeof(sig.stage), "%s", dir.c_str());
  sig.out[0] = 0;
  sig.made_levels = 0;
  sig.owner = getpid();
  sig.owner_thread = this_thread();
  sig.helper = 0;
  sig.active = 1;
  return slot;
}

void note_scratch_helper(int slot, pid_t helper) {
  if (slot >= 0 && slot < kMaxStages) signal_slots[slot].helper = helper;
}

void forget_scratch_folder(int slot) {
  // Also called on the way out of the process, perhaps from a fatal line of
  // a thread that holds the registry's lock: the slot is this caller's own,
  // given back without waiting (its helper first, so that a new owner of
  // the slot keeps its own).
  std::unique_lock<std::mutex> lock(stages_mutex, std::try_to_lock);
  if (slot < 0 || slot >= kMaxStages) return;
  signal_slots[slot].helper = 0;
  signal_slots[slot].active = 0;
}

std::string staged_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string stage = staged_folder(dir);
  if (stage.empty()) return path;
  return stage + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace qycompiler
