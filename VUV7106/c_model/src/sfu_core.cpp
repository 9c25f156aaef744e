/*
 * Evaluates scalar float steps on raw bit patterns: a single add, subtract or multiply, a
 * polynomial, a rounded exponent and a reciprocal square root. Values travel as uint32_t, with the
 * 16-bit formats in the low half. For those formats the polynomial goes through float_elem_step,
 * so every multiply and add is narrowed before the next one. Binary32 takes a direct loop instead,
 * and the array version repeats that loop on blocks of eight; all these paths must keep the same
 * order of steps to give the same bits. No state is kept between calls.
 */
#include "sfu_core.h"

#include <cstring>

#include "backend_assert.h"

namespace {

float f32(uint32_t bits) {
  fp32 v;
  v.bits = bits;
  return v.fval;
}

// A precision other than the two 16-bit ones passes x through as binary32 bits; the 16-bit casts
// drop the upper half of x.
float widen(uint32_t x, PREC prec) {
  if (prec == FP16) return fp16_to_fp32(fp16{static_cast<uint16_t>(x)}).fval;
  if (prec == BFP16) return bf16_to_fp32(bf16{static_cast<uint16_t>(x)}).fval;
  return f32(x);
}

}  // namespace

// The operation is done once in binary32 and the result narrowed to prec, so a chain of calls
// rounds at every step. A kind that is neither ELEM_MUL nor ELEM_ADD computes x - y.
uint32_t float_elem_step(uint32_t x, uint32_t y, ELEM_STEP kind, PREC prec) {
  const float a = widen(x, prec), b = widen(y, prec);
  fp32 r;
  r.fval = kind == ELEM_MUL ? a * b : kind == ELEM_ADD ? a + b : a - b;
  if (prec == FP16) return fp32_to_fp16(r).bits;
  if (prec == BFP16) {
    // The exact result decides the round-up below the smallest normal.
    const double da = a, db = b;
    return bf16_near_normal_round_up(r, kind == ELEM_MUL   ? da * db
                                        : kind == ELEM_ADD ? da + db
                                                           : da - db)
        .bits;
  }
  return r.bits;
}

// Horner evaluation from the highest coefficient down, with p_coeff[0] as the constant term. For
// coefficients 1, 2, 3 and x = 2 the accumulator goes 3, then 3 * 2 + 2 = 8, then 8 * 2 + 1 = 17.
// With n = 1 no step runs and the coefficient's bits come back unchanged, whatever x is.
uint32_t microop_tailor(uint32_t x, PREC prec, int n, const uint32_t* p_coeff) {
  SFU_CHECK_AT(9, "in_prec == FP16 || in_prec == BFP16 || in_prec == FP32",
               prec == FP16 || prec == BFP16 || prec == FP32,
               "prec type(0x%d) is not supported\n\n", static_cast<int>(prec));
  SFU_CHECK_AT(10, "coeff_len >=1", n >= 1, "coeff_len(0x%d) must be equal or greater than 1 \n\n",
               n);
  SFU_CHECK_AT(11, "p_coeff != __null", p_coeff != nullptr, nullptr);
  if (n < 1 || p_coeff == nullptr) return 0;
  if (prec == FP32) {
    // The single-precision steps of float_elem_step, without its decoding
    // of the precision at every multiply and add (same operands, same order).
    const float xf = f32(x);
    fp32 acc;
    acc.bits = p_coeff[n - 1];
    for (int k = n - 2; k >= 0; --k) {
      // The product is rounded to binary32 before the add; fusing the two would round once and
      // could change the last bit.
      const float t = acc.fval * xf;
      acc.fval = t + f32(p_coeff[k]);
    }
    return acc.bits;
  }
  uint32_t r = p_coeff[n - 1];
  // Any other precision is taken as binary32 (the encoder admits none).
  for (int k = n - 2; k >= 0; --k) {
    // FP16 puts x and the coefficient first, the other formats put the running value first.
    // Swapping operands leaves numeric results alone, but can change which NaN is passed on when
    // both are NaN.
    const uint32_t t = prec == FP16 ? float_elem_step(x, r, ELEM_MUL, prec)
                                    : float_elem_step(r, x, ELEM_MUL, prec);
    r = prec == FP16 ? float_elem_step(p_coeff[k], t, ELEM_ADD, prec)
                     : float_elem_step(t, p_coeff[k], ELEM_ADD, prec);
  }
  return r;
}

void microop_tailor_fp32_run(const void* x, void* y, uint64_t count, int n,
                             const uint32_t* p_coeff) {
  const uint8_t* in = static_cast<const uint8_t*>(x);
  uint8_t* out = static_cast<uint8_t*>(y);
  uint64_t e = 0;
  if (n >= 1 && p_coeff != nullptr) {
    // Eight elements at a time: each one's steps are microop_tailor's, in
    // its order; only independent elements run side by side.
    constexpr int kLanes = 8;
    // With count = 19, two blocks cover elements 0 to 15 and e enters the tail loop at 16 for the
    // last three.
    for (; e + kLanes <= count; e += kLanes) {
      float xv[kLanes], acc[kLanes];
      // Copying through locals allows unaligned buffers, and lets x and y be the same array, since
      // a block is read whole before it is written.
      std::memcpy(xv, in + e * 4, sizeof(xv));
      for (int j = 0; j < kLanes; ++j) acc[j] = f32(p_coeff[n - 1]);
      for (int k = n - 2; k >= 0; --k) {
        const float c = f32(p_coeff[k]);
        for (int j = 0; j < kLanes; ++j) {
          const float t = acc[j] * xv[j];
          acc[j] = t + c;
        }
      }
      std::memcpy(out + e * 4, acc, sizeof(acc));
    }
  }
  // The rest, and a bad table (whose checks microop_tailor reports).
  for (; e < count; ++e) {
    uint32_t v;
    std::memcpy(&v, in + e * 4, 4);
    v = microop_tailor(v, FP32, n, p_coeff);
    std::memcpy(out + e * 4, &v, 4);
  }
}

uint32_t microop_normal(uint32_t x, PREC in_prec, PREC out_prec) {
  // Exponent and mantissa widths and the threshold of about 4/3 per format.
  int mant_bits = 7, exp_mask = 0xFF, sign_shift = 15;
  uint32_t threshold = 43;
  bool int_out = out_prec == INT16;
  if (in_prec == FP16) {
    SFU_CHECK_AT(50, "out_prec == INT16 || out_prec == FP16", out_prec == INT16 || out_prec == FP16,
                 "output prec type(0x%d) is not supported\n\n", static_cast<int>(out_prec));
    mant_bits = 10, exp_mask = 0x1F, threshold = 341;
  } else if (in_prec == FP32) {
    SFU_CHECK_AT(54, "out_prec == INT32 || out_prec == FP32", out_prec == INT32 || out_prec == FP32,
                 "output prec type(0x%d) is not supported\n\n", static_cast<int>(out_prec));
    mant_bits = 23, exp_mask = 0xFF, sign_shift = 31, threshold = 0x2AAAAB;
    int_out = out_prec == INT32;
  } else {
    if (in_prec != BFP16)
      SFU_CHECK_AT(55, "0", false, "input prec type(0x%d) is not supported\n\n",
                   static_cast<int>(in_prec));
    else
      SFU_CHECK_AT(52, "out_prec == INT16 || out_prec == BFP16",
                   out_prec == INT16 || out_prec == BFP16,
                   "output prec type(0x%d) is not supported\n\n", static_cast<int>(out_prec));
  }
  const uint32_t mant = x & ((1u << mant_bits) - 1u);
  const uint32_t sign = (x >> sign_shift) & 1u;
  const uint32_t exponent = (x >> mant_bits) & static_cast<uint32_t>(exp_mask);
  // Positive values above roughly 4/3 of their power of two move up to the next one; negative
  // values never do. BFP16 0x3FC0 (1.5) has mantissa 64 > 43 and exponent 127, so the integer
  // output is 128, still biased, and the float output is 0x4000 (2.0). 0xBFC0 (-1.5) gives 0xBF80
  // (-1.0).
  const uint32_t up = (mant > threshold && sign == 0) ? 1u : 0u;
  if (int_out) return exponent + up;
  // The mask stops a carry out of the largest exponent from reaching the sign bit.
  return (sign << sign_shift) | (((exponent + up) & static_cast<uint32_t>(exp_mask)) << mant_bits);
}

uint32_t microp_rsqrt(uint32_t x, int iterations) {
  fp32 y;
  // Shifting the bit pattern right halves the exponent and the subtraction negates it, which gives
  // a first guess at 1/sqrt(x). For x = 4 the guess is about 0.4831, and one pass of the loop
  // brings it to about 0.4992.
  y.bits = 0x5f3759dfu - static_cast<uint32_t>(static_cast<int32_t>(x) >> 1);
  const float h = f32(x) * 0.5f;
  for (int i = 0; i < iterations; ++i) {
    // Newton step y * (1.5 - x/2 * y * y), rounded after each operation; regrouping the products
    // could change the low bits. Zero iterations return the bare guess.
    const float hy = h * y.fval;
    const float hyy = hy * y.fval;
    const float t = 1.5f - hyy;
    y.fval = y.fval * t;
  }
  return y.bits;
}
