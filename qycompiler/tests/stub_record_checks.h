// Checks of generator tests on the recording stand-in: the recorded calls
// as text for a Python model, the model's verdict, and what a refusal logs.
#ifndef QYCOMPILER_TESTS_STUB_RECORD_CHECKS_H_
#define QYCOMPILER_TESTS_STUB_RECORD_CHECKS_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend_test_util.h"

namespace qytest {

// The recorded calls, one line each: symbol, then size:bits of every
// argument (but the node, unless asked for), then the kept array bytes in
// hex (when asked for).
inline std::string recorded(bool with_node = false, bool with_blobs = true) {
  std::string text;
  auto blob_of = reinterpret_cast<stub_call_blob_fn>(
      qycompiler::QYFunc::get_func_ptr_check("stub_call_blob"));
  for (int i = 0; i < StubLog::count(); ++i) {
    const stub_call* call = StubLog::at(i);
    text += call->symbol;
    for (int a = 0; a + (with_node ? 0 : 1) < call->nargs; ++a) {
      text += " " + std::to_string(call->args[a].size) + ":" + std::to_string(call->args[a].bits);
    }
    int size = 0;
    const uint8_t* blob = with_blobs ? static_cast<const uint8_t*>(blob_of(i, &size)) : nullptr;
    if (blob != nullptr && size > 0) {
      text += " |";
      char hex[3];
      for (int b = 0; b < size; ++b) {
        snprintf(hex, sizeof(hex), "%02x", blob[b]);
        text += hex;
      }
    }
    text += "\n";
  }
  return text;
}

// Runs the model over what the children wrote; it lists every case that
// disagrees in "fails.txt".
inline void expect_model_agrees(const char* var, const std::string& dir, const char* model) {
  unsetenv(var);
  ASSERT_EQ(run_python(dir, model), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// What a refusal writes: an assertion its condition and "ASSERT info: "
// lines (a trace follows at the debug level), a one-line refusal its line
// and never a trace.
inline ::testing::Matcher<const std::string&> refusal(const char* pattern) {
  const std::string p = pattern;
  if (p.find("ASSERT info") != std::string::npos) return ::testing::ContainsRegex(p);
  return ::testing::AllOf(::testing::ContainsRegex(p),
                          ::testing::Not(::testing::HasSubstr("stack frames")));
}

}  // namespace qytest

#endif  // QYCOMPILER_TESTS_STUB_RECORD_CHECKS_H_
