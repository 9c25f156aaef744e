// Activations, hyperbolic and trigonometric functions and sign tests of the
// kernel interface: fixed sequences of element-wise, select and division
// commands over the special-function primitives. They hold no state.
#include <cstdint>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "backend_assert.h"
#include "lookup_tables.h"
#include "tpu_kernel.h"
#include "tpu_kernel_fp32.h"

using namespace fp32_seq;

namespace {

// The first argument is the function name to report, so a shared helper can fail under the name of
// the public function that called it.
#define KERNEL_CHECK QY_API_ASSERT_AS

// These lengths go to tpu_bdc_fp_taylor as the number of terms, so the coefficient table a caller
// supplies for each function must hold at least that many entries.
const int sfu_taylor_sin_len = 16;
const int sfu_taylor_cos_len = 16;
const int sfu_taylor_tan_len = 16;
const int sfu_taylor_arcsin_len = 16;
// Terms of the erfc fit's polynomial.
const int kErfTerms = LUT_ERF_COEFF_LEN;

// The type's 1 and -1 as their patterns, narrow types in the low bits.
uint32_t one_of(data_type_t dtype) {
  // BFP16 is the upper half of an FP32 pattern, which is why 0x3F800000 shortens to 0x3F80. FP16
  // has its own exponent width and needs its own constant. Integer types of any width fall through
  // to plain 1.
  switch (dtype) {
    case DT_FP32:
      return 0x3F800000u;
    case DT_FP16:
      return 0x3C00u;
    case DT_BFP16:
      return 0x3F80u;
    default:
      return 1u;
  }
}
// An integer -1 is all ones in the type's width: one byte gives (1 << 8) - 1 = 0xFF, two bytes
// give 0xFFFF. Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t minus_one_of(data_type_t dtype) {
  switch (dtype) {
    case DT_FP32:
      return 0xBF800000u;
    case DT_FP16:
      return 0xBC00u;
    case DT_BFP16:
      return 0xBF80u;
    default:
      return tpu_data_type_size(dtype) == 4 ? 0xFFFFFFFFu
                                            : (1u << (8 * tpu_data_type_size(dtype))) - 1u;
  }
}
// Any type other than FP16 and BFP16 gets the FP32 mask, so callers should pass floating-point
// types only.
uint32_t exponent_mask_of(data_type_t dtype) {
  return dtype == DT_FP16 ? 0x7C00u : dtype == DT_BFP16 ? 0x7F80u : 0x7F800000u;
}

// dst = src > 0 ? src : dst
void keep_positive(uint32_t dst, uint32_t src, const dim4* shape, data_type_t dtype) {
  // The caller must already have put the result for non-positive elements in dst. The comparison
  // is strict, so an element equal to zero keeps what dst holds.
  const cmp_operand_t a = tensor(src), zero = constant(0), t = tensor(src), f = tensor(dst);
  tpu_bdc_greater_select(dst, &a, &zero, &t, &f, shape, dtype, dtype);
}

// For functions that read src again after dst and the work buffers have been written. The caller
// passes its own __func__, and the fixed condition text matches the parameter names those
// functions use.
void src_apart_check(const char* func, uint32_t src, uint32_t dst, uint32_t work0, uint32_t work1) {
  KERNEL_CHECK(func, "src_addr != dst_addr && src_addr != work0_addr && src_addr != work1_addr",
               src != dst && src != work0 && src != work1);
}

// log(src +- sqrt(src^2 +- 1)); plus_one picks arcsinh.
void inverse_hyperbolic(uint32_t dst, uint32_t src, uint32_t work, uint32_t log_coeff,
                        const dim4* shape, bool plus_one) {
  // src is read again when it is added to the root, so neither dst nor work may overlay it. For
  // arcsinh of 0.75: 0.5625 + 1 = 1.5625, root 1.25, plus 0.75 is 2, and ln 2 = 0.693.
  mul(dst, src, src, shape);
  if (plus_one)
    add_C(work, dst, f32c(1.0f), shape);
  else
    sub_C(work, dst, f32c(1.0f), shape);
  tpu_bdc_fp32_sqrt(dst, work, shape);
  add(dst, dst, src, shape);
  // The sum in dst is both source and destination of the logarithm; work no longer holds anything
  // needed and serves as its scratch.
  tpu_bdc_fp32_log(dst, dst, work, log_coeff, shape);
}

// t = x / (2 pi) reduced to [-0.5, 0.5] into dst, t^2 into work.
void reduce_turns(uint32_t dst, uint32_t src, uint32_t work, const dim4* shape) {
  // The constant is 1 / (2 pi). For x = 7 the quotient is 1.1141, rounding gives 1, dst becomes
  // 0.1141 and work 0.0130. dst and work must be different buffers, because the unrounded quotient
  // is still needed after the rounded one is written. src is read only by this first command.
  mul_C(work, src, bitsc(0x3E22F983u), shape);
  tpu_bdc_fp_round(dst, work, shape, nullptr, nullptr, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  sub(dst, work, dst, shape);
  mul(work, dst, dst, shape);
}

}  // namespace

extern "C" {

void tpu_bdc_relu(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                  const dim4* src_stride, data_type_t dtype) {
  // An all-zero pattern is zero in integer and floating-point types alike, so one constant serves
  // every dtype.
  tpu_bdc_max_C(dst_addr, src_addr, scalar32_t{0}, shape, dst_stride, src_stride, dtype);
}

// dst must differ from src: the select reads src after dst is written.
void tpu_bdc_prelu(uint32_t dst_addr, uint32_t src_addr, scalar32_t slope, const dim4* shape,
                   data_type_t dtype) {
  // Unsigned elements are never negative, so the slope can never apply and a copy is the whole
  // result.
  if (tpu_is_data_type_unsigned_int(dtype)) {
    tpu_bdc_cpy(dst_addr, src_addr, shape, nullptr, nullptr, dtype);
    return;
  }
  // The slope is applied to all elements first, and the positive ones are put back afterwards.
  // With slope 0.25, -8 becomes -2 and stays, while 8 becomes 2 and is then replaced by 8. The
  // slope is handed on unconverted, so it must already be in the form dtype uses.
  if (tpu_is_data_type_fp(dtype))
    tpu_bdc_fp_mul_C(dst_addr, src_addr, slope, shape, nullptr, nullptr, dtype);
  else
    tpu_bdc_int_mul_C(dst_addr, src_addr, slope, shape, nullptr, nullptr, dtype, dtype, dtype, 0,
                      RM_HALF_AWAY_FROM_ZERO, false);
  keep_positive(dst_addr, src_addr, shape, dtype);
}

void tpu_bdc_fp32_elu(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                      uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                      float alpha, const dim4* shape) {
  src_apart_check(__func__, src_addr, dst_addr, work0_addr, work1_addr);
  // Computing e^x - 1 in one primitive avoids the digits lost when 1 is subtracted from an e^x
  // close to 1. Results for positive x do not matter, however large, because keep_positive
  // replaces them with src.
  tpu_bdc_fp32_expm1(dst_addr, src_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                     shape);
  // Scaling has to come before the select, so that alpha touches only the non-positive side. With
  // alpha = 2, x = -1 gives 2 * (0.3679 - 1) = -1.264, while x = 3 stays 3.
  if (alpha != 1.0f) mul_C(dst_addr, dst_addr, f32c(alpha), shape);
  keep_positive(dst_addr, src_addr, shape, DT_FP32);
}

void tpu_bdc_fp32_selu(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                       const dim4* shape) {
  // The alpha constant is about 1.67326, given as a bit pattern so that the exact FP32 value is
  // used. The checks on src happen inside the ELU call.
  tpu_bdc_fp32_elu(dst_addr, src_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   from_bits(0x3FD62D7Du), shape);
  // The outer scale, about 1.0507, applies to both sides and so follows the select: x = 2 gives
  // 2.1014 and x = -1 gives about -1.111.
  mul_C(dst_addr, dst_addr, bitsc(0x3F867D5Fu), shape);
}

void tpu_bdc_fp32_sigmoid(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                          uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                          const dim4* shape) {
  // Computes 1 / (1 + e^-x). This is the only read of src, so dst may be the same buffer as src,
  // which tpu_bdc_fp32_swish relies on. For x = 0: e^0 = 1, the sum is 2 and the result 0.5.
  tpu_bdc_neg(work0_addr, src_addr, shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp32_exp(dst_addr, work0_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
  add_C(work1_addr, dst_addr, f32c(1.0f), shape);
  tpu_bdc_fp32_reciprocal(dst_addr, work1_addr, shape, nullptr, nullptr);
}

void tpu_bdc_fp32_hsigmoid(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                           const dim4* shape, float alpha, float beta) {
  // Clamps alpha * x + beta to [0, 1]. With alpha = 0.25 and beta = 0.5, x = 1 gives 0.75, x = 4
  // gives 1.5 cut to 1, and x = -4 gives -0.5 raised to 0.
  mul_C(dst_addr, src_addr, f32c(alpha), shape);
  add_C(work_addr, dst_addr, f32c(beta), shape);
  max_C(work_addr, work_addr, f32c(0.0f), shape);
  min_C(dst_addr, work_addr, f32c(1.0f), shape);
}

void tpu_bdc_fp32_swish(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                        uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                        float beta, const dim4* shape) {
  src_apart_check(__func__, src_addr, dst_addr, work0_addr, work1_addr);
  // dst carries beta * x into the sigmoid and is overwritten there with the result. The last
  // product needs the unscaled x, hence the check that src is kept apart.
  mul_C(dst_addr, src_addr, f32c(beta), shape);
  tpu_bdc_fp32_sigmoid(dst_addr, dst_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                       shape);
  mul(dst_addr, dst_addr, src_addr, shape);
}

void tpu_bdc_fp32_silu(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                       const dim4* shape) {
  src_apart_check(__func__, src_addr, dst_addr, work0_addr, work1_addr);
  // The same as swish with beta = 1, without the first product. src must survive the sigmoid for
  // the multiplication after it.
  tpu_bdc_fp32_sigmoid(dst_addr, src_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                       shape);
  mul(dst_addr, dst_addr, src_addr, shape);
}

void tpu_bdc_fp32_mish(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                       const dim4* shape) {
  src_apart_check(__func__, src_addr, dst_addr, work0_addr, work1_addr);
  tpu_bdc_fp32_exp(dst_addr, src_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
  // e^x kept where (1 + e^x)^2 stays finite and distinguishable from 1.
  const cmp_operand_t d = tensor(dst_addr), w = tensor(work0_addr);
  // The upper bound lies just under 2^64; squaring 2^64 itself would give 2^128, which is beyond
  // the FP32 range.
  tpu_bdc_set_C(work0_addr, bitsc(0x5F7FFFD8u), shape, nullptr, DT_FP32);
  tpu_bdc_greater_select(dst_addr, &d, &w, &w, &d, shape, DT_FP32, DT_FP32);
  // The operands d and w name addresses, not values, so the second select reads the new bound just
  // written to work0 and the already capped dst. The lower bound is just under 2^-63.
  tpu_bdc_set_C(work0_addr, bitsc(0x1FFFFFDEu), shape, nullptr, DT_FP32);
  tpu_bdc_less_select(dst_addr, &d, &w, &w, &d, shape, DT_FP32, DT_FP32);
  // x tanh(ln(1 + e^x)) = x - 2x / ((1 + e^x)^2 + 1)
  tpu_bdc_fp_add_C_sqr(work1_addr, dst_addr, f32c(1.0f), shape, DT_FP32);
  // For x = 1: 1 + e = 3.7183, squared 13.826, plus 1 is 14.826; 1 / 14.826 * -2 = -0.1349, and
  // adding x gives 0.8651. For large x the capped denominator is so big that the quotient vanishes
  // and the result is x itself.
  add_C(dst_addr, work1_addr, f32c(1.0f), shape);
  div(work0_addr, src_addr, dst_addr, shape);
  mul_C(work1_addr, work0_addr, f32c(-2.0f), shape);
  add(dst_addr, src_addr, work1_addr, shape);
}

void tpu_bdc_fp32_softplus(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                           uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t log_coeff_addr,
                           float beta, uint32_t exp_table_addr, const dim4* shape) {
  // With beta = 1 both scalings drop out, saving two commands. For x = 0 this path gives ln 2 =
  // 0.693, and beta = 2 below gives half of that, 0.347.
  if (beta == 1.0f) {
    tpu_bdc_fp32_exp(dst_addr, src_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                     shape);
    add_C(work0_addr, dst_addr, f32c(1.0f), shape);
    tpu_bdc_fp32_log(dst_addr, work0_addr, work0_addr, log_coeff_addr, shape);
    return;
  }
  // ln(1 + e^(beta x)) / beta, the division as a product with 1/beta.
  mul_C(work0_addr, src_addr, f32c(beta), shape);
  tpu_bdc_fp32_exp(dst_addr, work0_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
  add_C(work0_addr, dst_addr, f32c(1.0f), shape);
  tpu_bdc_fp32_log(work1_addr, work0_addr, work0_addr, log_coeff_addr, shape);
  // 1 / beta is computed here as a host float before the command is issued, so beta must not be
  // zero.
  mul_C(dst_addr, work1_addr, f32c(1.0f / beta), shape);
}

void tpu_bdc_fp32_softsign(uint32_t dst_addr, uint32_t src_addr, const dim4* shape) {
  // Computes x / (1 + |x|), for example -3 / 4 = -0.75. The denominator is at least 1, so the
  // division never meets zero. dst must differ from src, because the division reads src after dst
  // has been written.
  abs(dst_addr, src_addr, shape);
  add_C(dst_addr, dst_addr, f32c(1.0f), shape);
  div(dst_addr, src_addr, dst_addr, shape);
}

void tpu_bdc_fp32_log_sigmoid(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                              uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                              uint32_t log_coeff_addr, const dim4* shape) {
  // Uses ln(sigmoid(x)) = x - ln(1 + e^x), which needs no negation or reciprocal. For x = 0 it
  // gives 0 - 0.693. src is read again by the final subtraction, so no buffer may overlay it.
  tpu_bdc_fp32_exp(dst_addr, src_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
  add_C(work1_addr, dst_addr, f32c(1.0f), shape);
  // e^x in dst is finished with once 1 + e^x is in work1, so dst can be the logarithm's scratch.
  tpu_bdc_fp32_log(work0_addr, work1_addr, dst_addr, log_coeff_addr, shape);
  sub(dst_addr, src_addr, work0_addr, shape);
}

void tpu_bdc_fp32_erf(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                      uint32_t work1_addr, uint32_t work2_addr, uint32_t exp_coeff_addr,
                      uint32_t erf_coeff_addr, uint32_t exp_table_addr, const dim4* shape) {
  KERNEL_CHECK(__func__,
               "src_addr != dst_addr && src_addr != work0_addr && src_addr != work1_addr && "
               "src_addr != work2_addr && work2_addr != dst_addr && work2_addr != work0_addr && "
               "work2_addr != work1_addr",
               src_addr != dst_addr && src_addr != work0_addr && src_addr != work1_addr &&
                   src_addr != work2_addr && work2_addr != dst_addr && work2_addr != work0_addr &&
                   work2_addr != work1_addr);
  // t = 1 / (1 + |x| / 2); erfc(|x|) = t e^(P(t) - x^2)
  abs(dst_addr, src_addr, shape);
  // For |x| = 2 this gives 1, the sum is 2 and t = 0.5. As |x| grows from zero, t falls from 1
  // towards 0, so the polynomial is evaluated only on that interval.
  mul_C(work2_addr, dst_addr, f32c(0.5f), shape);
  add_C(dst_addr, work2_addr, f32c(1.0f), shape);
  tpu_bdc_fp32_reciprocal(work2_addr, dst_addr, shape, nullptr, nullptr);
  // work2 keeps t from here until the product after the exponential. That call uses dst, work0 and
  // work1, so t needs a buffer of its own.
  tpu_bdc_fp_taylor(dst_addr, work2_addr, erf_coeff_addr, shape, kErfTerms, DT_FP32);
  mul(work0_addr, src_addr, src_addr, shape);
  sub(work0_addr, dst_addr, work0_addr, shape);
  tpu_bdc_fp32_exp(dst_addr, work0_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
  mul(work0_addr, dst_addr, work2_addr, shape);
  // Turns erfc(|x|) into erf(|x|): for |x| = 2, 1 - 0.0047 = 0.9953.
  C_sub(work2_addr, work0_addr, f32c(1.0f), shape);
  // erf is odd, so the sign of x is put back by a product: x = -2 gives -0.9953. The sign of zero
  // is 0, so x = 0 gives zero whatever small error the fit leaves.
  tpu_bdc_sign(work0_addr, src_addr, shape, DT_FP32);
  mul(dst_addr, work2_addr, work0_addr, shape);
}

void tpu_bdc_fp32_erfc(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t work2_addr, uint32_t exp_coeff_addr,
                       uint32_t erf_coeff_addr, uint32_t exp_table_addr, const dim4* shape) {
  // Goes through the signed erf, so negative x needs no case of its own: x = -2 gives 1 + 0.9953 =
  // 1.9953. The buffers must meet the conditions checked in tpu_bdc_fp32_erf.
  tpu_bdc_fp32_erf(dst_addr, src_addr, work0_addr, work1_addr, work2_addr, exp_coeff_addr,
                   erf_coeff_addr, exp_table_addr, shape);
  C_sub(dst_addr, dst_addr, f32c(1.0f), shape);
}

void tpu_bdc_fp32_gelu(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t work2_addr, uint32_t work3_addr,
                       uint32_t exp_coeff_addr, uint32_t erf_coeff_addr, uint32_t exp_table_addr,
                       const dim4* shape) {
  // Computes x / 2 * (1 + erf(x / sqrt 2)); the constant is 1 / sqrt 2. work3 becomes erf's
  // source, so it must differ from dst and the other three work buffers. src is read again at the
  // end and must not be overlaid by any of them. For x = 1: erf(0.7071) = 0.6827, and half of
  // 1.6827 is 0.8413.
  mul_C(work3_addr, src_addr, bitsc(0x3F3504F3u), shape);
  tpu_bdc_fp32_erf(dst_addr, work3_addr, work0_addr, work1_addr, work2_addr, exp_coeff_addr,
                   erf_coeff_addr, exp_table_addr, shape);
  add_C(work1_addr, dst_addr, f32c(1.0f), shape);
  mul_C(dst_addr, work1_addr, f32c(0.5f), shape);
  mul(dst_addr, dst_addr, src_addr, shape);
}

void tpu_bdc_fp32_gelu_fast(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                            uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                            const dim4* shape) {
  src_apart_check(__func__, src_addr, dst_addr, work0_addr, work1_addr);
  // Computes x / 2 * (1 + tanh(0.797885 * (x + 0.044715 * x^3))), the tanh approximation of GELU.
  // Intermediate values alternate between work0 and work1, and dst is first written by the tanh.
  // For x = 1 the tanh argument is 0.8336, its result 0.6824, and the output 0.8412.
  mul(work0_addr, src_addr, src_addr, shape);
  mul(work1_addr, work0_addr, src_addr, shape);
  mul_C(work0_addr, work1_addr, bitsc(0x3D372713u), shape);
  add(work1_addr, work0_addr, src_addr, shape);
  mul_C(work0_addr, work1_addr, bitsc(0x3F4C422Au), shape);
  // work0 is both the source and the first work buffer. This holds because tanh reads its source
  // only in its first command, before it writes any work buffer.
  tpu_bdc_fp32_tanh(dst_addr, work0_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                    shape);
  add_C(work1_addr, dst_addr, f32c(1.0f), shape);
  mul(work0_addr, work1_addr, src_addr, shape);
  mul_C(dst_addr, work0_addr, f32c(0.5f), shape);
}

void tpu_bdc_fp32_sinh(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                       const dim4* shape) {
  tpu_bdc_fp32_exp(dst_addr, src_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
  // e^-x is taken as 1 / e^x, so one exponential serves both halves. For x = ln 2: (2 - 0.5) / 2 =
  // 0.75.
  C_div(work0_addr, dst_addr, 1.0f, shape);
  sub(dst_addr, dst_addr, work0_addr, shape);
  mul_C(dst_addr, dst_addr, f32c(0.5f), shape);
}

void tpu_bdc_fp32_cosh(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                       const dim4* shape) {
  tpu_bdc_fp32_exp(dst_addr, src_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
  // As in sinh, the reciprocal stands in for a second exponential. For x = ln 2: (2 + 0.5) / 2 =
  // 1.25.
  C_div(work0_addr, dst_addr, 1.0f, shape);
  add(dst_addr, dst_addr, work0_addr, shape);
  mul_C(dst_addr, dst_addr, f32c(0.5f), shape);
}

void tpu_bdc_fp32_tanh(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                       const dim4* shape) {
  // Uses tanh(x) = 1 - 2 / (1 + e^(2x)), with the doubling done as an addition. For x = 0: 2 / 2 =
  // 1 and the result is 0. For large x the quotient goes to 0 and the result to 1.
  add(dst_addr, src_addr, src_addr, shape);
  tpu_bdc_fp32_exp(dst_addr, dst_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
  add_C(work0_addr, dst_addr, f32c(1.0f), shape);
  C_div(work1_addr, work0_addr, 2.0f, shape);
  C_sub(dst_addr, work1_addr, f32c(1.0f), shape);
}

void tpu_bdc_fp32_arcsinh(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                          uint32_t log_coeff_addr, const dim4* shape) {
  inverse_hyperbolic(dst_addr, src_addr, work_addr, log_coeff_addr, shape, true);
}

void tpu_bdc_fp32_arccosh(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                          uint32_t log_coeff_addr, const dim4* shape) {
  // The input must be at least 1, since below that src^2 - 1 can turn negative under the root. At
  // exactly 1 the root is 0 and the result ln 1 = 0.
  inverse_hyperbolic(dst_addr, src_addr, work_addr, log_coeff_addr, shape, false);
}

void tpu_bdc_fp32_arctanh(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                          uint32_t log_coeff_addr, const dim4* shape) {
  // Computes ln((1 + x) / (1 - x)) / 2 for x strictly between -1 and 1. src is read twice, so dst
  // must not overlay it. For x = 0.6: 1.6 / 0.4 = 4, ln 4 = 1.386, and half is 0.693.
  add_C(dst_addr, src_addr, f32c(1.0f), shape);
  C_sub(work_addr, src_addr, f32c(1.0f), shape);
  div(dst_addr, dst_addr, work_addr, shape);
  tpu_bdc_fp32_log(dst_addr, dst_addr, work_addr, log_coeff_addr, shape);
  mul_C(dst_addr, dst_addr, f32c(0.5f), shape);
}

void tpu_bdc_fp32_sin(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                      uint32_t sin_coeff_addr, const dim4* shape) {
  KERNEL_CHECK(__func__, "dst_addr != work_addr", dst_addr != work_addr);
  reduce_turns(dst_addr, src_addr, work_addr, shape);
  // sin is t times a polynomial in t^2, so dst must keep t while work is evaluated in place. The
  // argument is in turns, so the table must approximate sin(2 pi t) / t. For x = 7, t = 0.1141 and
  // the result is 0.657.
  tpu_bdc_fp_taylor(work_addr, work_addr, sin_coeff_addr, shape, sfu_taylor_sin_len, DT_FP32);
  mul(dst_addr, dst_addr, work_addr, shape);
}

void tpu_bdc_fp32_cos(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                      uint32_t cos_coeff_addr, const dim4* shape) {
  KERNEL_CHECK(__func__, "dst_addr != work_addr", dst_addr != work_addr);
  reduce_turns(dst_addr, src_addr, work_addr, shape);
  // cos is even, so the polynomial in t^2 is already the result, and t in dst can be overwritten.
  // The table is likewise in turns, for cos(2 pi t).
  tpu_bdc_fp_taylor(dst_addr, work_addr, cos_coeff_addr, shape, sfu_taylor_cos_len, DT_FP32);
}

// src is overwritten: it holds the signed fraction, then only its sign bit.
void tpu_bdc_fp32_tan_cot(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                          uint32_t tan_coeff_addr, const dim4* shape, uint8_t is_tan) {
  KERNEL_CHECK(__func__, "src_addr != dst_addr && src_addr != work_addr",
               src_addr != dst_addr && src_addr != work_addr);
  // cot(x) = tan(pi/2 - x)
  mul_C(work_addr, src_addr, bitsc(0x3EA2F983u), shape);
  if (is_tan == 0) C_sub(work_addr, work_addr, f32c(0.5f), shape);
  tpu_bdc_fp_round(dst_addr, work_addr, shape, nullptr, nullptr, DT_FP32, RM_HALF_TO_EVEN);
  // The fraction lies in [-0.5, 0.5]. It is stored in src because dst and work are both needed for
  // the magnitude, while its sign is needed only at the end.
  sub(src_addr, work_addr, dst_addr, shape);
  tpu_bdc_and_C(work_addr, src_addr, bitsc(0x7FFFFFFFu), shape, nullptr, nullptr, DT_FP32);
  // tan(pi |t|) = tan(pi/4 + pi u) = 2 / (1 - tan(pi u)) - 1, u = |t| - 1/4
  sub_C(dst_addr, work_addr, f32c(0.25f), shape);
  mul(work_addr, dst_addr, dst_addr, shape);
  tpu_bdc_fp_taylor(work_addr, work_addr, tan_coeff_addr, shape, sfu_taylor_tan_len, DT_FP32);
  mul(dst_addr, dst_addr, work_addr, shape);
  C_sub(work_addr, dst_addr, f32c(1.0f), shape);
  // At |t| = 0.5, tan(pi u) is 1 and the divisor 0, which is where tan has its pole. At |t| = 0
  // the divisor is 2 and the result 0.
  C_div(dst_addr, work_addr, 2.0f, shape);
  sub_C(dst_addr, dst_addr, f32c(1.0f), shape);
  // tan(pi |t|) is not negative, so or-ing in the sign bit of the fraction restores the sign
  // without a multiplication.
  tpu_bdc_and_C(src_addr, src_addr, bitsc(0x80000000u), shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_or(dst_addr, src_addr, dst_addr, shape, nullptr, nullptr, nullptr, DT_FP32);
}

// src is consumed here and in tpu_bdc_fp32_cot too; a caller that still needs x must keep a copy.
void tpu_bdc_fp32_tan(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                      uint32_t tan_coeff_addr, const dim4* shape) {
  tpu_bdc_fp32_tan_cot(dst_addr, src_addr, work_addr, tan_coeff_addr, shape, 1);
}

void tpu_bdc_fp32_cot(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                      uint32_t tan_coeff_addr, const dim4* shape) {
  tpu_bdc_fp32_tan_cot(dst_addr, src_addr, work_addr, tan_coeff_addr, shape, 0);
}

void tpu_bdc_fp32_arcsin(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                         uint32_t arcsin_coeff_addr, const dim4* shape) {
  // s = sin(asin|x| / 2) = sqrt(0.5 - sqrt(0.25 - x^2 / 4)); asin|x| = 2 asin(s)
  mul(dst_addr, src_addr, src_addr, shape);
  // For x = 0.6: 0.09, then 0.25 - 0.09 = 0.16, root 0.4, 0.5 - 0.4 = 0.1, and s = 0.3162. The
  // input must lie in [-1, 1], or the first root's argument turns negative.
  mul_C(dst_addr, dst_addr, f32c(0.25f), shape);
  C_sub(work_addr, dst_addr, f32c(0.25f), shape);
  tpu_bdc_fp32_sqrt(dst_addr, work_addr, shape);
  C_sub(work_addr, dst_addr, f32c(0.5f), shape);
  tpu_bdc_fp32_sqrt(dst_addr, work_addr, shape);
  // work still holds s^2 and dst holds s, which is just what the odd series asin(s) = s * P(s^2)
  // needs. s^2 is at most 0.5, even for |x| = 1. In the example asin(s) = 0.3217, doubled to
  // 0.6435.
  tpu_bdc_fp_taylor(work_addr, work_addr, arcsin_coeff_addr, shape, sfu_taylor_arcsin_len, DT_FP32);
  mul(work_addr, work_addr, dst_addr, shape);
  mul_C(dst_addr, work_addr, f32c(2.0f), shape);
  // Squaring lost the sign, so src is read again here and must not have been overlaid by dst or
  // work.
  tpu_bdc_sign(work_addr, src_addr, shape, DT_FP32);
  mul(dst_addr, dst_addr, work_addr, shape);
}

void tpu_bdc_fp32_arccos(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                         uint32_t arcsin_coeff_addr, const dim4* shape) {
  tpu_bdc_fp32_arcsin(dst_addr, src_addr, work_addr, arcsin_coeff_addr, shape);
  // Uses acos(x) = pi/2 - asin(x), the constant being pi/2. For x = 0.6: 1.5708 - 0.6435 = 0.9273.
  C_sub(dst_addr, dst_addr, bitsc(0x3FC90FDBu), shape);
}

void tpu_bdc_sign(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, data_type_t dtype) {
  const cmp_operand_t s = tensor(src_addr), zero = constant(0), one = constant(one_of(dtype));
  if (tpu_is_data_type_unsigned_int(dtype)) {
    // One select is enough without negative values, so dst may equal src for unsigned types.
    tpu_bdc_greater_select(dst_addr, &s, &zero, &one, &zero, shape, dtype, dtype);
    return;
  }
  KERNEL_CHECK(__func__, "dst_addr != src_addr", dst_addr != src_addr);
  const cmp_operand_t minus_one = constant(minus_one_of(dtype)), d = tensor(dst_addr);
  // The first select puts -1 in zero elements as well, and the second corrects them to 0: -5, 0, 7
  // become -1, -1, 1 and then -1, 0, 1. The second compares src again, hence the check above.
  tpu_bdc_greater_select(dst_addr, &s, &zero, &one, &minus_one, shape, dtype, dtype);
  tpu_bdc_equal_select(dst_addr, &s, &zero, &zero, &d, shape, dtype, dtype);
}

void tpu_bdc_neg(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                 const dim4* src_stride, data_type_t dtype) {
  if (tpu_is_data_type_fp(dtype)) {
    tpu_bdc_fp_C_sub(dst_addr, src_addr, scalar32_t{0}, shape, dst_stride, src_stride, dtype);
    return;
  }
  // Unsigned data give the signed type of the same width.
  const data_type_t dst_dtype = tpu_is_data_type_unsigned_int(dtype)
                                    ? static_cast<data_type_t>(static_cast<int>(dtype) | 1)
                                    : dtype;
  // Setting the low bit relies on each signed type's enumerator being the unsigned one's with that
  // bit set; signed types pass through unchanged. Source and constant are read as dtype and only
  // the result takes the signed type, so an unsigned 5 gives -5.
  tpu_bdc_int_C_sub(dst_addr, src_addr, scalar32_t{0}, shape, dst_stride, src_stride, dst_dtype,
                    dtype, dtype, 0, static_cast<ROUND_MODE>(0), false);
}

void tpu_bdc_fp_isfinite(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                         const dim4* shape, data_type_t dtype) {
  const scalar32_t mask{exponent_mask_of(dtype)};
  // An exponent of all ones marks infinity or NaN. The mask also clears the mantissa, so a NaN
  // turns into the infinity pattern and the comparison below never meets a NaN.
  tpu_bdc_and_C(work_addr, src_addr, mask, shape, nullptr, nullptr, dtype);
  // Writes 1 in dtype's own format where the exponent is not all ones. FP32 1.0 masks to
  // 0x3F800000, which differs from 0x7F800000 and so counts as finite.
  tpu_bdc_not_equal_C(dst_addr, work_addr, mask, scalar32_t{one_of(dtype)}, shape, nullptr, nullptr,
                      dtype, dtype);
}

}  // extern "C"
