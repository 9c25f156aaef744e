#include "qycompiler_library_dir.h"

#include <dlfcn.h>
#include <unistd.h>

namespace qycompiler {

std::string own_library_dir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&own_library_dir), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  std::string file(info.dli_fname);
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

std::string beside_own_library(const std::string& file_name) {
  const std::string dir = own_library_dir();
  if (dir.empty()) return std::string();
  std::string candidate = dir + "/" + file_name;
  return access(candidate.c_str(), F_OK) == 0 ? candidate : std::string();
}

}  // namespace qycompiler
