// The estimators belong with the chip tools' other cost estimates, whose
// failures are reported under that unit's name.
#define QY_ASSERT_SOURCE "VUV7106/c_model/src/get_atomic_profile.cpp"
#include "atomic_profile_conv_mm.h"

#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "cmodel_number.h"

namespace {

// 32-bit products wrap as the estimators' own arithmetic does.
int32_t mul32(int64_t a, int64_t b) {
  // Converting to uint32_t keeps the low 32 bits of each operand and makes the product wrap modulo
  // 2^32, where a signed overflow would be undefined. For example 65536 * 65536 gives 0.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A start address further along in 2^18-byte steps takes up slots in the first group of 64. With c
// = 64, address 0 gives 127 >> 6 = 1 group, while address 0x40000 gives 128 >> 6 = 2.
int32_t lane_groups(int32_t c, uint32_t addr) {
  return static_cast<int32_t>(static_cast<uint32_t>(c) + (addr >> 18) + 63u) >> 6;
}

// Divides by p->cycles, so the caller has to set that field first. 2000 operations in 10 cycles
// give 2000 * 1e-6 * 1000 / 10 = 0.2.
void finish(atomic_profile_t* p, double ops) {
  p->op_rate = ((ops * 1e-6) * 1000) / static_cast<double>(p->cycles);
}

// log2 of the EU count of a matrix-multiply precision; 0 for none.
int mm_eu_shift(int prec, bool allow_half, bool allow_wide) {
  // The flags give each estimator its own set of accepted types beside INT8; callers test for the
  // 0 to refuse a precision.
  switch (prec) {
    case INT8:
      return 6;
    case FP16:
    case BFP16:
      return allow_half ? 5 : 0;
    case INT16:
      return allow_wide ? 5 : 0;
    case FP32:
    case INT32:
      return allow_wide ? 4 : 0;
    default:
      return 0;
  }
}

}  // namespace

extern "C" atomic_profile_t atomic_conv_get_profile(int n, int oc, int oh, int ow, int ic, int kh,
                                                    int kw, int prec) {
  atomic_profile_t p;
  std::memset(&p, 0, sizeof(p));
  int32_t icg, per;
  const int32_t pixels = mul32(oh, ow);
  switch (prec) {
    case INT8:
      icg = (ic + 63) >> 6;
      per = (pixels + 3) >> 2;
      break;
    case FP16:
    case INT16:
    case BFP16:
      icg = (ic + 31) >> 5;
      per = (pixels + 3) >> 2;
      break;
    case FP32:
    case INT32:
      icg = ic;
      per = (pixels + 15) >> 4;
      break;
    default:
      std::printf(" prec: %d \n", prec);
      QY_ASSERT_FAIL_AS(__func__, nullptr);
      icg = 1;
      per = pixels;
      break;
  }
  // The int64_t cast on kh comes first so that the products after it are taken in 64 bits. INT8
  // with n = 1, a 1 x 1 kernel, 64 channels in and out and an 8 x 8 output gives 1 * 1 * 16 = 16
  // cycles.
  p.cycles =
      static_cast<uint64_t>(static_cast<int64_t>(kh) * kw * n * ((oc + 63) >> 6) * icg * per);
  finish(&p, 2.0 * oc * n * oh * ow * kh * kw * ic);
  return p;
}

extern "C" atomic_profile_t atomic_mm_get_profile(int rows, int R_tensor_C, int R_tensor_W,
                                                  int L_last_W, int L_tensor_C, int L_tensor_W,
                                                  int K_given, int prec, uint32_t Y_addr,
                                                  int has_bias_tensor, int is_L_trans,
                                                  int add_result) {
  atomic_profile_t p;
  std::memset(&p, 0, sizeof(p));
  // Without transposition the inner length is the full slices plus the last one: 3 slices of 16
  // with a last of 5 give 5 + 2 * 16 = 37.
  const int32_t K = is_L_trans ? K_given : L_last_W + mul32(L_tensor_C - 1, L_tensor_W);
  const int32_t extra = (has_bias_tensor != 0) + (add_result != 0);
  int shift = mm_eu_shift(prec, false, true);
  if (shift == 0) QY_ASSERT_FAIL_AS(__func__, "prec (0x%d) \n\n", prec);
  const int32_t eu = 1 << shift;
  const int32_t ceil_w = (R_tensor_W + eu - 1) >> shift;
  p.cycles = static_cast<uint64_t>(static_cast<int64_t>(rows) * lane_groups(R_tensor_C, Y_addr) *
                                   (K + extra) * ceil_w);
  // One result takes K multiplications and K - 1 additions, hence 2 * K - 1, plus one for each of
  // bias and accumulation. This count wraps at 32 bits, unlike the cycles above.
  finish(&p,
         static_cast<double>(mul32(mul32(mul32(rows, R_tensor_C), R_tensor_W), 2 * K - 1 + extra)));
  return p;
}

extern "C" atomic_profile_t atomic_mm2_get_profile(int a, int b, int c, int d, int op, int prec,
                                                   int add_result) {
  atomic_profile_t p;
  std::memset(&p, 0, sizeof(p));
  const int shift = mm_eu_shift(prec, true, false);
  if (shift == 0) QY_ASSERT_FAIL_AS(__func__, "prec (0x%d) \n\n", prec);
  const int32_t eu = 1 << shift;
  int32_t K;
  if (op == 4) {
    K = c;
  } else if (op == 5 || op == 6) {
    K = d;
  } else {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    finish(&p, 0.0);
    return p;
  }
  // Rounds K up to whole EU passes: with 64 EUs, K = 65 gives 128 / 64 = 2. The product wraps to
  // 32 bits and is then sign-extended into the 64-bit count.
  const int32_t cycles = mul32(mul32((a + 63) >> 6, (b + 3) >> 2), (eu + K - 1) / eu);
  p.cycles = static_cast<uint64_t>(static_cast<int64_t>(cycles));
  finish(&p, static_cast<double>(mul32(mul32(a, b), 2 * K - 1 + (add_result != 0))));
  return p;
}
