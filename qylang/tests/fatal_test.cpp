// The four report forms of the graph language and its shared checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qylang.h"
#include "qylang_test_util.h"

using namespace qylang;
using qytest::ChildRun;
using qytest::error_prefix;
using qytest::report_line;
using qytest::run_child;

namespace {

int fail_shape_check(int v) {
  std::vector<int> shape{v};
  int i = 0;
  QYLANG_CHECK_GE(shape[i], 0);
  return 0;
}

// A failed unsigned comparison prints the operands as signed 64-bit values.
void fail_unsigned_check() {
  unsigned long long big = 0xFFFFFFFFFFFFFFFFull;
  QYLANG_CHECK_EQ(big, 1u);
}

TEST(QylangFatal, ReportFormsPrintTheirLineAndTheTrace) {
  struct Case {
    std::string what;
    std::function<void()> body;
    std::string line;
  };
  std::vector<Case> cases = {
      {"condition", [] { Tensor(FLOAT32, 2).set_data(static_cast<const char*>(nullptr)); },
       "data_addr\n"},
      {"comparison", [] { Tensor(FLOAT32, 2, 3).count(2, 1); },
       "Check start_axis <= end_axis, but (2 vs. 1)\n"},
      {"comparison of ints", [] { fail_shape_check(-1); }, "Check shape[i] >= 0, but (-1 vs. 0)\n"},
      {"comparison of unsigned", [] { fail_unsigned_check(); },
       "Check big == 1u, but (-1 vs. 1)\n"},
      {"message", [] { Tensor("a", FLOAT32, 2).set_name("b"); },
       "Name of the tensor had been set, cannot set_name again\n\n"},
  };
  for (const Case& c : cases) {
    // Output printed before the failure is kept, ahead of the report.
    ChildRun run = run_child([&] {
      printf("before\n");
      c.body();
    });
    EXPECT_EQ(run.status, 255) << c.what;
    ASSERT_EQ(run.out.substr(0, 7), "before\n") << c.what;
    const std::string out = run.out.substr(7);
    EXPECT_EQ(report_line(out), error_prefix() + c.line) << c.what;
    const size_t trace = out.find("\033[1m## Trace start: \n\033[0m\033[1m# Obtain ");
    ASSERT_NE(trace, std::string::npos) << c.what;
    EXPECT_NE(out.find(" stack frame.\n\033[0mStack 0: ", trace), std::string::npos) << c.what;
    EXPECT_NE(out.find("\nStack 1: ", trace), std::string::npos) << c.what;
    const size_t codes = out.find("\033[1m# Error code trace:\033[0m\n", trace);
    ASSERT_NE(codes, std::string::npos) << c.what;
    // One line per frame follows: the tool's, or the fallback when it fails.
    const int frames = std::stoi(out.substr(out.find("# Obtain ", trace) + 9));
    const std::string lines = out.substr(out.find('\n', codes) + 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), frames) << c.what << "\n" << lines;
  }
}

// A program that lets the language's error escape (here through a noexcept
// function, so no catch of the child runner sees it) still ends as the
// check ended it before it raised: the report, the trace, status 255.
void check_without_a_boundary() noexcept { Tensor(FLOAT32, 2, 3).count(2, 1); }

TEST(QylangFatal, AnErrorNoBoundaryCatchesEndsTheProgramWithItsReport) {
  ChildRun run = run_child([] { check_without_a_boundary(); });
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(report_line(run.out), error_prefix() + "Check start_axis <= end_axis, but (2 vs. 1)\n");
  EXPECT_NE(run.out.find("\033[1m## Trace start: \n"), std::string::npos) << run.out;
}

// A caught error carries the check's line, its operator and its layer.
TEST(QylangFatal, TheErrorCarriesTheLineTheOperatorAndTheLayer) {
  ChildRun run = run_child([] {
    init(COMPUTE_CPU);
    Tensor a("a", FLOAT32, 2, 3), b("b", FLOAT32, 4, 5), y("y", FLOAT32);
    try {
      add(a, b, y);
    } catch (const Error& e) {
      printf("%s|%s|%s|%d\n", e.text().c_str(), e.op().c_str(), e.layer().c_str(),
             static_cast<int>(e.kind()));
    }
    add(a, a, y);
    printf("%lld\n", static_cast<long long>(y.count()));
  });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "Invalid broadcast while dim0[1]=3 and dim1[1]=5.\n|binary|y|1\n6\n");
}

// The fatal log: one log line on standard error, no report, no trace.
TEST(QylangFatal, FatalLogsEndWithoutATrace) {
  struct Case {
    std::function<void()> body;
    std::string text;
  };
  std::vector<Case> cases = {
      {[] { get_dtype_sign(FLOAT32); }, "Wrong data type"},
      {[] { get_dtype_sign(BF16); }, "Wrong data type"},
      {[] { check_symQuantZP(true, 128); }, "zeropoint should be zero for INT8 in SymmetricQuant!"},
      {[] { check_symQuantZP(false, 1); },
       "zeropoint should be zero or 128 for UINT8 in SymmetricQuant!"},
      {[] { check_subop_res_sign(true, "sub"); }, "sub op doesn't support result unsigned!"},
      {[] { check_divop_support_float32(false, "div"); }, "div only suport float32 operation!"},
      {[] { check_error_inplace(true, "add"); }, "add op doesn't support inplace operation!"},
  };
  for (const Case& c : cases) {
    ChildRun run = run_child(c.body, /*join_stderr=*/true);
    EXPECT_EQ(run.status, 255) << c.text;
    EXPECT_NE(run.out.find("QYLang"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Trace start"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Stack 0: "), std::string::npos) << run.out;
  }
}

TEST(QylangFatal, SharedChecksThatPass) {
  ChildRun run = run_child([] {
    check_symQuantZP(false, 128);
    check_symQuantZP(false, 0);
    check_symQuantZP(true, 0);
    check_subop_res_sign(false, "sub");
    check_divop_support_float32(true, "div");
    check_error_inplace(false, "add");
    printf("%d%d%d%d%d%d", get_dtype_sign(INT8), get_dtype_sign(INT16), get_dtype_sign(INT32),
           get_dtype_sign(UINT8), get_dtype_sign(UINT16), get_dtype_sign(UINT32));
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "111000");
}

TEST(QylangFatal, MaxAndMinOnTies) {
  // The tie is visible with signed zeros: max gives the second, min the first.
  EXPECT_TRUE(std::signbit(qylang_max(0.0f, -0.0f)));
  EXPECT_FALSE(std::signbit(qylang_max(-0.0f, 0.0f)));
  EXPECT_TRUE(std::signbit(qylang_min(-0.0f, 0.0f)));
  EXPECT_FALSE(std::signbit(qylang_min(0.0f, -0.0f)));
  EXPECT_EQ(qylang_max(3, 5), 5);
  EXPECT_EQ(qylang_min(3LL, -5LL), -5LL);
}

}  // namespace
