// Operand packing and the choice of instruction set for the vectorised
// multiply-accumulate kernels.
#include "mac_kernels.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "cmodel_addtree.h"
#include "mac_kernels_isa.h"

#if defined(__clang__) && defined(MAC_HAVE_AVX2)
#include <cpuid.h>
#endif

namespace {

bool host_has_avx2() {
#ifdef MAC_HAVE_AVX2
  __builtin_cpu_init();
#ifdef __clang__
  // clang's builtin does not know "f16c": CPUID leaf 1, ECX bit 29. The AVX2
  // test above it already requires the AVX state enabled by the system.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
  return __builtin_cpu_supports("avx2") && f16c;
#else
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c");
#endif
#else
  return false;
#endif
}

bool host_has_avx512() {
#ifdef MAC_HAVE_AVX2
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

bool is_nan(float x) { return x != x; }

// Scratch reused by the calls of one thread; commands of one engine run on
// one thread, so the buffers only grow to the largest command.
thread_local std::vector<float> t_packed, t_rows, t_a;
thread_local std::vector<int16_t> t_packed16, t_rows16;

}  // namespace

namespace {
std::atomic<bool> g_scalar_cores{false};
}  // namespace

void set_cmodel_scalar_cores(bool on) { g_scalar_cores.store(on, std::memory_order_relaxed); }
bool cmodel_scalar_cores() { return g_scalar_cores.load(std::memory_order_relaxed); }

namespace {
std::atomic<bool> g_avx2_allowed{true};
}  // namespace

void set_mac_kernels_avx2_allowed(bool allowed) {
  g_avx2_allowed.store(allowed, std::memory_order_relaxed);
}

bool mac_kernels_use_avx2() {
  static const bool avx2 = host_has_avx2();
  return avx2 && g_avx2_allowed.load(std::memory_order_relaxed);
}

namespace {
std::atomic<bool> g_avx512_allowed{true};
}  // namespace

void set_mac_kernels_avx512_allowed(bool allowed) {
  g_avx512_allowed.store(allowed, std::memory_order_relaxed);
}

bool mac_kernels_use_avx512() {
  static const bool avx512 = host_has_avx512();
  return avx512 && mac_kernels_use_avx2() && g_avx512_allowed.load(std::memory_order_relaxed);
}

void float_mac(const float_mac_job& job) {
  if (job.n_rows <= 0 || job.n_cols <= 0) return;
  // Output columns per vector: sixteen on AVX-512 hosts.
  const bool avx512 = mac_kernels_use_avx512();
  const int64_t L = avx512 ? 16 : 8;
  const int64_t K = job.K, ncv = (job.n_cols + L - 1) / L;
  // NaNs among the columns and A's starting values; the kernels check the
  // rows and B's starting values block by block.
  bool has_nan = false;

  // Columns regrouped once: [column vector][k][L lanes], missing lanes zero.
  // The buffer only grows; every lane is written below.
  if (t_packed.size() < static_cast<size_t>(ncv * K * L))
    t_packed.resize(static_cast<size_t>(ncv * K * L));
  float* const packed = t_packed.data();
  if (job.col_kstride > job.col_stride) {
    // Columns side by side (the rows of a matrix): read along the memory,
    // one k of every column at a time.
    for (int64_t k = 0; k < K; ++k) {
      const float* src = job.cols + k * job.col_kstride;
      for (int64_t cv = 0; cv < ncv; ++cv) {
        const int64_t lanes = job.n_cols - cv * L < L ? job.n_cols - cv * L : L;
        float* dst = packed + (cv * K + k) * L;
        int64_t l = 0;
        for (; l < lanes; ++l) {
          const float v = src[(cv * L + l) * job.col_stride];
          has_nan |= is_nan(v);
          dst[l] = v;
        }
        for (; l < L; ++l) dst[l] = 0.0f;
      }
    }
  } else {
    for (int64_t c = 0; c < job.n_cols; ++c) {
      const float* src = job.cols + c * job.col_stride;
      float* dst = packed + (c / L) * K * L + c % L;
      for (int64_t k = 0; k < K; ++k) {
        const float v = src[k * job.col_kstride];
        has_nan |= is_nan(v);
        dst[k * L] = v;
      }
    }
    for (int64_t c = job.n_cols; c < ncv * L; ++c) {
      float* dst = packed + (c / L) * K * L + c % L;
      for (int64_t k = 0; k < K; ++k) dst[k * L] = 0.0f;
    }
  }
  t_a.assign(static_cast<size_t>(ncv * L), 0.0f);
  for (int64_t c = 0; c < job.n_cols; ++c) {
    t_a[c] = job.a_init[c];
    has_nan |= is_nan(t_a[c]);
  }
  // Rows with contiguous elements are read in place.
  const float* rows = job.rows;
  int64_t row_stride = job.row_stride;
  if (job.row_kstride != 1) {
    t_rows.resize(static_cast<size_t>(job.n_rows * K));
    for (int64_t r = 0; r < job.n_rows; ++r)
      for (int64_t k = 0; k < K; ++k)
        t_rows[r * K + k] = job.rows[r * job.row_stride + k * job.row_kstride];
    rows = t_rows.data();
    row_stride = K;
  }
#ifdef MAC_HAVE_AVX2
  if (avx512)
    return mac_avx512::float_mac_packed(rows, row_stride, packed, ncv, t_a.data(), job, has_nan);
  if (mac_kernels_use_avx2())
    return mac_avx2::float_mac_packed(rows, row_stride, packed, ncv, t_a.data(), job, has_nan);
#endif
  mac_generic::float_mac_packed(rows, row_stride, packed, ncv, t_a.data(), job, has_nan);
}

bool int8_mac(const uint8_t* rows, int64_t n_rows, bool rows_signed, const int32_t* cols,
              int64_t n_cols, int64_t K, uint32_t* sums) {
  for (int64_t e = 0; e < n_cols * K; ++e)
    if (cols[e] < -32768 || cols[e] > 32767) return false;
  if (n_rows <= 0 || n_cols <= 0) return true;
  // Products of 8-bit and 16-bit values summed in pairs stay below 2^31, so
  // the pairwise 16-bit multiply-add gives the exact terms of the wrapping sum.
  const int64_t K2 = (K + 1) & ~int64_t{1}, ncv = (n_cols + 7) / 8;
  t_packed16.assign(static_cast<size_t>(ncv * K2 * 8), 0);
  for (int64_t c = 0; c < n_cols; ++c)
    for (int64_t k = 0; k < K; ++k)
      t_packed16[((c / 8) * (K2 / 2) + k / 2) * 16 + (c % 8) * 2 + k % 2] =
          static_cast<int16_t>(cols[c * K + k]);
  constexpr int64_t RB = 4;
  t_rows16.assign(static_cast<size_t>(RB * K2), 0);
  [[maybe_unused]] const bool avx2 = mac_kernels_use_avx2();
  for (int64_t r0 = 0; r0 < n_rows; r0 += RB) {
    const int64_t nr = n_rows - r0 < RB ? n_rows - r0 : RB;
    for (int64_t r = 0; r < nr; ++r) {
      const uint8_t* src = rows + (r0 + r) * K;
      int16_t* dst = t_rows16.data() + r * K2;
      if (rows_signed)
        for (int64_t k = 0; k < K; ++k) dst[k] = static_cast<int8_t>(src[k]);
      else
        for (int64_t k = 0; k < K; ++k) dst[k] = src[k];
    }
#ifdef MAC_HAVE_AVX2
    if (avx2) {
      mac_avx2::int_mac_rows(t_rows16.data(), nr, K2, t_packed16.data(), ncv, n_cols, n_rows, r0,
                             sums);
      continue;
    }
#endif
    mac_generic::int_mac_rows(t_rows16.data(), nr, K2, t_packed16.data(), ncv, n_cols, n_rows, r0,
                              sums);
  }
  return true;
}

void tree_mac(const float* rows, int64_t n_rows, const float* cols, int64_t n_cols, int ic, int khw,
              float* acc, bool sum_first) {
  if (n_rows <= 0 || n_cols <= 0 || ic <= 0 || khw <= 0) return;
  const bool avx512 = mac_kernels_use_avx512();
  const int64_t lanes = avx512 ? 16 : 8;
  const int64_t G = (ic + 31) / 32, ncv = (n_cols + lanes - 1) / lanes, run = G * khw * 32;
  // Columns regrouped once: [column vector][g][q][t][lanes], written in
  // that order (the lanes past the last column zero).
  t_packed.resize(static_cast<size_t>(ncv * run * lanes));
  float* const packed = t_packed.data();
  for (int64_t cv = 0; cv < ncv; ++cv) {
    const int64_t c0 = cv * lanes, live = n_cols - c0 < lanes ? n_cols - c0 : lanes;
    float* to = packed + cv * run * lanes;
    for (int64_t e = 0; e < run; ++e, to += lanes) {
      int64_t l = 0;
      for (; l < live; ++l) to[l] = cols[(c0 + l) * run + e];
      for (; l < lanes; ++l) to[l] = 0.0f;
    }
  }
#ifdef MAC_HAVE_AVX2
  if (avx512)
    return mac_avx512::tree_mac_packed(rows, n_rows, t_packed.data(), ncv, n_cols, ic, khw, acc,
                                       sum_first);
  if (mac_kernels_use_avx2())
    return mac_avx2::tree_mac_packed(rows, n_rows, t_packed.data(), ncv, n_cols, ic, khw, acc,
                                     sum_first);
#endif
  mac_generic::tree_mac_packed(rows, n_rows, t_packed.data(), ncv, n_cols, ic, khw, acc, sum_first);
}

void widen_16bit(const uint16_t* src, int64_t n, bool is_bf16, float* dst) {
#ifdef MAC_HAVE_AVX2
  if (mac_kernels_use_avx2()) return mac_avx2::widen_16bit(src, n, is_bf16, dst);
#endif
  mac_generic::widen_16bit(src, n, is_bf16, dst);
}

void narrow_bf16(const float* src, int64_t n, uint16_t* dst) {
#ifdef MAC_HAVE_AVX2
  if (mac_kernels_use_avx2()) return mac_avx2::narrow_bf16(src, n, dst);
#endif
  mac_generic::narrow_bf16(src, n, dst);
}

void narrow_fp16(const float* src, int64_t n, uint16_t* dst) {
#ifdef MAC_HAVE_AVX2
  if (mac_kernels_use_avx2()) return mac_avx2::narrow_fp16(src, n, dst);
#endif
  mac_generic::narrow_fp16(src, n, dst);
}
