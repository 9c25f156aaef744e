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

// Element bit patterns of a tensor, widened to 64 bits (signed types
// sign-extended).
inline std::vector<long long> bits_of(const qylang::Tensor& t) {
  std::vector<long long> out;
  const void* d = t.get_memdata()->data();
  for (qylang::int64 i = 0; i < t.count(); ++i) {
    switch (t.get_dtype()) {
      case qylang::INT8:
        out.push_back(static_cast<const qylang::int8*>(d)[i]);
        break;
      case qylang::UINT8:
        out.push_back(static_cast<const qylang::uint8*>(d)[i]);
        break;
      case qylang::INT16:
        out.push_back(static_cast<const qylang::int16*>(d)[i]);
        break;
      case qylang::FLOAT16:
      case qylang::BF16:
      case qylang::UINT16:
        out.push_back(static_cast<const qylang::uint16*>(d)[i]);
        break;
      case qylang::INT32:
        out.push_back(static_cast<const qylang::int32*>(d)[i]);
        break;
      default:
        out.push_back(static_cast<const qylang::uint32*>(d)[i]);
        break;
    }
  }
  return out;
}

inline void set_bits(qylang::Tensor& t, const std::vector<long long>& v) {
  ASSERT_EQ(static_cast<size_t>(t.count()), v.size());
  void* d = t.get_memdata()->data();
  for (size_t i = 0; i < v.size(); ++i) {
    switch (qylang::Tensor::get_dtype_size(t.get_dtype())) {
      case 1:
        static_cast<qylang::uint8*>(d)[i] = static_cast<qylang::uint8>(v[i]);
        break;
      case 2:
        static_cast<qylang::uint16*>(d)[i] = static_cast<qylang::uint16>(v[i]);
        break;
      default:
        static_cast<qylang::uint32*>(d)[i] = static_cast<qylang::uint32>(v[i]);
        break;
    }
  }
}

template <typename T>
qylang::Tensor filled(qylang::DataType t, const std::vector<int>& shape, const std::vector<T>& v) {
  qylang::Tensor x(t, shape);
  fill(x, v);
  return x;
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

// The status, output and core calls of a traced child.
struct Traced {
  int status = 0;
  std::string out;
  TracedChild child;
  std::vector<std::string> calls(const std::string& entry) const { return child.calls(entry); }
};

// Runs body in a traced child compiling in BOTH mode for the QY7104X.
inline void trace_of(Traced* t, const std::function<void()>& body) {
  const qytest::ChildRun run = t->child.run([&] {
    qylang::init(qylang::BOTH, "QY7104X", "o");
    body();
  });
  t->status = run.status;
  t->out = run.out;
}

// A network built in COMPILE_TPU mode for the QY7104X in a traced child
// that forwards to the core compiler; what print then writes of the core's
// graph.
inline std::string compiled_graph(const std::function<void()>& body, void (*print)()) {
  TracedChild child;
  const qytest::ChildRun run = child.run(
      [&] {
        qylang::init(qylang::COMPILE_TPU, "QY7104X", "o");
        body();
        print();
      },
      /*forward=*/true);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.out;
}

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
