// Rounding modes: the integer right shift with rounding, float rounding and
// the mode-aware narrowing conversions against exact Python models
// (integers and fractions.Fraction), and the mapping onto the core
// compiler's modes.
#include "rounding.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics_oracle.h"
#include "qylang_test_util.h"

using namespace qylang;
using numtest::bits_of_float;
using numtest::float_of_bits;

namespace {

// Lets the loops use a mode as a column index, 0 to 6, and also makes values outside the seven
// modes, such as 7 and 9.
RoundingMode mode_of(int m) { return static_cast<RoundingMode>(m); }

TEST(Rounding, RightShiftRoundMatchesTheIntegerModel) {
  NUMTEST_TABLE(table, "rsr.txt");
  size_t rows = 0;
  for (const std::string& line : numtest::read_lines(table)) {
    const std::string kind = line.substr(0, 3);
    // After the three-letter type and a separator come x, n and one result for each of the seven
    // modes, hence nine numbers.
    const std::vector<long long> v = numtest::ints_of(line.substr(4));
    ASSERT_EQ(v.size(), 9u) << line;
    const long long x = v[0];
    const int n = static_cast<int>(v[1]);
    for (int m = 0; m < 7; ++m) {
      // Wide enough for uint32_t and int32_t results alike, so a large unsigned result does not
      // turn negative before the comparison.
      long long got;
      if (kind == "u32") {
        got = RightShiftRound<uint32_t>(static_cast<uint32_t>(x), n, mode_of(m));
      } else if (kind == "i32") {
        got = RightShiftRound<int32_t>(static_cast<int32_t>(x), n, mode_of(m));
      } else {
        got = RightShiftRound<long long>(x, n, mode_of(m));
      }
      ASSERT_EQ(got, v[2 + m]) << kind << " x=" << x << " n=" << n << " mode " << m;
    }
    ++rows;
  }
  // Guards against a table that is empty or cut short, which would otherwise pass unchecked.
  EXPECT_GT(rows, 3000u);
  // n above 63 counts as 63, and modes without a row give the floor.
  EXPECT_EQ(RightShiftRound<long long>(-5, 200, ROUNDING_HALF_UP), 0);
  // -5 divided by 2^63 lies just below zero: rounding down gives -1, while half-up above gives 0.
  EXPECT_EQ(RightShiftRound<long long>(-5, 200, ROUNDING_DOWN), -1);
  // 7 / 2 is 3.5, whose floor is 3; a round-to-nearest fallback would have shown 4.
  EXPECT_EQ(RightShiftRound<int32_t>(7, 1, ROUNDING_UNKNOWN), 3);
  EXPECT_EQ(RightShiftRound<int32_t>(7, 1, mode_of(9)), 3);
  // Hand table: 5, 7, -5, -7 shifted by one over the seven modes.
  const int32_t hand[4][8] = {{5, 2, 3, 2, 2, 3, 3, 2},
                              {7, 4, 4, 3, 3, 4, 4, 3},
                              {-5, -2, -3, -2, -3, -2, -2, -3},
                              {-7, -4, -4, -3, -4, -3, -3, -4}};
  // Shifting an odd number by one gives a tie, which tells the half modes apart. -5 becomes -2.5:
  // to even and half-up give -2, away from zero and half-down give -3.
  for (const auto& row : hand) {
    for (int m = 0; m < 7; ++m)
      EXPECT_EQ(RightShiftRound<int32_t>(row[0], 1, mode_of(m)), row[1 + m]);
  }
}

TEST(Rounding, RoundMatchesTheFractionModel) {
  NUMTEST_TABLE(table, "round.txt");
  size_t rows = 0;
  for (const std::string& line : numtest::read_lines(table)) {
    const std::vector<long long> v = numtest::ints_of(line);
    ASSERT_EQ(v.size(), 8u);
    // Inputs and results are stored as float32 bit patterns, so no decimal parsing can disturb a
    // value lying near a tie.
    const float x = float_of_bits(static_cast<uint32_t>(v[0]));
    for (int m = 0; m < 7; ++m) {
      // Compared by value: the sign of a zero result is not part of it.
      ASSERT_EQ(Round(x, mode_of(m)), float_of_bits(static_cast<uint32_t>(v[1 + m])))
          << x << " mode " << m;
    }
    ++rows;
  }
  EXPECT_GT(rows, 400u);
}

TEST(Rounding, FloatNarrowingMatchesTheFractionModel) {
  NUMTEST_TABLE(table, "fp_all.txt");
  size_t rows = 0;
  for (const std::string& line : numtest::read_lines(table)) {
    const std::vector<long long> v = numtest::ints_of(line);
    // The input pattern, then seven float16 results from index 1 and seven bfloat16 results from
    // index 8.
    ASSERT_EQ(v.size(), 15u);
    fp32 f;
    f.bits = static_cast<uint32_t>(v[0]);
    for (int m = 0; m < 7; ++m) {
      // Patterns are compared here, so unlike in the Round test the sign of a zero counts.
      ASSERT_EQ(fp32_to_fp16_all(f, mode_of(m)).get_bits(), v[1 + m])
          << std::hex << f.bits << " mode " << m;
      ASSERT_EQ(fp32_to_bf16_all(f, mode_of(m)).get_bits(), v[8 + m])
          << std::hex << f.bits << " mode " << m;
    }
    ++rows;
  }
  EXPECT_GT(rows, 2000u);
}

TEST(Rounding, IntegerConversionsMatchTheFractionModel) {
  NUMTEST_TABLE(table, "int_conv.txt");
  size_t rows = 0;
  for (const std::string& line : numtest::read_lines(table)) {
    const std::vector<long long> v = numtest::ints_of(line);
    // The integer, then three blocks of seven modes: float32 from index 1, float16 from 8,
    // bfloat16 from 15.
    ASSERT_EQ(v.size(), 22u);
    const long long a = v[0];
    for (int m = 0; m < 7; ++m) {
      ASSERT_EQ(bits_of_float(int32_to_fp32(a, mode_of(m))), static_cast<uint32_t>(v[1 + m]))
          << a << " mode " << m;
      ASSERT_EQ(int32_to_fp16(a, mode_of(m)).get_bits(), v[8 + m]) << a << " mode " << m;
      ASSERT_EQ(int32_to_bf16(a, mode_of(m)).get_bits(), v[15 + m]) << a << " mode " << m;
    }
    ++rows;
  }
  EXPECT_GT(rows, 1500u);
  // 65520 is a tie between 65504 and 65536: HALF_UP rounds up to infinity,
  // which the refinement turns back into the largest finite value.
  EXPECT_EQ(int32_to_fp16(65520, ROUNDING_HALF_UP).get_bits(), 0x7BFF);
}

TEST(Rounding, RefinementAndHelpers) {
  // refine_fp16: infinity stays only for the modes that may round to it.
  const uint16_t pos[7] = {0x7C00, 0x7C00, 0x7BFF, 0x7BFF, 0x7C00, 0x7BFF, 0x7BFF};
  // For negative infinity modes 3 and 4 trade places: rounding down may reach it and rounding up
  // may not. The modes that clamp give 0xFBFF, or -65504.
  const uint16_t neg[7] = {0xFC00, 0xFC00, 0xFBFF, 0xFC00, 0xFBFF, 0xFBFF, 0xFBFF};
  for (int m = 0; m < 7; ++m) {
    EXPECT_EQ(refine_fp16(fp16_from_bits(0x7C00), mode_of(m)).get_bits(), pos[m]) << m;
    EXPECT_EQ(refine_fp16(fp16_from_bits(0xFC00), mode_of(m)).get_bits(), neg[m]) << m;
    // The largest finite value passes unchanged in each mode; only infinities are replaced.
    EXPECT_EQ(refine_fp16(fp16_from_bits(0x7BFF), mode_of(m)).get_bits(), 0x7BFF) << m;
  }
  // An unknown mode clamps to the finite value here, whereas Round and round_to_qycompiler end the
  // process on it.
  EXPECT_EQ(refine_fp16(fp16_from_bits(0x7C00), ROUNDING_UNKNOWN).get_bits(), 0x7BFF);

  // The core compiler's modes.
  const ROUND_MODE_T expected[7] = {ROUND_EVEN, ROUND_INF, TRIM_ZERO, TRIM_DOWN,
                                    TRIM_UP,    ROUND_UP,  ROUND_DOWN};
  // The order of expected follows the numeric values of the modes, so renumbering the enum means
  // reordering this array.
  for (int m = 0; m < 7; ++m) EXPECT_EQ(round_to_qycompiler(mode_of(m)), expected[m]) << m;

  // No zero in the low 32 bits returns the width itself.
  EXPECT_EQ(get_first_zero(~0LL, 32), 32);
  // Positions count from the top bit of the given width: ~5 has its highest zero at bit 2, and 31
  // - 2 = 29.
  EXPECT_EQ(get_first_zero(~5LL, 32), 29);
  EXPECT_EQ(get_first_zero(0, 8), 0);
  // The caller sizes stride beforehand. Each entry is the product of the dimensions after it: 3 *
  // 4 = 12, then 4, then 1.
  std::vector<int> shape{2, 3, 4}, stride(3);
  get_stride(shape, stride);
  EXPECT_EQ(stride, (std::vector<int>{12, 4, 1}));
  std::vector<int> one{5}, one_stride(1);
  get_stride(one, one_stride);
  EXPECT_EQ(one_stride, std::vector<int>{1});
}

TEST(Rounding, OutOfRangeParametersAreFatal) {
  // body is a call that must end the process; line is the report expected after the common error
  // prefix.
  struct Case {
    std::function<void()> body;
    std::string line;
  };
  // Shifts of -1 and -70 show that a negative n is refused however large, not clamped as one above
  // 63 is. Mode 7 is the first value past the valid range.
  const std::vector<Case> cases = {
      {[] { RightShiftRound<int32_t>(8, -1, ROUNDING_DOWN); },
       "RightShiftRound: negative shift -1\n"},
      {[] { RightShiftRound<long long>(8, -70, ROUNDING_UP); },
       "RightShiftRound: negative shift -70\n"},
      {[] { Round(1.5f, ROUNDING_UNKNOWN); }, "Unknown rounding mode -1\n"},
      {[] { Round(1.5f, mode_of(7)); }, "Unknown rounding mode 7\n"},
      {[] { round_to_qycompiler(mode_of(7)); }, "Unknown rounding mode 7\n"},
      {[] { round_to_qycompiler(ROUNDING_UNKNOWN); }, "Unknown rounding mode -1\n"},
  };
  for (const Case& c : cases) {
    // Each body gets its own child, since a fatal error would otherwise stop the test program at
    // the first case.
    const qytest::ChildRun run = qytest::run_child(c.body);
    EXPECT_EQ(run.status, 255) << c.line;
    EXPECT_EQ(qytest::report_line(run.out), qytest::error_prefix() + c.line);
  }
}

}  // namespace
