// The output folder of a self-checking oracle script, kept in the build tree
// under a hash of the script and its arguments: CTest runs every test in a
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
      o.cache_parent + "/" + o.tag + std::to_string(std::hash<std::string>{}(script + args));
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
