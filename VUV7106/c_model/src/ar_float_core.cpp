// Floating-point element loop of the tensor-arithmetic simulator. Operands
// are widened to binary32, each op is one binary32 step (flush-to-zero and
// denormals-are-zero in force), and 16-bit results are narrowed as the chip
// does: nearest even for fp16, the near-normal round-up for bf16.
// Checks report the simulator unit, of which this loop is a part.
#define QY_ASSERT_SOURCE "VUV7106/c_model/src/atomic_tensor_arithmetic.cpp"
#include "backend_assert.h"
#include <cstring>

#include "chip_number.h"
#include "mac_kernels.h"
#include "tensor_arithmetic_core.h"
#include "tensor_arithmetic_format.h"

namespace {

enum float_class { kF32, kF16, kBF16 };

fp32 F32(uint32_t b) {
  fp32 r;
  r.bits = b;
  return r;
}

fp32 F32v(float f) {
  fp32 r;
  r.fval = f;
  return r;
}

bool is_nan(fp32 x) { return ((x.bits >> 23) & 0xFF) == 0xFF && (x.bits & 0x7FFFFF) != 0; }

// A binary32 denormal replaced by the zero of its sign.
fp32 flush(fp32 x) { return ((x.bits >> 23) & 0xFF) == 0 ? F32(x.bits & 0x80000000u) : x; }

fp32 widen(uint32_t bits, float_class k) {
  if (k == kF16) return fp16_to_fp32(fp16{static_cast<uint16_t>(bits)});
  if (k == kBF16) return bf16_to_fp32(bf16{static_cast<uint16_t>(bits)});
  return F32(bits);
}

// Narrowing of a value that no arithmetic produced (selected or replaced).
uint32_t narrow_value(fp32 v, float_class k) {
  if (k == kF16) return fp32_to_fp16(v).bits;
  if (k == kBF16) return fp32_to_bf16(v).bits;
  return v.bits;
}

// Narrowing of one arithmetic step; v64 is the step in binary64.
uint32_t narrow_step(fp32 v, double v64, float_class k) {
  if (k == kBF16) return bf16_near_normal_round_up(v, v64).bits;
  return narrow_value(v, k);
}

// Width in bytes at which the select ops write R.
int select_width(int r_prec) {
  return r_prec == INT8 ? 1 : (r_prec == FP16 || r_prec == INT16 || r_prec == BFP16) ? 2 : 4;
}

// Binary32 add, subtract, multiply, max and min, four elements at a time.
// The arithmetic is the element loop's (the same binary32 operation under
// the same floating-point mode); the selects work on the bits as it does.
// Which NaN an addition or product of two NaNs keeps depends on the order
// the compiler gave the operands, so rows with a NaN operand take the
// element loop.
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

bool has_vector_rows(int op) {
  return op == AR_ADD || op == AR_SUB || op == AR_MUL || op == AR_MAX || op == AR_MIN;
}

v4i splat4(uint32_t bits) {
  const int32_t b = static_cast<int32_t>(bits);
  return v4i{b, b, b, b};
}

v4i load4(const uint8_t* p) {
  v4i v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Lanes of the NaN bit patterns (|bits| above the infinity's).
v4i nan_lanes(v4i x) { return (x & 0x7FFFFFFF) > 0x7F800000; }

// A binary32 denormal replaced by the zero of its sign (flush above).
v4i flush4(v4i x) { return (x & 0x7F800000) == 0 ? (x & static_cast<int32_t>(0x80000000u)) : x; }

v4i row_op(int op, v4i a, v4i b) {
  const v4f af = (v4f)a, bf = (v4f)b;
  switch (op) {
    case AR_ADD:
      return (v4i)(af + bf);
    case AR_SUB:
      return (v4i)(af - bf);
    case AR_MUL:
      return (v4i)(af * bf);
    default:
      break;
  }
  const v4i nan = nan_lanes(a) | nan_lanes(b);
  const v4i fa = flush4(a), fb = flush4(b);
  const v4f ffa = (v4f)fa, ffb = (v4f)fb;
  if (op == AR_MAX) return nan ? fb : (ffa > ffb ? fa : fb);
  return nan ? (fa != fb ? fa : fb) : (ffa < ffb ? fa : fb);
}

// Row (n, c, h) of R; false (nothing written) when the row is left to the
// element loop.
bool vector_row(const void* A, const void* B, void* R, const tensor_arithmetic_param* p, int n,
                int c, int h) {
  const int64_t W = p->W;
  const uint64_t i0 = ar_index(p, n, c, h, 0);
  const uint8_t* a = p->A_is_const ? nullptr : static_cast<const uint8_t*>(A) + i0 * 4;
  const uint8_t* b = nullptr;
  uint32_t b_bits = 0;
  if (p->opd_num > 1) {
    if (p->B_is_const)
      b_bits = p->B_addr;
    else if (p->B_w_bcast)
      b_bits = ar_load(B, ar_b_index(p, n, c, h, 0), 4);
    else
      b = static_cast<const uint8_t*>(B) + ar_b_index(p, n, c, h, 0) * 4;
  }
  const v4i a_splat = splat4(p->A_addr), b_splat = splat4(b_bits);
  const int op = p->op;
  const bool arith = op == AR_ADD || op == AR_SUB || op == AR_MUL;
  const int64_t whole = W / 4 * 4;
  if (arith) {
    v4i nan = {};
    if (a == nullptr) nan |= nan_lanes(a_splat);
    if (b == nullptr) nan |= nan_lanes(b_splat);
    for (int64_t w = 0; w < whole; w += 4) {
      if (a) nan |= nan_lanes(load4(a + w * 4));
      if (b) nan |= nan_lanes(load4(b + w * 4));
    }
    bool any = false;
    for (int l = 0; l < 4; ++l) any |= nan[l] != 0;
    for (int64_t w = whole; w < W && !any; ++w)
      any = (a && is_nan(F32(ar_load(a, w, 4)))) || (b && is_nan(F32(ar_load(b, w, 4))));
    if (any) return false;
  }
  uint8_t* r = static_cast<uint8_t*>(R) + i0 * 4;
  int64_t w = 0;
  for (; w < whole; w += 4) {
    const v4i av = a ? load4(a + w * 4) : a_splat, bv = b ? load4(b + w * 4) : b_splat;
    const v4i rv = row_op(op, av, bv);
    std::memcpy(r + w * 4, &rv, sizeof(rv));
  }
  if (w < W) {
    // The last elements through the same lanes.
    v4i av = a_splat, bv = b_splat;
    for (int l = 0; w + l < W; ++l) {
      if (a) av[l] = static_cast<int32_t>(ar_load(a, w + l, 4));
      if (b) bv[l] = static_cast<int32_t>(ar_load(b, w + l, 4));
    }
    const v4i rv = row_op(op, av, bv);
    for (int l = 0; w + l < W; ++l) ar_store(r, w + l, 4, static_cast<uint32_t>(rv[l]));
  }
  return true;
}

}  // namespace

extern "C" int tensor_calculate_core(const void* A, const void* B, void* R,
                                     const tensor_arithmetic_param* p) {
  const float_class k = p->A_prec == FP32 ? kF32 : p->A_prec == FP16 ? kF16 : kBF16;
  const int bytes = k == kF32 ? 4 : 2;
  const uint32_t mask = k == kF32 ? 0xFFFFFFFFu : 0xFFFFu;
  const int op = p->op;
  switch (op) {
    case AR_MUL:
    case AR_ADD:
    case AR_SUB:
    case AR_MAX:
    case AR_MIN:
    case AR_SG:
    case AR_SE:
    case AR_SL:
    case AR_DIV:
    case AR_MAC:
    case AR_COPY:
    case AR_ABS:
    case AR_DIFF_ABS:
    case AR_COPY_MB:
      break;
    default:
      return 0;
  }
  if (op == AR_DIV) {
    QY_ASSERT_AS("tensor_calculate_core", "prec == FP32", p->A_prec == FP32);
    if (k != kF32) return 0;  // the divider takes binary32 only
  }
  if (op == AR_COPY || op == AR_COPY_MB)
    QY_ASSERT_AS("tensor_calculate_core", "prec == R_prec", p->A_prec == p->R_prec);

  const int sel_bytes = select_width(p->R_prec);
  const uint32_t sel_val = sel_bytes == 1   ? p->C_addr & 0xFFu
                           : sel_bytes == 2 ? p->C_addr & 0xFFFFu
                                            : p->C_addr;
  const bool vector_rows = k == kF32 && has_vector_rows(op) && !cmodel_scalar_cores();
  for (int n = 0; n < p->N; ++n)
    for (int c = 0; c < p->C; ++c)
      for (int h = 0; h < p->H; ++h) {
        if (vector_rows && vector_row(A, B, R, p, n, c, h)) continue;
        for (int w = 0; w < p->W; ++w) {
          const uint64_t i = ar_index(p, n, c, h, w);
          const uint64_t ia = op == AR_COPY_MB ? ar_index(p, 0, c, h, w) : i;
          const uint32_t ar = p->A_is_const ? p->A_addr & mask : ar_load(A, ia, bytes);
          uint32_t br = 0;
          if (p->opd_num > 1)
            br = p->B_is_const ? p->B_addr & mask : ar_load(B, ar_b_index(p, n, c, h, w), bytes);
          const fp32 a = widen(ar, k), b = widen(br, k);
          const bool nan = is_nan(a) || is_nan(b);
          // Comparisons see binary32 denormals as zeros (fp16 widens to normals).
          const fp32 af = k == kF16 ? a : flush(a), bf = k == kF16 ? b : flush(b);
          uint32_t out = 0;
          switch (op) {
            case AR_MUL:
              out = narrow_step(F32v(a.fval * b.fval), static_cast<double>(a.fval) * b.fval, k);
              break;
            case AR_ADD:
              out = narrow_step(F32v(a.fval + b.fval), static_cast<double>(a.fval) + b.fval, k);
              break;
            case AR_SUB:
              out = narrow_step(F32v(a.fval - b.fval), static_cast<double>(a.fval) - b.fval, k);
              break;
            case AR_MAX:
              out = narrow_value(nan ? bf : (af.fval > bf.fval ? af : bf), k);
              break;
            case AR_MIN:
              out = narrow_value(
                  nan ? (af.bits != bf.bits ? af : bf) : (af.fval < bf.fval ? af : bf), k);
              break;
            case AR_SG:
            case AR_SE:
            case AR_SL: {
              bool hit;
              if (op == AR_SG)
                hit = !nan && af.fval > bf.fval;
              else if (op == AR_SE)
                hit = nan ? a.bits == b.bits : af.fval == bf.fval;
              else
                hit = nan ? a.bits != b.bits : af.fval < bf.fval;
              ar_store(R, i, sel_bytes, hit ? sel_val : 0u);
              continue;
            }
            case AR_DIV:
              out = F32v(div_function(a.fval, b.fval, p->iter)).bits;
              break;
            case AR_MAC: {
              const fp32 old = widen(ar_load(R, i, bytes), k);
              const fp32 prod = F32v(a.fval * b.fval);
              if (k == kF32) {
                out = F32v(prod.fval + old.fval).bits;
              } else {
                // The product is rounded to the 16-bit format before the sum.
                const fp32 t = widen(narrow_step(prod, static_cast<double>(a.fval) * b.fval, k), k);
                out =
                    narrow_step(F32v(t.fval + old.fval), static_cast<double>(t.fval) + old.fval, k);
              }
              break;
            }
            case AR_COPY:
            case AR_COPY_MB:
              out = ar;
              break;
            case AR_ABS:
              out = ar & (mask >> 1);
              break;
            case AR_DIFF_ABS:
              if (k == kF32) {
                const float d = a.fval - b.fval;
                out = d > 0 ? F32v(d).bits : F32v(b.fval - a.fval).bits;
              } else if (a.fval > b.fval) {
                out = narrow_step(F32v(a.fval - b.fval), static_cast<double>(a.fval) - b.fval, k);
              } else {
                out = narrow_step(F32v(b.fval - a.fval), static_cast<double>(b.fval) - a.fval, k);
              }
              break;
            default:
              break;
          }
          ar_store(R, i, bytes, out);
        }
      }
  return 1;
}
