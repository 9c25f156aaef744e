// The output folder of a self-checking oracle script, kept in the build tree
// under a hash of the script, its arguments and the math libraries: CTest runs every test in a
// process of its own, and they pay for Python once (a lock makes concurrent
// processes wait for the first one). The script is run as
//   <python> <script> <folder> <args> > <folder>/python.log 2>&1
// and writes <folder>/ok when its own checks pass. Needs nothing of the
// project's libraries.
#ifndef QY_TOOLS_TESTS_ORACLE_CACHE_H_
#define QY_TOOLS_TESTS_ORACLE_CACHE_H_

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qyoracle {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The math libraries the oracles' numpy and torch load by name, libblas.so.3
// and liblapack.so.3 (Debian's alternatives links, and any of a folder of
// LD_LIBRARY_PATH), each file with its size and time. A cached answer is
// used again only under the same libraries: another BLAS (OpenBLAS for the
// reference one) changes the last bits of a product.
inline std::string math_libraries_key() {
  std::vector<std::string> candidates;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/etc/alternatives", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("libblas.so.3", 0) == 0 || name.rfind("liblapack.so.3", 0) == 0) {
      candidates.push_back(entry.path().string());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (folder.empty()) continue;
      candidates.push_back(folder + "/libblas.so.3");
      candidates.push_back(folder + "/liblapack.so.3");
    }
  }
  std::string key;
  for (const std::string& candidate : candidates) {
    const std::filesystem::path file = std::filesystem::canonical(candidate, ignored);
    if (ignored) continue;
    const auto size = std::filesystem::file_size(file, ignored);
    if (ignored) continue;
    const auto time = std::filesystem::last_write_time(file, ignored);
    if (ignored) continue;
    key += file.string() + ' ' + std::to_string(size) + ' ' +
           std::to_string(time.time_since_epoch().count()) + '\n';
  }
  return key;
}

struct Oracle {
  std::string python;         // the interpreter
  std::string script_path;    // the script
  std::string args;           // further arguments, each quoted as needed, or ""
  std::string cache_parent;   // the build tree's fixture folder
  std::string tag;            // prefix of the cached folder's name
  std::string what;           // what the script uses, for the failure text ("numpy, torch")
  std::string self_check;     // the failure text when the script ran but wrote no "ok"
};

// The folder, or "" with the reason in *why.
inline std::string run_cached(const Oracle& o, std::string* why) {
  const std::string script = read_text(o.script_path);
  const std::string args = o.args.empty() ? std::string() : " " + o.args;
  const std::string cache =
      o.cache_parent + "/" + o.tag +
      std::to_string(std::hash<std::string>{}(script + args + '\0' + math_libraries_key()));
  std::error_code ignored;
  std::filesystem::create_directories(o.cache_parent, ignored);
  const int lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  std::string dir;
  std::string failure;
  if (std::filesystem::exists(cache + "/ok", ignored)) {
    dir = cache;
  } else {
    std::filesystem::remove_all(cache, ignored);
    std::filesystem::create_directories(cache, ignored);
    const std::string command = o.python + " '" + o.script_path + "' '" + cache + "'" + args +
                                " > '" + cache + "/python.log' 2>&1";
    const int status = std::system(command.c_str());
    if (status == 0 && std::filesystem::exists(cache + "/ok", ignored)) {
      dir = cache;
    } else if (status == 0) {
      failure = o.self_check;
    } else {
      failure = "the oracle (" + o.what + ") did not run: " + read_text(cache + "/python.log");
    }
  }
  if (lock >= 0) close(lock);  // closing releases the lock
  if (why != nullptr) *why = failure;
  return dir;
}

// The values of a float32 file an oracle wrote (none when it is missing).
inline std::vector<float> read_f32(const std::string& path) {
  const std::string bytes = read_text(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

}  // namespace qyoracle

#endif  // QY_TOOLS_TESTS_ORACLE_CACHE_H_
