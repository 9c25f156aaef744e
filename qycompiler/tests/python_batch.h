// Many small oracle scripts run by one Python process (starting Python
// with torch costs seconds, so a test runs the scripts of all its cases at
// once).
#ifndef QYCOMPILER_PYTHON_BATCH_H_
#define QYCOMPILER_PYTHON_BATCH_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "test_util.h"

namespace qytest {

// Oracle scripts of many cases run by one Python process: importing torch
// costs seconds, so a test adds each case's script with the folder it works
// in (as run_python would run it) and runs them all at once. Each script
// runs with a fresh namespace in its own folder; its exit status is what
// run_python would have returned (sys.exit's code, 1 on an exception).
class PythonBatch {
 public:
  void add(const std::string& dir, const std::string& script) {
    std::ofstream(dir + "/oracle.py") << script;
    dirs_.push_back(dir);
  }
  size_t size() const { return dirs_.size(); }

  // The statuses in the order the scripts were added; all 1 when Python
  // itself fails.
  std::vector<int> run() const {
    std::vector<int> status(dirs_.size(), 1);
    if (dirs_.empty()) return status;
    const std::string dir = make_temp_dir();
    {
      std::ofstream list(dir + "/jobs.txt");
      for (const std::string& d : dirs_) list << d << "\n";
      std::ofstream(dir + "/batch.py") << kDriver;
    }
    const std::string cmd = std::string(QY_TEST_PYTHON) + " '" + dir + "/batch.py' '" + dir +
                            "/jobs.txt' '" + dir + "/status.txt'";
    if (system(cmd.c_str()) == 0) {
      std::ifstream in(dir + "/status.txt");
      for (int& s : status) {
        if (!(in >> s)) s = 1;
      }
    }
    // Children of death tests end without the exit handlers that would
    // remove the folder.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
  }

 private:
  static constexpr const char* kDriver = R"PY(
import os
import sys
import traceback

jobs_file, status_file = sys.argv[1], sys.argv[2]
with open(jobs_file) as f:
    jobs = [line.rstrip("\n") for line in f if line.strip()]
statuses = []
for d in jobs:
    path = os.path.join(d, "oracle.py")
    print("== " + path, flush=True)
    os.chdir(d)
    sys.argv = [path]
    scope = {"__name__": "__main__", "__file__": path}
    try:
        with open(path) as f:
            exec(compile(f.read(), path, "exec"), scope)
        status = 0
    except SystemExit as e:
        if e.code is None:
            status = 0
        elif isinstance(e.code, int):
            status = e.code
        else:
            print(e.code, file=sys.stderr)
            status = 1
    except BaseException:
        traceback.print_exc()
        status = 1
    sys.stdout.flush()
    sys.stderr.flush()
    statuses.append(status)
with open(status_file, "w") as f:
    f.write(" ".join(str(s) for s in statuses) + "\n")
)PY";
  std::vector<std::string> dirs_;
};

}  // namespace qytest

#endif  // QYCOMPILER_PYTHON_BATCH_H_
