// Cycle estimators of the QY7104X commands. They are the compiler's cost
// model for the chip, so the arithmetic is the model's own: 32-bit products
// wrap, shifts are arithmetic, and the DMA kinds work in single precision.
// With the assertion switch off an estimator keeps going on fallback values;
// those must stay finite, as the callers only add the cycles up.
// Checks report the unit by the name the chip tools print for it.
#define QY_ASSERT_SOURCE "VUV7106/c_model/src/get_atomic_profile.cpp"
#include "get_atomic_profile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "backend_assert.h"
#include "chip_number.h"
#include "tpu_device.h"

namespace {

// ---- 32-bit arithmetic as the model does it (wrapping, no overflow UB) ----
int32_t w32(uint32_t v) { return static_cast<int32_t>(v); }
// Goes through unsigned because signed overflow is undefined in C++. 2147483647 + 1 comes out as
// -2147483648.
int32_t add32(int32_t a, int32_t b) {
  return w32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t sub32(int32_t a, int32_t b) {
  return w32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t mul32(int32_t a, int32_t b) {
  return w32(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Each step wraps to 32 bits. The order of the factors does not matter, as the result is the full
// product modulo 2^32.
template <typename... T>
int32_t prod32(int32_t a, T... rest) {
  int32_t r = a;
  ((r = mul32(r, static_cast<int32_t>(rest))), ...);
  return r;
}
// Signed 32-bit division; the divisors here are positive EU counts, the
// guards only keep a corrupt call from trapping.
int32_t div32(int32_t a, int32_t b) {
  if (b == 0) return 0;
  // INT_MIN / -1 does not fit in 32 bits and can trap, so negation by wrapping subtraction takes
  // its place.
  if (b == -1) return sub32(0, a);
  return a / b;
}
// Product of factors widened to 64 bits with sign (wrapping like the chip
// tool's signed arithmetic would on two's complement).
template <typename... T>
uint64_t prod64(int32_t a, T... rest) {
  uint64_t r = static_cast<uint64_t>(static_cast<int64_t>(a));
  ((r *= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(rest)))), ...);
  return r;
}
uint64_t widen(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// Number of 64-lane passes for c channels starting at a local address.
int32_t lane_groups(int32_t c, uint32_t addr) {
  // addr >> 18 is the starting lane, and a start other than lane 0 can cost an extra pass: 64
  // channels from lane 0 give 127 >> 6 = 1, from lane 1 they give 128 >> 6 = 2.
  return add32(add32(c, static_cast<int32_t>(addr >> 18)), 63) >> 6;
}
// Compares addresses in units of 1 << 14 bytes. Callers double the cycles when source and result
// share such a bank.
bool same_bank(uint32_t a, uint32_t b) { return (a >> 14) == (b >> 14); }

// Anything below 16, including the 0 left by a rejected precision, gives shift 0. The estimate
// then counts one element per cycle and stays usable.
int log2_eu(int32_t eu) { return eu >= 64 ? 6 : eu >= 32 ? 5 : eu >= 16 ? 4 : 0; }
// (x + EU - 1) >> log2 EU
int32_t ceil_eu(int32_t x, int shift) { return add32(x, (1 << shift) - 1) >> shift; }
// (EU + x - 1) / EU, the kinds that divide
int32_t ceil_div_eu(int32_t x, int32_t eu) { return div32(add32(eu, sub32(x, 1)), eu); }

// EU through the C model's rule (fails with "ERROR PREC!"); an invalid code
// with the switch off counts as one element per cycle.
int32_t eu_checked(int prec) {
  const int32_t eu = get_eu_num(static_cast<PREC>(prec));
  return eu > 0 ? eu : 1;
}
// The precision with the fewest elements per cycle limits the whole operation, so a mix of 64, 32
// and 16 runs at 16.
int32_t eu_min3(int p0, int p1, int p2) {
  int32_t eu = eu_checked(p0);
  const int32_t e1 = eu_checked(p1), e2 = eu_checked(p2);
  if (e1 < eu) eu = e1;
  if (e2 < eu) eu = e2;
  return eu;
}

atomic_profile_t zeroed() {
  atomic_profile_t p;
  std::memset(&p, 0, sizeof(p));
  return p;
}

// op_rate is operations per cycle divided by 1000: 6400 operations in 100 cycles give 6.4 / 100 =
// 0.064.
atomic_profile_t bdc(uint64_t cycles, double ops) {
  atomic_profile_t p = zeroed();
  p.cycles = cycles;
  p.op_rate = ((ops * 1e-6) * 1000) / static_cast<double>(cycles);
  return p;
}

// ---- DMA kinds ----
int32_t dma_size(int dtype) {
  return dtype == 0 ? 1 : (dtype == 1 || dtype == 3 || dtype == 5) ? 2 : 4;
}
// Truncation of a single-precision cycle count to u64 as the x86 conversion
// sequence does it: values from 2^63 up are converted after subtracting 2^63;
// what no 64-bit integer holds becomes the "integer indefinite" value.
uint64_t float_to_u64(float f) {
  constexpr float k2p63 = 9223372036854775808.0f;
  constexpr uint64_t kIndefinite = 1ull << 63;
  if (std::isnan(f)) return kIndefinite;
  // The subtraction brings the value into signed range and the XOR puts bit 63 back. An input of
  // exactly 2^63 gives g = 0 and returns 1 << 63.
  if (f >= k2p63) {
    const float g = f - k2p63;
    if (g >= k2p63) return kIndefinite;
    return static_cast<uint64_t>(static_cast<int64_t>(g)) ^ kIndefinite;
  }
  if (f < -k2p63) return kIndefinite;
  return static_cast<uint64_t>(static_cast<int64_t>(f));
}
// Rows shorter than 256 bytes use the bus only partly.
float derate(float bw, int32_t r) {
  // The factor is 1/256, so a 64-byte row at 58 bytes per cycle gets 14.5. From 256 bytes up the
  // full rate holds.
  if (r > 255) return bw;
  return static_cast<float>(static_cast<double>(bw * static_cast<float>(r)) * 0.00390625);
}
// Takes the cycles as float and truncates them here, while bytes arrives as a wrapped 32-bit
// product and is sign-extended. op_rate stays 0 because transfers compute nothing.
atomic_profile_t dma(float cycles, int32_t bytes, int direction, int src_dtype, int dst_dtype,
                     bool is_gdma = true) {
  atomic_profile_t p = zeroed();
  p.cycles = float_to_u64(cycles);
  p.bytes = widen(bytes);
  p.direction = direction;
  p.src_dtype = src_dtype;
  p.dst_dtype = dst_dtype;
  p.op_rate = 0.0;
  p.is_gdma = is_gdma ? 1 : 0;
  return p;
}
float fl(int32_t v) { return static_cast<float>(v); }
// Bandwidth of the transpose-like kinds: full rate except local-to-local.
float wide_bw(int direction) { return static_cast<uint32_t>(direction) <= 2u ? 64.0f : 32.0f; }

}  // namespace

// Cycles are kernel size times batches, output lane groups, input channel groups and pixel groups.
// INT8 with a 1x1 kernel, n 1, oc 128, a 28x28 output and ic 64 gives 2 * 1 * 196 = 392.
extern "C" atomic_profile_t atomic_conv_get_profile(int n, int oc, int oh, int ow, int ic, int kh,
                                                    int kw, int prec) {
  int32_t icg, per;
  const int32_t pixels = mul32(oh, ow);
  switch (prec) {
    case INT8:
      // The precision decides how the work is grouped: 64 input channels by 4 pixels for INT8, 32
      // by 4 for the 16-bit types, and 1 by 16 for the 32-bit types.
      icg = add32(ic, 63) >> 6;
      per = add32(pixels, 3) >> 2;
      break;
    case FP16:
    case INT16:
    case BFP16:
      icg = add32(ic, 31) >> 5;
      per = add32(pixels, 3) >> 2;
      break;
    case FP32:
    case INT32:
      icg = ic;
      per = add32(pixels, 15) >> 4;
      break;
    default:
      std::printf(" prec: %d \n", prec);
      QY_ASSERT_FAIL_AS(__func__, nullptr);
      // With the assertion switch off, the estimate goes on with no grouping of input channels or
      // pixels.
      icg = 1;
      per = pixels;
      break;
  }
  return bdc(prod64(kh, kw, n, add32(oc, 63) >> 6, icg, per),
             2.0 * oc * n * oh * ow * kh * kw * ic);
}

extern "C" atomic_profile_t atomic_pool_depthwise_get_profile(int n, int c, int oh, int ow, int kh,
                                                              int kw, int stride_h, int stride_w,
                                                              int kind, uint32_t out_addr,
                                                              int prec) {
  const int32_t eu = eu_num_or_zero(prec);
  if (eu == 0) QY_ASSERT_FAIL_AS(__func__, "prec (0x%d) \n\n", prec);
  const int shift = log2_eu(eu);
  // With a kernel height of 1 each row is rounded up on its own; otherwise the plane is rounded
  // once. For 10 rows of 20 at 16 per cycle that is 10 * 2 = 20 against ceil(200 / 16) = 13.
  const int32_t per = kh == 1 ? mul32(oh, ceil_eu(ow, shift)) : ceil_eu(mul32(oh, ow), shift);
  // The threefold cost applies only when both strides are at least 2; a stride of 2 in one
  // direction alone is free.
  const int32_t stride_factor = (stride_h >= 2 && stride_w >= 2) ? 3 : 1;
  const int32_t k = mul32(kh, kw);
  // Operations per output element. Kinds 4 and 7 count k - 1, the others 2k - 1, so a 3x3 kernel
  // gives 8 or 17.
  const int32_t per_out = (kind == 4 || kind == 7) ? sub32(k, 1) : sub32(mul32(2, k), 1);
  return bdc(prod64(kh, kw, n, lane_groups(c, out_addr), per, stride_factor),
             static_cast<double>(n) * c * oh * ow * per_out);
}

extern "C" atomic_profile_t atomic_mm_get_profile(int rows, int R_tensor_C, int R_tensor_W,
                                                  int L_last_W, int L_tensor_C, int L_tensor_W,
                                                  int K_given, int prec, uint32_t Y_addr,
                                                  int has_bias_tensor, int is_L_trans,
                                                  int add_result) {
  // Rebuilds the inner dimension from the way the left matrix is spread over channels: 4 channels
  // of width 16 with 5 in the last give 5 + 3 * 16 = 53. A transposed left matrix takes K_given
  // instead.
  const int32_t K = is_L_trans ? K_given : add32(L_last_W, mul32(sub32(L_tensor_C, 1), L_tensor_W));
  // A bias and an accumulated result each add one step to K in the cycles and one operation per
  // output element.
  const int32_t extra = (has_bias_tensor != 0) + (add_result != 0);
  // The matrix unit has no 16-bit float path in this command.
  const int32_t eu = (prec == FP16 || prec == BFP16) ? 0 : eu_num_or_zero(prec);
  if (eu == 0) QY_ASSERT_FAIL_AS(__func__, "prec (0x%d) \n\n", prec);
  const int shift = log2_eu(eu);
  return bdc(
      prod64(rows, lane_groups(R_tensor_C, Y_addr), add32(K, extra), ceil_eu(R_tensor_W, shift)),
      static_cast<double>(
          prod32(rows, R_tensor_C, R_tensor_W, add32(sub32(mul32(2, K), 1), extra))));
}

extern "C" atomic_profile_t atomic_mm2_get_profile(int a, int b, int c, int d, int op, int prec,
                                                   int add_result) {
  int32_t eu = 0;
  if (prec == INT8) eu = 64;
  if (prec == FP16 || prec == BFP16) eu = 32;
  if (eu == 0) {
    QY_ASSERT_FAIL_AS(__func__, "prec (0x%d) \n\n", prec);
    eu = 1;
  }
  int32_t K;
  // The op code picks which argument is the inner dimension K: c for op 4, d for ops 5 and 6.
  if (op == 4) {
    K = c;
  } else if (op == 5 || op == 6) {
    K = d;
  } else {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    return bdc(0, 0.0);
  }
  // Rows are grouped by 64, columns by 4 and K by the element count. For INT8 with a 100, b 10 and
  // K 70 that is 2 * 3 * 2 = 12.
  const int32_t cycles = prod32(add32(a, 63) >> 6, add32(b, 3) >> 2, ceil_div_eu(K, eu));
  return bdc(widen(cycles),
             static_cast<double>(prod32(a, b, add32(sub32(mul32(2, K), 1), add_result != 0))));
}

extern "C" atomic_profile_t atomic_fused_linear_get_profile(int n, int c, int h, int w, int prec,
                                                            uint32_t addr) {
  int32_t eu = 0;
  if (prec == FP32) eu = 16;
  if (prec == FP16 || prec == BFP16) eu = 32;
  if (eu == 0) QY_ASSERT_FAIL_AS(__func__, "prec (0x%d) \n\n", prec);
  // h and w are joined before rounding, so a partly filled cycle occurs at most once per plane and
  // not once per row.
  const int32_t cycles = prod32(n, lane_groups(c, addr), ceil_eu(mul32(h, w), log2_eu(eu)));
  return bdc(widen(cycles), static_cast<double>(prod32(2, n, c, h, w)));
}

extern "C" atomic_profile_t atomic_fused_cmp_get_profile(int n, int c, int h, int w, int prec,
                                                         uint32_t addr) {
  const int shift = log2_eu(eu_checked(prec));
  // The factor 2 on n charges two passes per batch, while the operation count below stays at one
  // per element.
  return bdc(prod64(lane_groups(c, addr), mul32(2, n), ceil_eu(mul32(h, w), shift)),
             static_cast<double>(prod32(n, c, h, w)));
}

extern "C" atomic_profile_t atomic_sfu_get_profile(int n, int c, int h, int w, int sfu_op, int prec,
                                                   int table_len, uint32_t addr) {
  // Cycles spent on each group of elements. For the Taylor ops it is the table length, so their
  // cost grows linearly with it.
  int32_t factor = 0;
  switch (sfu_op) {
    case 12:  // SFU_TAYLOR_4X
    case 13:  // SFU_TAYLOR
      factor = table_len;
      break;
    case 15:  // SFU_NORM
      factor = 1;
      break;
    case 17:  // SFU_RSQ
      factor = 30;
      break;
    default:
      QY_ASSERT_FAIL_AS(__func__, nullptr);
      break;
  }
  // INT8 is mapped to 0 on purpose, so it takes the same failure path as a precision that has no
  // element count.
  const int32_t eu = prec == INT8 ? 0 : eu_num_or_zero(prec);
  if (eu == 0) QY_ASSERT_FAIL_AS(__func__, "prec (0x%d) \n\n", prec);
  const int32_t cycles = prod32(lane_groups(c, addr), n, ceil_eu(mul32(h, w), log2_eu(eu)), factor);
  // 0.0 is only a placeholder for the operation count, since op_rate is replaced right after; the
  // cycles are kept.
  atomic_profile_t p = bdc(widen(cycles), 0.0);
  // This kind divides by its own 32-bit count.
  p.op_rate =
      ((static_cast<double>(prod32(n, c, h, w)) * 1e-6) * 1000) / static_cast<double>(cycles);
  return p;
}

// The encoder passes A_len as a and the channel count of B as b. With a 100, b 65 from lane 0, c
// 1, d 20 and 16 elements per cycle, the result is 100 * 2 * 2 = 400 cycles.
extern "C" atomic_profile_t atomic_vec_corr_get_profile(int a, int b, int c, int d, uint32_t addr,
                                                        int prec_A, int prec_B, int prec_R) {
  const int32_t eu = eu_min3(prec_A, prec_B, prec_R);
  return bdc(prod64(a, lane_groups(b, addr), ceil_div_eu(mul32(c, d), eu)),
             static_cast<double>(prod32(a, b, c, d)));
}

namespace {
// A set of op codes below 32 as a bit mask.
constexpr uint32_t op_set(std::initializer_list<int> ops) {
  // Each op must be in 0..31, as it is used as a shift count on a 32-bit mask.
  uint32_t m = 0;
  for (int op : ops) m |= 1u << op;
  return m;
}
// The range test comes first because shifting by a negative count or by 32 and more is undefined.
// An op outside the range belongs to no set.
bool in_set(uint32_t set, int op) { return op >= 0 && op < 32 && ((set >> op) & 1u) != 0; }

// Ops whose result may overwrite either operand, and those where only an
// overwritten A costs the second pass.
constexpr uint32_t kArEitherOperand =
    op_set({0, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 15, 16, 20, 23, 27});
constexpr uint32_t kArOperandA = op_set({1, 6, 14, 21, 22, 26});

// Only equal start addresses count as in place; a partial overlap is not detected. For op 1, R on
// top of B costs nothing extra, while for op 0 it does.
bool ar_in_place(int op, uint32_t A_addr, uint32_t B_addr, uint32_t R_addr) {
  if (in_set(kArEitherOperand, op)) return R_addr == A_addr || R_addr == B_addr;
  if (in_set(kArOperandA, op)) return R_addr == A_addr;
  return false;
}
// Extra cost of one operand's layout; mode 0 means none. At 16 elements per cycle and w 40, a
// w_stride of 20 is capped at 16, packed or repeated rows (h_stride 40 or 0) cost 1, and any other
// h_stride costs ceil(40 / 16) = 3.
int32_t ar_stride_term(int32_t h_stride, int32_t w_stride, int mode, int32_t w, int32_t eu) {
  if (mode == 0) return 0;
  if (w_stride > 1) return w_stride < eu ? w_stride : eu;
  if (h_stride == w || h_stride == 0) return 1;
  return ceil_div_eu(w, eu);
}
int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }
}  // namespace

extern "C" atomic_profile_t atomic_ar_get_profile(int N, int C, int H, int W, int R_h_stride,
                                                  int R_w_stride, int R_str_mode, int A_h_stride,
                                                  int A_w_stride, int A_str_mode, int B_h_stride,
                                                  int B_w_stride, int B_str_mode, uint32_t A_addr,
                                                  uint32_t B_addr, uint32_t R_addr, int prec0,
                                                  int prec1, int prec2, int iter, int op) {
  const int32_t eu = eu_min3(prec0, prec1, prec2);
  const bool ip = ar_in_place(op, A_addr, B_addr, R_addr);
  const int32_t tR = ar_stride_term(R_h_stride, R_w_stride, R_str_mode, W, eu);
  const int32_t tA = ar_stride_term(A_h_stride, A_w_stride, A_str_mode, W, eu);
  const int32_t tB = ar_stride_term(B_h_stride, B_w_stride, B_str_mode, W, eu);
  // Cost of a plain packed operation. The stride terms computed above then multiply it and are not
  // added to it.
  const uint64_t base = prod64(N, lane_groups(C, R_addr), ceil_div_eu(mul32(H, W), eu));
  uint64_t cycles;
  if (op == 12) {  // division: iterative, never in place
    // 8 * iter + 7 is the floor, so 3 iterations cost at least 31 times the base, and stride terms
    // matter only beyond that.
    cycles = base * widen(max32(max32(add32(mul32(8, iter), 7), add32(tA, tB)), tR));
  } else {
    // The operand terms add up, while the result's term competes with their sum. tA 4, tB 1 and tR
    // 3 give 5 times the base, or 10 times when the result overwrites an operand.
    cycles = base * widen(max32(max32(add32(tA, tB), 1), tR)) * (ip ? 2u : 1u);
  }
  return bdc(cycles, static_cast<double>(prod32(N, C, H, W)));
}

extern "C" atomic_profile_t atomic_rqdq_get_profile(uint32_t A_addr, uint32_t, uint32_t R_addr,
                                                    int n, int c, int h, int w, int) {
  // Always works 16 elements at a time, whatever the types. Source and result in the same bank
  // double the cycles.
  return bdc(prod64(div32(add32(mul32(h, w), 15), 16), n, lane_groups(c, R_addr),
                    same_bank(A_addr, R_addr) ? 2 : 1),
             static_cast<double>(prod32(n, c, h, w)));
}

extern "C" atomic_profile_t atomic_cw_trans_get_profile(int n, int c, int h, int w, int prec,
                                                        int op) {
  const int32_t eu = eu_num_or_zero(prec);
  if (eu == 0) QY_ASSERT_FAIL_AS(__func__, "prec (0x%d) \n\n", prec);
  const int shift = log2_eu(eu);
  uint64_t cycles = 0;
  int32_t x = 0;
  // Each direction is charged for one of the swapped dimensions only: w here, c in the next
  // branch. With n 1, h 8, w 40 and 16 elements per cycle this is 8 * 3 = 24 cycles for any c.
  if (op == 0) {  // TRAN_C_W_TRANSPOSE
    cycles = prod64(n, h, ceil_eu(w, shift));
    x = w;
  } else if (op == 1) {  // TRAN_W_C_TRANSPOSE
    cycles = prod64(n, h, ceil_eu(c, shift));
    x = c;
  } else {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
  }
  return bdc(cycles, static_cast<double>(h) * n * x);
}

extern "C" atomic_profile_t atomic_sg_get_profile(int a, int b, int c, int d, int sg_op, int,
                                                  uint32_t addr) {
  // b is spread over the lanes, so it enters the cycles as lane groups, while the operation count
  // uses it in full.
  const int32_t g = lane_groups(b, addr);
  constexpr uint32_t kPerLine = op_set({0, 1, 3, 4, 5, 6, 8, 9, 10});
  constexpr uint32_t kThreeHalves = op_set({13, 14, 16});
  uint64_t cycles;
  if (in_set(kPerLine, sg_op)) {
    cycles = prod64(a, c, g);
  } else if (sg_op == 2) {  // d carries two 16-bit extents
    // The low half of d is one extent and the upper half the other: 0x00030005 multiplies the
    // cycles by 5 * 3 = 15.
    cycles = prod64(a, c, d & 0xFFFF, d >> 16, g);
  } else if (sg_op == 7) {
    // A quarter of the per-line cost, rounded down: a product of 10 gives 2.
    cycles = static_cast<uint64_t>(static_cast<int64_t>(prod64(a, c, g)) >> 2);
  } else if (in_set(kThreeHalves, sg_op)) {
    // Multiplies by 3 before halving to keep precision: a product of 5 gives 15 >> 1 = 7.
    cycles = static_cast<uint64_t>(static_cast<int64_t>(prod64(3, a, c, g)) >> 1);
  } else if (sg_op == 15) {
    cycles = prod64(3, a, c, g);
  } else {
    QY_ASSERT_FAIL_AS(__func__, "sg_op (0x%d) \n\n", sg_op);
    cycles = 1;
  }
  // The quarter case can round down to 0, for instance from a product of 3, and bdc divides by
  // this value.
  if (cycles == 0) cycles = 1;
  return bdc(cycles, static_cast<double>(a) * b * c);
}

extern "C" atomic_profile_t atomic_sgl_get_profile(int n, int c, int w, int lines, int, int prec,
                                                   uint32_t addr) {
  const int32_t eu = eu_checked(prec);
  // Each line is charged twice, and w is rounded up for each line separately.
  return bdc(prod64(ceil_div_eu(w, eu), lane_groups(c, addr), 2, lines, n),
             static_cast<double>(c) * n * lines * w);
}

extern "C" atomic_profile_t atomic_lane_bc_get_profile(int n, int src_c, int dst_c, int h, int w,
                                                       int prec, uint32_t src_addr,
                                                       uint32_t dst_addr) {
  const int32_t eu = eu_checked(prec);
  // The cycles follow the source channels, placed by the destination's starting lane, while the
  // operation count follows the destination channels. More copies thus raise op_rate but not the
  // time.
  return bdc(prod64(ceil_div_eu(mul32(h, w), eu), n, lane_groups(src_c, dst_addr),
                    same_bank(src_addr, dst_addr) ? 2 : 1),
             static_cast<double>(dst_c) * n * h * w);
}

extern "C" atomic_profile_t atomic_static_bc_get_profile(int c, int w, int prec) {
  // c is left out of the cycles because the lanes work side by side; it only raises the operation
  // count.
  return bdc(widen(ceil_div_eu(w, eu_checked(prec))), static_cast<double>(w) * c);
}

extern "C" atomic_profile_t atomic_dis_bc_get_profile(int c, int prec) {
  return bdc(widen(ceil_div_eu(c, eu_checked(prec))), static_cast<double>(c));
}

// ---- DMA engine ----

extern "C" atomic_profile_t atomic_gdma_tensor_get_profile(int n, int c, int h, int w, int, int,
                                                           int dtype, int direction, int, int,
                                                           int src_w_stride, int dst_w_stride,
                                                           int src_h_stride, int dst_h_stride, int,
                                                           int, int, int, int stride_enable) {
  // Strides passed without the enable are ignored. The packed values set here lead to the
  // whole-plane branch below.
  if (stride_enable == 0) {
    src_w_stride = dst_w_stride = 1;
    src_h_stride = dst_h_stride = w;
  }
  QY_ASSERT_AS(__func__,
               "(direction == 0) || (direction == 1) || (direction == 3) || (direction == 2)",
               direction >= 0 && direction <= 3);
  float bw = direction == 0 ? 58.0f : direction == 1 ? 44.0f : 28.0f;
  const int32_t size = dma_size(dtype);
  const bool unit_w = src_w_stride == 1 && dst_w_stride == 1;
  const bool contig_h = src_h_stride == w && dst_h_stride == w;
  // The longest unbroken run decides the bus use. For w 16, h 4 and 4-byte elements, a packed
  // plane is 256 bytes and keeps 58; separate rows are 64 bytes and get 14.5; strided elements get
  // 58 * 4 / 256 = 0.90625.
  if (contig_h) {
    bw = derate(bw, prod32(w, h, size));
  } else if (unit_w) {
    bw = derate(bw, mul32(w, size));
  } else {
    bw = bw * fl(size) / 256.0f;  // a strided row moves one element per transaction
  }
  const int32_t bytes = prod32(n, c, h, w, size);
  // The quotient is rounded to single precision before it is widened, and the scaled value is
  // rounded again. Moving the factor would change the low digits; it equals 2^30 / 10^9.
  const float cycles = static_cast<float>(static_cast<double>(fl(bytes) / bw) * 1.073741824);
  return dma(cycles, bytes, direction, dtype, dtype);
}

extern "C" atomic_profile_t atomic_gdma_matrix_get_profile(int rows, int cols, int sec_size, int,
                                                           int, int dtype, int direction,
                                                           int transposed, int, int, int, int) {
  QY_ASSERT_AS(__func__, "(direction == 0) || (direction == 1)", direction == 0 || direction == 1);
  const int32_t size = dma_size(dtype);
  // The run length is one section and not the full cols, so a matrix cut into short sections is
  // slower even when its rows are long.
  float bw = derate(direction == 0 ? 58.0f : 44.0f, mul32(sec_size, size));
  bw = static_cast<float>(static_cast<double>(bw) * (transposed != 0 ? 0.75 : 1.0));
  // The factors are multiplied as floats and so do not wrap, unlike the 32-bit byte count on the
  // next line.
  const float cycles = fl(cols) * fl(rows) * fl(size) / bw;
  return dma(cycles, prod32(rows, cols, size), direction, dtype, dtype);
}

extern "C" atomic_profile_t atomic_gdma_constant_get_profile(int n, int c, int h, int w, int, int,
                                                             int dtype, int, int, int w_stride,
                                                             int h_stride, int, int, int) {
  const int32_t size = dma_size(dtype);
  // Elements with a stride count as runs of one. The h_stride test comes second and wins: when it
  // equals w, the whole plane is one run whatever w_stride says.
  int32_t r = w_stride == 1 ? w : 1;
  if (h_stride == w) r = mul32(w, h);
  const float bw = derate(58.0f, mul32(r, size));
  const float cycles = fl(c) * fl(n) * fl(h) * fl(w) * fl(size) / bw;
  return dma(cycles, prod32(n, c, h, w, size), 0, dtype, dtype);
}

extern "C" atomic_profile_t atomic_gdma_general_get_profile(int count, int, int, int dtype, int) {
  const int32_t size = dma_size(dtype);
  // 0.015625 is 1/64, so 64 bytes move per cycle with no penalty for short transfers: 1024
  // elements of 4 bytes take 64 cycles.
  return dma(fl(size) * fl(count) * 0.015625f, mul32(count, size), 0, dtype, dtype);
}

namespace {
// Shared by the kinds whose strides do not affect the estimate. The wider of the two types sets
// the size, so moving from 1-byte to 4-byte elements is charged as 4 bytes each, in the byte count
// too.
atomic_profile_t wide_move(int n, int c, int h, int w, int src_dtype, int dst_dtype,
                           int direction) {
  const int32_t ss = dma_size(src_dtype), ds = dma_size(dst_dtype);
  const int32_t size = ss > ds ? ss : ds;
  const float cycles = fl(c) * fl(n) * fl(h) * fl(w) * fl(size) / wide_bw(direction);
  return dma(cycles, prod32(n, c, h, w, size), direction, src_dtype, dst_dtype);
}
}  // namespace

extern "C" atomic_profile_t atomic_gdma_cw_trans_get_profile(int n, int c, int h, int w, int, int,
                                                             int dtype, int direction, int, int,
                                                             int, int, int, int, int, int, int) {
  return wide_move(n, c, h, w, dtype, dtype, direction);
}

extern "C" atomic_profile_t atomic_gdma_masked_sel_get_profile(int n, int c, int h, int w, int, int,
                                                               int dtype, int direction) {
  return wide_move(n, c, h, w, dtype, dtype, direction);
}

// Unlike the other two callers of wide_move, this one passes separate source and destination
// types, so the wider one sets the cost.
extern "C" atomic_profile_t atomic_gdma_nonzero_get_profile(int n, int c, int h, int w, int, int,
                                                            int src_dtype, int dst_dtype,
                                                            int direction) {
  return wide_move(n, c, h, w, src_dtype, dst_dtype, direction);
}

extern "C" atomic_profile_t atomic_gdma_broadcast_get_profile(int n, int h, int w, int, int, int,
                                                              int dtype, int direction,
                                                              int src_w_stride, int dst_w_stride,
                                                              int src_h_stride, int dst_h_stride,
                                                              int, int, int, int, int) {
  // Both accepted directions use the same base rate of 58, so direction only ends up in the
  // returned profile.
  QY_ASSERT_AS(__func__, "(direction == 0) || (direction == 3)", direction == 0 || direction == 3);
  const int32_t size = dma_size(dtype);
  const bool unit_w = src_w_stride == 1 && dst_w_stride == 1;
  const bool contig_h = src_h_stride == w && dst_h_stride == w;
  float bw;
  if (contig_h) {
    bw = derate(58.0f, prod32(w, h, size));
  } else if (unit_w) {
    bw = derate(58.0f, mul32(w, size));
  } else {
    bw = 58.0f * fl(size) / 256.0f;
  }
  // The source is read once whatever the number of destination channels.
  const float cycles = fl(h) * fl(n) * fl(w) * fl(size) / bw;
  return dma(cycles, prod32(n, h, w, size), direction, dtype, dtype);
}

// The cost follows rows, the number of lines moved. rows is the fifth argument here but the second
// in the scatter estimator, and the compiler cannot catch a mix-up between plain ints.
extern "C" atomic_profile_t atomic_gdma_gather_get_profile(int c, int, int w, int rows, int, int,
                                                           int dtype, int direction, int, int, int,
                                                           int, int, int, int, int, int) {
  const int32_t size = dma_size(dtype);
  const float cycles = fl(rows) * fl(c) * fl(w) * fl(size) / wide_bw(direction);
  return dma(cycles, prod32(c, rows, w, size), direction, dtype, dtype);
}

extern "C" atomic_profile_t atomic_gdma_scatter_get_profile(int c, int rows, int w, int, int, int,
                                                            int dtype, int direction, int, int, int,
                                                            int, int, int, int, int, int, int,
                                                            int) {
  const int32_t size = dma_size(dtype);
  const float cycles = fl(rows) * fl(c) * fl(w) * fl(size) / wide_bw(direction);
  return dma(cycles, prod32(c, rows, w, size), direction, dtype, dtype);
}

namespace {
// A gap whose byte count has bit 12 set starts on the next 4 KiB page.
bool gap_crosses_page(int32_t g) {
  // The bias makes a negative gap round toward zero: the test asks whether g / 4096 is odd. -4096
  // becomes -1 and passes, -1 becomes 4094 and fails, and 8192 fails as well.
  if (g < 0) g = add32(g, 4095);
  return (g & 0x1000) != 0;
}
}  // namespace

// Time is the byte count over an effective rate, plus a fixed start cost J and a page cost, then
// scaled. The rate V is the bus rate capped by the shortest unbroken run on either side,
// multiplied by M and L. dma_type is only range-checked and has no influence on the estimate.
extern "C" atomic_profile_t atomic_gdma_get_profile(int n, int c, int h, int w, int, int c2, int h2,
                                                    int w2, uint64_t ddr, int f1, int f2, int m,
                                                    int t, int o, int r, int k, int s1w, int s2w,
                                                    int s1h, int s2h, int s1c, int s2c, int s1n,
                                                    int, int, int dma_type) {
  if (dma_type > 8) QY_ASSERT_FAIL_AS(__func__, "gdma tpye (0x%d) \n\n", dma_type);
  int32_t J;
  if (t == 1) {
    J = k != 0 ? 45 : 41;
  } else {
    J = k != 0 ? 7 : (t == 0 || t == 2) ? 124 : 3;
  }
  // q is set when one of the modes m, o or r is on or when elements are strided. It removes the
  // doubling in M or L and enables the page cost below.
  const bool q = m != 0 || o != 0 || r != 0 || s1w != 1 || s2w != 1;
  const bool fast = t == 1 || t == 2 || (t == 0 && k == 0);
  float bw;
  int32_t M, L;
  if (fast) {
    bw = 29.565f;
    M = q ? 1 : 2;
    L = 1;
  } else {
    bw = 32.0f;
    M = 1;
    L = (!q && t != 3) ? 2 : 1;
  }
  // Bytes per element, taken from the larger of the two types: f1 0 with f2 2 gives 4.
  int32_t e;
  if (f1 == 2 || f2 == 2) {
    e = 4;
  } else if (f1 == 1 || f1 == 3 || f2 == 1 || f2 == 3) {
    e = 2;
  } else if (f1 == 0 || f2 == 0) {
    e = 1;
  } else {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    e = 0;
  }
  bool l2 = false;
  // Addresses up to and including 2^32 count as L2 here, which halves the final cycle count.
  if (fast && ddr <= (1ull << 32)) {
    std::printf("*********** use L2 DDR: %llu ********\n", static_cast<unsigned long long>(ddr));
    l2 = true;
  }
  // A dimension of extent 1 never uses its stride, so the packed value replaces it. Otherwise a
  // leftover stride would make the run tests below fail. The order is fixed, as each line builds
  // on the one before.
  const int32_t O = w == 1 ? 1 : s1w;
  const int32_t s1h_ = h == 1 ? mul32(w, O) : s1h;
  const int32_t s1c_ = c == 1 ? mul32(h, s1h_) : s1c;
  const int32_t s1n_ = n == 1 ? mul32(c, s1c_) : s1n;
  // Longest packed run on the second side, in elements. Directions 0 and 3 stop at a plane; the
  // others join all channels when both strides are packed.
  int32_t w2_;
  if (t == 0 || t == 3) {
    w2_ = s2h == w2 ? mul32(h2, w2) : w2;
  } else if (s2h == w2 && s2c == mul32(h2, w2)) {
    w2_ = prod32(c2, h2, w2);
  } else {
    w2_ = s2h == w2 ? mul32(h2, w2) : w2;
  }
  // The same for the first side, but here directions 1 and 3 may join channels. A strided row
  // counts its whole span: w 5 with stride 3 gives 4 * 3 + 1 = 13.
  int32_t S;
  if (O != 1) {
    S = add32(mul32(sub32(w, 1), O), 1);
  } else if (t == 1 || t == 3) {
    if (s1h_ != w) {
      S = w;
    } else if (s1c_ != mul32(h, s1h_)) {
      S = mul32(h, s1h_);
    } else {
      S = prod32(c, h, s1h_);
    }
  } else {
    S = s1h_ == w ? mul32(h, s1h_) : w;
  }
  const int32_t es = mul32(e, S), ew = mul32(e, w2_);
  // One run bounds what a cycle can carry. With 2-byte elements and runs of 10 on both sides, lim
  // is 20, which is below both bus rates, so V is 20.
  const float lim = fl(es < ew ? es : ew);
  const float V = bw < lim ? bw : lim;
  int64_t term = 0;
  // Together with fast, this leaves directions 0 and 2 only.
  if (fast && q && t != 1 && t != 3) {
    const uint64_t end = ddr + widen(prod32(n, s1n_, e));
    // Number of 4 KiB page boundaries between start and end. From 0x1F00 over 0x200 bytes the end
    // is 0x2100, so one boundary is crossed.
    int64_t X = static_cast<int64_t>((end >> 12) - (ddr >> 12));
    if (O != 1) {
      // Boundaries that fall into a skipped gap are taken off again, once per gap: first between
      // rows, then between channels, then between batches.
      if (gap_crosses_page(mul32(sub32(s1h_, mul32(w, O)), e))) X -= prod32(c, sub32(h, 1), n);
      if (gap_crosses_page(mul32(sub32(s1c_, mul32(h, s1h_)), e))) X -= mul32(h, sub32(c, 1));
      if (gap_crosses_page(mul32(sub32(s1n_, mul32(c, s1c_)), e))) X -= sub32(n, 1);
    }
    // Each remaining page costs 53 cycles. The product is taken unsigned so that it wraps instead
    // of overflowing.
    term = static_cast<int64_t>(static_cast<uint64_t>(X) * 53u);
  }
  // The byte count covers the whole span of a strided row, skipped elements included.
  const int32_t w_ = O != 1 ? add32(mul32(sub32(w, 1), O), 1) : w;
  const int32_t bytes = prod32(e, w_, h, c, n);
  // The 1.1079546 and 0.5 factors that follow scale this whole sum, so the start and page costs
  // are stretched or halved along with the transfer.
  float cycles = fl(bytes) / (V * fl(M) * fl(L)) + fl(J) + static_cast<float>(term);
  if (fast) cycles = cycles * 1.1079546f;
  if (l2) cycles = cycles * 0.5f;
  // The last argument lands in is_gdma, so for this estimator that field is 1 only in the L2 case,
  // while the other DMA kinds leave it at 1.
  return dma(cycles, bytes, t, f1, f2, l2);
}
