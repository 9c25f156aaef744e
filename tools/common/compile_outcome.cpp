#include "common/compile_outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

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

bool held_model::take(const std::string& dir) {
  path_ = dir + "/compilation.qymodel";
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || std::remove(path_.c_str()) != 0) {
    bytes_.clear();
    return false;
  }
  held_ = true;
  return true;
}

bool held_model::put_back() {
  if (!held_) return true;
  // A new file of a name no one else uses, renamed over the model's place:
  // a link planted at either name is replaced, never followed.
  std::string tmp = path_ + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < bytes_.size()) {
    const ssize_t n = write(fd, bytes_.data() + done, bytes_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (fd >= 0) {
    // The mode a plain create would give (mkstemp's is 0600).
    const mode_t mask = umask(0);
    umask(mask);
    ok = fchmod(fd, 0666 & ~mask) == 0 && ok;
    ok = close(fd) == 0 && ok;
  }
  ok = ok && std::rename(tmp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    const int err = errno;
    if (fd >= 0) std::remove(tmp.c_str());
    std::cout << "cannot store the model " << path_ << ": " << std::strerror(err) << std::endl;
    return false;
  }
  held_ = false;
  bytes_.clear();
  return true;
}

}  // namespace qy_outcome
