#include "common/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "qycompiler_path_error.h"

namespace qy_start {

namespace {

// The temporary names of the files being written, kept where a stop signal
// or the allocation-failure end can remove them without allocating.
constexpr int kSlots = 16;
constexpr size_t kNameBytes = 4096;
char g_names[kSlots][kNameBytes];
// The process that made each: a forked child that ends by exit() leaves its
// parent's files alone.
pid_t g_owner[kSlots];
// 0 free, 1 being filled (a handler leaves it alone), 2 noted.
std::atomic<int> g_used[kSlots];

void remove_noted() {
  const pid_t self = getpid();
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i].load() == 2 && g_owner[i] == self) unlink(g_names[i]);
}

void on_stop(int sig) {
  remove_noted();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Once, on the first staged write: the stop signals a program left at their
// default remove the temporary files first (a program with its own handlers
// keeps them), and so do exit() and the end an allocation failure makes.
void watch_stops() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGALRM}) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
          (old.sa_flags & SA_SIGINFO) != 0)
        continue;
      struct sigaction now {};
      now.sa_handler = on_stop;
      sigfillset(&now.sa_mask);
      sigaction(sig, &now, nullptr);
    }
    at_quick_exit(remove_noted);
    // And a program that ends by exit() before its files are done.
    std::atexit(remove_noted);
  });
}

int note(const std::string& tmp) {
  if (tmp.size() >= kNameBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i].load() != 0) continue;
    int free = 0;
    if (!g_used[i].compare_exchange_strong(free, 1)) continue;
    // Claimed before it is filled, and noted once whole: two threads never
    // share a slot, and a handler never removes a name half written.
    g_owner[i] = getpid();
    std::memcpy(g_names[i], tmp.c_str(), tmp.size() + 1);
    g_used[i].store(2);
    return i;
  }
  return -1;
}

void forget(int slot) {
  if (slot >= 0) g_used[slot].store(0);
}

// Whether `fd` is still the file at `path` (another run's clean-up may have
// taken it before its lock was).
bool still_at(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

void remove_dead_temporaries(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string prefix = "." + path.substr(dir.size()) + ".";
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      found.push_back(dir + name);
  }
  closedir(d);
  for (const std::string& f : found) {
    const int fd = open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_at(fd, f))
      unlink(f.c_str());
    close(fd);
  }
}

StagedFile::StagedFile(const std::string& path) : path_(path) {
  watch_stops();
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string pattern = path.substr(0, base) + "." + path.substr(base) + ".XXXXXX";
  // Signals held while the name is made, locked and noted, so no stop falls
  // between.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int err = 0;
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    tmp_ = pattern;
    fd_ = mkostemp(&tmp_[0], O_CLOEXEC);
    err = errno;
    if (fd_ < 0) break;
    // A filesystem without locks takes the file unlocked.
    const bool taken = flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (taken || !still_at(fd_, tmp_)) {
      // Taken by another run's clean-up before the lock: made again.
      err = EEXIST;
      close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ >= 0) slot_ = note(tmp_);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0) {
    tmp_.clear();
    fail(err);
  }
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::fail(int err) {
  if (error_ == 0) error_ = err != 0 ? err : EIO;
  discard();
}

bool StagedFile::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (ok() && size != 0) {
    const ssize_t w = ::write(fd_, p, size < (size_t{1} << 30) ? size : size_t{1} << 30);
    if (w < 0 && errno == EINTR) continue;
    // A write that takes nothing is a full disk that did not say so.
    if (w <= 0) {
      fail(w < 0 ? errno : ENOSPC);
      break;
    }
    p += w;
    size -= static_cast<size_t>(w);
  }
  return ok();
}

bool StagedFile::seal(bool close_now) {
  if (!ok()) return false;
  if (!sealed_) {
    if (fd_ < 0) return false;
    if (fsync(fd_) != 0 && errno != EINVAL) return fail(errno), false;
    if (fchmod(fd_, 0644) != 0) return fail(errno), false;
    sealed_ = true;
  }
  if (close_now && fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return fail(errno), false;
  }
  return true;
}

bool StagedFile::commit() {
  if (tmp_.empty() || !seal(true)) return false;
  if (rename(tmp_.c_str(), path_.c_str()) != 0) return fail(errno), false;
  forget(slot_);
  slot_ = -1;
  tmp_.clear();
  return true;
}

void StagedFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) unlink(tmp_.c_str());
  tmp_.clear();
  forget(slot_);
  slot_ = -1;
}

std::string StagedFile::failure() const {
  return "cannot write " + path_ + ": " + qy::why_path_failed(path_, error_ != 0 ? error_ : EIO);
}


StagedStream::Buffer::Buffer(StagedFile* file) : file_(file), bytes_(size_t{1} << 16) {
  setp(bytes_.data(), bytes_.data() + bytes_.size());
}

bool StagedStream::Buffer::drain() {
  const bool done = file_->write(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(bytes_.data(), bytes_.data() + bytes_.size());
  return done;
}

StagedStream::Buffer::int_type StagedStream::Buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int StagedStream::Buffer::sync() { return drain() ? 0 : -1; }

StagedStream::StagedStream(const std::string& path)
    : std::ostream(nullptr), file_(path), buffer_(&file_) {
  rdbuf(&buffer_);
  if (!file_.ok()) setstate(std::ios::badbit);
}

StagedStream::~StagedStream() { rdbuf(nullptr); }

bool StagedStream::commit() {
  flush();
  return buffer_.drain() && file_.commit();
}

}  // namespace qy_start
