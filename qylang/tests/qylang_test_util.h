// Shared kit of the graph-language tests: a child-process runner (the
// language's state is process-wide, a child ends on its errors as a
// program does, and its reports go to standard output), the core-call trace reader and a
// test-only ReLU builder.
#ifndef QYLANG_TESTS_QYLANG_TEST_UTIL_H_
#define QYLANG_TESTS_QYLANG_TEST_UTIL_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ir_builder.h"
#include "qycompiler_if.h"
#include "tensor.h"

namespace qytest {

struct ChildRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output (and standard error when joined)
};

// Runs body in a forked child with standard output captured; with
// join_stderr standard error goes to the same capture, after it in time
// order. A body that returns ends the child with status 0.
inline ChildRun run_child(const std::function<void()>& body, bool join_stderr = false) {
  char path[] = "/tmp/qylang_child_XXXXXX";
  const int fd = mkstemp(path);
  ChildRun run;
  if (fd < 0) return run;
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    if (join_stderr) dup2(fd, 2);
    // The child is a program of its own: it ends on the language's error
    // as every program calling the language does.
    try {
      body();
    } catch (const qylang::Error& e) {
      qylang::exit_on_error(e);
    }
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(path, std::ios::binary);
  run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  close(fd);
  unlink(path);
  return run;
}

// The report (everything before the stack trace) with the source location
// replaced by "F:L".
inline std::string report_line(const std::string& out) {
  const std::string report = out.substr(0, out.find("\033[1m## Trace start"));
  return std::regex_replace(report, std::regex("^\\[QYLANG\\]\\[[^\\]]*:[0-9]+\\]"),
                            "[QYLANG][F:L]");
}

inline std::string error_prefix() { return "[QYLANG][F:L] \033[1;31mERROR\033[0m : "; }

// A fresh temporary folder.
inline std::string temp_dir() {
  char path[] = "/tmp/qylang_test_XXXXXX";
  return mkdtemp(path) ? std::string(path) : std::string();
}

// Trace lines written by core_trace; the accessor reads of the layer flag
// are left out unless asked for.
inline std::vector<std::string> trace_lines(const std::string& path, bool with_flag_reads = false) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!with_flag_reads && line.find("\"get_layer_qylang_flag\"") != std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

// ReLU of one tensor: emits a RELU layer, computes max(x, 0) on the host.
class ReluTestBuilder : public qylang::IRBuilder {
 public:
  using IRBuilder::IRBuilder;
  void pre_build() override {
    QYLANG_CHECK_EQ((int)inputs_.size(), 1);
    QYLANG_CHECK_EQ((int)outputs_.size(), 1);
  }
  void reshape() override { outputs_[0]->reshape(inputs_[0]->shape()); }
  void compute() override {
    const float* x = static_cast<const float*>(inputs_[0]->get_memdata()->data());
    float* y = static_cast<float*>(outputs_[0]->get_memdata()->data());
    for (long long i = 0; i < outputs_[0]->count(); ++i) y[i] = x[i] > 0 ? x[i] : 0.0f;
  }
  void build_for_npu() override {
    const qylang::Tensor* x = inputs_[0];
    qylang::Tensor* y = outputs_[0];
    add_relu_layer(qylang::p_qycompiler, x->shape().data(), x->num_axes(), x->name().c_str(),
                   y->shape().data(), y->num_axes(), y->name().c_str(), 0.0f, 0.0f);
  }
};

inline void test_relu(qylang::Tensor& x, qylang::Tensor& y) {
  std::vector<const qylang::Tensor*> in{&x};
  std::vector<qylang::Tensor*> out{&y};
  ReluTestBuilder builder(in, out);
  builder.build();
}

}  // namespace qytest

#endif  // QYLANG_TESTS_QYLANG_TEST_UTIL_H_
