// Operator codes: display names, host activations (double or single
// precision per code) and binary operations, checked against numpy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "test_util.h"

using ::testing::ExitedWithCode;

namespace qycompiler {
namespace {

// Codes run from 0 to 34. The oracle script repeats this count in reshape(35, 3) and range(35),
// and the death test below uses 35 as the first unknown code, so a new activation has to change
// them together.
constexpr int kActiveCodes = 35;

// Codes whose result rounds a double computation (or a float library
// function) to single precision: numpy's functions may differ from the
// platform's in the last bit, so one float ulp is allowed there.
bool rounded_code(int code) {
  // The listed codes are compared bit for bit. A code missing from the list falls to the default
  // and gets one ulp of slack, so a new exact activation must be added here to be checked
  // strictly.
  switch (code) {
    case ACTIVE_RELU:
    case ACTIVE_SQUARE:
    case ACTIVE_ABSVAL:
    case ACTIVE_IS_FINITE:
    case ACTIVE_HSWISH:
    case ACTIVE_SIGN:
    case ACTIVE_HSIGMOID:
    case ACTIVE_SOFT_SIGN:
    // Exact although the oracle works in double: 0.49999997 + 0.5 stays below 1 in double and
    // floors to 0, while the same sum in float would round up to 1.
    case ACTIVE_ROUND:
    case ACTIVE_CEIL:
    case ACTIVE_FLOOR:
      return false;
    default:
      return true;
  }
}

// Relies on the codes from ACTIVE_ARCSIN to ACTIVE_TAN being contiguous. In the oracle these are
// 20 to 27, the entries that apply a numpy function directly to the float32 input instead of to
// its double copy.
bool single_library_code(int code) { return code >= ACTIVE_ARCSIN && code <= ACTIVE_TAN; }

// Copies the representation so that 0.0f and -0.0f compare as different, which == on floats would
// not show.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Distance in float ulps (sign-magnitude mapped to a monotone integer line).
int64_t ulp_distance(float a, float b) {
  auto line = [](float f) {
    int64_t u = bits(f);
    // The pattern sits in a 64-bit integer, so it starts out non-negative and the sign bit is
    // tested by hand. Negative floats become minus their magnitude bits, which puts both zeros at
    // 0 and the smallest positive and negative floats two steps apart.
    return (u & 0x80000000u) ? -(u & 0x7fffffff) : u;
  };
  // Needs 64 bits: from -infinity to infinity the distance is 2 * 0x7f800000, more than an int32
  // can hold. NaN has no meaningful place on this line, so callers filter it out first.
  int64_t d = line(a) - line(b);
  return d < 0 ? -d : d;
}

std::vector<float> activation_inputs() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> x = {0.0f,   -0.0f,   0.5f,  -0.5f,  1.0f,
                          -1.0f,  2.5f,    -2.5f, 1.5f,   -1.5f,
                          8.0f,   8.5f,    9.0f,  -9.0f,  25.0f,
                          30.0f,  -30.0f,  0.99f, -0.99f, 1e-8f,
                          -1e-8f, 3.0f,    -3.0f, -4.0f,  0.49999997f,
                          100.0f, -100.0f, inf,   -inf,   std::numeric_limits<float>::quiet_NaN()};
  // Covers -10.96 to 10.96, which crosses the limits at -1 and 1 for arcsin and arctanh, and the
  // points where Mish (above 8) and soft plus (above 10 with these coefficients) return x itself.
  for (int i = -80; i <= 80; ++i) x.push_back(i * 0.137f);
  return x;
}

// Coefficients per code (only 4, 18, 31 and 33 read them).
std::vector<float> activation_coeffs() {
  // Three slots per code in one flat array: slot j of a code is at code * 3 + j, the layout the
  // oracle restores with reshape(35, 3).
  std::vector<float> c(kActiveCodes * 3, 0.0f);
  c[ACTIVE_ELU * 3] = 0.5f;
  // Slot 0 is added to x, slot 2 is the upper clip and slot 1 the divisor. For x = 1: 1 + 3 = 4,
  // within 0 to 6, times 1, divided by 6, gives 0.6667.
  c[ACTIVE_HSWISH * 3 + 0] = 3.0f;
  c[ACTIVE_HSWISH * 3 + 1] = 6.0f;
  c[ACTIVE_HSWISH * 3 + 2] = 6.0f;
  // Here slot 0 is the addend and slot 1 the factor: x / 6 + 0.5, clipped to 0 to 1.
  c[ACTIVE_HSIGMOID * 3 + 0] = 0.5f;
  c[ACTIVE_HSIGMOID * 3 + 1] = 1.0f / 6.0f;
  // Slot 0 scales x and slot 1 is the limit for the scaled value: with 2 and 20, inputs above 10
  // come back unchanged and the others go through log(1 + exp(2x)) / 2.
  c[ACTIVE_SOFT_PLUS * 3 + 0] = 2.0f;
  c[ACTIVE_SOFT_PLUS * 3 + 1] = 20.0f;
  return c;
}

// Three independent lists of operand pairs. Within a list, index i of the first vector belongs
// with index i of the second, so the two must grow together.
struct BinaryInputs {
  std::vector<int> ia, ib;
  std::vector<float> fa, fb;  // every value, NaN and infinities included
  std::vector<float> ta, tb;  // finite, mixed signs, non-zero divisors
};

// Produces full cross products with the second operand varying fastest: 152 integer pairs, 121
// special float pairs and 64 finite ones. The set-up and the tests call it separately and rely on
// getting the same order.
BinaryInputs binary_inputs() {
  BinaryInputs in;
  for (int a = -9; a <= 9; ++a) {
    for (int b = -4; b <= 4; ++b) {
      // Integer division by zero is undefined behaviour in C++, so the integer list leaves it out;
      // the float list keeps zero divisors.
      if (b == 0) continue;
      // Dividends go from -60 to 66 in steps of 7, giving both signs and varied remainders. A pair
      // such as -4 and 3 separates truncation (-1) from floor (-2).
      in.ia.push_back(a * 7 + 3);
      in.ib.push_back(b);
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> vals = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, -7.9f, 0.1f, 3.0f, inf, -inf, nan};
  for (float a : vals) {
    for (float b : vals) {
      in.fa.push_back(a);
      in.fb.push_back(b);
    }
  }
  std::vector<float> tvals = {-7.9f, -7.0f, -2.5f, 1.5f, 2.0f, 3.99f, 11.0f, 100.5f};
  for (float a : tvals) {
    for (float b : tvals) {
      in.ta.push_back(a);
      in.tb.push_back(b);
    }
  }
  return in;
}

// The order must equal the codes list in the oracle, because results are found by position and not
// by code. The two floor operations are absent since the oracle appends them separately.
const int kBinaryCodes[] = {BINARY_ADD, BINARY_SUB, BINARY_MUL,         BINARY_DIV, BINARY_MAX,
                            BINARY_MIN, BINARY_GT,  BINARY_GE,          BINARY_LT,  BINARY_LE,
                            BINARY_EQ,  BINARY_NE,  BINARY_SQUARED_DIFF};

// Writes bare elements with no header or count. The oracle derives the length from the file size,
// so T must have the same width and type as the dtype given to np.fromfile there.
template <typename T>
void write_file(const std::string& path, const std::vector<T>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Reference results computed independently in Python, run inside the temp directory so that plain
// file names resolve. act(k) evaluates one code over all inputs and casts to float32 at the end;
// the blocks are then written one after another by code. Selections are spelled as comparisons
// because that fixes NaN and zero: clip01 turns NaN into 0, and code 8 maps 0.0 to -0.0. Integer
// division is built from absolute values since numpy's // floors whereas C++ truncates.
const char* kOracle = R"PY(
import math
import numpy as np
np.seterr(all="ignore")
f32, f64 = np.float32, np.float64
x = np.fromfile("act_x.bin", dtype=f32)
c = np.fromfile("act_c.bin", dtype=f32).reshape(35, 3)
d = x.astype(f64)
erf = np.vectorize(math.erf, otypes=[f64])
def clip01(s, hi):
    m = np.where(f32(0) < s, s, f32(0)).astype(f32)
    return np.where(hi < m, hi, m).astype(f32)
def act(k):
    c0, c1, c2 = c[k]
    t = 1.0 + np.exp(d)
    table = {
        0: lambda: np.tanh(d), 1: lambda: 1.0 / (1.0 + np.exp((-x).astype(f64))),
        2: lambda: np.where(x >= 0, x, f32(0)), 3: lambda: np.exp(d),
        4: lambda: np.where(x >= 0, x, ((np.exp(d) - 1.0) * f64(c0)).astype(f32)),
        5: lambda: np.sqrt(d), 6: lambda: x * x, 7: lambda: 1.0 / np.sqrt(d),
        8: lambda: np.where(x > 0, x, -x), 9: lambda: np.log(d),
        10: lambda: np.copysign(np.floor(np.abs(d) + 0.5), d), 11: lambda: np.ceil(d),
        12: lambda: np.floor(d), 13: lambda: np.sin(d), 14: lambda: np.cos(d),
        15: lambda: np.isfinite(x).astype(f32),
        16: lambda: np.where(x > 8, x, (d * (1.0 - 2.0 / (1.0 + t * t))).astype(f32)),
        17: lambda: d / (1.0 + np.exp((-x).astype(f64))),
        18: lambda: (clip01(x + c0, c2) * x) / c1,
        19: lambda: d / (1.0 + np.exp((-x).astype(f64))),
        20: lambda: np.arcsin(x), 21: lambda: np.arccos(x), 22: lambda: np.arcsinh(x),
        23: lambda: np.arccosh(x), 24: lambda: np.arctanh(x), 25: lambda: np.sinh(x),
        26: lambda: np.cosh(x), 27: lambda: np.tan(x),
        28: lambda: np.where(x > 0, f32(1), np.where(x < 0, f32(-1), f32(0))),
        29: lambda: (d * 0.5) * (1.0 + erf(d / 1.4142135623730951)), 30: lambda: erf(d),
        31: lambda: clip01(x * c1 + c0, f32(1)),
        32: lambda: -(np.log(1.0 + np.exp((-x).astype(f64))).astype(f32)),
        33: lambda: np.where(x * c0 > c1, x,
                             (np.log(1.0 + np.exp((c0 * x).astype(f64))) / f64(c0)).astype(f32)),
        34: lambda: x / (f32(1) + np.abs(x)),
    }
    return np.asarray(table[k]()).astype(f32)
np.concatenate([act(k) for k in range(35)]).tofile("act_want.bin")

codes = [0, 1, 2, 3, 4, 10000, 10001, 10002, 10003, 10004, 10005, 10006, 10007]
def binop(a, b, op, integer):
    one = a.dtype.type(1); zero = a.dtype.type(0)
    cmp = lambda m: np.where(m, one, zero)
    if op == 0: return a + b
    if op == 1: return a - b
    if op == 2: return a * b
    if op == 3:
        if integer: return (np.sign(a) * np.sign(b) * (np.abs(a) // np.abs(b))).astype(a.dtype)
        return a / b
    if op == 4: return np.where(a > b, a, b)
    if op == 10000: return np.where(a < b, a, b)
    if op == 10001: return cmp(a > b)
    if op == 10002: return cmp(a >= b)
    if op == 10003: return cmp(a < b)
    if op == 10004: return cmp(a <= b)
    if op == 10005: return cmp(a == b)
    if op == 10006: return cmp(a != b)
    if op == 10007: return (a - b) * (a - b)
ia = np.fromfile("bin_ia.bin", dtype=np.int32); ib = np.fromfile("bin_ib.bin", dtype=np.int32)
fa = np.fromfile("bin_fa.bin", dtype=f32); fb = np.fromfile("bin_fb.bin", dtype=f32)
ta = np.fromfile("bin_ta.bin", dtype=f32); tb = np.fromfile("bin_tb.bin", dtype=f32)
ints = [binop(ia, ib, op, True) for op in codes]
# FLOOR_MOD and FLOOR_DIV round toward minus infinity.
ints += [np.mod(ia, ib), np.floor_divide(ia, ib)]
np.concatenate(ints).astype(np.int32).tofile("bin_int_want.bin")
np.concatenate([binop(fa, fb, op, False) for op in codes]).astype(f32).tofile("bin_f_want.bin")
with np.errstate(all="ignore"):
    floor = [np.mod(fa, fb), np.floor_divide(fa, fb), np.mod(ta, tb), np.floor_divide(ta, tb)]
np.concatenate(floor).astype(f32).tofile("bin_t_want.bin")
)PY";

// Runs the oracle once for the whole suite and lets the tests share its output directory and exit
// status. The tests only read the result files, so their order does not matter.
class OperatorCodesNumpy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves dir_ null and status_ at -1, so SetUp has to deal with missing numpy before a test
    // touches either.
    if (!qytest::python_has_numpy()) return;
    dir_ = new std::string(qytest::make_temp_dir());
    BinaryInputs in = binary_inputs();
    write_file(*dir_ + "/act_x.bin", activation_inputs());
    write_file(*dir_ + "/act_c.bin", activation_coeffs());
    write_file(*dir_ + "/bin_ia.bin", in.ia);
    write_file(*dir_ + "/bin_ib.bin", in.ib);
    write_file(*dir_ + "/bin_fa.bin", in.fa);
    write_file(*dir_ + "/bin_fb.bin", in.fb);
    write_file(*dir_ + "/bin_ta.bin", in.ta);
    write_file(*dir_ + "/bin_tb.bin", in.tb);
    // Must come after all eight input files are written, since the script loads them by name.
    status_ = qytest::run_python(*dir_, kOracle);
  }
  // Frees the path string; deleting null is harmless when the set-up returned early.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Comes before the status check: without numpy status_ is still -1, and the assertion would
    // blame the oracle.
    QY_REQUIRE_NUMPY();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test reads result
    // files that a failed script did not produce.
    ASSERT_EQ(status_, 0) << "numpy oracle failed";
  }
  // Static because gtest builds a new fixture object for each test, while the oracle's results
  // must outlive them.
  static std::string* dir_;
  static int status_;
};
std::string* OperatorCodesNumpy::dir_ = nullptr;
int OperatorCodesNumpy::status_ = -1;

TEST_F(OperatorCodesNumpy, ActivationsMatchPrecisionRules) {
  std::vector<float> x = activation_inputs();
  std::vector<float> coeffs = activation_coeffs();
  std::vector<float> want = qytest::read_binary<float>(*dir_ + "/act_want.bin");
  // Guards the indexing below: the file must hold 35 blocks of 191 floats.
  ASSERT_EQ(want.size(), x.size() * kActiveCodes);
  std::vector<float> got(x.size());
  for (int code = 0; code < kActiveCodes; ++code) {
    host_active(x.data(), static_cast<int>(x.size()), code, &coeffs[code * 3], got.data());
    // The library-function range is tested first because those codes also count as rounded; asking
    // in the other order would give them 1 ulp instead of 4.
    int64_t tolerance = single_library_code(code) ? 4 : (rounded_code(code) ? 1 : 0);
    for (size_t i = 0; i < x.size(); ++i) {
      // Results are grouped by code and then by input, so code 2 starts at index 382.
      float w = want[code * x.size() + i];
      float g = got[i];
      // NaN is settled before the numeric checks because its payload bits may differ between
      // libraries and an ulp distance to it means nothing. Both sides must agree, as for the
      // square root of -0.5.
      if (std::isnan(w) || std::isnan(g)) {
        EXPECT_TRUE(std::isnan(w) && std::isnan(g))
            << get_active_op_string(code) << " x=" << x[i] << " got " << g << " want " << w;
        continue;
      }
      if (tolerance == 0) {
        // Exact codes keep the sign of zero as well.
        EXPECT_EQ(bits(g), bits(w))
            << get_active_op_string(code) << " x=" << x[i] << " got " << g << " want " << w;
      } else {
        // Both zeros are at distance 0 here, so unlike the exact codes these are not checked for
        // the sign of a zero result.
        EXPECT_LE(ulp_distance(g, w), tolerance)
            << get_active_op_string(code) << " x=" << x[i] << " got " << g << " want " << w;
      }
    }
  }
}

TEST_F(OperatorCodesNumpy, IntegerBinaryOps) {
  BinaryInputs in = binary_inputs();
  std::vector<int> want = qytest::read_binary<int>(*dir_ + "/bin_int_want.bin");
  std::vector<int> codes(std::begin(kBinaryCodes), std::end(kBinaryCodes));
  // Appended in the order the oracle uses, modulo before division, which makes them blocks 13 and
  // 14.
  codes.push_back(BINARY_FLOOR_MOD);
  codes.push_back(BINARY_FLOOR_DIV);
  const size_t n = in.ia.size();
  ASSERT_EQ(want.size(), n * codes.size());
  for (size_t k = 0; k < codes.size(); ++k) {
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(shape_binary_func<int>(in.ia[i], in.ib[i], codes[k]), want[k * n + i])
          << get_binary_op_string(codes[k]) << " " << in.ia[i] << ", " << in.ib[i];
    }
  }
}

TEST_F(OperatorCodesNumpy, FloatBinaryOps) {
  BinaryInputs in = binary_inputs();
  std::vector<float> want = qytest::read_binary<float>(*dir_ + "/bin_f_want.bin");
  const size_t n = in.fa.size();
  const size_t ncodes = sizeof(kBinaryCodes) / sizeof(kBinaryCodes[0]);
  ASSERT_EQ(want.size(), n * ncodes);
  for (size_t k = 0; k < ncodes; ++k) {
    for (size_t i = 0; i < n; ++i) {
      float g = shape_binary_func<float>(in.fa[i], in.fb[i], kBinaryCodes[k]);
      float w = want[k * n + i];
      // Any NaN matches any other, but zeros must agree in sign. For the maximum of 0.0 and -0.0
      // the oracle's a > b is false, so b, here -0.0, is expected.
      bool same = (std::isnan(g) && std::isnan(w)) || bits(g) == bits(w);
      EXPECT_TRUE(same) << get_binary_op_string(kBinaryCodes[k]) << " " << in.fa[i] << ", "
                        << in.fb[i] << " got " << g << " want " << w;
    }
  }
  // Floor division and modulo as numpy's float32 ones, over every value
  // (zeros, divisors below 1, infinities, NaN) and over mixed signs.
  std::vector<float> floor = qytest::read_binary<float>(*dir_ + "/bin_t_want.bin");
  const size_t m = in.ta.size();
  // Four blocks: modulo and division over the n special pairs, then modulo and division over the m
  // finite ones, 2 * 121 + 2 * 64 = 370 floats.
  ASSERT_EQ(floor.size(), 2 * n + 2 * m);
  auto same = [](float g, float w) {
    return (std::isnan(g) && std::isnan(w)) || bits(g) == bits(w);
  };
  for (size_t i = 0; i < n; ++i) {
    const float mod = shape_binary_func<float>(in.fa[i], in.fb[i], BINARY_FLOOR_MOD);
    const float div = shape_binary_func<float>(in.fa[i], in.fb[i], BINARY_FLOOR_DIV);
    EXPECT_TRUE(same(mod, floor[i])) << in.fa[i] << " mod " << in.fb[i] << " got " << mod;
    EXPECT_TRUE(same(div, floor[n + i])) << in.fa[i] << " div " << in.fb[i] << " got " << div;
  }
  for (size_t i = 0; i < m; ++i) {
    // Plain equality is enough for these pairs: finite operands with non-zero divisors give no
    // NaN, and zeros of either sign count as equal.
    EXPECT_EQ(shape_binary_func<float>(in.ta[i], in.tb[i], BINARY_FLOOR_MOD), floor[2 * n + i])
        << in.ta[i] << " mod " << in.tb[i];
    EXPECT_EQ(shape_binary_func<float>(in.ta[i], in.tb[i], BINARY_FLOOR_DIV), floor[2 * n + m + i])
        << in.ta[i] << " div " << in.tb[i];
  }
}

// Needs neither Python nor numpy, so the basic formulas stay checked where the fixture's tests
// cannot run.
TEST(OperatorCodes, HandValues) {
  float elu = 0.5f;
  // (exp(-2) - 1) * 0.5 = (0.135335 - 1) * 0.5.
  EXPECT_FLOAT_EQ(active_core(-2.0f, ACTIVE_ELU, &elu), -0.43233236f);
  // Above 8 Mish returns its input unchanged, hence the exact comparison. Below, with t = 1 + e =
  // 3.71828, the value is 1 - 2 / (1 + t * t) = 0.8651.
  EXPECT_EQ(active_core(9.0f, ACTIVE_MISH, nullptr), 9.0f);
  EXPECT_NEAR(active_core(1.0f, ACTIVE_MISH, nullptr), 0.86510f, 1e-5);
  float hs[] = {3.0f, 6.0f, 6.0f};
  EXPECT_NEAR(active_core(1.0f, ACTIVE_HSWISH, hs), 0.66667f, 1e-5);
  // -4 + 3 is clipped to 0, and 0 * -4 is negative zero. EXPECT_EQ treats both zeros as equal, so
  // the sign needs its own check.
  float neg_zero = active_core(-4.0f, ACTIVE_HSWISH, hs);
  EXPECT_EQ(neg_zero, 0.0f);
  EXPECT_TRUE(std::signbit(neg_zero));
  float hsig[] = {0.5f, 1.0f / 6.0f};
  EXPECT_EQ(active_core(0.0f, ACTIVE_HSIGMOID, hsig), 0.5f);
  // Halves round away from zero; rounding half to even would give 2 and -2.
  EXPECT_EQ(active_core(2.5f, ACTIVE_ROUND, nullptr), 3.0f);
  EXPECT_EQ(active_core(-2.5f, ACTIVE_ROUND, nullptr), -3.0f);
  float sp[] = {1.0f, 20.0f};
  // 25 * 1 exceeds the limit of 20, so x is returned as is; the next case takes the formula and
  // gives log(1 + e).
  EXPECT_EQ(active_core(25.0f, ACTIVE_SOFT_PLUS, sp), 25.0f);
  EXPECT_FLOAT_EQ(active_core(1.0f, ACTIVE_SOFT_PLUS, sp), static_cast<float>(log1p(M_E)));

  // Floor semantics: -7 = 2 * -4 + 1 and 7 = -2 * -4 - 1, so the remainder takes the divisor's
  // sign. Truncation would give -3 and -1 for the first pair.
  EXPECT_EQ(shape_binary_func<int>(-7, 2, BINARY_FLOOR_MOD), 1);
  EXPECT_EQ(shape_binary_func<int>(-7, 2, BINARY_FLOOR_DIV), -4);
  EXPECT_EQ(shape_binary_func<int>(7, -2, BINARY_FLOOR_MOD), -1);
  EXPECT_EQ(shape_binary_func<float>(-7.9f, 2.0f, BINARY_FLOOR_DIV), -4.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(shape_binary_func<float>(nan, 1.0f, BINARY_NE), 1.0f);
  EXPECT_EQ(shape_binary_func<float>(nan, 1.0f, BINARY_EQ), 0.0f);
  // The maximum is a > b ? a : b, and a comparison with NaN is false, so the second operand wins.
  // With the operands swapped the result would be NaN.
  EXPECT_EQ(shape_binary_func<float>(nan, 1.0f, BINARY_MAX), 1.0f);
}

TEST(OperatorCodes, NamesAndPredicates) {
  // One number means different things in the three families: 4 is ELU, MAX and PROD. The rows also
  // probe the edges, such as -1, 35 and 10010, where a lookup must fall back to (UNKNOWN).
  struct Name {
    int code;
    const char* active;
    const char* binary;
    const char* reduce;
  } names[] = {{0, "(TANH)", "(ADD)", "(MEAN)"},
               {4, "(ELU)", "(MAX)", "(PROD)"},
               {5, "(SQRT)", "(UNKNOWN)", "(ALL)"},
               {7, "(RSQRT)", "(UNKNOWN)", "(L2)"},
               {8, "(ABS)", "(UNKNOWN)", "(UNKNOWN)"},
               {34, "(SOFT_SIGN)", "(UNKNOWN)", "(UNKNOWN)"},
               {35, "(UNKNOWN)", "(UNKNOWN)", "(UNKNOWN)"},
               {-1, "(UNKNOWN)", "(UNKNOWN)", "(UNKNOWN)"},
               {10000, "(UNKNOWN)", "(MIN)", "(UNKNOWN)"},
               {10009, "(UNKNOWN)", "(FLOOR_DIV)", "(UNKNOWN)"},
               {10010, "(UNKNOWN)", "(UNKNOWN)", "(UNKNOWN)"}};
  for (const Name& n : names) {
    EXPECT_EQ(get_active_op_string(n.code), n.active) << n.code;
    EXPECT_EQ(get_binary_op_string(n.code), n.binary) << n.code;
    EXPECT_EQ(get_reduce_op_string(n.code), n.reduce) << n.code;
  }
  for (int code : {-1, 0, 4, 5, 10000, 10005, 10006, 10007, 10008, 10009, 10010}) {
    // The predicate is expected to turn down only the two floor operations. It does not validate
    // codes: -1, 5 and 10010 have no binary name yet are expected to return true.
    EXPECT_EQ(is_supported_binary_op_on_tpu(code), code != 10008 && code != 10009) << code;
    // Only the six comparisons count as logical; the neighbours 10000 (MIN) and 10007 (squared
    // difference) mark both ends of the range.
    EXPECT_EQ(is_logical_binary_op(code), code >= 10001 && code <= 10006) << code;
  }
}

TEST(OperatorCodesDeath, UnknownCodesEndTheProcess) {
  // EXPECT_EXIT runs the call in a child process, then matches its exit code and its stderr
  // against the pattern, so the test itself survives.
  EXPECT_EXIT(active_core(1.0f, 35, nullptr), ExitedWithCode(255),
              "\\] 0\n.*ASSERT info: not known active_type=35\n");
  // 5 lies in the gap between MAX (4) and MIN (10000), and 10010 just past FLOOR_DIV (10009). The
  // closing $ requires the message to be the last thing printed.
  EXPECT_EXIT(shape_binary_func<int>(1, 2, 5), ExitedWithCode(255), "\\] invalid binary_op=5\n$");
  EXPECT_EXIT(shape_binary_func<float>(1, 2, 10010), ExitedWithCode(255),
              "\\] invalid binary_op=10010\n$");
}

}  // namespace
}  // namespace qycompiler
