// The test program sits in the library folder, where the build places the
// host CPU-operator library too. Its tests choose whether the core finds that
// library, through LD_LIBRARY_PATH holding platform-lib/ (a link to it): the
// core's look beside the program and its bare-name look through the
// program's run path are answered as if the library were not in that folder.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qycompiler_library_dir.h"

extern "C" void* __real_dlopen(const char* file, int mode);

namespace {

bool is_host_library(const std::string& name) {
  return name == "libqycpu.so" || name == "libhostkern.so";
}

// The bare name through LD_LIBRARY_PATH only; null when no folder holds it.
void* open_on_loader_path(const char* name, int mode) {
  const char* path = std::getenv("LD_LIBRARY_PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const std::string dir = dirs.substr(from, to - from);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), F_OK) == 0) return __real_dlopen(candidate.c_str(), mode);
    }
    from = to + 1;
  }
  return nullptr;
}

}  // namespace

extern "C" void* __wrap_dlopen(const char* file, int mode) {
  if (file != nullptr) {
    const char* slash = std::strrchr(file, '/');
    const std::string name = slash != nullptr ? slash + 1 : file;
    if (is_host_library(name)) {
      if (slash == nullptr) return open_on_loader_path(file, mode);
      if (std::string(file, slash) == qycompiler::own_library_dir()) return nullptr;
    }
  }
  return __real_dlopen(file, mode);
}
