#include "common/compile_outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

namespace qy_outcome {

bool lacks_cmodel(const std::string& target) {
  return target == "QY7102" || target == "QY7104" || target == "QY5180" || target == "Corvid2";
}

std::string refusal_line(const std::string& target) {
  return "--cmp=true needs the C model of the target chip, and " + target +
         " has none here: no result can be compared (use --target=QY7104X or --cmp=false)";
}

std::string no_comparison_line(const std::string& target) {
  return "no comparison was made: " + target + " has no C model here";
}

std::string passed_line(uint64_t tensors, uint64_t elements, const std::string& framework) {
  if (elements == 0) return "";
  return "comparison passed on the C model: " + std::to_string(elements) + " elements of " +
         std::to_string(tensors) + " tensor(s) agree with " + framework + "'s values";
}

held_model::~held_model() {
  if (fd_ >= 0) close(fd_);
}

bool held_model::take(const std::string& dir) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_ = dir + "/compilation.qymodel";
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || unlink(path_.c_str()) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

namespace {

// Copies all of `in` into `out`: inside the kernel where it can, else
// through a small buffer.
bool copy_whole(int in, int out) {
  if (lseek(in, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Nothing was copied yet, or the offsets say where to go on.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  std::vector<char> buf(size_t{1} << 20);
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace

bool held_model::put_back() {
  if (fd_ < 0) return true;
  // A new file of a name no one else uses, renamed over the model's place:
  // a link planted at either name is replaced, never followed.
  std::string tmp = path_ + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  bool ok = fd >= 0 && copy_whole(fd_, fd);
  int err = errno;
  if (fd >= 0) {
    // The mode a plain create would give (mkstemp's is 0600).
    const mode_t mask = umask(0);
    umask(mask);
    ok = fchmod(fd, 0666 & ~mask) == 0 && ok;
    ok = close(fd) == 0 && ok;
  }
  if (ok && std::rename(tmp.c_str(), path_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (fd >= 0) std::remove(tmp.c_str());
    std::cout << "cannot store the model " << path_ << ": " << std::strerror(err) << std::endl;
    return false;
  }
  close(fd_);
  fd_ = -1;
  return true;
}

}  // namespace qy_outcome
