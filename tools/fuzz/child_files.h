// The files a forked child hands its reader: written into a folder of its
// own, named by its process id, which the parent removes after the wait
// (the child may have ended through the reader's exit).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qyfuzz {

inline std::string child_dir(const char* prefix, pid_t pid) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "_" +
         std::to_string(pid);
}

// The calling child's folder, made.
inline std::string make_child_dir(const char* prefix) {
  const std::string dir = child_dir(prefix, getpid());
  if (mkdir(dir.c_str(), 0700) != 0) std::abort();
  return dir;
}

inline void write_all(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

// The folder and the plain files in it (the readers make no subfolders).
inline void remove_child_dir(const char* prefix, pid_t pid) {
  const std::string dir = child_dir(prefix, pid);
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// For readers that describe what they read on standard error: the child's
// standard error is dropped, the sanitizers' reports still go to the
// fuzzer's.
inline void drop_stderr() {
  const int report = dup(STDERR_FILENO);
  const int devnull = open("/dev/null", O_WRONLY);
  if (report < 0 || devnull < 0) std::abort();
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report)));
  dup2(devnull, STDERR_FILENO);
  close(devnull);
}

}  // namespace qyfuzz
