// Shared kit of the operator tests: tensors filled from and read into
// vectors, a traced child process in a fresh folder, and a fixture for host
// computations in the test process.
#ifndef QYLANG_TESTS_OPS_TEST_UTIL_H_
#define QYLANG_TESTS_OPS_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qylang.h"
#include "qylang_test_util.h"

namespace opstest {

template <typename T>
void fill(qylang::Tensor& t, const std::vector<T>& v) {
  EXPECT_EQ(static_cast<size_t>(t.count()) * t.get_dtype_size(), v.size() * sizeof(T));
  t.set_data(reinterpret_cast<const char*>(v.data()));
}

template <typename T>
std::vector<T> values(const qylang::Tensor& t) {
  const size_t n = static_cast<size_t>(t.count()) * t.get_dtype_size() / sizeof(T);
  std::vector<T> out(n);
  if (n) memcpy(out.data(), t.get_memdata()->data(), n * sizeof(T));
  return out;
}

template <typename T>
std::vector<T> as(const std::vector<long long>& v) {
  return std::vector<T>(v.begin(), v.end());
}

// A child process in a fresh folder tracing the core calls to <dir>/trace;
// with forward the calls go on to the core compiler; with join_stderr the
// capture holds standard error too.
struct TracedChild {
  std::string dir = qytest::temp_dir();
  std::string trace() const { return dir + "/trace"; }
  qytest::ChildRun run(const std::function<void()>& body, bool forward = false,
                       bool join_stderr = false) const {
    return qytest::run_child(
        [&] {
          if (chdir(dir.c_str()) != 0) _exit(90);
          setenv("QYLANG_TRACE_FILE", trace().c_str(), 1);
          if (forward) setenv("QYLANG_TRACE_FORWARD", "1", 1);
          body();
        },
        join_stderr);
  }
  // The trace lines of one core entry.
  std::vector<std::string> calls(const std::string& entry) const {
    std::vector<std::string> out;
    for (const std::string& l : qytest::trace_lines(trace())) {
      if (l.compare(0, 11 + entry.size(), "{\"entry\":\"" + entry + "\"") == 0) out.push_back(l);
    }
    return out;
  }
  ~TracedChild() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Host computations in the test process: no tensors remembered from other
// tests, the default quantisation mode.
class HostOps : public ::testing::Test {
 protected:
  void SetUp() override {
    qylang::set_mode(qylang::COMPUTE_CPU);
    qylang::IRBuilder::clear_built_tensors();
    qylang::set_quantize_mode(qylang::DEFAULT_QUANTIZE);
  }
  void TearDown() override { SetUp(); }
};

}  // namespace opstest

#endif  // QYLANG_TESTS_OPS_TEST_UTIL_H_
