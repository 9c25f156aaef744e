// The loops of the check's 16-bit convolution model (narrow_conv.h): one
// tap over a run of outputs of one channel, and tiles of four (AVX2) or
// eight (AVX-512) output channels a lane each, every lane doing the element
// model's operations on its element in the same order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "check/expect/narrow_conv.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define NARROW_CONV_X86 1
#endif

// NARROW_TARGET_BEGIN("isa") ... NARROW_TARGET_END compile the code between
// them for that instruction set: GCC takes the target as a pragma over the
// code, clang, which ignores that pragma, as an attribute on every function.
#define NARROW_PRAGMA(...) _Pragma(#__VA_ARGS__)
#ifdef __clang__
#define NARROW_TARGET_BEGIN(isa) \
  NARROW_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define NARROW_TARGET_END NARROW_PRAGMA(clang attribute pop)
#else
#define NARROW_TARGET_BEGIN(isa) NARROW_PRAGMA(GCC push_options) NARROW_PRAGMA(GCC target(isa))
#define NARROW_TARGET_END NARROW_PRAGMA(GCC pop_options)
#endif

namespace qycompiler {

#ifdef NARROW_CONV_X86
// The tile kernels of four (AVX2) and eight (AVX-512) output channels.
NARROW_TARGET_BEGIN("avx2,fma")
namespace lanes_avx2 {
constexpr int kLanes = 4, kPixels = 2, kWidePixels = 2;
typedef double vd __attribute__((vector_size(32)));
typedef uint64_t vu __attribute__((vector_size(32)));
}  // namespace lanes_avx2
#define NARROW_LANES_ISA lanes_avx2
#include "check/expect/narrow_conv_lanes.inc"
#undef NARROW_LANES_ISA
NARROW_TARGET_END
NARROW_TARGET_BEGIN("avx512f")
namespace lanes_avx512 {
// 32 registers: eight columns' three sums each, the weights and a product.
constexpr int kLanes = 8, kPixels = 4, kWidePixels = 8;
typedef double vd __attribute__((vector_size(64)));
typedef uint64_t vu __attribute__((vector_size(64)));
}  // namespace lanes_avx512
#define NARROW_LANES_ISA lanes_avx512
#include "check/expect/narrow_conv_lanes.inc"
#undef NARROW_LANES_ISA
NARROW_TARGET_END
#endif

int narrow_conv_lanes() {
#ifdef NARROW_CONV_X86
  static const int lanes = __builtin_cpu_supports("avx512f") ? 8
                           : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 4
                                                            : 1;
  return lanes;
#endif
  return 1;
}

std::vector<double> narrow_conv_lane_weights(const narrow_conv& m, int64_t o, int lanes) {
  const int64_t K = m.ic_pg * m.kh * m.kw;
  std::vector<double> wt(static_cast<size_t>(K * lanes));
  for (int64_t t = 0; t < K; ++t)
    for (int q = 0; q < lanes; ++q)
      wt[static_cast<size_t>(t * lanes + q)] = m.w[static_cast<size_t>((o + q) * K + t)];
  return wt;
}

void narrow_conv_tile_lanes(int lanes, const narrow_conv& m, const narrow_conv_window& x,
                            int64_t n, int64_t o, int64_t oy0, int64_t rows, int64_t ox0,
                            int64_t cols, const double* wt, std::vector<double>* scratch,
                            double* s, double* a, double* dr) {
  const bool has_ref = !x.ref.empty();
  const int64_t len = rows * cols;
#ifdef NARROW_CONV_X86
  if (lanes == 4 || lanes == 8) {
    scratch->resize(static_cast<size_t>(3 * lanes * len));
    double *S = scratch->data(), *A = S + lanes * len, *D = A + lanes * len;
    for (int64_t k = 0; k < len; ++k)
      for (int q = 0; q < lanes; ++q) {
        const double b = m.b[static_cast<size_t>(o + q)], b0 = m.bias_after ? 0.0 : b;
        const int64_t i = lanes * k + q;
        S[i] = b0, A[i] = std::fabs(b0), D[i] = m.ref_rel * std::fabs(b);
      }
    if (lanes == 8)
      has_ref ? lanes_avx512::tile<true>(m, x, n, o, oy0, rows, ox0, cols, wt, S, A, D)
              : lanes_avx512::tile<false>(m, x, n, o, oy0, rows, ox0, cols, wt, S, A, D);
    else
      has_ref ? lanes_avx2::tile<true>(m, x, n, o, oy0, rows, ox0, cols, wt, S, A, D)
              : lanes_avx2::tile<false>(m, x, n, o, oy0, rows, ox0, cols, wt, S, A, D);
    for (int q = 0; q < lanes; ++q)
      for (int64_t k = 0; k < len; ++k) {
        s[q * len + k] = S[lanes * k + q], a[q * len + k] = A[lanes * k + q];
        if (has_ref) dr[q * len + k] = D[lanes * k + q];
      }
    return;
  }
#endif
  for (int q = 0; q < lanes; ++q)
    narrow_conv_tile(m, x, n, o + q, oy0, rows, ox0, cols, s + q * len, a + q * len,
                     dr + q * len);
}

void narrow_conv_tap(const double* x, const double* dev, int64_t step, double w, int64_t count,
                     double* s, double* a, double* dr) {
  const double aw = std::fabs(w);
  for (int64_t i = 0; i < count; ++i) {
    const double p = w * x[i * step];
    s[i] = s[i] + p;
    a[i] = a[i] + std::fabs(p);
    if (dev == nullptr) continue;
    dr[i] = dr[i] + aw * dev[i * step];
  }
}

void narrow_matmul2_row(const double* a, const double* ar, const double* b, const double* br,
                        int64_t ldb, int64_t K, int64_t N, double sub0, double sub1, double* s,
                        double* sa, double* dr, double* sar) {
  // Two columns a vector (SSE2, every x86-64), each lane the element
  // model's operations on its element; the last column alone.
  typedef double v2 __attribute__((vector_size(16)));
  typedef uint64_t u2 __attribute__((vector_size(16)));
  const u2 mag = {~(uint64_t{1} << 63), ~(uint64_t{1} << 63)};
  auto vabs = [&mag](v2 v) { return reinterpret_cast<v2>(reinterpret_cast<u2>(v) & mag); };
  auto load = [](const double* p) {
    v2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto add_to = [](double* p, v2 v) {
    v2 t;
    std::memcpy(&t, p, sizeof t);
    t = t + v;
    std::memcpy(p, &t, sizeof t);
  };
  const bool judged = ar != nullptr && br != nullptr;
  const double sub01 = sub0 * sub1;
  std::fill(s, s + N, 0.0), std::fill(sa, sa + N, 0.0);
  if (judged) std::fill(dr, dr + N, 0.0), std::fill(sar, sar + N, 0.0);
  // Blocks of columns whose sums stay in the first-level cache while the
  // row goes by.
  constexpr int64_t kBlock = 256;
  for (int64_t j0 = 0; j0 < N; j0 += kBlock) {
    const int64_t j1 = std::min(N, j0 + kBlock);
    for (int64_t k = 0; k < K; ++k) {
      const double av = a[k];
      const double* bk = b + k * ldb;
      const v2 va = {av, av};
      int64_t j = j0;
      if (!judged) {
        for (; j + 2 <= j1; j += 2) {
          const v2 p = va * load(bk + j);
          add_to(s + j, p);
          add_to(sa + j, vabs(p));
        }
        for (; j < j1; ++j) {
          const double p = av * bk[j];
          s[j] += p;
          sa[j] += std::fabs(p);
        }
        continue;
      }
      const double rk = ar[k], da = std::fabs(av - rk) + sub0, fr = std::fabs(rk);
      const double* brk = br + k * ldb;
      const v2 vda = {da, da}, vfr = {fr, fr}, vrk = {rk, rk}, vs1 = {sub1, sub1},
               vs01 = {sub01, sub01};
      for (; j + 2 <= j1; j += 2) {
        const v2 bv = load(bk + j), bw = load(brk + j), p = va * bv;
        add_to(s + j, p);
        add_to(sa + j, vabs(p));
        add_to(dr + j, vabs(bv) * vda + vfr * (vabs(bv - bw) + vs1) + vs01);
        add_to(sar + j, vabs(vrk * bw));
      }
      for (; j < j1; ++j) {
        const double bv = bk[j], bw = brk[j], p = av * bv;
        s[j] += p;
        sa[j] += std::fabs(p);
        dr[j] += std::fabs(bv) * da + fr * (std::fabs(bv - bw) + sub1) + sub01;
        sar[j] += std::fabs(rk * bw);
      }
    }
  }
}

}  // namespace qycompiler
