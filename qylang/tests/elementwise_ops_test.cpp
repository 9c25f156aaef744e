// The element-wise, reduction, cast, softmax and arg operators on the host
// against independent oracles (glibc through ctypes, numpy, torch bf16, the
// exact Fraction models; elementwise_oracle.py), the cases settled by hand,
// and the layers they hand to the core compiler (traced).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>

#include "numerics_oracle.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using opstest::bits_of;
using opstest::fill;
using opstest::set_bits;
using opstest::values;

namespace {

// Both statics are initialised on the first call only, so the oracle is run or looked up once per
// process. The failure text is static as well, because later calls skip run_cached and must still
// be able to report why the directory is empty.
const std::string& elementwise_dir(std::string* why) {
  static std::string failure;
  // The models of numerics_oracle.py are part of the oracle: their text
  // keys the cache too.
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/elementwise_oracle.py",
       std::to_string(std::hash<std::string>{}(
           qyoracle::read_text(std::string(QY_TEST_SOURCE_DIR) + "/tests/numerics_oracle.py"))),
       std::string(QY_BINARY_DIR) + "/python_fixtures", "qylang_elementwise_",
       "numpy, torch, glibc through ctypes", "the element-wise oracle wrote no \"ok\""},
      &failure);
  // The reason is optional: a caller that passes null just gets the directory, empty on failure.
  if (why) *why = failure;
  return dir;
}

// Declares var in the test's own scope, while the inner braces keep why_ and dir_ out of it.
// GTEST_SKIP returns from the enclosing function, so the macro must stand directly in a test body;
// inside a helper it would leave only the helper.
#define EW_TABLE(var, name)                           \
  std::string var;                                    \
  {                                                   \
    std::string why_;                                 \
    const std::string& dir_ = elementwise_dir(&why_); \
    if (dir_.empty()) GTEST_SKIP() << why_;           \
    var = dir_ + "/" + (name);                        \
  }

// A NaN has all exponent bits set and a non-zero fraction. The mask drops the sign, and the strict
// comparison leaves infinity out: 0xFFC00000 masks to 0x7FC00000, which is above 0x7F800000, but
// 0xFF800000 masks to exactly that bound.
bool is_nan_bits(DataType t, long long b) {
  switch (t) {
    case FLOAT32:
      return (b & 0x7FFFFFFF) > 0x7F800000;
    case FLOAT16:
      return (b & 0x7FFF) > 0x7C00;
    case BF16:
      return (b & 0x7FFF) > 0x7F80;
    default:
      // Integer types have no NaN, so expect_same compares them pattern by pattern.
      return false;
  }
}

// Equal patterns, or NaN on both sides.
void expect_same(DataType t, const std::vector<long long>& got, const std::vector<long long>& want,
                 const std::string& what) {
  // The size check must stop this helper, since the loop indexes want by the size of got.
  // ASSERT_EQ returns from the helper only; the calling test goes on with its next case.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    // The expected side decides. If a number is wanted and a NaN arrives, the other branch reports
    // it, because the patterns differ.
    if (is_nan_bits(t, want[i])) {
      EXPECT_TRUE(is_nan_bits(t, got[i])) << what << " element " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << what << " element " << i;
    }
  }
}

// Maps the kind words of the oracle tables to types. A word not listed here, "i32" among them,
// yields INT32.
DataType kind_type(const std::string& k) {
  if (k == "f32") return FLOAT32;
  if (k == "f16") return FLOAT16;
  if (k == "bf16") return BF16;
  if (k == "i8") return INT8;
  if (k == "i16") return INT16;
  if (k == "u32") return UINT32;
  return INT32;
}

// Reads a shape or axis list from a table word: "2,3" becomes "2 3" and then {2, 3}. A lone "-"
// stands for the empty list, since an empty word would vanish when the line is split.
std::vector<int> comma_list(const std::string& s) {
  std::string spaced = s;
  for (char& c : spaced) c = c == ',' ? ' ' : c;
  return s == "-" ? std::vector<int>{} : opstest::as<int>(numtest::ints_of(spaced));
}

// GoogleTest calls SetUp once per test; the tests below call it again by hand so that each table
// case starts from the fixture's state and not from what the previous case left.
class ElementwiseOps : public opstest::HostOps {};

TEST_F(ElementwiseOps, ActivationsMatchGlibcRoundedPerStep) {
  EW_TABLE(table, "active.txt");
  // A case takes two lines: the kind, the activation number, one parameter and the input patterns,
  // then the expected output patterns. The loop condition keeps lines[i + 1] in range if the last
  // pair is cut short.
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  for (size_t i = 0; i + 1 < lines.size(); i += 2, ++cases) {
    const std::vector<std::string> w = numtest::words_of(lines[i]);
    const DataType dt = kind_type(w[0]);
    const int type = std::atoi(w[1].c_str());
    // The one parameter column serves several activations: it is the rounding mode for
    // ACTIVE_ROUND, and the coefficient for ACTIVE_SWISH and ACTIVE_LEAKY_RELU.
    const float p0 = std::strtof(w[2].c_str(), nullptr);
    std::vector<long long> xs;
    for (size_t k = 3; k < w.size(); ++k) xs.push_back(std::strtoll(w[k].c_str(), nullptr, 10));
    // The header line also carries the whole input list, so only its start goes into failure
    // messages.
    const std::string what = lines[i].substr(0, 16);
    SetUp();
    Tensor x(dt, static_cast<int>(xs.size())), y(dt);
    set_bits(x, xs);
    if (type == ACTIVE_ROUND) {
      // The mode is stored as a float like the other parameters, and so goes through int before it
      // becomes the enumeration.
      round(x, y, static_cast<RoundingMode>(static_cast<int>(p0)));
    } else if ((type == ACTIVE_SWISH && p0 == 1.0f) || (type == ACTIVE_LEAKY_RELU && p0 == 0.0f)) {
      // Cases whose parameter equals the default take the call without a list, so the default
      // values themselves are checked against the oracle: 1 for SWISH and 0 for LEAKY_RELU.
      active(x, y, static_cast<ActiveType>(type));  // the defaults of an empty list
    } else if (type == ACTIVE_SWISH || type == ACTIVE_LEAKY_RELU) {
      active_param(x, y, static_cast<ActiveType>(type), {p0});
    } else {
      active(x, y, static_cast<ActiveType>(type));
    }
    std::vector<long long> got = bits_of(y), want = numtest::ints_of(lines[i + 1]);
    if (type == ACTIVE_ROUND) {
      // The sign of a zero result is the rounding function's own affair.
      const long long sign = dt == FLOAT32 ? 0x80000000LL : 0x8000;
      // Rewrites negative zero to positive zero on both sides, so 0x80000000 and 0 count as equal
      // in FLOAT32, and 0x8000 and 0 in the 16-bit types.
      for (std::vector<long long>* v : {&got, &want}) {
        for (long long& b : *v) b = b == sign ? 0 : b;
      }
    }
    expect_same(dt, got, want, what);
  }
  // Without a lower bound an empty or truncated table would run no cases and still pass.
  EXPECT_GT(cases, 120);
}

// The integer path through the int32 scratch, saturated to the output.
TEST_F(ElementwiseOps, IntegerActivationsSaturateToTheOutput) {
  // x and expected hold element values as integers, in the types in and out; the two types may
  // differ, which is what exercises the saturation.
  struct Case {
    ActiveType type;
    DataType in, out;
    std::vector<long long> x, expected;
  };
  // Fractions are dropped before saturation: sigmoid(1) is about 0.73 and gives 0, while
  // sigmoid(40) rounds to 1 in float and gives 1. Squaring 100 gives 10000, clamped to 127. e^2 is
  // about 7.39 and gives 7, and e^30 is clamped to 32767. The absolute value of INT_MIN is 2^31,
  // one above the INT32 range, so it ends at 2147483647.
  const std::vector<Case> cases = {
      {ACTIVE_SQUARE, INT8, INT8, {100, -12, 3}, {127, 127, 9}},
      {ACTIVE_SIGMOID, INT8, INT8, {-5, 0, 1, 40}, {0, 0, 0, 1}},
      {ACTIVE_HSWISH, INT16, INT16, {-3, -1, 2, 3, 9}, {0, 0, 1, 3, 9}},
      {ACTIVE_HSIGMOID, UINT8, UINT8, {5, 6, 200}, {0, 1, 1}},
      {ACTIVE_IS_FINITE, INT32, INT32, {-7, 0, 2147483647}, {1, 1, 1}},
      {ACTIVE_RELU, INT8, UINT8, {-5, 0, 7}, {0, 0, 7}},
      {ACTIVE_EXP, INT32, INT16, {1, 2, 30}, {2, 7, 32767}},
      {ACTIVE_ABSVAL, INT32, INT32, {-2147483647 - 1, -3}, {2147483647, 3}},
  };
  for (const Case& c : cases) {
    SetUp();
    Tensor x(c.in, static_cast<int>(c.x.size())), y(c.out);
    set_bits(x, c.x);
    active(x, y, c.type);
    EXPECT_EQ(bits_of(y), c.expected) << c.type << " " << c.in << " -> " << c.out;
  }
  // NaN of FLOAT32 gives 0 through RELU and SIGN, and stays NaN in HSWISH;
  // in fp16 HSWISH(NaN) is 0 (<= is not >).
  SetUp();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Tensor f(FLOAT32, 1), r(FLOAT32), s(FLOAT32), h(FLOAT32), hf(FLOAT16, 1), hr(FLOAT16);
  fill(f, std::vector<float>{nan});
  active(f, r, ACTIVE_RELU);
  active(f, s, ACTIVE_SIGN);
  active(f, h, ACTIVE_HSWISH);
  // 0x7E00 is a quiet NaN in fp16. It is filled as a raw pattern, so no float conversion can
  // change it on the way in.
  fill(hf, std::vector<uint16>{0x7E00});
  active(hf, hr, ACTIVE_HSWISH);
  EXPECT_EQ(values<float>(r)[0], 0.0f);
  EXPECT_EQ(values<float>(s)[0], 0.0f);
  // A NaN compares unequal even to itself, so this needs isnan where the neighbouring checks use
  // equality.
  EXPECT_TRUE(std::isnan(values<float>(h)[0]));
  EXPECT_EQ(values<uint16>(hr)[0], 0u);
}

TEST_F(ElementwiseOps, BinaryOperatorsMatchNumpy) {
  EW_TABLE(table, "binary.txt");
  // A case takes four lines: kind, operator name and the two shapes; the patterns of a; the
  // patterns of b; the expected result.
  const std::vector<std::string> lines = numtest::read_lines(table);
  // The mapped pointer type selects the overload taking two input tensors and one output, which
  // names such as max and min need in order to resolve.
  const std::map<std::string, void (*)(const Tensor&, const Tensor&, Tensor&)> ops = {
      {"add", add}, {"sub", sub}, {"mul", mul}, {"div", div}, {"max", max}, {"min", min},
      {"gt", gt},   {"ge", ge},   {"lt", lt},   {"le", le},   {"eq", eq},   {"ne", ne}};
  int cases = 0;
  for (size_t i = 0; i + 3 < lines.size(); i += 4, ++cases) {
    const std::vector<std::string> w = numtest::words_of(lines[i]);
    const DataType dt = kind_type(w[0]);
    SetUp();
    // The output is declared with a type but no shape; the operator gives it one, and the rank
    // check at the end of the loop looks at the result.
    Tensor a(dt, comma_list(w[2])), b(dt, comma_list(w[3])), o(dt);
    set_bits(a, numtest::ints_of(lines[i + 1]));
    set_bits(b, numtest::ints_of(lines[i + 2]));
    // at() throws for an operator name that isn't in the map, so an unknown table word ends the
    // test with an error instead of calling through a null pointer.
    ops.at(w[1])(a, b, o);
    std::vector<long long> want = numtest::ints_of(lines[i + 3]);
    if (dt == INT8) {
      // Signed elements read back sign-extended, so a table pattern such as 255 has to become -1
      // before the comparison.
      for (long long& v : want) v = static_cast<int8>(v);
    }
    expect_same(dt, bits_of(o), want, lines[i]);
    // The output has the rank of the longer operand.
    EXPECT_EQ(o.num_axes(), std::max(a.num_axes(), b.num_axes())) << lines[i];
  }
  // The exact count, 300, makes a table that lost cases fail even though the cases still present
  // agree.
  EXPECT_EQ(cases, 5 * 12 * 5);
}

TEST_F(ElementwiseOps, BinaryCasesSettledByHand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  {
    // NaN: no equality in FLOAT32; max keeps NaN on the right only.
    Tensor a(FLOAT32, 3), b(FLOAT32, 3), e(FLOAT32), n(FLOAT32), mx(FLOAT32), mn(FLOAT32);
    // The three pairs put NaN on both sides, on the right only, and on the left only, so the
    // results show which operand each operator falls back to when a comparison with NaN is false.
    fill(a, std::vector<float>{nan, 1.0f, nan});
    fill(b, std::vector<float>{nan, nan, 2.0f});
    eq(a, b, e);
    ne(a, b, n);
    max(a, b, mx);
    min(a, b, mn);
    EXPECT_EQ(values<float>(e), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(values<float>(n), (std::vector<float>{1, 1, 1}));
    EXPECT_TRUE(std::isnan(values<float>(mx)[1]));
    // With NaN on the left and 2 on the right, max gives 2, as a > b ? a : b would.
    EXPECT_EQ(values<float>(mx)[2], 2.0f);
    // For the same pair min keeps the NaN on the left, the mirror image of max.
    EXPECT_TRUE(std::isnan(values<float>(mn)[2]));
  }
  {
    // FLOAT16 compares patterns for equality and >= as "not <".
    Tensor a(FLOAT16, 3), b(FLOAT16, 3), e(FLOAT16), n(FLOAT16), g(FLOAT16);
    fill(a, std::vector<uint16>{0x7E01, 0x0000, 0x7E00});
    fill(b, std::vector<uint16>{0x7E01, 0x8000, 0x3C00});
    eq(a, b, e);
    ne(a, b, n);
    ge(a, b, g);
    // Two identical NaN patterns count as equal here, while +0 (0x0000) and -0 (0x8000) do not,
    // the opposite of IEEE equality in both cases. True is written as 0x3C00, which is 1.0 in
    // fp16.
    EXPECT_EQ(values<uint16>(e), (std::vector<uint16>{0x3C00, 0, 0}));
    EXPECT_EQ(values<uint16>(n), (std::vector<uint16>{0, 0x3C00, 0x3C00}));
    // NaN < 1.0 is false, so its negation makes ge true for a NaN on the left.
    EXPECT_EQ(values<uint16>(g)[2], 0x3C00);
  }
  {
    // Integer division truncates and x / 0 gives 0; the 64-bit quotient
    // INT_MIN / -1 saturates, while the 32-bit element operation wraps.
    Tensor a(INT32, 3), b(INT32, 3), q(INT32), s(UINT8, 1), t(UINT8, 1), d(UINT8);
    // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int, so a plain
    // negated literal would have a wider type.
    fill(a, std::vector<int32>{-7, 5, -2147483647 - 1});
    fill(b, std::vector<int32>{2, 0, -1});
    div(a, b, q);
    EXPECT_EQ(values<int32>(q), (std::vector<int32>{-3, 0, 2147483647}));
    int r = 0;
    compute_one_element<int>(-2147483647 - 1, -1, r, BINARY_DIV);
    EXPECT_EQ(r, -2147483647 - 1);
    // The single-element form has no saturation either: 2147483647 + 1 comes out as INT_MIN, where
    // the tensor operators clamp.
    compute_one_element<int>(2147483647, 1, r, BINARY_ADD);
    EXPECT_EQ(r, -2147483647 - 1);
    // On the QY7104 an INT8 division passes when only computing.
    Tensor i8a(INT8, 2), i8b(INT8, 2), i8q(INT8);
    fill(i8a, std::vector<int8>{-7, 100});
    fill(i8b, std::vector<int8>{2, -3});
    div(i8a, i8b, i8q);
    // Truncation goes towards zero for both signs: -7 / 2 is -3.5 and gives -3, and 100 / -3 is
    // about -33.3 and gives -33.
    EXPECT_EQ(values<int8>(i8q), (std::vector<int8>{-3, -33}));
    fill(s, std::vector<uint8>{3});
    fill(t, std::vector<uint8>{5});
    sub(s, t, d);
    // 3 - 5 is -2, which clamps to 0 in UINT8; wrapping would have given 254.
    EXPECT_EQ(values<uint8>(d)[0], 0);
    // Integer operands are read by their own width: 16-bit sums into an
    // 8-bit output saturate there, an 8-bit and a 16-bit operand add exactly.
    Tensor w0(INT16, 3), w1(INT16, 3), n8(INT8), u8(UINT8, 3), n16(INT16);
    fill(w0, std::vector<int16>{200, -300, 20000});
    fill(w1, std::vector<int16>{-100, 100, 20000});
    fill(u8, std::vector<uint8>{255, 1, 0});
    add(w0, w1, n8);
    // The sums are 100, -200 and 40000. The last one exceeds INT16 too: wrapped at 16 bits it
    // would be -25536 and saturate to -128, so 127 shows that the sum is formed in a wider type
    // before clamping.
    EXPECT_EQ(values<int8>(n8), (std::vector<int8>{100, -128, 127}));
    add(u8, w0, n16);
    // 255 + 200 = 455 holds only if the 8-bit operand is read as unsigned; read as signed it would
    // be -1 and give 199.
    EXPECT_EQ(values<int16>(n16), (std::vector<int16>{455, -299, 20000}));
  }
  {
    // A comparison of FLOAT32 operands into INT32 would read floats as
    // integers: refused.
    opstest::TracedChild child;
    // The refusal ends the process, so it runs in a child, and the parent then checks the exit
    // status and the reported line.
    const qytest::ChildRun run = child.run([] {
      set_mode(COMPUTE_CPU);
      Tensor a(FLOAT32, 2), b(FLOAT32, 2), o(INT32);
      gt(a, b, o);
    });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(qytest::report_line(run.out),
              qytest::error_prefix() +
                  "binary: operand 0 is FLOAT32 and the output INT32; a floating operand or "
                  "output needs one type for all three\n");
  }
}

TEST_F(ElementwiseOps, ScalarFormsFollowTheirTable) {
  // before is the content of y ahead of the call. Only axpy fills it in, as it reads its output;
  // for the other operators it stays empty and y is not filled.
  struct Case {
    const char* what;
    std::function<void(const Tensor&, Tensor&)> op;
    std::vector<float> x, before, expected;
  };
  const auto f32 = [](double v) { return Scalar(v, FLOAT32); };
  const float inf = std::numeric_limits<float>::infinity();
  // The scalar is the right operand except in the r forms: subs computes 3 - 10 = -7 and rsubs 10
  // - 3 = 7. axpy adds into y: 1 + 2 * 2 = 5 and 1 + 2 * 3 = 7. Floating division by zero gives
  // infinity, unlike the integer division above.
  const std::vector<Case> cases = {
      {"adds", [&](const Tensor& x, Tensor& y) { adds(x, f32(1), y); }, {1.5, -2}, {}, {2.5, -1}},
      {"subs", [&](const Tensor& x, Tensor& y) { subs(x, f32(10), y); }, {3}, {}, {-7}},
      {"muls", [&](const Tensor& x, Tensor& y) { muls(x, f32(-2), y); }, {3, 0.5}, {}, {-6, -1}},
      {"divs", [&](const Tensor& x, Tensor& y) { divs(x, f32(4), y); }, {3, -1}, {}, {0.75, -0.25}},
      {"maxs", [&](const Tensor& x, Tensor& y) { maxs(x, f32(1), y); }, {3, -1}, {}, {3, 1}},
      {"mins", [&](const Tensor& x, Tensor& y) { mins(x, f32(1), y); }, {3, -1}, {}, {1, -1}},
      {"rsubs", [&](const Tensor& x, Tensor& y) { rsubs(f32(10), x, y); }, {3}, {}, {7}},
      {"rdivs", [&](const Tensor& x, Tensor& y) { rdivs(f32(1), x, y); }, {2, 0}, {}, {0.5, inf}},
      {"axpy", [&](const Tensor& x, Tensor& y) { axpy(x, f32(2), y); }, {2, 3}, {1, 1}, {5, 7}},
      {"eqs", [&](const Tensor& x, Tensor& y) { eqs(x, f32(2), y); }, {2, 3}, {}, {1, 0}},
      {"nes", [&](const Tensor& x, Tensor& y) { nes(x, f32(2), y); }, {2, 3}, {}, {0, 1}},
      {"ges", [&](const Tensor& x, Tensor& y) { ges(x, f32(2), y); }, {1, 2, 3}, {}, {0, 1, 1}},
      {"gts", [&](const Tensor& x, Tensor& y) { gts(x, f32(2), y); }, {1, 2, 3}, {}, {0, 0, 1}},
      {"les", [&](const Tensor& x, Tensor& y) { les(x, f32(2), y); }, {1, 2, 3}, {}, {1, 1, 0}},
      {"lts", [&](const Tensor& x, Tensor& y) { lts(x, f32(2), y); }, {1, 2, 3}, {}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SetUp();
    Tensor x(FLOAT32, static_cast<int>(c.x.size()));
    // y gets its full shape here, not just a type, because axpy needs a filled output before the
    // call.
    Tensor y(FLOAT32, static_cast<int>(c.x.size()));
    fill(x, c.x);
    if (!c.before.empty()) fill(y, c.before);
    c.op(x, y);
    // Exact equality is sound because the finite inputs and results, such as 0.75 and -0.25, are
    // exactly representable in binary.
    EXPECT_EQ(values<float>(y), c.expected) << c.what;
  }
  {
    // fp16 comparisons write the pattern of 1.0.
    SetUp();
    Tensor x(FLOAT16, 2), y(FLOAT16);
    fill(x, std::vector<fp16>{fp16(2.0f), fp16(3.0f)});
    eqs(x, Scalar(2.0, FLOAT16), y);
    EXPECT_EQ(values<uint16>(y), (std::vector<uint16>{0x3C00, 0}));
  }
  {
    // The QY7104's integer path passes the scalar through float.
    SetUp();
    Tensor x(INT32, 1), y(INT32);
    fill(x, std::vector<int32>{3});
    // 16777217 is 2^24 + 1, the first positive integer a float cannot hold. It becomes 16777216,
    // so the product is 50331648 and not 50331651.
    muls(x, Scalar(16777217, INT32), y);
    EXPECT_EQ(values<int32>(y)[0], 3 * 16777216);
  }
  for (const char* chip : {"QY7104", "QY7104X"}) {
    SetUp();
    // The chip is chosen after SetUp, so that a chip set by the fixture cannot replace it.
    IRBuilder::set_chip_name(chip);
    Tensor x(INT8, 1), y(INT8);
    fill(x, std::vector<int8>{100});
    adds(x, Scalar(100, INT8), y);
    // 100 + 100 = 200 exceeds INT8 and must clamp to 127 on either chip.
    EXPECT_EQ(values<int8>(y)[0], 127) << chip;
  }
  // The chip name is static state of IRBuilder and outlives this test, so it is put back for the
  // tests that follow.
  IRBuilder::set_chip_name("QY7104");
}

// INT32 times a DOUBLE scale: the TensorFlow Lite fixed-point product, the
// product rounded half away from zero, or the scale truncated to 0; the same
// on both chips.
TEST_F(ElementwiseOps, RequantisingMultiplicationPerQuantizeMode) {
  struct Case {
    QyLangQuantizeMode mode;
    std::vector<int32> expected;
  };
  // The exact products are 1.5, -1.5, 2.5 and -2.5. TFLITE rounds halves upwards, so -1.5 gives -1
  // and -2.5 gives -2; TPU_DEBUG rounds them away from zero, giving -2 and -3. DEFAULT_QUANTIZE
  // turns the scale 0.5 into 0 first, which zeroes every product.
  const std::vector<Case> cases = {
      {TFLITE, {2, -1, 3, -2}}, {TPU_DEBUG, {2, -2, 3, -3}}, {DEFAULT_QUANTIZE, {0, 0, 0, 0}}};
  for (const char* chip : {"QY7104", "QY7104X"}) {
    for (const Case& c : cases) {
      SetUp();
      IRBuilder::set_chip_name(chip);
      set_quantize_mode(c.mode);
      Tensor x(INT32, 4), y(INT32);
      fill(x, std::vector<int32>{3, -3, 5, -5});
      // The DOUBLE type of the scalar is what selects this path; the INT32 scalar in the preceding
      // test takes the plain integer multiplication.
      muls(x, Scalar(0.5, DOUBLE), y);
      EXPECT_EQ(values<int32>(y), c.expected) << chip << " mode " << c.mode;
    }
  }
  IRBuilder::set_chip_name("QY7104");
}

TEST_F(ElementwiseOps, CastMatrixMatchesTheFractionModel) {
  EW_TABLE(table, "cast.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  for (size_t i = 0; i + 1 < lines.size(); i += 2, ++cases) {
    // The first line of a case is all numbers: source type, destination type, rounding mode, then
    // the input patterns. The types and the mode are cast straight to the enumerations, so
    // renumbering DataType or RoundingMode would give the table another meaning.
    const std::vector<long long> head = numtest::ints_of(lines[i]);
    const DataType src = static_cast<DataType>(head[0]), dst = static_cast<DataType>(head[1]);
    const std::vector<long long> xs(head.begin() + 3, head.end());
    SetUp();
    Tensor x(src, static_cast<int>(xs.size())), y(dst);
    set_bits(x, xs);
    cast(x, y, static_cast<RoundingMode>(head[2]));
    std::vector<long long> want = numtest::ints_of(lines[i + 1]);
    std::vector<long long> got = bits_of(y);
    // Signed destinations read back sign-extended; the table holds patterns.
    const long long mask = (1LL << (8 * Tensor::get_dtype_size(dst))) - 1;
    // The mask keeps the low bytes of the destination type: for a one-byte type it is 0xFF and
    // turns -1 into 255. It is built from 1LL because a four-byte type needs a shift by 32, too
    // far for an int.
    for (long long& v : got) v &= mask;
    expect_same(dst, got, want, lines[i].substr(0, 8));
  }
  // That is 79 type pairs with five cases each, 395 in total; a table with gaps fails here.
  EXPECT_EQ(cases, (9 * 9 - 2) * 5);
}

TEST_F(ElementwiseOps, CastExamples) {
  struct Case {
    DataType src, dst;
    std::vector<long long> x;
    RoundingMode mode;
    std::vector<long long> expected;
  };
  // 65520 lies midway between 65504, the largest finite fp16 value (0x7BFF), and 65536, which fp16
  // cannot hold. It therefore separates the modes: half-to-even goes to infinity (0x7C00), and the
  // directed modes stop at 0x7BFF or go on to infinity depending on the sign.
  const long long f65520 = numtest::bits_of_float(65520.0f);
  const long long m65520 = numtest::bits_of_float(-65520.0f);
  // 16777219 falls midway between the floats 16777218 and 16777220, which are 2 apart at that
  // size; the even significand belongs to the upper one. The NaN rows fix exact result patterns,
  // 0xFFC00000 and 0x7FFF, and so rely on the plain comparison below and not on expect_same, which
  // would accept another NaN.
  const std::vector<Case> cases = {
      {FLOAT32, FLOAT16, {f65520, m65520}, ROUNDING_HALF_TO_EVEN, {0x7C00, 0xFC00}},
      {FLOAT32, FLOAT16, {f65520, m65520}, ROUNDING_TOWARDS_ZERO, {0x7BFF, 0xFBFF}},
      {FLOAT32, FLOAT16, {f65520, m65520}, ROUNDING_DOWN, {0x7BFF, 0xFC00}},
      {FLOAT32, FLOAT16, {f65520, m65520}, ROUNDING_UP, {0x7C00, 0xFBFF}},
      {INT32, FLOAT32, {16777219}, ROUNDING_HALF_TO_EVEN, {numtest::bits_of_float(16777220.0f)}},
      {INT32, FLOAT32, {16777219}, ROUNDING_DOWN, {numtest::bits_of_float(16777218.0f)}},
      {BF16, BF16, {0x3F80, 0x3F82}, ROUNDING_UP, {0x3F80, 0x3F82}},
      {FLOAT16, FLOAT32, {0x7E00}, ROUNDING_DOWN, {0xFFC00000LL}},
      {FLOAT32, FLOAT16, {numtest::bits_of_float(std::nanf(""))}, ROUNDING_UP, {0x7FFF}},
  };
  for (const Case& c : cases) {
    SetUp();
    Tensor x(c.src, static_cast<int>(c.x.size())), y(c.dst);
    set_bits(x, c.x);
    cast(x, y, c.mode);
    std::vector<long long> got = bits_of(y);
    // Drops the sign extension above 32 bits so that the values compare with the unsigned patterns
    // in the table.
    for (long long& v : got) v &= 0xFFFFFFFFLL;
    EXPECT_EQ(got, c.expected) << c.src << " -> " << c.dst << " mode " << c.mode;
  }
  // bf16 ties of 1.00390625 and 1.01171875 from FLOAT32.
  const std::vector<std::pair<RoundingMode, std::vector<long long>>> ties = {
      {ROUNDING_HALF_TO_EVEN, {0x3F80, 0x3F82}},
      {ROUNDING_HALF_AWAY_FROM_ZERO, {0x3F81, 0x3F82}},
      {ROUNDING_TOWARDS_ZERO, {0x3F80, 0x3F81}}};
  for (const auto& t : ties) {
    SetUp();
    Tensor x(FLOAT32, 2), y(BF16);
    // Above 1.0 bf16 steps by 1/128. The inputs are 1 + 1/256, midway between 0x3F80 and 0x3F81,
    // and 1 + 3/256, midway between 0x3F81 and 0x3F82. Half-to-even picks the even pattern each
    // time, so it goes down for the first and up for the second.
    fill(x, std::vector<float>{1.00390625f, 1.01171875f});
    cast(x, y, t.first);
    EXPECT_EQ(bits_of(y), t.second) << t.first;
  }
}

TEST_F(ElementwiseOps, ReductionsMatchNumpy) {
  EW_TABLE(table, "reduce.txt");
  // A case takes three lines. The first holds kind, method number, keep_dims flag, input shape,
  // axes and expected output shape; the input and the expected patterns follow.
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  for (size_t i = 0; i + 2 < lines.size(); i += 3, ++cases) {
    const std::vector<std::string> w = numtest::words_of(lines[i]);
    const DataType dt = kind_type(w[0]);
    ReduceParam p;
    p.method = static_cast<ReduceMethodType>(std::atoi(w[1].c_str()));
    p.keep_dims = w[2] == "1";
    const std::vector<int> axes = comma_list(w[4]);
    // axis_num says how many entries of axis_list count, so the entries past it may stay unset.
    p.axis_num = static_cast<int>(axes.size());
    for (size_t k = 0; k < axes.size(); ++k) p.axis_list[k] = axes[k];
    SetUp();
    Tensor x(dt, comma_list(w[3])), y(dt);
    set_bits(x, numtest::ints_of(lines[i + 1]));
    reduce(x, y, p);
    // The shape is compared apart from the values, since a wrongly kept or dropped axis of size 1
    // leaves the element list unchanged.
    EXPECT_EQ(y.shape(), comma_list(w[5])) << lines[i];
    expect_same(dt, bits_of(y), numtest::ints_of(lines[i + 2]), lines[i]);
  }
  EXPECT_EQ(cases, 3 * 6 * 5 * 2);
}

TEST_F(ElementwiseOps, ReductionsSettledByHand) {
  // The blocks below share these parameters and change only the method: they reduce axis 0 and
  // drop it, so each result element comes from one column.
  ReduceParam p;
  p.axis_num = 1;
  p.axis_list[0] = 0;
  p.keep_dims = false;
  {
    // 2048 ones in fp16: the running sum stops at 2048 (2049 rounds back
    // to even); three 683s sum to 2048 the same way, and 2048 / 3 rounds to
    // 682.5.
    Tensor x(FLOAT16, 2048, 1, 1), s(FLOAT16), m(FLOAT16);
    fill(x, std::vector<fp16>(2048, fp16(1.0f)));
    p.method = REDUCE_SUM;
    reduce(x, s, p);
    // 0x6800 is 2048 in fp16, the point from which neighbouring values lie 2 apart.
    EXPECT_EQ(values<uint16>(s), std::vector<uint16>{0x6800});
    SetUp();
    Tensor t(FLOAT16, 3, 1, 1), tm(FLOAT16);
    fill(t, std::vector<fp16>(3, fp16(683.0f)));
    p.method = REDUCE_MEAN;
    reduce(t, tm, p);
    // 683 + 683 = 1366 is exact, and adding 683 gives 2049, which rounds to 2048. 2048 / 3 is
    // about 682.67, and with steps of 0.5 in that range it becomes 682.5, or 0x6155. Computing the
    // mean from an exact sum would give 683, or 0x6156.
    EXPECT_EQ(values<uint16>(tm), std::vector<uint16>{0x6155});
  }
  {
    // NaN never replaces the running extreme; ALL, ANY and L2 have their
    // own reference.
    SetUp();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Tensor x(FLOAT32, 3, 2), mx(FLOAT32), all(FLOAT32), any(FLOAT32), l2(FLOAT32);
    fill(x, std::vector<float>{nan, 0.0f, nan, 3.0f, nan, 4.0f});
    p.method = REDUCE_MAX;
    reduce(x, mx, p);
    // The first column holds nothing but NaN, so its result is the value the maximum starts from,
    // the lowest finite float, and not NaN.
    EXPECT_EQ(values<float>(mx), (std::vector<float>{-std::numeric_limits<float>::max(), 4.0f}));
    p.method = REDUCE_ALL;
    reduce(x, all, p);
    // NaN counts as true here: the all-NaN column gives 1, and the other gives 0 because of its
    // single zero.
    EXPECT_EQ(values<float>(all), (std::vector<float>{1, 0}));
    p.method = REDUCE_ANY;
    reduce(x, any, p);
    EXPECT_EQ(values<float>(any), (std::vector<float>{1, 1}));
    SetUp();
    Tensor z(FLOAT32, 2, 2), zl(FLOAT32);
    fill(z, std::vector<float>{3, 0, 4, 2});
    p.method = REDUCE_L2;
    reduce(z, zl, p);
    // The columns are (3, 4) and (0, 2), so the roots are those of 25 and 4.
    EXPECT_EQ(values<float>(zl), (std::vector<float>{5, 2}));
  }
  {
    // 32-bit sums of squares past 2^31 (46341^2, 3 * 30000^2) keep their
    // root: floor(sqrt) of the exact sums, 46341 and 51961.
    SetUp();
    Tensor x(INT32, 3, 2), l2(INT32);
    // The first column holds 46341 and two zeros, the second 30000 three times. 46341 squared is
    // 2147488281, just above the INT32 maximum of 2147483647, so a 32-bit accumulator would
    // overflow in both columns.
    fill(x, std::vector<int32_t>{46341, 30000, 0, 30000, 0, 30000});
    p.method = REDUCE_L2;
    reduce(x, l2, p);
    EXPECT_EQ(values<int32_t>(l2), (std::vector<int32_t>{46341, 51961}));
  }
}

TEST_F(ElementwiseOps, SoftmaxMatchesFloat64ExpCastToFloat32) {
  EW_TABLE(table, "softmax.txt");
  // Three lines per case: shape and axis, input patterns, expected patterns. The outputs must
  // match bit for bit; there is no tolerance.
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  for (size_t i = 0; i + 2 < lines.size(); i += 3, ++cases) {
    const std::vector<std::string> w = numtest::words_of(lines[i]);
    SetUp();
    Tensor x(FLOAT32, comma_list(w[0])), y(FLOAT32);
    set_bits(x, numtest::ints_of(lines[i + 1]));
    softmax(x, y, std::atoi(w[1].c_str()));
    expect_same(FLOAT32, bits_of(y), numtest::ints_of(lines[i + 2]), lines[i]);
  }
  EXPECT_EQ(cases, 5);
}

TEST_F(ElementwiseOps, EightBitSoftmaxFromItsTable) {
  SoftmaxIntParam p;
  // The table is indexed by the distance from the row maximum, so the inputs 5 and 7 read entries
  // 2 and 0. Clearing it first makes a read at any other index add nothing.
  for (float& v : p.table) v = 0.0f;
  p.table[0] = 1.0f;
  p.table[2] = 0.5f;
  p.scale = 1.0f / 127;
  p.zero_point = 0;
  Tensor x(INT8, 1, 2), y(INT8);
  fill(x, std::vector<int8>{5, 7});
  softmax_int(x, y, p);
  // The two entries sum to 1.5. 0.5 / 1.5 divided by the scale of 1/127 is about 42.3 and gives
  // 42; 1 / 1.5 gives about 84.7 and rounds to 85.
  EXPECT_EQ(values<int8>(y), (std::vector<int8>{42, 85}));
  // A zero point moves INT8 results and saturates; UINT8 ignores it.
  SetUp();
  p.zero_point = 60;
  Tensor xi(INT8, 1, 2), yi(INT8), xu(UINT8, 1, 2), yu(UINT8);
  fill(xi, std::vector<int8>{5, 7});
  fill(xu, std::vector<uint8>{5, 7});
  softmax_int(xi, yi, p);
  softmax_int(xu, yu, p);
  // Adding 60 gives 102 and 145, and the second clamps to 127.
  EXPECT_EQ(values<int8>(yi), (std::vector<int8>{102, 127}));
  EXPECT_EQ(values<uint8>(yu), (std::vector<uint8>{42, 85}));
}

TEST_F(ElementwiseOps, ArgPositionsAndValues) {
  // method is not set here, so the first call below runs with its default, which picks the
  // maximum.
  ArgParam p;
  p.axis = 1;
  p.keep_dims = false;
  {
    Tensor x(FLOAT32, 2, 3), mx(FLOAT32), mn(FLOAT32), kd(INT32);
    fill(x, std::vector<float>{1, 3, 3, 2, 2, 1});
    arg(x, mx, p);
    EXPECT_EQ(mx.shape(), std::vector<int>{2});
    // Ties go to the first position: in {1, 3, 3} that is 1, and in {2, 2, 1} it is 0. A FLOAT32
    // output receives the positions as floats.
    EXPECT_EQ(values<float>(mx), (std::vector<float>{1, 0}));
    p.method = 1;
    arg(x, mn, p);
    EXPECT_EQ(values<float>(mn), (std::vector<float>{0, 2}));
    // The declared INT32 position output gets int32 positions.
    p.keep_dims = true;
    arg(x, kd, p);
    // With keep_dims on, the reduced axis stays with size 1, so the shape is {2, 1} where the
    // first call gave {2}.
    EXPECT_EQ(kd.shape(), (std::vector<int>{2, 1}));
    EXPECT_EQ(values<int32>(kd), (std::vector<int32>{0, 2}));
  }
  {
    SetUp();
    p.method = 0;
    Tensor x(FLOAT16, 1, 3), y(FLOAT16);
    fill(x, std::vector<fp16>{fp16(1.0f), fp16(5.0f), fp16(5.0f)});
    arg(x, y, p);
    // The position 1 is stored as the fp16 number 1.0, hence 0x3C00 and not the integer pattern
    // 0x0001.
    EXPECT_EQ(values<uint16>(y), std::vector<uint16>{0x3C00});
  }
  {
    // A NaN first wins, a NaN later is never taken.
    SetUp();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Tensor x(FLOAT32, 2, 3), y(FLOAT32);
    // Comparisons with NaN are false, so a NaN in first place is not displaced by 7 or 9, giving
    // position 0. In the second row the NaN cannot displace 1, but 2 can, giving position 2.
    fill(x, std::vector<float>{nan, 7, 9, 1, nan, 2});
    arg(x, y, p);
    EXPECT_EQ(values<float>(y), (std::vector<float>{0, 2}));
  }
  {
    SetUp();
    Tensor x(INT8, 2, 3), v(INT8), pos(INT32);
    fill(x, std::vector<int8>{-5, 9, -100, 4, 4, -128});
    p.method = 1;
    // One call fills both outputs: the extreme value in the input's type and its position as
    // INT32. With method 1 these are the minima, found last in both rows.
    arg_v2(x, v, pos, p);
    EXPECT_EQ(values<int8>(v), (std::vector<int8>{-100, -128}));
    EXPECT_EQ(values<int32>(pos), (std::vector<int32>{2, 2}));
  }
}

// Computations without a formula end the run through the logging library's
// fatal line, status 255.
TEST(ElementwiseStops, ComputationsWithoutAFormula) {
  struct Case {
    const char* what;
    std::function<void()> body;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"soft plus",
       [] {
         Tensor x(FLOAT32, 2), y(FLOAT32);
         active(x, y, ACTIVE_SOFT_PLUS);
       },
       "Unsupport active type!"},
      {"softmax of INT8",
       [] {
         Tensor x(INT8, 2, 3), y(INT8);
         softmax(x, y, 1);
       },
       "This dtype is not supported yet."},
      {"add into DOUBLE",
       [] {
         Tensor a(DOUBLE, 2), b(DOUBLE, 2), y(DOUBLE);
         add(a, b, y);
       },
       "wrong dtype"},
  };
  for (const Case& c : cases) {
    // The fatal line ends the process, so each body runs in a child. Joining stderr to the
    // captured output lets the message be searched for in run.out.
    const qytest::ChildRun run = qytest::run_child(
        [&] {
          // The mode is set inside the child, which leaves the parent's mode untouched for later
          // tests.
          set_mode(COMPUTE_CPU);
          c.body();
        },
        /*join_stderr=*/true);
    EXPECT_EQ(run.status, 255) << c.what;
    // The "] " in front ties the match to the start of the message, right after the logging
    // prefix, so the text is not accepted in the middle of another message.
    EXPECT_NE(run.out.find(std::string("] ") + c.line), std::string::npos) << c.what << run.out;
  }
}

// ---- the layers handed to the core compiler

std::vector<std::string> emitted_calls(const std::function<void()>& body, const std::string& entry,
                                       int* status = nullptr) {
  // Runs body in a traced child in compile mode and returns the trace lines of one entry point.
  // Calls to other entry points are left out, so a test that needs two of them from one run drives
  // TracedChild itself.
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([&] {
    init(COMPILE_TPU, "QY7104X", "o");
    body();
  });
  if (status) *status = run.status;
  // This has to be EXPECT and not ASSERT, because ASSERT expands to a plain return and the
  // function returns a value. After a failure the calls traced so far are still returned.
  EXPECT_EQ(run.status, 0) << run.out;
  return child.calls(entry);
}

std::string described(const std::string& name, const std::string& shape, int dim, int type,
                      const char* data = "\"present\"") {
  // Builds the trace's JSON text for one tensor, field order included, since the tests compare
  // strings. dim is the rank and must agree with the shape text by hand: "[1,2]" goes with 2. data
  // is inserted as it stands, so a string needs its own quotes.
  return R"({"name":")" + name + R"(","shape":)" + shape + R"(,"dim":)" + std::to_string(dim) +
         R"(,"is_coeff":0,"data":)" + data + R"(,"scale":1,"rshift_num":0,"data_type":)" +
         std::to_string(type) + "}";
}

TEST(ElementwiseEmission, ActivationLayers) {
  const std::vector<std::string> relus = emitted_calls(
      [] {
        Tensor x("x", FLOAT32, 1, 2), a("a", FLOAT32), b("b", FLOAT32);
        active(x, a, ACTIVE_LEAKY_RELU);
        active_param(a, b, ACTIVE_LEAKY_RELU, {0.1f});
      },
      "add_relu_layer_unified");
  const std::string x = described("x", "[1,2]", 2, 0), a = described("a", "[1,2]", 2, 0);
  const std::string b = described("b", "[1,2]", 2, 0);
  // Both calls reach the same entry, and only the slope differs: 0 when no parameter is given, 0.1
  // from the list.
  EXPECT_EQ(relus,
            (std::vector<std::string>{
                R"({"entry":"add_relu_layer_unified","args":[0,0,)" + x + "," + a + "]}",
                R"({"entry":"add_relu_layer_unified","args":[0.1,0,)" + a + "," + b + "]}"}));
  const std::vector<std::string> actives = emitted_calls(
      [] {
        Tensor x("x", FLOAT16, 3), a("a", FLOAT16), b("b", FLOAT16);
        active(x, a, ACTIVE_RELU);
        active(a, b, ACTIVE_SIGMOID);
      },
      "add_active_layer_unified");
  // ACTIVE_RELU and ACTIVE_SIGMOID use the generic entry instead, where the first argument is the
  // activation number, 2 and 1 here.
  EXPECT_EQ(actives,
            (std::vector<std::string>{
                R"({"entry":"add_active_layer_unified","args":[2,)" + described("x", "[3]", 1, 1) +
                    "," + described("a", "[3]", 1, 1) + "]}",
                R"({"entry":"add_active_layer_unified","args":[1,)" + described("a", "[3]", 1, 1) +
                    "," + described("b", "[3]", 1, 1) + "]}"}));
}

TEST(ElementwiseEmission, ScalarAndAxpyLayers) {
  const std::vector<std::string> consts = emitted_calls(
      [] {
        Tensor x("x", FLOAT32, 2), y("y", FLOAT32), z("z", FLOAT32), w("w", FLOAT16, 2),
            v("v", FLOAT16);
        adds(x, Scalar(1.5, FLOAT32), y);
        rdivs(Scalar(2.0, FLOAT32), y, z);
        muls(w, Scalar(0.5, BF16), v);
      },
      "add_const_binary_layer_unified");
  const std::string scalar_x = R"({"name":"scalar_x","shape":[],"dim":1,"is_coeff":0,)"
                               R"("data":"present","scale":1,"rshift_num":0,"data_type":0})";
  // The checks below index the first three elements, so a different count must end the test here.
  ASSERT_EQ(consts.size(), 3u);
  // 1.5 and 2.0 as FLOAT32 bytes; BF16 0.5 is described as FLOAT32 too.
  EXPECT_EQ(consts[0], R"({"entry":"add_const_binary_layer_unified","args":[0,0,)" +
                           described("x", "[2]", 1, 0) + "," + scalar_x + "," +
                           described("y", "[2]", 1, 0) + R"(,"0000c03f"]})");
  // The leading 1 marks the scalar as the left operand, as rdivs needs; adds and axpy pass 0. The
  // next number is the operator, 3 for division.
  EXPECT_NE(consts[1].find(R"("args":[1,3,)"), std::string::npos) << consts[1];
  EXPECT_NE(consts[1].find(R"("00000040"]})"), std::string::npos) << consts[1];
  EXPECT_NE(consts[2].find(R"("name":"scalar_w")"), std::string::npos) << consts[2];
  // The search string spans the end of the scalar's description and the whole of v, so it checks
  // that the scalar has type 0 (FLOAT32) while the output beside it keeps type 1 (FLOAT16). 0.5 is
  // 0x3F000000, hence "0000003f".
  EXPECT_NE(consts[2].find(R"("data_type":0},)" + described("v", "[2]", 1, 1) + R"(,"0000003f"]})"),
            std::string::npos)
      << consts[2];
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor x("x", FLOAT32, 2), y("y", FLOAT32);
    axpy(x, Scalar(2.0, FLOAT32), y);
  });
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> mul = child.calls("add_const_binary_layer_unified");
  ASSERT_EQ(mul.size(), 1u);
  EXPECT_NE(mul[0].find(R"("args":[0,2,)"), std::string::npos);
  // The product goes to an intermediate named after the output, because y itself is still needed
  // as an operand of the addition.
  EXPECT_NE(mul[0].find(described("tmp_y", "[2]", 1, 0)), std::string::npos) << mul[0];
  // The second layer adds tmp_y to y and names y as its output as well, which is how the in-place
  // update of axpy is expressed.
  EXPECT_EQ(
      child.calls("add_binary_layer_unified"),
      std::vector<std::string>{R"({"entry":"add_binary_layer_unified","args":[0,)" +
                               described("tmp_y", "[2]", 1, 0) + "," + described("y", "[2]", 1, 0) +
                               "," + described("y", "[2]", 1, 0) + "]}"});
}

TEST(ElementwiseEmission, CastReduceSoftmaxAndArgLayers) {
  // Each call lists shape, input and output names, source and destination type numbers, and the
  // rounding mode: 3, 0 and 6 for the three modes used here.
  EXPECT_EQ(emitted_calls(
                [] {
                  Tensor x("x", FLOAT32, 2, 3), a("a", FLOAT16), b("b", INT8), c("c", INT32);
                  cast(x, a, ROUNDING_HALF_TO_EVEN);
                  cast(x, b, ROUNDING_HALF_AWAY_FROM_ZERO);
                  cast(b, c, ROUNDING_TOWARDS_ZERO);
                },
                "add_dtype_convert_layer_v2"),
            (std::vector<std::string>{
                R"({"entry":"add_dtype_convert_layer_v2","args":[[2,3],"x","a",0,1,3]})",
                R"({"entry":"add_dtype_convert_layer_v2","args":[[2,3],"x","b",0,2,0]})",
                R"({"entry":"add_dtype_convert_layer_v2","args":[[2,3],"b","c",2,6,6]})"}));
  // The axes reach the layer in the caller's order, [2,0], without being sorted. Only axis 1
  // survives, so y is described as [3].
  EXPECT_EQ(emitted_calls(
                [] {
                  Tensor x("x", FLOAT32, 2, 3, 4), y("y", FLOAT32);
                  ReduceParam p;
                  p.method = REDUCE_MAX;
                  p.axis_num = 2;
                  p.axis_list[0] = 2;
                  p.axis_list[1] = 0;
                  p.keep_dims = false;
                  reduce(x, y, p);
                },
                "add_reduce_full_layer_unified"),
            std::vector<std::string>{R"({"entry":"add_reduce_full_layer_unified","args":[0,2,)"
                                     R"([2,0],2,)" +
                                     described("x", "[2,3,4]", 3, 0) + "," +
                                     described("y", "[3]", 1, 0) + "]}"});
  // Axis -2 of a rank 3 tensor is axis 1. The last three arguments are the element count after
  // that axis, 4, the count before it, 2, and its own size, 3; the differing sizes would expose a
  // swap.
  EXPECT_EQ(emitted_calls(
                [] {
                  Tensor x("x", FLOAT32, 2, 3, 4), y("y", FLOAT32);
                  softmax(x, y, -2);
                },
                "add_softmax_layer"),
            std::vector<std::string>{
                R"({"entry":"add_softmax_layer","args":[[2,3,4],"x",[2,3,4],"y",4,2,3]})"});
  // Two entry points are read from this one run, which is why it does not go through
  // emitted_calls.
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor x("x", FLOAT16, 1, 3), y("y", FLOAT16);
    ArgParam p;
    p.axis = 1;
    p.keep_dims = false;
    arg(x, y, p);
  });
  ASSERT_EQ(run.status, 0) << run.out;
  // Dropping the axis takes two layers: arg writes an intermediate with the axis kept, [1,1], and
  // a reshape then turns it into the [1] of y.
  const std::string squeeze = described("y_squeeze", "[1,1]", 2, 1);
  EXPECT_EQ(child.calls("add_arg_layer_unified"),
            std::vector<std::string>{R"({"entry":"add_arg_layer_unified","args":[1,0,)" +
                                     described("x", "[1,3]", 2, 1) + "," + squeeze + "]}"});
  EXPECT_EQ(child.calls("add_reshape_layer_unified"),
            std::vector<std::string>{R"({"entry":"add_reshape_layer_unified","args":[[1],1,)" +
                                     squeeze + "," + described("y", "[1]", 1, 1) + "]}"});
}

TEST(ElementwiseEmission, MinMaxAndEightBitSoftmaxLayers) {
  // The output names are given with the positions first, ["i","v"], the reverse of the order in
  // which arg_v2 takes them.
  EXPECT_EQ(
      emitted_calls(
          [] {
            Tensor x("x", INT8, 1, 4, 2), v("v", INT8), i("i", INT32);
            ArgParam p;
            p.axis = 1;
            p.method = 1;
            arg_v2(x, v, i, p);
          },
          "qy_add_min_max_layer"),
      std::vector<std::string>{R"({"entry":"qy_add_min_max_layer","args":["x",["i","v"],6,1,1]})"});
  // The name-based call carries no shapes: the input's is declared with it,
  // or a net input read only by this layer has none (the compile stopped
  // "infer_count:2 larger than layer_num:1").
  EXPECT_EQ(
      emitted_calls(
          [] {
            Tensor x("x", INT8, 1, 4, 2), v("v", INT8), i("i", INT32);
            ArgParam p;
            p.axis = 1;
            p.method = 1;
            arg_v2(x, v, i, p);
          },
          "qy_set_input_param"),
      std::vector<std::string>{R"({"entry":"qy_set_input_param","args":["x",0,2,[1,4,2]]})"});
  EXPECT_EQ(
      emitted_calls(
          [] {
            Tensor x("x", UINT8, 2, 5), y("y", UINT8);
            SoftmaxIntParam p;
            // The entries 1, 1/2 and 1/3 are distinct, so the three values shown in the trace also
            // confirm the order of the table.
            for (int d = 0; d < 256; ++d) p.table[d] = 1.0f / static_cast<float>(d + 1);
            p.scale = 0.5f;
            // The zero point is handed to the layer for UINT8 too, although the host computation
            // ignores it for that type.
            p.zero_point = 3;
            softmax_int(x, y, p);
          },
          "add_int8_hybrid_quant_softmax"),
      std::vector<std::string>{R"({"entry":"add_int8_hybrid_quant_softmax","args":[[2,5],"x",)"
                               R"([2,5],"y",0.5,[1,0.5,0.333333],1,3,0]})"});
}

}  // namespace
