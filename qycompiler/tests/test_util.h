// Small helpers shared by the core library's tests.
#ifndef QYCOMPILER_TEST_UTIL_H_
#define QYCOMPILER_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "../../tools/tests/child_value.h"
#include "../../tools/tests/command_result.h"
#include "../../tools/tests/oracle_cache.h"
#include "../../tools/tests/python_modules.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_net_config.h"

namespace qytest {

// For tests of the driver on a one-identity net: an identity that reaches
// code generation is fatal, so a plug-in optimiser drops the groups right
// after the search and every later pass and code generation see none.
// Call it in a child process (the registration lasts until exit).
class DropGroupsPass : public qycompiler::LgPass {
 public:
  bool run(qycompiler::LgPassIR* pass_ir, qycompiler::Context*) override {
    pass_ir->clear();
    return true;
  }
  std::string name() override { return "DropGroupsPass"; }
};

class DropGroupsOptimizer : public qycompiler::LgOptimizer {
 public:
  void manage_passes(std::shared_ptr<qycompiler::LgPassManager> pm,
                     const qycompiler::LgOptions&) override {
    auto& passes = pm->passes;
    passes.insert(passes.begin() + (passes.empty() ? 0 : 1),
                  std::unique_ptr<qycompiler::LgPass>(new DropGroupsPass()));
  }
  std::string brief() override { return "drops the layer groups of every subnet"; }
};

inline void keep_code_generation_empty() {
  static qycompiler::LgOptimizerReg reg("keep_code_generation_empty",
                                        std::make_shared<DropGroupsOptimizer>());
}

// The last 4000 characters of a compile's log, for a failure message.
inline std::string log_tail(const std::string& log) {
  return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

// The folders make_temp_dir made, with the process that made each.
inline std::vector<std::pair<pid_t, std::string>>& temp_dirs_made() {
  static std::vector<std::pair<pid_t, std::string>> paths;
  return paths;
}

// Removes the folders this process made (not its parent's, which a forked
// death-test child also lists). A child that ends with _Exit, skipping the
// exit handlers, calls it first.
inline void remove_own_temp_dirs() {
  for (const auto& p : temp_dirs_made()) {
    std::error_code ignored;
    if (p.first != getpid()) continue;
    std::filesystem::remove_all(p.second, ignored);
    // The fresh folders beside it of compiles into it that a child ended
    // with _Exit or a kill (the next run would remove them).
    const std::filesystem::path dir(p.second);
    const std::string prefix = "." + dir.filename().string() + ".qystage-";
    for (const auto& e : std::filesystem::directory_iterator(dir.parent_path(), ignored)) {
      if (e.path().filename().string().rfind(prefix, 0) == 0)
        std::filesystem::remove_all(e.path(), ignored);
    }
  }
}

// Removes `dir` when the process that asked for it ends normally; a
// death-test child that exits leaves its parent's folders alone.
inline void remove_at_exit(const std::string& dir) {
  // The list exists before the handler is registered, so it is destroyed
  // only after the handler has run.
  std::vector<std::pair<pid_t, std::string>>& paths = temp_dirs_made();
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(remove_own_temp_dirs);
  }
  paths.emplace_back(getpid(), dir);
}

// The folder under $TMPDIR (or /tmp) that every make_temp_dir of this
// test process and of its forked death-test children lies in, removed whole
// when the process that made it ends: a child that dies on a fatal line
// (skipping its exit handlers) leaves nothing behind. Made at start-up, so
// that children forked before a first make_temp_dir find it too; a child
// that runs the test program again (a "threadsafe" death test) finds it in
// its environment.
inline const std::string& temp_root() {
  static const std::string* root = [] {
    const char* inherited = getenv("QYTEST_TEMP_ROOT");
    std::error_code ignored;
    if (inherited != nullptr && std::filesystem::is_directory(inherited, ignored))
      return new std::string(inherited);
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qytest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* dir = mkdtemp(buf.data());
    // Never destroyed: the exit handler below reads it last.
    auto* made = new std::string(dir != nullptr ? dir : "");
    static pid_t maker = getpid();
    if (!made->empty()) {
      setenv("QYTEST_TEMP_ROOT", made->c_str(), 1);
      std::atexit([] {
        std::error_code ignored;
        if (getpid() == maker) std::filesystem::remove_all(temp_root(), ignored);
      });
    }
    return made;
  }();
  return *root;
}
inline const bool temp_root_at_start_up = !temp_root().empty();

// A fresh folder under temp_root(), removed when the test process ends.
inline std::string make_temp_dir() {
  if (temp_root().empty()) return std::string();
  std::string tmpl = temp_root() + "/qytest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* dir = mkdtemp(buf.data());
  if (dir == nullptr) return std::string();
  remove_at_exit(dir);
  return std::string(dir);
}

// True when the test Python can import `module` (remembered in the build
// tree once found: python_modules.h).
inline bool python_has_module(const char* module) {
  return qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, module);
}

// True when the test Python has numpy; oracle tests skip themselves otherwise.
inline bool python_has_numpy() { return python_has_module("numpy"); }

// Runs `script` with the test Python once per build tree: its output folder
// (the script's first argument and working directory) is kept in the build
// tree under a hash of the script and the math libraries
// (qyoracle::math_libraries_key), so the test processes of one program,
// each of which asks for it, pay for Python once. Processes that ask at the
// same time wait for the first one instead of running the script again.
// Empty (and a test failure) when the script fails; its output is then in
// the "python.log" of the folder named by the failure.
// `python` names another interpreter (a framework's venv).
inline std::string cached_python_dir(const std::string& script,
                                     const std::string& python = QY_TEST_PYTHON) {
  const std::string parent = std::string(QY_BINARY_DIR) + "/python_fixtures";
  const std::string cache = parent + "/" +
                            std::to_string(std::hash<std::string>{}(
                                python + "\n" + script + '\0' + qyoracle::math_libraries_key()));
  std::error_code ignored;
  if (std::filesystem::exists(cache + "/done", ignored)) return cache;
  std::filesystem::create_directories(parent, ignored);
  const int lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) close(fd);  // closing releases the lock
    }
  } unlock{lock};
  if (std::filesystem::exists(cache + "/done", ignored)) return cache;
  std::string tmpl = parent + "/tmp.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a directory under " << parent;
    return std::string();
  }
  const std::string d = tmpl;
  std::ofstream(d + "/script.py") << script;
  const std::string cmd = "cd '" + d + "' && " + python + " script.py '" + d +
                          "' > python.log 2>&1";
  if (system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "the fixture script failed; see " << d << "/python.log";
    return std::string();
  }
  std::ofstream(d + "/done") << "";
  std::filesystem::remove_all(cache, ignored);
  if (rename(d.c_str(), cache.c_str()) == 0) return cache;
  remove_at_exit(d);
  return d;
}

// Runs a Python script (numpy available) in `dir`; returns its exit status.
inline int run_python(const std::string& dir, const std::string& script) {
  std::string path = dir + "/oracle.py";
  {
    std::ofstream f(path);
    f << script;
  }
  std::string cmd = "cd '" + dir + "' && " + QY_TEST_PYTHON + " '" + path + "'";
  return system(cmd.c_str());
}

template <typename T>
std::vector<T> read_binary(const std::string& path) {
  // One read of the whole file (a byte-wise stream iterator at -O0 took
  // seconds for a few megabytes); a missing file reads as empty.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const std::streamoff size = f.tellg();
  std::vector<T> out(size > 0 ? static_cast<size_t>(size) / sizeof(T) : 0);
  f.seekg(0);
  if (!out.empty()) f.read(reinterpret_cast<char*>(out.data()), out.size() * sizeof(T));
  return out;
}

// n uniform values in [lo, hi) from a fixed seed.
inline std::vector<float> random_floats(size_t n, unsigned seed, float lo = -1.0f,
                                        float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// Raw float32 values, as numpy.fromfile reads them.
inline void write_floats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

// The parent shows only the child's standard error: copy the failures there.
inline int child_exit_status() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) {
      fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
              part.message());
    }
  }
  fflush(stdout);
  fflush(stderr);
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// How far `work` raises the resident memory above what the process holds
// when it starts, in KiB: `work` runs in a child, whose peak starts at its
// own resident size. Returns -1 if the child could not report.
inline long peak_growth_kib(const std::function<void()>& work) {
  auto status_kib = [](const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line)) {
      if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
    }
    return -1L;
  };
  return child_value([&] {
    const long before = status_kib("VmRSS:");
    work();
    return before >= 0 ? status_kib("VmHWM:") - before : -1L;
  });
}

}  // namespace qytest

#define QY_REQUIRE_NUMPY()                                                                      \
  do {                                                                                          \
    if (!qytest::python_has_numpy()) GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON; \
  } while (0)

#endif  // QYCOMPILER_TEST_UTIL_H_
