// Floating-point element loop of the tensor-arithmetic simulator. Operands
// are widened to binary32, each op is one binary32 step (flush-to-zero and
// denormals-are-zero in force), and 16-bit results are narrowed as the chip
// does: nearest even for fp16, the near-normal round-up for bf16.
// Checks report the simulator unit, of which this loop is a part.
#define QY_ASSERT_SOURCE "VUV7106/c_model/src/atomic_tensor_arithmetic.cpp"
#include <cstring>

#include "backend_assert.h"
#include "chip_number.h"
#include "half_lanes.h"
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

// Binary32 add, subtract, multiply, max, min and divide, and the copy and
// absolute value, four elements at a time, over runs as long as the
// operands' layouts allow (the whole tensor when B is whole, constant or
// absent). The arithmetic is the element loop's (the same binary32
// operations in its order under the same floating-point mode); the selects
// work on the bits as it does. A sum or product with one NaN operand is that
// NaN quieted whatever the operand order; of two NaNs, the one the compiler
// happened to put first, so a run with a lane of two NaNs is done again by
// the element loop.
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

bool has_lane_runs(int op) {
  return op == AR_ADD || op == AR_SUB || op == AR_MUL || op == AR_MAX || op == AR_MIN ||
         op == AR_DIV || op == AR_COPY || op == AR_ABS;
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

template <int OP>
__attribute__((always_inline)) inline v4i lanes_op(v4i a, v4i b, int iter, v4i& two_nans) {
  if constexpr (OP == AR_COPY) {
    return a;
  } else if constexpr (OP == AR_ABS) {
    return a & 0x7FFFFFFF;
  } else if constexpr (OP == AR_DIV) {
    // div_function's steps: Newton steps of 1/sqrt|b| from the bit-level
    // guess, squared, times a carrying the sign of the quotient. Every NaN
    // within the steps is |b|'s quieted or the default one, so only the
    // last product can meet two different NaNs.
    const v4i abs_b = b & 0x7FFFFFFF;
    v4f y = (v4f)(0x5f3759df - (abs_b >> 1));
    const v4f h = (v4f)abs_b * 0.5f;
    for (int i = 0; i < iter; ++i) {
      const v4f hy = h * y;
      const v4f hyy = hy * y;
      const v4f t = 1.5f - hyy;
      y = y * t;
    }
    const v4f rr = y * y;
    const v4i signed_a = (a & 0x7FFFFFFF) | ((a ^ b) & static_cast<int32_t>(0x80000000u));
    two_nans |= nan_lanes((v4i)rr) & nan_lanes(signed_a);
    return (v4i)(rr * (v4f)signed_a);
  } else if constexpr (OP == AR_ADD || OP == AR_SUB || OP == AR_MUL) {
    const v4f af = (v4f)a, bf = (v4f)b;
    two_nans |= nan_lanes(a) & nan_lanes(b);
    if constexpr (OP == AR_ADD) return (v4i)(af + bf);
    if constexpr (OP == AR_SUB) return (v4i)(af - bf);
    return (v4i)(af * bf);
  } else {
    const v4i nan = nan_lanes(a) | nan_lanes(b);
    const v4i fa = flush4(a), fb = flush4(b);
    const v4f ffa = (v4f)fa, ffb = (v4f)fb;
    if constexpr (OP == AR_MAX) return nan ? fb : (ffa > ffb ? fa : fb);
    return nan ? (fa != fb ? fa : fb) : (ffa < ffb ? fa : fb);
  }
}

// n elements of R from a (or a_splat where A_RUN is false) and b (or
// b_splat); false when a lane met two NaNs (R then holds partial results).
template <int OP, bool A_RUN, bool B_RUN>
bool lanes_run(const uint8_t* a, v4i a_splat, const uint8_t* b, v4i b_splat, uint8_t* r, int64_t n,
               int iter) {
  v4i two_nans = {};
  auto at = [&](int64_t w) {
    const v4i av = A_RUN ? load4(a + w * 4) : a_splat, bv = B_RUN ? load4(b + w * 4) : b_splat;
    const v4i rv = lanes_op<OP>(av, bv, iter, two_nans);
    std::memcpy(r + w * 4, &rv, sizeof(rv));
  };
  int64_t w = 0;
  for (; w + 4 <= n; w += 4) at(w);
  if (w < n && n >= 4) {
    at(n - 4);  // the last four again: the same elements give the same bits
  } else if (w < n) {
    int32_t la[4], lb[4], lr[4];
    std::memcpy(la, &a_splat, sizeof(la));
    std::memcpy(lb, &b_splat, sizeof(lb));
    if (A_RUN) std::memcpy(la, a, static_cast<size_t>(n) * 4);
    if (B_RUN) std::memcpy(lb, b, static_cast<size_t>(n) * 4);
    v4i av, bv;
    std::memcpy(&av, la, sizeof(av));
    std::memcpy(&bv, lb, sizeof(bv));
    const v4i rv = lanes_op<OP>(av, bv, iter, two_nans);
    std::memcpy(lr, &rv, sizeof(lr));
    std::memcpy(r, lr, static_cast<size_t>(n) * 4);
  }
  for (int l = 0; l < 4; ++l)
    if (two_nans[l] != 0) return false;
  return true;
}

// What the element loop decodes once per command.
struct element_ctx {
  float_class k;
  int bytes, sel_bytes;
  uint32_t mask, sel_val;
};

// Elements [0, return) of row (n, c, h) of a 16-bit add, subtract or
// multiply, four at a time, one a lane: each lane takes the element loop's
// widening, binary32 step and narrowing (a BF16 step whose binary32 result
// has a zero exponent by its binary64 value, as narrow_step rounds it).
int sixteen_bit_lanes(const void* A, const void* B, void* R, const tensor_arithmetic_param* p,
                      const element_ctx& x, int n, int c, int h) {
  using namespace half_number;
  const bool bf = x.k == kBF16;
  const int op = p->op;
  auto widen4 = [bf](u32x4 codes) { return bf ? float_of(codes << 16) : fp16_widen_lanes(codes); };
  int w = 0;
  for (; w + 4 <= p->W; w += 4) {
    uint64_t at[4];
    u32x4 ac, bc = {};
    for (int l = 0; l < 4; ++l) {
      at[l] = ar_index(p, n, c, h, w + l);
      ac[l] = p->A_is_const ? p->A_addr & x.mask : ar_load(A, at[l], x.bytes);
      if (p->opd_num > 1)
        bc[l] = p->B_is_const ? p->B_addr & x.mask
                              : ar_load(B, ar_b_index(p, n, c, h, w + l), x.bytes);
    }
    const f32x4 a = widen4(ac), b = widen4(bc);
    const f32x4 r = op == AR_MUL ? a * b : op == AR_ADD ? a + b : a - b;
    u32x4 out;
    if (!bf) {
      out = fp16_narrow_lanes(r);
    } else {
      // A zero exponent (a denormal, or the zero the flush-to-zero mode made
      // of one) rounds by the step's binary64 value.
      i32x4 denormal;
      out = bf16_round_lanes(r, &denormal) >> 16;
      const i32x4 low = ((bits_of(r) >> 23) & 0xFFu) == 0u;
      if (any_lane(low))
        for (int l = 0; l < 4; ++l) {
          if (low[l] == 0) continue;
          const double x64 = op == AR_MUL   ? static_cast<double>(a[l]) * b[l]
                             : op == AR_ADD ? static_cast<double>(a[l]) + b[l]
                                            : static_cast<double>(a[l]) - b[l];
          out[l] = bf16_near_normal_round_up(F32v(r[l]), x64).bits;
        }
    }
    for (int l = 0; l < 4; ++l) ar_store(R, at[l], x.bytes, out[l]);
  }
  return w;
}

// Row (n, c, h) of R, one element at a time (a 16-bit add, subtract or
// multiply four at a time first, but under the scalar switch).
void element_row(const void* A, const void* B, void* R, const tensor_arithmetic_param* p,
                 const element_ctx& x, int n, int c, int h) {
  const float_class k = x.k;
  const int bytes = x.bytes, sel_bytes = x.sel_bytes;
  const uint32_t mask = x.mask, sel_val = x.sel_val;
  const int op = p->op;
  int first = 0;
  if (k != kF32 && (op == AR_MUL || op == AR_ADD || op == AR_SUB) && !cmodel_scalar_cores())
    first = sixteen_bit_lanes(A, B, R, p, x, n, c, h);
  for (int w = first; w < p->W; ++w) {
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
        out = narrow_value(nan ? (af.bits != bf.bits ? af : bf) : (af.fval < bf.fval ? af : bf), k);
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
          out = narrow_step(F32v(t.fval + old.fval), static_cast<double>(t.fval) + old.fval, k);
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

// Rows [row0, row1) of R (row = (n * C + c) * H + h) by the element loop.
void element_rows(const void* A, const void* B, void* R, const tensor_arithmetic_param* p,
                  const element_ctx& x, int64_t row0, int64_t row1) {
  for (int64_t row = row0; row < row1; ++row) {
    const int h = static_cast<int>(row % p->H);
    const int c = static_cast<int>(row / p->H % p->C);
    const int n = static_cast<int>(row / p->H / p->C);
    element_row(A, B, R, p, x, n, c, h);
  }
}

// The whole of R through lanes_run, runs that met two NaNs through the
// element loop. A broadcast dimension of extent 1 is no broadcast, so B's
// rows join up wherever its layout is R's.
template <int OP, bool A_RUN, bool B_RUN>
void lanes_all(const void* A, const void* B, void* R, const tensor_arithmetic_param* p,
               const element_ctx& x) {
  const int64_t W = p->W, rows = static_cast<int64_t>(p->N) * p->C * p->H;
  const uint8_t* a = static_cast<const uint8_t*>(A);
  const uint8_t* b = static_cast<const uint8_t*>(B);
  uint8_t* r = static_cast<uint8_t*>(R);
  const v4i a_splat = splat4(p->A_addr);
  // A constant A has no array to step through.
  auto a_at = [a](int64_t row, int64_t W) { return A_RUN ? a + row * W * 4 : a; };
  if (!B_RUN) {
    // B constant, absent or one value per row.
    const bool per_row = p->opd_num > 1 && !p->B_is_const;
    const v4i b_const = splat4(p->opd_num > 1 ? p->B_addr : 0u);
    if (!per_row) {
      if (!lanes_run<OP, A_RUN, false>(a, a_splat, nullptr, b_const, r, rows * W, p->iter))
        element_rows(A, B, R, p, x, 0, rows);
      return;
    }
    for (int64_t row = 0; row < rows; ++row) {
      const int h = static_cast<int>(row % p->H);
      const int c = static_cast<int>(row / p->H % p->C);
      const int n = static_cast<int>(row / p->H / p->C);
      const v4i bv = splat4(ar_load(B, ar_b_index(p, n, c, h, 0), 4));
      if (!lanes_run<OP, A_RUN, false>(a_at(row, W), a_splat, nullptr, bv, r + row * W * 4, W,
                                       p->iter))
        element_rows(A, B, R, p, x, row, row + 1);
    }
    return;
  }
  const bool h_bcast = p->B_h_bcast && p->H > 1, n_bcast = p->B_n_bcast && p->N > 1;
  // Rows of R per run, and where B's run of each starts.
  const int64_t run_rows = h_bcast ? 1 : n_bcast ? static_cast<int64_t>(p->C) * p->H : rows;
  for (int64_t row = 0; row < rows; row += run_rows) {
    const int h = static_cast<int>(row % p->H);
    const int c = static_cast<int>(row / p->H % p->C);
    const int n = static_cast<int>(row / p->H / p->C);
    const uint8_t* bp = b + ar_b_index(p, n, c, h, 0) * 4;
    if (!lanes_run<OP, A_RUN, true>(a_at(row, W), a_splat, bp, splat4(0), r + row * W * 4,
                                    run_rows * W, p->iter))
      element_rows(A, B, R, p, x, row, row + run_rows);
  }
}

template <int OP>
void lanes_dispatch(const void* A, const void* B, void* R, const tensor_arithmetic_param* p,
                    const element_ctx& x) {
  // B runs along R unless constant, absent or spread along W.
  const bool b_run = p->opd_num > 1 && !p->B_is_const && !(p->B_w_bcast && p->W > 1);
  if (p->A_is_const)
    b_run ? lanes_all<OP, false, true>(A, B, R, p, x) : lanes_all<OP, false, false>(A, B, R, p, x);
  else
    b_run ? lanes_all<OP, true, true>(A, B, R, p, x) : lanes_all<OP, true, false>(A, B, R, p, x);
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

  element_ctx x;
  x.k = k;
  x.bytes = bytes;
  x.mask = mask;
  x.sel_bytes = select_width(p->R_prec);
  x.sel_val = x.sel_bytes == 1   ? p->C_addr & 0xFFu
              : x.sel_bytes == 2 ? p->C_addr & 0xFFFFu
                                 : p->C_addr;
  if (k == kF32 && has_lane_runs(op) && !cmodel_scalar_cores() && p->N > 0 && p->C > 0 &&
      p->H > 0 && p->W > 0) {
    switch (op) {
      case AR_ADD:
        lanes_dispatch<AR_ADD>(A, B, R, p, x);
        break;
      case AR_SUB:
        lanes_dispatch<AR_SUB>(A, B, R, p, x);
        break;
      case AR_MUL:
        lanes_dispatch<AR_MUL>(A, B, R, p, x);
        break;
      case AR_MAX:
        lanes_dispatch<AR_MAX>(A, B, R, p, x);
        break;
      case AR_MIN:
        lanes_dispatch<AR_MIN>(A, B, R, p, x);
        break;
      case AR_DIV:
        lanes_dispatch<AR_DIV>(A, B, R, p, x);
        break;
      case AR_COPY:
        lanes_dispatch<AR_COPY>(A, B, R, p, x);
        break;
      default:
        lanes_dispatch<AR_ABS>(A, B, R, p, x);
        break;
    }
    return 1;
  }
  for (int n = 0; n < p->N; ++n)
    for (int c = 0; c < p->C; ++c)
      for (int h = 0; h < p->H; ++h) element_row(A, B, R, p, x, n, c, h);
  return 1;
}
