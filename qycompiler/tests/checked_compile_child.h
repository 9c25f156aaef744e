// A checked compile of a net for the QY7104X in a forked child: the child
// logs into a fresh folder and exports the graph; the parent reads back the
// exit status, the log and the exported "after.dot".
#ifndef QYCOMPILER_CHECKED_COMPILE_CHILD_H_
#define QYCOMPILER_CHECKED_COMPILE_CHILD_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "qycompiler_if.h"
#include "test_util.h"

namespace qytest {

struct ChildCompile {
  int status = -1;
  std::string log;
  std::string dot;
  std::string dir;  // the child's folder; its compile wrote into dir + "/out"
};

// `compile` gets a handle made in the folder with input "x" and compiles on
// it; the child then ends with status 0 (a failed check ends it earlier).
inline ChildCompile checked_compile_in_child(const std::function<void(void*)>& compile) {
  const std::string dir = make_temp_dir();
  auto child = [&dir, &compile]() {
    if (chdir(dir.c_str()) != 0) std::_Exit(3);
    if (freopen((dir + "/compile.log").c_str(), "w", stderr) == nullptr) std::_Exit(3);
    dup2(2, 1);
    setenv("QYCOMPILER_EXPORT_GRAPH", "1", 1);
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    void* h = create_qycompiler_dir("QY7104X", (dir + "/out").c_str());
    add_input(h, "x");
    compile(h);
    // The drawings go with the run's other files into its fresh folder,
    // which this child (storing no model) leaves: the one read back first.
    if (const char* stage = qycompiler_staged_folder((dir + "/out").c_str()))
      std::rename((std::string(stage) + "/after.dot").c_str(), (dir + "/after.dot").c_str());
    fflush(stdout);
    fflush(stderr);
    std::_Exit(0);
  };
  // Forked without re-running the test: the child writes into this folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  static int status = -1;
  EXPECT_EXIT(
      child(),
      [](int s) {
        status = s;
        return true;
      },
      "");
  ChildCompile r;
  r.dir = dir;
  std::ifstream log(dir + "/compile.log");
  r.log.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  std::ifstream dot(dir + "/after.dot");
  r.dot.assign(std::istreambuf_iterator<char>(dot), std::istreambuf_iterator<char>());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline size_t count_in(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace qytest

#endif  // QYCOMPILER_CHECKED_COMPILE_CHILD_H_
