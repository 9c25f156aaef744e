// Special functions and activations of the kernel interface on the C model:
// every function against a float64 numpy reference over wide ranges (the
// tolerances are in the table), the clamp ends of exp and log and the domain
// edges of the inverse functions, the exact integer and sign forms against
// hand-computed values, the command counts the sequences promise, the static
// lookup tables against numpy, and the functions' own checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "conv_mm_test_util.h"
#include "kernel_data_util.h"
#include "kernel_sfu_oracle_py.h"
#include "lookup_tables.h"

namespace {

using kdata::lmem;

// Tables on lane 0, broadcast to every lane by their loaders.
const uint32_t EXP_T = lmem(0, 0x0), EXP_C = lmem(0, 0x400), LOG_C = lmem(0, 0x500),
               ERF_C = lmem(0, 0x600), SIN_C = lmem(0, 0x700), COS_C = lmem(0, 0x800),
               ASIN_C = lmem(0, 0x900), TAN_C = lmem(0, 0xA00);
// Operands of shape (1, 64, 1, 32).
const uint32_t X = lmem(0, 0x1000), Y = lmem(0, 0x1400), D = lmem(0, 0x2000), W0 = lmem(0, 0x3000),
               W1 = lmem(0, 0x4000), W2 = lmem(0, 0x5000), W3 = lmem(0, 0x6000);
// This has namespace scope so that the lambdas in the case tables can take its address without a
// capture, and the address is still valid when they run later.
const dim4 kShape{1, 64, 1, 32};
// Must equal the product of the sizes in kShape, 1 * 64 * 1 * 32 = 2048. Input vectors are built
// to this length and results are indexed up to it.
constexpr size_t kCount = 64 * 32;

// Each table goes to the fixed address that the case lambdas later pass to the kernels, so loaders
// and calls must share these constants. The kernels get only an address, so a table loaded
// elsewhere would show up as wrong results.
void load_tables() {
  tpu_bdc_load_fp32_exp_table(EXP_T);
  tpu_bdc_load_fp32_exp_coeff(EXP_C);
  tpu_bdc_load_fp32_log_coeff(LOG_C);
  tpu_bdc_load_fp32_erf_coeff(ERF_C);
  tpu_bdc_load_fp32_sin_coeff(SIN_C);
  tpu_bdc_load_fp32_cos_coeff(COS_C);
  tpu_bdc_load_fp32_arcsin_coeff(ASIN_C);
  tpu_bdc_load_fp32_tan_coeff(TAN_C);
}

// kCount inputs: the given points first, then an even spread over [a, b]
// (geometric when geometric is set, a and b then positive).
std::vector<float> span(double a, double b, std::vector<float> points = {},
                        bool geometric = false) {
  // The given points keep their order at the front, so point i is input i and result i.
  std::vector<float> v(points);
  // The count is unsigned and rest - 1 is a divisor below, so there must be at least two places
  // left after the points.
  const size_t rest = kCount - v.size();
  for (size_t i = 0; i < rest; ++i) {
    // t runs from 0 to 1 with both ends included, so the first spread value is a and the last is b
    // up to rounding.
    const double t = static_cast<double>(i) / static_cast<double>(rest - 1);
    // The geometric form spreads evenly over exponents: from 1e-30 to 1e30, t = 0.5 gives 1, where
    // the linear form would put nearly all values near the top end. Only the ratio b / a is raised
    // to a power, so two negative ends work as well, as in the reciprocal case from -1e30 to
    // -1e-30, where the sign comes from a.
    v.push_back(static_cast<float>(geometric ? a * std::pow(b / a, t) : a + (b - a) * t));
  }
  return v;
}

// Builds a float from its exact bit pattern. The tests need this for subnormals, for NaNs with a
// chosen payload and for values right beside a rounding threshold, which a decimal literal would
// not show clearly.
float fbits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
// The reverse of fbits, for comparing results exactly. Equal bits are a stricter demand than equal
// values, since 0 and -0 compare equal as floats.
uint32_t bitsf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Loads the inputs, runs the call and reads the result. The call must take its input from X, and
// from Y if there is a second one, and must leave its result in D; a lambda that works at other
// addresses has to copy back to D itself. Nothing is cleared here between calls, so a kernel must
// not count on the contents of D or of the work tensors.
std::vector<float> run_fp32(const std::function<void()>& call, const std::vector<float>& x,
                            const std::vector<float>* y = nullptr) {
  kdata::load_f32(X, kShape, x);
  if (y != nullptr) kdata::load_f32(Y, kShape, *y);
  call();
  return kdata::read_f32(D, kShape);
}

// gtest makes a new fixture for each test, so the coefficient tables are loaded afresh each time
// and a test cannot inherit damage that another one did to them.
class SfuData : public kdata::OnCmodel {
 protected:
  void SetUp() override {
    // The base set-up goes first because the loaders after it already issue commands to the C
    // model.
    kdata::OnCmodel::SetUp();
    load_tables();
  }
};

// Every result within atol + rtol |reference| of the float64 reference.
struct FnCase {
  const char* name;
  int fn;  // the reference's code
  // y stays empty for functions of one input. That emptiness decides later whether Y is loaded,
  // y.bin is written and the script is told to read it.
  std::vector<float> x, y;
  std::function<void()> call;
  // The allowed error is atol + rtol * |reference|. With rtol 4e-6 and atol 2.4e-7, a reference of
  // 10 allows 4.024e-5, while near 0 only the 2.4e-7 remains.
  double rtol, atol;
};

// Builds the case table; nothing runs here. The lambdas use only addresses and shapes of namespace
// scope, so they can be called after this function has returned. Relative tolerances serve results
// that span many magnitudes, and absolute ones serve functions that pass through 0 or lose digits
// by cancellation. Several cases repeat a function with operands sharing an address, such as log
// in place or pow with its exponent in dst: these pin down which overlaps a kernel has to support,
// so a reordered sequence can fail there alone.
std::vector<FnCase> fn_cases() {
  const float inf = std::numeric_limits<float>::infinity();
  (void)inf;
  // The smallest normal float, 2^-126. It lies below the clamp of log at 2^-125, so it has to give
  // the same result as 0.
  const float tiny = fbits(0x00800000u);
  return {
      {"rsqrt over 1e-30..1e30",
       0,
       span(1e-30, 1e30, {}, true),
       {},
       [] { tpu_bdc_fp32_rsqrt(D, X, &kShape); },
       4e-7,
       0},
      {"sqrt over 0 and 1e-30..1e30",
       1,
       span(1e-30, 1e30, {0.0f}, true),
       {},
       [] { tpu_bdc_fp32_sqrt(D, X, &kShape); },
       4e-7,
       0},
      // The clamp ends: below -103 the value of -103, above 88 that of 88.
      // Results below the smallest normal float flush to zero.
      {"exp over -110..95",
       2,
       span(-110, 95, {-200.0f, 100.0f, 88.0f, -103.0f, 0.5f, -0.5f, 0}),
       {},
       [] { tpu_bdc_fp32_exp(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       1.2e-38},
      {"exp with src as work0",
       2,
       span(-30, 30),
       {},
       [] { tpu_bdc_fp32_exp(D, X, X, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       0},
      // Tables are read on the destination's lane: operands from NPU 5 on.
      {"exp with operands from NPU 5",
       2,
       span(-50, 50),
       {},
       [] {
         // The operands and both work tensors move to lane 5 while the tables are still addressed
         // on lane 0. The input is copied over from X first and the result back to D afterwards,
         // because run_fp32 knows only those two places.
         const uint32_t x5 = lmem(5, 0x8000), d5 = lmem(5, 0x9000);
         tpu_bdc_cpy_cross_npu(x5, X, &kShape, DT_FP32);
         tpu_bdc_fp32_exp(d5, x5, lmem(5, 0xA000), lmem(5, 0xB000), EXP_C, EXP_T, &kShape);
         tpu_bdc_cpy_cross_npu(D, d5, &kShape, DT_FP32);
       },
       4e-6,
       0},
      {"expm1 over -20..20",
       3,
       span(-20, 20, {0}),
       {},
       [] { tpu_bdc_fp32_expm1(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       2.4e-7},
      // The clamp end: 0, negatives, subnormals and the lowest binade give the
      // logarithm of 2^-125.
      {"log over subnormals..5e37",
       4,
       span(1e-30, 5e37, {0.0f, -1.0f, -1e30f, fbits(1), tiny, 1.0f, 2.0f, 0.5f}, true),
       {},
       [] { tpu_bdc_fp32_log(D, X, W0, LOG_C, &kShape); },
       2e-6,
       2.4e-7},
      // Past 2^125 the divide by the exponent part is done on the input
      // scaled by 2^-64, up to the largest float.
      {"log over the top binades 2^124..FLT_MAX",
       4,
       span(std::ldexp(1.0, 124), std::numeric_limits<float>::max(),
            {1e38f, 6e37f, 5.7e37f, fbits(0x7E2AAAABu), fbits(0x7E2AAAACu), fbits(0x7EAAAAACu),
             fbits(0x7F2AAAACu), fbits(0x7F7FFFFFu), fbits(0x7F7FFFFEu)},
            true),
       {},
       [] { tpu_bdc_fp32_log(D, X, W0, LOG_C, &kShape); },
       2e-6,
       2.4e-7},
      {"log in place",
       4,
       span(1e-20, 1e20, {}, true),
       {},
       [] {
         // The input has to be in D before the call, since D is both source and destination here.
         tpu_bdc_cpy(D, X, &kShape, nullptr, nullptr, DT_FP32);
         tpu_bdc_fp32_log(D, D, W0, LOG_C, &kShape);
       },
       2e-6,
       2.4e-7},
      {"log base 10",
       5,
       span(1e-30, 1e30, {1.0f, 10.0f}, true),
       {},
       [] { tpu_bdc_fp32_logx(D, X, W0, LOG_C, &kShape, 10.0f); },
       2e-6,
       2.4e-7},
      {"log base 2",
       39,
       span(1e-30, 1e30, {1.0f, 2.0f, 0.25f}, true),
       {},
       [] { tpu_bdc_fp32_logx(D, X, W0, LOG_C, &kShape, 2.0f); },
       2e-6,
       2.4e-7},
      {"log1p over -0.999..1e6",
       6,
       span(-0.999, 1e6, {0.0f, 1e-3f, -1e-3f}),
       {},
       [] { tpu_bdc_fp32_log1p(D, X, W0, LOG_C, &kShape); },
       2e-6,
       2.4e-7},
      {"log1p up to the largest float",
       6,
       span(1e30, std::numeric_limits<float>::max(), {1e38f}, true),
       {},
       [] { tpu_bdc_fp32_log1p(D, X, W0, LOG_C, &kShape); },
       2e-6,
       2.4e-7},
      {"reciprocal over -1e30..-1e-30",
       7,
       span(-1e30, -1e-30, {}, true),
       {},
       [] { tpu_bdc_fp32_reciprocal(D, X, &kShape, nullptr, nullptr); },
       4e-7,
       0},
      {"compensated reciprocal over 1e-30..1e30",
       8,
       span(1e-30, 1e30, {}, true),
       {},
       [] { tpu_bdc_fp32_compensate_reciprocal(D, X, W0, W1, W2, &kShape, nullptr, 2); },
       2.4e-7,
       0},
      {"pow of tensors", 9, span(0.01, 100, {1.0f}, true), span(-8, 8),
       [] { tpu_bdc_fp32_pow(D, X, Y, W0, W1, EXP_C, LOG_C, EXP_T, &kShape); }, 2e-5, 0},
      {"pow with the exponent in dst", 9, span(0.01, 100, {}, true), span(8, -8),
       [] {
         // D holds the exponents when the call starts and the result when it ends, so the kernel
         // may write to D only after it has read the exponents for the last time.
         tpu_bdc_cpy(D, Y, &kShape, nullptr, nullptr, DT_FP32);
         tpu_bdc_fp32_pow(D, X, D, W0, W1, EXP_C, LOG_C, EXP_T, &kShape);
       },
       2e-5, 0},
      {"pow with the exponent in work0", 9, span(0.5, 2, {}), span(-30, 30),
       [] {
         // The exponents share the first work tensor, so the kernel has to use them up before it
         // stores anything of its own there.
         tpu_bdc_cpy(W0, Y, &kShape, nullptr, nullptr, DT_FP32);
         tpu_bdc_fp32_pow(D, X, W0, W0, W1, EXP_C, LOG_C, EXP_T, &kShape);
       },
       2e-5, 0},
      {"pow of bases up to the largest float", 9,
       span(1e30, std::numeric_limits<float>::max(), {1e38f}, true), span(-0.5, 0.5),
       [] { tpu_bdc_fp32_pow(D, X, Y, W0, W1, EXP_C, LOG_C, EXP_T, &kShape); }, 2e-5, 0},
      {"x^2.5 over 1e-3..1e6",
       10,
       span(1e-3, 1e6, {}, true),
       {},
       [] { tpu_bdc_fp32_pow_C(D, X, W0, W1, EXP_C, LOG_C, 2.5f, EXP_T, &kShape); },
       2e-5,
       0},
      {"3^x over -50..50",
       11,
       span(-50, 50),
       {},
       [] { tpu_bdc_fp32_C_pow(D, X, W0, W1, EXP_C, EXP_T, 3.0f, &kShape); },
       2e-5,
       0},
      {"elu alpha 0.5",
       12,
       span(-20, 20, {0}),
       {},
       [] { tpu_bdc_fp32_elu(D, X, W0, W1, EXP_C, EXP_T, 0.5f, &kShape); },
       4e-6,
       1.2e-7},
      {"selu",
       13,
       span(-20, 20, {0}),
       {},
       [] { tpu_bdc_fp32_selu(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       2.4e-7},
      {"sigmoid over -100..100",
       14,
       span(-100, 100, {0}),
       {},
       [] { tpu_bdc_fp32_sigmoid(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       1e-30},
      {"hard sigmoid 0.2 x + 0.5",
       15,
       span(-10, 10),
       {},
       [] { tpu_bdc_fp32_hsigmoid(D, X, W0, &kShape, 0.2f, 0.5f); },
       2.4e-7,
       1.2e-7},
      {"swish beta 1.5",
       16,
       span(-60, 100, {0}),
       {},
       [] { tpu_bdc_fp32_swish(D, X, W0, W1, EXP_C, EXP_T, 1.5f, &kShape); },
       4e-6,
       1e-30},
      {"silu",
       17,
       span(-100, 100, {0}),
       {},
       [] { tpu_bdc_fp32_silu(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       1e-30},
      {"mish over -20..1e4",
       18,
       span(-20, 100, {1e4f, 1e3f, 0}),
       {},
       [] { tpu_bdc_fp32_mish(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       1e-5,
       6e-6},
      {"softplus",
       19,
       span(-80, 85, {0}),
       {},
       [] { tpu_bdc_fp32_softplus(D, X, W0, W1, EXP_C, LOG_C, 1.0f, EXP_T, &kShape); },
       4e-6,
       2.4e-7},
      // 1 + e^x passes 2^125 from about 86.6 on; exp clamps at 88.
      {"softplus up to 88",
       19,
       span(85, 88, {88.0f}),
       {},
       [] { tpu_bdc_fp32_softplus(D, X, W0, W1, EXP_C, LOG_C, 1.0f, EXP_T, &kShape); },
       4e-6,
       2.4e-7},
      {"softplus beta 2: ln(1 + e^(2x)) / 2",
       20,
       span(-40, 40, {0}),
       {},
       [] { tpu_bdc_fp32_softplus(D, X, W0, W1, EXP_C, LOG_C, 2.0f, EXP_T, &kShape); },
       4e-6,
       2.4e-7},
      {"softsign",
       21,
       span(-1e6, 1e6, {0}),
       {},
       [] { tpu_bdc_fp32_softsign(D, X, &kShape); },
       4e-7,
       0},
      {"log sigmoid over -80..20",
       22,
       span(-80, 20, {0}),
       {},
       [] { tpu_bdc_fp32_log_sigmoid(D, X, W0, W1, EXP_C, EXP_T, LOG_C, &kShape); },
       4e-6,
       4e-6},
      {"erf",
       23,
       span(-6, 6, {0}),
       {},
       [] { tpu_bdc_fp32_erf(D, X, W0, W1, W2, EXP_C, ERF_C, EXP_T, &kShape); },
       0,
       6e-7},
      {"erfc",
       24,
       span(-6, 6, {0}),
       {},
       [] { tpu_bdc_fp32_erfc(D, X, W0, W1, W2, EXP_C, ERF_C, EXP_T, &kShape); },
       0,
       6e-7},
      {"gelu",
       25,
       span(-10, 10, {0}),
       {},
       [] { tpu_bdc_fp32_gelu(D, X, W0, W1, W2, W3, EXP_C, ERF_C, EXP_T, &kShape); },
       4e-6,
       6e-6},
      {"gelu, tanh form",
       26,
       span(-10, 10, {0}),
       {},
       [] { tpu_bdc_fp32_gelu_fast(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       6e-6},
      // 1 / e^x needs e^x of at least 2^-125, the divide command's least divisor.
      {"sinh over -86..86",
       27,
       span(-86, 86, {0}),
       {},
       [] { tpu_bdc_fp32_sinh(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       2.4e-7},
      {"cosh over -86..86",
       28,
       span(-86, 86, {0}),
       {},
       [] { tpu_bdc_fp32_cosh(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       0},
      {"tanh over -50..50",
       29,
       span(-50, 50, {0}),
       {},
       [] { tpu_bdc_fp32_tanh(D, X, W0, W1, EXP_C, EXP_T, &kShape); },
       4e-6,
       2.4e-7},
      // x + sqrt(x^2 + 1) cancels for negative x: the error grows with |x| there.
      {"arcsinh over -10..1e18",
       30,
       span(1e-3, 1e18, {0, -1e-3f, -1, -10}, true),
       {},
       [] { tpu_bdc_fp32_arcsinh(D, X, W0, LOG_C, &kShape); },
       4e-5,
       2.4e-7},
      {"arccosh from its domain edge 1 to 1e18",
       31,
       span(1, 1e18, {1.0f, 1.0001f}, true),
       {},
       [] { tpu_bdc_fp32_arccosh(D, X, W0, LOG_C, &kShape); },
       2e-5,
       2.4e-7},
      {"arctanh towards its domain edges",
       32,
       span(-0.9999, 0.9999, {0, 0.99999f, -0.99999f, 1e-4f}),
       {},
       [] { tpu_bdc_fp32_arctanh(D, X, W0, LOG_C, &kShape); },
       2e-5,
       2.4e-7},
      // The argument is reduced in float: the error grows with |x|.
      {"sin over -100..100",
       33,
       span(-100, 100, {0}),
       {},
       [] { tpu_bdc_fp32_sin(D, X, W0, SIN_C, &kShape); },
       0,
       1.6e-5},
      {"cos over -100..100",
       34,
       span(-100, 100, {0}),
       {},
       [] { tpu_bdc_fp32_cos(D, X, W0, COS_C, &kShape); },
       0,
       1.6e-5},
      {"tan over -1.5..1.5",
       35,
       span(-1.5, 1.5, {0}),
       {},
       [] { tpu_bdc_fp32_tan(D, X, W0, TAN_C, &kShape); },
       1e-5,
       2.4e-7},
      {"cot over 0.07..3.07",
       36,
       span(0.07, 3.07),
       {},
       [] { tpu_bdc_fp32_cot(D, X, W0, TAN_C, &kShape); },
       1e-5,
       2.4e-7},
      // The half-angle form cancels near 0: 0.5 - sqrt(0.25 - x^2 / 4) keeps
      // few bits there, so the error is absolute, about 1e-4 at worst.
      {"arcsin over its domain -1..1",
       37,
       span(-1, 1, {-1, 1, 0}),
       {},
       [] { tpu_bdc_fp32_arcsin(D, X, W0, ASIN_C, &kShape); },
       0,
       2e-4},
      {"arccos over its domain -1..1",
       38,
       span(-1, 1, {-1, 1, 0}),
       {},
       [] { tpu_bdc_fp32_arccos(D, X, W0, ASIN_C, &kShape); },
       0,
       2e-4},
  };
}

// Works in three steps: run each case on the C model and write its inputs to a directory, run the
// script once over all directories, then compare. A single start of the interpreter thus serves
// the whole table.
TEST_F(SfuData, EveryFunctionStaysWithinItsToleranceOfFloat64) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  const auto cases = fn_cases();
  // Results have to be kept until the script has run, because each case writes over D.
  std::vector<std::vector<float>> got(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Guards the later loop, which indexes x and the results up to kCount.
    ASSERT_EQ(kCount, cases[i].x.size());
    const bool two = !cases[i].y.empty();
    got[i] = run_fp32(cases[i].call, cases[i].x, two ? &cases[i].y : nullptr);
    // The case index names the directory in both loops, which is what pairs a result with its
    // reference.
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    mkdir(dir.path(cd).c_str(), 0755);
    // One key and value on each line. The script takes the formula's number from fn and reads
    // y.bin only if two is 1.
    dir.write_text(cd + "params.txt", "fn " + std::to_string(cases[i].fn) + "\ntwo " +
                                          std::to_string(two ? 1 : 0) + "\n");
    dir.write(cd + "x.bin", cases[i].x);
    if (two) dir.write(cd + "y.bin", cases[i].y);
  }
  // Stops here if the script fails; going on would only report a missing reference for case after
  // case.
  ASSERT_TRUE(dir.run(kSfuOracle));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto ref = dir.read<double>(oracle_case_dir(static_cast<int>(i)) + "ref.bin");
    // A missing or short ref.bin ends the test here, before the loop below reads past its end.
    ASSERT_EQ(kCount, ref.size());
    double worst = 0;
    size_t worst_at = 0;
    for (size_t k = 0; k < kCount; ++k) {
      // The float result is widened first, so the subtraction is done in double and adds no float
      // rounding of its own.
      const double err = std::fabs(static_cast<double>(got[i][k]) - ref[k]);
      // Dividing by the allowance puts all cases on one scale, where 1 is exactly the limit. An
      // error of 2e-5 against an allowance of 4e-5 gives 0.5.
      const double ratio = err / (cases[i].atol + cases[i].rtol * std::fabs(ref[k]));
      if (!(ratio <= worst)) worst = ratio, worst_at = k;
    }
    EXPECT_LE(worst, 1.0) << "x " << cases[i].x[worst_at] << " got " << got[i][worst_at]
                          << " reference " << ref[worst_at];
  }
}

// Checks single inputs rather than ranges. Where two inputs should meet at the same clamp, their
// results are compared bit for bit, which a tolerance could not show.
TEST_F(SfuData, ClampEndsAndExactPoints) {
  const auto exp_of = [](std::vector<float> x) {
    // Fills the rest of the shape with 0, so the kernel always gets a full tensor and the results
    // stand at the indices of the points.
    x.resize(kCount, 0.0f);
    return run_fp32([] { tpu_bdc_fp32_exp(D, X, W0, W1, EXP_C, EXP_T, &kShape); }, x);
  };
  const auto e = exp_of({-200.0f, -103.0f, 100.0f, 88.0f, 0.5f, 0.0f});
  EXPECT_EQ(bitsf(e[1]), bitsf(e[0])) << "exp(-200) is exp(-103)";
  // e^-103 is about 1.9e-45, far below the smallest normal float of about 1.18e-38.
  EXPECT_EQ(0.0f, e[1]) << "e^-103 flushes to zero";
  EXPECT_EQ(bitsf(e[3]), bitsf(e[2])) << "exp(100) is exp(88)";
  EXPECT_FLOAT_EQ(1.0f, e[5]);

  std::vector<float> x(kCount, 3.0f);
  // x[2] is 2^-126 and x[4] about 4/3 of that, both below the clamp. x[3] keeps the fill value 3,
  // whose positive logarithm is needed for the base 1 check further down.
  x[0] = 0.0f, x[1] = -5.0f, x[2] = fbits(0x00800000u), x[4] = fbits(0x00AAAAABu);
  // This pattern is 2^-125, the clamp value itself, so its result has to have the same bits as
  // those of the inputs below it.
  x[5] = fbits(0x01000000u);
  const auto l = run_fp32([] { tpu_bdc_fp32_log(D, X, W0, LOG_C, &kShape); }, x);
  EXPECT_EQ(bitsf(l[0]), bitsf(l[1])) << "log of 0 and of a negative value agree";
  // ln 2^-125: the lowest binade's exponent part would be a divisor the
  // divide command cannot invert (its half flushes to zero).
  EXPECT_NEAR(-86.643397569993, l[0], 2e-5);
  EXPECT_EQ(bitsf(l[2]), bitsf(l[0]));
  EXPECT_EQ(bitsf(l[4]), bitsf(l[0]));
  EXPECT_EQ(bitsf(l[5]), bitsf(l[0]));

  // An infinite factor for base 1: +-inf wherever the logarithm is not 0.
  const auto l1 = run_fp32([] { tpu_bdc_fp32_logx(D, X, W0, LOG_C, &kShape, 1.0f); }, x);
  // The sign comes from the logarithm that is scaled: ln 3 is positive and gives +inf, while the
  // clamped logarithm of 0 is about -86.6 and gives -inf.
  EXPECT_TRUE(std::isinf(l1[3]) && l1[3] > 0);
  EXPECT_TRUE(std::isinf(l1[0]) && l1[0] < 0);

  // The exponent part: 1.5 (mantissa above a third) gives 2, 1.25 gives 1.
  std::vector<float> m(kCount, 1.0f);
  m[0] = 1.5f, m[1] = 1.25f, m[2] = -1.5f;
  const auto p = run_fp32([] { tpu_bdc_fp_exponent_part(D, X, &kShape, DT_FP32, DT_FP32); }, m);
  EXPECT_EQ(2.0f, p[0]);
  EXPECT_EQ(1.0f, p[1]);
  // The step up to the next power of two is expected for the positive input only: -1.5 has the
  // same mantissa as 1.5 yet gives -1, not -2.
  EXPECT_EQ(-1.0f, p[2]) << "negative values keep their exponent";
  kdata::load_f32(X, kShape, m);
  tpu_bdc_fp_exponent_part(D, X, &kShape, DT_INT32, DT_FP32);
  const auto q = kdata::read(D, kShape, DT_INT32);
  // The integer form returns the biased exponent field: 127 + 1 = 128 for the 2 that 1.5 leads to,
  // and 127 + 0 = 127 for the 1 that 1.25 leads to.
  EXPECT_EQ(128u, q[0]);
  EXPECT_EQ(127u, q[1]);
}

// Every logarithm form over the whole positive float range, the top three
// binades dense, against std::log in double (of the input clamped at 2^-125)
// within the table's bound for log: 2e-6 relative plus 2.4e-7.
TEST_F(SfuData, LogarithmsHoldTheirBoundUpToTheLargestFloat) {
  const float big = std::numeric_limits<float>::max();
  // The spread starts at 2^-149, the smallest subnormal, so inputs below the clamp are covered
  // along with the normal range.
  std::vector<float> x = span(std::ldexp(1.0, -149), big, {}, true);
  // The last 512 through the binades 2^125..2^127, evenly, with their ends.
  const uint32_t lo = 0x7E000000u, hi = 0x7F7FFFFFu;
  // The step is an integer division of bit patterns, 25165823 / 511 = 49248, which gives even
  // spacing inside a binade. The last value ends 95 patterns below hi; the largest float itself
  // comes in through the points below.
  for (size_t i = 0; i < 512; ++i) x[kCount - 512 + i] = fbits(lo + (hi - lo) / 511 * i);
  // The hexadecimal values near 4/3 of a power of two lie where the exponent part steps up to the
  // next power, so a slip in choosing the divisor would show there first. The others mark the ends
  // of a binade and the largest float.
  const std::vector<float> points = {1e38f,
                                     3.4e38f,
                                     big,
                                     5.7e37f,
                                     6e37f,
                                     fbits(0x7E2AAAABu),
                                     fbits(0x7E2AAAACu),
                                     fbits(0x7EAAAAABu),
                                     fbits(0x7EAAAAACu),
                                     fbits(0x7F000000u),
                                     fbits(0x7F2AAAACu),
                                     fbits(0x7EFFFFFFu)};
  // Written from index 1 on, so that x[0], the smallest subnormal, stays in the input.
  std::copy(points.begin(), points.end(), x.begin() + 1);
  const double tiny = std::ldexp(1.0, -125);
  // Wraps a reference function so that inputs below 2^-125 are judged against the clamp's
  // logarithm. f and tiny are captured by value because the wrapper outlives this call. log1p goes
  // without it: the inputs are all positive, so 1 + x never comes near the clamp.
  const auto at_clamp = [tiny](double (*f)(double)) {
    return [tiny, f](double v) { return f(std::max(v, tiny)); };
  };
  const struct {
    const char* name;
    std::function<void()> call;
    std::function<double(double)> ref;
  } cases[] = {
      {"log", [] { tpu_bdc_fp32_log(D, X, W0, LOG_C, &kShape); },
       at_clamp([](double v) { return std::log(v); })},
      {"log in place",
       [] {
         tpu_bdc_cpy(D, X, &kShape, nullptr, nullptr, DT_FP32);
         tpu_bdc_fp32_log(D, D, W0, LOG_C, &kShape);
       },
       at_clamp([](double v) { return std::log(v); })},
      {"log with src as work",
       [] {
         // The source may share the work tensor, so the input is copied to W0 first. The result
         // still needs a place of its own, since log refuses a destination equal to its work
         // tensor.
         tpu_bdc_cpy(W0, X, &kShape, nullptr, nullptr, DT_FP32);
         tpu_bdc_fp32_log(D, W0, W0, LOG_C, &kShape);
       },
       at_clamp([](double v) { return std::log(v); })},
      {"log base 2", [] { tpu_bdc_fp32_logx(D, X, W0, LOG_C, &kShape, 2.0f); },
       at_clamp([](double v) { return std::log2(v); })},
      {"log base 10", [] { tpu_bdc_fp32_logx(D, X, W0, LOG_C, &kShape, 10.0f); },
       at_clamp([](double v) { return std::log10(v); })},
      // 1 + x in single precision first, as the kernel adds.
      {"log1p", [] { tpu_bdc_fp32_log1p(D, X, W0, LOG_C, &kShape); },
       [](double v) { return std::log1p(v); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = run_fp32(tc.call, x);
    double worst = 0;
    size_t worst_at = 0;
    for (size_t k = 0; k < kCount; ++k) {
      // The standard library in double serves as the reference, so this test does not run the
      // script.
      const double ref = tc.ref(x[k]);
      // At the largest float the logarithm is about 88.72, so the allowance there is 2.4e-7 + 2e-6
      // * 88.72, about 1.78e-4.
      const double ratio = std::fabs(got[k] - ref) / (2.4e-7 + 2e-6 * std::fabs(ref));
      if (!(ratio <= worst)) worst = ratio, worst_at = k;
    }
    EXPECT_LE(worst, 1.0) << "x " << x[worst_at] << " (bits " << std::hex << bitsf(x[worst_at])
                          << std::dec << ") got " << got[worst_at] << " reference "
                          << tc.ref(x[worst_at]);
  }
}

// Inputs outside the positive normal range, as PyTorch gives them where the
// chip can: log(+inf) = +inf and log(NaN) = NaN. Zero, negative values and
// -inf give the logarithm of the clamp 2^-125 (PyTorch: -inf and NaN).
TEST_F(SfuData, LogOfInfinityAndNaNAndTheClampEnd) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // About -86.643. The base 2 case divides it by ln 2 and so expects -125.
  const double clamp = std::log(std::ldexp(1.0, -125));
  // Expected: +inf, NaN, or the clamp's logarithm (within the log bound).
  enum Want { kInf, kNaN, kClamp };
  // NaN appears with both signs and several payloads, so a check that recognises only the usual
  // quiet pattern fails here. 0x7F800001 is the NaN pattern right after +inf, and 0xFFBFFFFF is
  // negative with its quiet bit clear.
  const std::vector<std::pair<float, Want>> points = {{inf, kInf},
                                                      {nan, kNaN},
                                                      {-nan, kNaN},
                                                      {fbits(0x7F800001u), kNaN},
                                                      {fbits(0xFFBFFFFFu), kNaN},
                                                      {0.0f, kClamp},
                                                      {-0.0f, kClamp},
                                                      {-1.0f, kClamp},
                                                      {-inf, kClamp},
                                                      {fbits(1), kClamp},
                                                      {-1e38f, kClamp}};
  // The places after the points hold 1, an ordinary input whose result is not looked at.
  std::vector<float> x(kCount, 1.0f);
  for (size_t i = 0; i < points.size(); ++i) x[i] = points[i].first;
  const struct {
    const char* name;
    std::function<void()> call;
    double clamp;  // the clamp end's value
    bool log1p;    // the input is x + 1
  } cases[] = {
      {"log", [] { tpu_bdc_fp32_log(D, X, W0, LOG_C, &kShape); }, clamp, false},
      {"log in place",
       [] {
         tpu_bdc_cpy(D, X, &kShape, nullptr, nullptr, DT_FP32);
         tpu_bdc_fp32_log(D, D, W0, LOG_C, &kShape);
       },
       clamp, false},
      {"log base 2", [] { tpu_bdc_fp32_logx(D, X, W0, LOG_C, &kShape, 2.0f); },
       clamp / std::log(2.0), false},
      {"log1p", [] { tpu_bdc_fp32_log1p(D, X, W0, LOG_C, &kShape); }, clamp, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = run_fp32(tc.call, x);
    for (size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(std::to_string(i) + ": x bits " + std::to_string(bitsf(x[i])));
      // log1p: x + 1 of 0, -0 and the subnormal is 1 (log 0); of -1 it is 0.
      const Want want = points[i].second;
      // The limit of -0.5 parts the clamp points into two groups. For 0, -0 and the subnormal the
      // sum x + 1 is 1, so the result is near 0. For -1, -1e38 and -inf the sum is 0 or negative,
      // so they go on to the clamp check below.
      if (tc.log1p && want == kClamp && x[i] > -0.5f) {
        EXPECT_NEAR(0.0, got[i], 2.4e-7);
        continue;
      }
      // Infinity can be compared for equality, while NaN equals nothing, not even itself, and
      // needs isnan.
      if (want == kInf)
        EXPECT_EQ(inf, got[i]);
      else if (want == kNaN)
        EXPECT_TRUE(std::isnan(got[i])) << got[i];
      else
        EXPECT_NEAR(tc.clamp, got[i], 2.4e-7 + 2e-6 * std::fabs(tc.clamp));
    }
  }
}

// Integer, sign and finiteness forms: hand-computed tables.
TEST_F(SfuData, IntegerSignAndFinitenessForms) {
  // Twelve elements, so each x and want row lists twelve values. The odd sizes of 3 channels and 4
  // columns also use the kernels on a shape smaller than kShape.
  const dim4 s{1, 3, 1, 4};
  // In the INT8 prelu case the slope 0xFE is -2. Then 0xF6 = -10 gives 20 = 0x14, 0xBF = -65 gives
  // 130, stored as 0x82, and 0x80 = -128 gives 256, which wraps to 0. Values from 0 up pass
  // unchanged. In the sign of FP16 the subnormals 0x0001 and 0x8001 count as non-zero and give 1
  // and -1, while -0 gives 0. neg of FP32 expects +0 for 0, where a flipped sign bit would give
  // 0x80000000.
  const struct {
    const char* name;
    // The two types differ where the result has another reading than the input, as with neg of
    // UINT8, whose results are INT8: 1 gives 0xFF, which is -1.
    data_type_t in, out;
    // Raw bit patterns widened to 64 bits, so integer and float types share one table and results
    // are compared exactly, signed zeros included.
    std::vector<uint64_t> x, want;
    // These lambdas capture the local shape by reference, so they may only run while this test
    // function is active.
    std::function<void()> call;
  } cases[] = {
      {"prelu on UINT8 copies",
       DT_UINT8,
       DT_UINT8,
       {0, 1, 127, 128, 200, 255, 3, 4, 5, 6, 7, 8},
       {0, 1, 127, 128, 200, 255, 3, 4, 5, 6, 7, 8},
       [&] { tpu_bdc_prelu(D, X, scalar32_t{0xFE}, &s, DT_UINT8); }},
      {"prelu on INT8, slope -2, products wrap",
       DT_INT8,
       DT_INT8,
       {0x00, 0x05, 0x7F, 0xFF, 0xF6, 0x80, 0xC0, 0x01, 0x3F, 0xBF, 0x40, 0xC1},
       {0x00, 0x05, 0x7F, 0x02, 0x14, 0x00, 0x80, 0x01, 0x3F, 0x82, 0x40, 0x7E},
       [&] { tpu_bdc_prelu(D, X, scalar32_t{0xFE}, &s, DT_INT8); }},
      {"prelu on FP32, slope 0.25",
       DT_FP32,
       DT_FP32,
       {0x40000000, 0xC0000000, 0x00000000, 0xBF800000, 0x3F800000, 0xC2C80000, 0, 0, 0, 0, 0, 0},
       {0x40000000, 0xBF000000, 0x00000000, 0xBE800000, 0x3F800000, 0xC1C80000, 0, 0, 0, 0, 0, 0},
       [&] { tpu_bdc_prelu(D, X, scalar32_t{0x3E800000}, &s, DT_FP32); }},
      {"sign of UINT8",
       DT_UINT8,
       DT_UINT8,
       {0, 1, 255, 128, 0, 7, 0, 9, 0, 2, 3, 0},
       {0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0},
       [&] { tpu_bdc_sign(D, X, &s, DT_UINT8); }},
      {"sign of INT16",
       DT_INT16,
       DT_INT16,
       {0, 1, 0xFFFF, 0x8000, 0x7FFF, 0, 5, 0xFFFB, 0, 0, 1, 2},
       {0, 1, 0xFFFF, 0xFFFF, 1, 0, 1, 0xFFFF, 0, 0, 1, 1},
       [&] { tpu_bdc_sign(D, X, &s, DT_INT16); }},
      {"sign of FP16",
       DT_FP16,
       DT_FP16,
       {0x3C00, 0xBC00, 0x0000, 0x8000, 0x0001, 0x8001, 0x7C00, 0xFC00, 0x4500, 0xC500, 0, 0},
       {0x3C00, 0xBC00, 0x0000, 0x0000, 0x3C00, 0xBC00, 0x3C00, 0xBC00, 0x3C00, 0xBC00, 0, 0},
       [&] { tpu_bdc_sign(D, X, &s, DT_FP16); }},
      {"neg of UINT8 into INT8",
       DT_UINT8,
       DT_INT8,
       {0, 1, 2, 127, 128, 255, 10, 0, 0, 0, 0, 0},
       {0, 0xFF, 0xFE, 0x81, 0x80, 0x01, 0xF6, 0, 0, 0, 0, 0},
       [&] { tpu_bdc_neg(D, X, &s, nullptr, nullptr, DT_UINT8); }},
      {"neg of FP32",
       DT_FP32,
       DT_FP32,
       {0x3F800000, 0xC0000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0xBF800000, 0x40000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       [&] { tpu_bdc_neg(D, X, &s, nullptr, nullptr, DT_FP32); }},
      {"isfinite of FP32",
       DT_FP32,
       DT_FP32,
       {0x3F800000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x00000001, 0x7F7FFFFF, 0xFFFFFFFF,
        0x80000000, 0, 0, 0, 0},
       {0x3F800000, 0, 0, 0, 0x3F800000, 0x3F800000, 0, 0x3F800000, 0x3F800000, 0x3F800000,
        0x3F800000, 0x3F800000},
       [&] { tpu_bdc_fp_isfinite(D, X, W0, &s, DT_FP32); }},
      {"relu of INT16",
       DT_INT16,
       DT_INT16,
       {0, 1, 0xFFFF, 0x8000, 0x7FFF, 0, 0, 0, 0, 0, 0, 0},
       {0, 1, 0, 0, 0x7FFF, 0, 0, 0, 0, 0, 0, 0},
       [&] { tpu_bdc_relu(D, X, &s, nullptr, nullptr, DT_INT16); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The input is stored with the type tc.in, while the result below is read with tc.out; mixing
    // them up would misread the cases where they differ.
    kdata::load(X, s, tc.x, tc.in);
    tc.call();
    EXPECT_EQ(tc.want, kdata::read(D, s, tc.out));
  }
}

// Pins the length of each command sequence. No operands or tables are loaded, because the number
// of commands is expected not to depend on the data. A change that adds or drops a command in a
// kernel has to update its count here. elu shows a case that depends on a parameter: alpha 1 takes
// one command fewer than alpha 0.5.
TEST(SfuCommands, SequencesEmitTheirFixedCounts) {
  const struct {
    const char* name;
    std::function<void()> call;
    uint32_t commands;
  } cases[] = {
      {"exp", [] { tpu_bdc_fp32_exp(D, X, W0, W1, EXP_C, EXP_T, &kShape); }, 9},
      // Four more than the plain sequence: the scaled divisor above 2^125.
      {"log", [] { tpu_bdc_fp32_log(D, X, W0, LOG_C, &kShape); }, 14},
      {"compensated reciprocal without rounds: one divide, no alias check",
       [] { tpu_bdc_fp32_tunable_compensate_reciprocal(D, D, D, D, D, &kShape, nullptr, 2, 0); },
       1},
      {"compensated reciprocal, two rounds",
       [] { tpu_bdc_fp32_compensate_reciprocal(D, X, W0, W1, W2, &kShape, nullptr, 2); }, 19},
      {"elu alpha 1", [] { tpu_bdc_fp32_elu(D, X, W0, W1, EXP_C, EXP_T, 1.0f, &kShape); }, 11},
      {"elu alpha 0.5", [] { tpu_bdc_fp32_elu(D, X, W0, W1, EXP_C, EXP_T, 0.5f, &kShape); }, 12},
      {"a table loader", [] { tpu_bdc_load_fp32_exp_table(EXP_T); }, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The command id is compared as an absolute count, so each case needs a Capture of its own and
    // has to start from zero.
    Capture cap;
    tc.call();
    EXPECT_EQ(tc.commands, get_bdc_cmd_id_node()->bd_cmd_id);
  }
}

// The static tables against numpy: every entry the nearest float of its
// value, the tan tail formed on its bit pattern.
const char kTablesPy[] = R"PY(
import math
f = np.float32
t = [('exp', 0, np.array([math.exp(i - 103) for i in range(192)])),
     ('exp coeff', 1024, np.array([1.0 / math.factorial(k) for k in range(32)])),
     ('log coeff', 1152, np.array([0.0] + [(-1.0) ** (k + 1) / k for k in range(1, 64)])),
     ('erf coeff', 1408, np.array([-1.26551223, 1.00002368, 0.37409196, 0.09678418, -0.18628806,
                                   0.27886807, -1.13520398, 1.48851587, -0.82215223, 0.17087277])),
     ('sin coeff', 1728, np.array([(-1) ** k * (2 * math.pi) ** (2 * k + 1) / math.factorial(2 * k + 1) for k in range(32)])),
     ('cos coeff', 1856, np.array([(-1) ** k * (2 * math.pi) ** (2 * k) / math.factorial(2 * k) for k in range(32)])),
     ('arcsin coeff', 1984, np.array([math.factorial(2 * k) / (4 ** k * math.factorial(k) ** 2 * (2 * k + 1)) for k in range(64)]))]
out = b''
for name, off, v in t:
    out += np.array([off, len(v)], dtype=np.uint32).tobytes() + v.astype(f).tobytes()
head = [3.1415927, 10.335425, 40.802624, 162.99995, 651.90973, 2607.5996, 10430.381, 41721.516]
tan = np.array(head, dtype=f).view(np.uint32).tolist() + [0x4822F983 + (k - 8) * 0x01000000 for k in range(8, 32)]
out += np.array([2240, 32] + tan, dtype=np.uint32).tobytes()
out += np.array([1472, 64] + list(range(64)), dtype=np.uint32).tobytes()
open('want.bin', 'wb').write(out)
)PY";

// Compares static memory word by word with what the script wrote. want.bin is a chain of records,
// each made of a byte offset, a count n and then n words of 32 bits. Comparing bits rather than
// floats means that a table entry one rounding step off already fails.
TEST(LookupTables, StaticMemoryHoldsEveryTable) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  // The tables have to be in place before the memory is read; node 0 is selected first because its
  // memory is the one inspected below.
  load_lookup_tables();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.run(kTablesPy));
  const auto want = dir.read<uint32_t>("want.bin");
  const auto* smem = static_cast<const uint8_t*>(get_static_memaddr_by_node(0));
  size_t i = 0, tables = 0;
  // A record needs at least its two header words. The ASSERT in the loop then makes sure that the
  // n words it announces are really there.
  while (i + 2 <= want.size()) {
    const uint32_t off = want[i], n = want[i + 1];
    SCOPED_TRACE(off);
    ASSERT_LE(i + 2 + n, want.size());
    std::vector<uint32_t> got(n);
    // The offset counts bytes while n counts 32-bit words, hence the byte pointer and n * 4.
    // memcpy also spares any thought about alignment.
    std::memcpy(got.data(), smem + off, n * 4);
    EXPECT_EQ(std::vector<uint32_t>(want.begin() + i + 2, want.begin() + i + 2 + n), got);
    i += 2 + n;
    ++tables;
  }
  // Seven tables come from the script's list, then the tan table and the run of integers 0 to 63.
  // Without this count a truncated or empty want.bin could pass.
  EXPECT_EQ(9u, tables);
  // The tan table lies highest: 2240 + 32 * 4 = 2368. A table added behind it has to move this
  // end.
  EXPECT_EQ(2368, LUT_END);
}

// Each case breaks one rule on operands, types or parameters and must end the process with status
// 233 and a message naming the broken condition. The aliasing cases are the counterpart of the
// shared-operand cases in fn_cases: together they mark which overlaps are allowed and which are
// refused.
TEST(SfuDeathTest, ChecksEndWith233) {
  struct Case {
    const char* name;
    std::function<void()> call;
    // Used as a regular expression, so brackets and bars of the condition are escaped, and .*
    // stands for the middle of the longer conditions.
    const char* text;
  };
  // A pointer copied into each lambda, so the cases pass the shape on without capturing a local by
  // reference.
  const dim4* s = &kShape;
  // The text names the function that holds the check, which need not be the one called: sqrt is
  // reported by tpu_bdc_fp32_tunable_sqrt and tan by tpu_bdc_fp32_tan_cot. Moving a check to
  // another function, or rewording its condition, therefore changes what has to be matched here.
  const std::vector<Case> cases = {
      {"sqrt in place", [s] { tpu_bdc_fp32_sqrt(D, D, s); },
       "tpu_bdc_fp32_tunable_sqrt: Assertion \"dst_addr != src_addr\""},
      {"taylor of INT16", [s] { tpu_bdc_fp_taylor(D, X, EXP_C, s, 16, DT_INT16); },
       "tpu_bdc_fp_taylor: Assertion \"tpu_is_data_type_fp\\(dtype\\)\""},
      {"exponent part of INT32", [s] { tpu_bdc_fp_exponent_part(D, X, s, DT_INT32, DT_INT32); },
       "Assertion \"tpu_is_data_type_fp\\(src_dtype\\)\""},
      {"exponent part of FP16 into INT32",
       [s] { tpu_bdc_fp_exponent_part(D, X, s, DT_INT32, DT_FP16); },
       "Assertion \"dst_dtype == DT_FP16 \\|\\| dst_dtype == DT_INT16\""},
      {"exp with one work tensor twice", [s] { tpu_bdc_fp32_exp(D, X, W0, W0, EXP_C, EXP_T, s); },
       "tpu_bdc_fp32_exp: Assertion \"dst_addr != work0_addr && dst_addr != work1_addr && "
       "work0_addr != work1_addr\""},
      {"log into its work tensor", [s] { tpu_bdc_fp32_log(W0, X, W0, LOG_C, s); },
       "tpu_bdc_fp32_log: Assertion \"dst_addr != work_addr\""},
      {"log base 0", [s] { tpu_bdc_fp32_logx(D, X, W0, LOG_C, s, 0.0f); },
       "tpu_bdc_fp32_logx: Assertion \"x > 0\""},
      {"negative compensation rounds",
       [s] { tpu_bdc_fp32_compensate_reciprocal(D, X, W0, W1, W2, s, nullptr, -1); },
       "Assertion \"num_comp >= 0\""},
      {"compensation with shared work",
       [s] { tpu_bdc_fp32_compensate_reciprocal(D, X, W0, W1, W1, s, nullptr, 1); },
       "Assertion \"dst_addr != src_addr && dst_addr != work0_addr && .*work1_addr != "
       "work2_addr\""},
      {"elu in place", [s] { tpu_bdc_fp32_elu(D, D, W0, W1, EXP_C, EXP_T, 1.0f, s); },
       "tpu_bdc_fp32_elu: Assertion \"src_addr != dst_addr && src_addr != work0_addr && "
       "src_addr != work1_addr\""},
      {"mish over work1", [s] { tpu_bdc_fp32_mish(D, W1, W0, W1, EXP_C, EXP_T, s); },
       "tpu_bdc_fp32_mish: Assertion"},
      {"erf with work2 as dst", [s] { tpu_bdc_fp32_erf(D, X, W0, W1, D, EXP_C, ERF_C, EXP_T, s); },
       "tpu_bdc_fp32_erf: Assertion \"src_addr != dst_addr .*work2_addr != dst_addr"},
      {"sin into its work tensor", [s] { tpu_bdc_fp32_sin(W0, X, W0, SIN_C, s); },
       "tpu_bdc_fp32_sin: Assertion \"dst_addr != work_addr\""},
      {"tan in place", [s] { tpu_bdc_fp32_tan(X, X, W0, TAN_C, s); },
       "tpu_bdc_fp32_tan_cot: Assertion \"src_addr != dst_addr && src_addr != work_addr\""},
      {"sign in place", [s] { tpu_bdc_sign(X, X, s, DT_FP32); },
       "tpu_bdc_sign: Assertion \"dst_addr != src_addr\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The pattern accepts any run of digits between the colons of the message prefix, so edits
    // that shift the kernel's source do not break the match. Since the call runs in a child
    // process, its exit leaves the remaining cases to run.
    EXPECT_EXIT(IN_CHILD(tc.call()), testing::ExitedWithCode(233),
                std::string("firmware_core/src/atomic/tpu_kernel:[0-9]+: .*") + tc.text);
  }
  // Out-of-range counts are the encoders' to refuse, in their own form.
  EXPECT_EXIT(IN_CHILD(tpu_bdc_fp32_tunable_rsqrt(D, X, s, 5)),
              testing::ExitedWithCode(kAssertStatus), "1 <= n && n <= 4");
}

}  // namespace
