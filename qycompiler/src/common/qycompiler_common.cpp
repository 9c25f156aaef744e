// Directory helpers and the resolver of reshape shape codes.
#include "qycompiler_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// Creates every parent of `path` and then `path` itself; existing parents
// are fine, so only the last creation decides the result.
int mkdir_p(const char* path, mode_t mode) {
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] == '/') mkdir(p.substr(0, i).c_str(), mode);
  }
  return mkdir(p.c_str(), mode);
}

int ceil_div_i64(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

}  // namespace

FILE* qy_fopen_output(const std::string& path, const char* mode) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(path.c_str());
  const int access = strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY;
  const int fd = open(path.c_str(), access | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return f;
}

namespace {
std::mutex dump_folder_mutex;
std::string& dump_folder() {
  static auto* dir = new std::string();
  return *dir;
}
}  // namespace

void set_dump_folder(const std::string& dir) {
  std::lock_guard<std::mutex> lock(dump_folder_mutex);
  dump_folder() = dir;
}

void leave_dump_folder(const std::string& dir) {
  std::lock_guard<std::mutex> lock(dump_folder_mutex);
  if (dump_folder() == dir) dump_folder().clear();
}

std::string dump_file_path(const std::string& name) {
  std::lock_guard<std::mutex> lock(dump_folder_mutex);
  if (dump_folder().empty() || name.empty() || name[0] == '/') return name;
  return dump_folder() + "/" + name;
}

void write_dump_file(const std::string& where, const std::string& bytes, bool binary) {
  FILE* f = qy_fopen_output(where, binary ? "wb" : "w");
  if (f == nullptr) {
    QYLOG(1) << "WARNING: cannot open dump file " << where << ": " << std::strerror(errno);
    return;
  }
  // The first error is the one that says why (a full disk, a size limit).
  errno = 0;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fflush(f) == 0;
  int why = errno;
  const bool closed = fclose(f) == 0;
  if (written && closed) return;
  if (written) why = errno;
  unlink(where.c_str());
  QYLOG(1) << "WARNING: cannot write dump file " << where << ": "
           << std::strerror(why != 0 ? why : EIO);
}

bool qy_mkdir(const char* path) {
  QY_ASSERT(path != nullptr);
  std::string dir = std::string(path) + "/";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    QYLOG(4) << "creating specified folder";
    if (mkdir_p(dir.c_str(), 0777) != 0)
      QY_FATAL_NO_TRACE("Failed to create directory %s", dir.c_str());
    return true;
  }
  QYLOG(4) << path << " is already existed!";
  return false;
}

void foreach_file(const std::string& path, std::function<void(const std::string&)> callback) {
  if (!callback || path.empty()) return;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    callback(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = path + "/" + entry->d_name;
    struct stat est;
    // An entry that vanished or a broken link has nothing to offer: skip it.
    if (stat(name.c_str(), &est) != 0) continue;
    if (!S_ISDIR(est.st_mode)) callback(name);
  }
  closedir(dir);
}

int reshape_helper(const int* in_shape, int input_dim, const int* spec, int shape_dim,
                   int* out_shape, unsigned int elem_num) {
  int in_pos = 0;
  int out_pos = 0;
  int infer_pos = -1;
  // The caller's output has room for MAX_SHAPE_DIMS entries only.
  auto put = [&](int v) {
    QY_ASSERT(out_pos < MAX_SHAPE_DIMS, "reshape output dims:%d exceed MAX_SHAPE_DIMS:8",
              out_pos + 1);
    out_shape[out_pos++] = v;
  };
  for (int shape_pos = 0; shape_pos < shape_dim; ++shape_pos) {
    int v = spec[shape_pos];
    if (v >= 1) {
      put(v);
      ++in_pos;
    } else if (v == 0) {
      QY_ASSERT(in_pos < input_dim,
                "shape_val = 0 means using corresponding bottom shape. in_pos: %d should less "
                "than input_dim: %d",
                in_pos, input_dim);
      put(in_shape[in_pos++]);
    } else if (v == -1) {
      infer_pos = out_pos;
      put(1);
      ++in_pos;
    } else if (v == -2) {
      while (in_pos < input_dim) put(in_shape[in_pos++]);
    } else if (v == -3) {
      // The condition is logged as written, so its spelling is kept.
      // clang-format off
      QY_ASSERT(in_pos+1 < input_dim,
                "use the product of two consecutive dimensions of the input shape as the output "
                "dimension. in_pos+1: %d should less than input_dim: %d",
                in_pos + 1, input_dim);
      // clang-format on
      put(in_shape[in_pos] * in_shape[in_pos + 1]);
      in_pos += 2;
    } else if (v == -4) {
      ++shape_pos;  // now at the first of the two split values
      QY_ASSERT(shape_pos + 1 < shape_dim, "shape_pos + 1:%d should less than shape_dim:%d",
                shape_pos + 1, shape_dim);
      int shape_val0 = spec[shape_pos];
      int shape_val1 = spec[++shape_pos];
      QY_ASSERT(in_pos < input_dim, "in_pos:%d should less than input_dim:%d", in_pos, input_dim);
      int in_val = in_shape[in_pos++];
      if (shape_val0 == -1) {
        // The split value must be positive for the division to mean anything.
        QY_ASSERT(shape_val1 > 0, "shape_val1:%d should be positive", shape_val1);
        QY_ASSERT(in_val % shape_val1 == 0,
                  "The remainder of in_val: %d divided by shape_val1: %d should be 0", in_val,
                  shape_val1);
        shape_val0 = in_val / shape_val1;
      }
      if (shape_val1 == -1) {
        QY_ASSERT(shape_val0 > 0, "shape_val0:%d should be positive", shape_val0);
        QY_ASSERT(in_val % shape_val0 == 0,
                  "The remainder of in_val: %d divided by shape_val0: %d should be 0", in_val,
                  shape_val0);
        shape_val1 = in_val / shape_val0;
      }
      put(shape_val0);
      put(shape_val1);
    } else {
      put(1);
      ++in_pos;
    }
  }
  if (infer_pos >= 0) {
    int64_t total = 1;
    for (int i = 0; i < input_dim; ++i) total *= in_shape[i];
    int64_t rest = 1;
    for (int i = 0; i < out_pos; ++i) rest *= out_shape[i];
    if (rest == 1) {
      out_shape[infer_pos] = elem_num != 0 ? static_cast<int>(elem_num) : static_cast<int>(total);
    } else {
      QY_ASSERT(rest > 0, "cannot infer the -1 dimension: the other output dims multiply to %lld",
                static_cast<long long>(rest));
      out_shape[infer_pos] = ceil_div_i64(total, rest);
    }
  }
  return out_pos;
}

}  // namespace qycompiler
