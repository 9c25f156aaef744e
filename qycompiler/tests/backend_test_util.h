// Helpers of the backend-binding tests. The binding is process-wide and the
// loader reads LD_LIBRARY_PATH only at process start, so every binding test
// runs in a freshly executed child process, optionally with the folder of
// the recording stub backends on the loader's search path.
#ifndef QYCOMPILER_BACKEND_TEST_UTIL_H_
#define QYCOMPILER_BACKEND_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "backend_stub_record.h"
#include "test_util.h"
#include "qyfunc/qyfunc.h"

namespace qytest {

inline std::string stub_lib_dir() { return std::string(QY_BINARY_DIR) + "/platform-lib"; }

// The folder the parent and its child processes share: the children re-run
// the test up to their own statement and find it through the environment.
inline std::string shared_dir(const char* var) {
  const char* inherited = getenv(var);
  const std::string dir = inherited != nullptr ? inherited : make_temp_dir();
  setenv(var, dir.c_str(), 1);
  return dir;
}

// Death tests re-execute the test binary (inheriting this environment)
// instead of forking, for as long as the object lives.
class ChildProcessScope {
 public:
  explicit ChildProcessScope(bool with_stubs) {
    const char* old = getenv("LD_LIBRARY_PATH");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    if (with_stubs) {
      setenv("LD_LIBRARY_PATH", stub_lib_dir().c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }
    old_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~ChildProcessScope() {
    if (had_old_) {
      setenv("LD_LIBRARY_PATH", old_.c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }
    GTEST_FLAG_SET(death_test_style, old_style_);
  }

 private:
  bool had_old_ = false;
  std::string old_;
  std::string old_style_;
};

}  // namespace qytest

// Runs the statements in a child process; the test fails when any
// expectation inside fails (the child's exit status says so).
#define QY_IN_CHILD(with_stubs, ...)                       \
  do {                                                     \
    qytest::ChildProcessScope qy_child_scope_(with_stubs); \
    auto qy_child_body_ = [&]() { __VA_ARGS__; };          \
    EXPECT_EXIT(                                           \
        {                                                  \
          qy_child_body_();                                \
          exit(qytest::child_exit_status());               \
        },                                                 \
        ::testing::ExitedWithCode(0), "");                 \
  } while (0)

// A fatal path in a child process: exit status and a pattern of its log.
#define QY_CHILD_DIES(with_stubs, status, pattern, ...)                        \
  do {                                                                         \
    qytest::ChildProcessScope qy_child_scope_(with_stubs);                     \
    auto qy_child_body_ = [&]() { __VA_ARGS__; };                              \
    EXPECT_EXIT(qy_child_body_(), ::testing::ExitedWithCode(status), pattern); \
  } while (0)

namespace qytest {

// A layer at a kernel's edge, in a child without stubs: with no pattern it
// is emitted, else it is refused with status 255 and a line matching it.
template <typename Emit>
void expect_emitted_or_refused(const char* pattern, Emit&& emit) {
  if (pattern == nullptr) {
    QY_IN_CHILD(false, emit());
  } else {
    QY_CHILD_DIES(false, 255, pattern, emit());
  }
}

// Entry points of the bound recording stub, resolved through the binding.
struct StubLog {
  static int count() {
    return reinterpret_cast<stub_call_count_fn>(
        qycompiler::QYFunc::get_func_ptr_check("stub_call_count"))();
  }
  static const stub_call* at(int i) {
    return reinterpret_cast<stub_call_at_fn>(
        qycompiler::QYFunc::get_func_ptr_check("stub_call_at"))(i);
  }
  static const stub_call* last() { return count() > 0 ? at(count() - 1) : nullptr; }
  static void reset() {
    reinterpret_cast<stub_reset_fn>(qycompiler::QYFunc::get_func_ptr_check("stub_reset"))();
  }
  static void set_result(int64_t v) {
    reinterpret_cast<stub_set_result_fn>(qycompiler::QYFunc::get_func_ptr_check("stub_set_result"))(
        v);
  }
};

// The bits a callee sees of one argument of type T.
struct ArgBits {
  uint32_t size;
  uint64_t bits;
};

template <typename T>
ArgBits arg_bits(T value) {
  ArgBits a{static_cast<uint32_t>(sizeof(T)), 0};
  memcpy(&a.bits, &value, sizeof(T));
  return a;
}

template <typename... T>
std::vector<ArgBits> args_of(T... values) {
  return {arg_bits(values)...};
}

// Checks one recorded call against the expected symbol and argument bits.
inline void expect_call(const stub_call* call, const std::string& symbol,
                        const std::vector<ArgBits>& args, const std::string& context) {
  ASSERT_NE(call, nullptr) << context << ": no call recorded, expected " << symbol;
  EXPECT_EQ(std::string(call->symbol), symbol) << context;
  ASSERT_EQ(call->nargs, static_cast<int>(args.size())) << context << " " << symbol;
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(call->args[i].size, args[i].size) << context << " " << symbol << " arg " << i;
    EXPECT_EQ(call->args[i].bits, args[i].bits)
        << context << " " << symbol << " arg " << i << std::hex << " got 0x" << call->args[i].bits
        << " want 0x" << args[i].bits;
  }
}

}  // namespace qytest

#endif  // QYCOMPILER_BACKEND_TEST_UTIL_H_
