// The reference BLAS's sgemm, bit for bit: each C(i,j) is
//   C0 = 0 (BETA = 0, C not read), C (BETA = 1) or C*BETA,
//   then for l = 1..K in order: C = (A(i,l)*TEMP) + C, TEMP = B(l,j)*ALPHA,
// every multiply and add rounded on its own (no fused multiply-add), and when
// both operands of an operation are NaN the left one's payload is kept, the
// order of the library's own SSE code. The vector kernels below keep that
// order per element (the vector instructions pick a NaN by the same rule);
// the arithmetic is written in assembly so that the compiler cannot swap the
// operands of a multiply or an add, which would change a NaN's payload.
// This unit is compiled without contraction (-ffp-contract=off).
#include "blas/netlib_sgemm.h"

#include <dlfcn.h>
#include <glog/logging.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qy::netlib_sgemm {
namespace {

bool same_letter(char a, char upper) { return a == upper || a == upper + ('a' - 'A'); }

// The reference's argument checks (its XERBLA calls): a call they reject is
// left to the library, which reports it.
bool arguments_valid(char transa, char transb, int m, int n, int k, int lda, int ldb, int ldc) {
  const bool nota = same_letter(transa, 'N');
  const bool notb = same_letter(transb, 'N');
  const int nrowa = nota ? m : k;
  const int nrowb = notb ? k : n;
  if (!nota && !same_letter(transa, 'C') && !same_letter(transa, 'T')) return false;
  if (!notb && !same_letter(transb, 'C') && !same_letter(transb, 'T')) return false;
  if (m < 0 || n < 0 || k < 0) return false;
  return lda >= std::max(1, nrowa) && ldb >= std::max(1, nrowb) && ldc >= std::max(1, m);
}

// x*y and x+y with x the instruction's first source (its NaN wins).
inline float mul_ss(float x, float y) {
  asm("mulss %1, %0" : "+x"(x) : "x"(y));
  return x;
}
inline float add_ss(float x, float y) {
  asm("addss %1, %0" : "+x"(x) : "x"(y));
  return x;
}
inline __m128 mul_ps(__m128 x, __m128 y) {
  asm("mulps %1, %0" : "+x"(x) : "x"(y));
  return x;
}
inline __m128 add_ps(__m128 x, __m128 y) {
  asm("addps %1, %0" : "+x"(x) : "x"(y));
  return x;
}
// acc := (a*t) + acc.
inline __m128 step_ps(__m128 a, __m128 t, __m128 acc) { return add_ps(mul_ps(a, t), acc); }
inline float step_ss(float a, float t, float acc) { return add_ss(mul_ss(a, t), acc); }

__attribute__((target("avx2"))) inline __m256 step_ymm(__m256 a, __m256 t, __m256 acc) {
  __m256 p, s;
  asm("vmulps %2, %1, %0" : "=x"(p) : "x"(a), "x"(t));
  asm("vaddps %2, %1, %0" : "=x"(s) : "x"(p), "x"(acc));
  return s;
}

// Blocks of the product: KC steps of l at a time (C(i,j) goes to memory and
// back between blocks, which keeps its order of additions), MC rows of A.
constexpr int kKc = 256;
constexpr int kMc = 128;

// One panel: rows [0, rows) of C(:, 0..NR-1) over kc steps; t holds TEMP for
// the panel's columns, NR per step.
template <int NR>
void rows_scalar(int rows, int kc, const float* a, long lda, const float* t, float* c, long ldc) {
  for (int i = 0; i < rows; ++i) {
    for (int jj = 0; jj < NR; ++jj) {
      float acc = c[i + jj * ldc];
      for (int l = 0; l < kc; ++l) acc = step_ss(a[i + l * lda], t[l * NR + jj], acc);
      c[i + jj * ldc] = acc;
    }
  }
}

template <int NR>
void panel_sse2(int rows, int kc, const float* a, long lda, const float* t, float* c, long ldc) {
  int i = 0;
  for (; i + 8 <= rows; i += 8) {
    __m128 acc0[NR], acc1[NR];
#pragma GCC unroll 8
    for (int jj = 0; jj < NR; ++jj) {
      acc0[jj] = _mm_loadu_ps(c + i + jj * ldc);
      acc1[jj] = _mm_loadu_ps(c + i + 4 + jj * ldc);
    }
    const float* ap = a + i;
    for (int l = 0; l < kc; ++l, ap += lda) {
      const __m128 a0 = _mm_loadu_ps(ap), a1 = _mm_loadu_ps(ap + 4);
#pragma GCC unroll 8
      for (int jj = 0; jj < NR; ++jj) {
        const __m128 tb = _mm_set1_ps(t[l * NR + jj]);
        acc0[jj] = step_ps(a0, tb, acc0[jj]);
        acc1[jj] = step_ps(a1, tb, acc1[jj]);
      }
    }
#pragma GCC unroll 8
    for (int jj = 0; jj < NR; ++jj) {
      _mm_storeu_ps(c + i + jj * ldc, acc0[jj]);
      _mm_storeu_ps(c + i + 4 + jj * ldc, acc1[jj]);
    }
  }
  rows_scalar<NR>(rows - i, kc, a + i, lda, t, c + i, ldc);
}

// 16 rows at a time; the last rows (fewer than 16) in 8-row steps, the very
// last with masked loads and stores, which touch no element past the rows.
template <int NR>
__attribute__((target("avx2"))) void panel_avx2(int rows, int kc, const float* a, long lda,
                                                const float* t, float* c, long ldc) {
  int i = 0;
  for (; i + 16 <= rows; i += 16) {
    __m256 acc0[NR], acc1[NR];
#pragma GCC unroll 8
    for (int jj = 0; jj < NR; ++jj) {
      acc0[jj] = _mm256_loadu_ps(c + i + jj * ldc);
      acc1[jj] = _mm256_loadu_ps(c + i + 8 + jj * ldc);
    }
    const float* ap = a + i;
    for (int l = 0; l < kc; ++l, ap += lda) {
      const __m256 a0 = _mm256_loadu_ps(ap), a1 = _mm256_loadu_ps(ap + 8);
#pragma GCC unroll 8
      for (int jj = 0; jj < NR; ++jj) {
        const __m256 tb = _mm256_broadcast_ss(t + l * NR + jj);
        acc0[jj] = step_ymm(a0, tb, acc0[jj]);
        acc1[jj] = step_ymm(a1, tb, acc1[jj]);
      }
    }
#pragma GCC unroll 8
    for (int jj = 0; jj < NR; ++jj) {
      _mm256_storeu_ps(c + i + jj * ldc, acc0[jj]);
      _mm256_storeu_ps(c + i + 8 + jj * ldc, acc1[jj]);
    }
  }
  for (; i < rows; i += 8) {
    const int left = std::min(8, rows - i);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256 acc[NR];
#pragma GCC unroll 8
    for (int jj = 0; jj < NR; ++jj) acc[jj] = _mm256_maskload_ps(c + i + jj * ldc, mask);
    const float* ap = a + i;
    for (int l = 0; l < kc; ++l, ap += lda) {
      const __m256 a0 = _mm256_maskload_ps(ap, mask);
#pragma GCC unroll 8
      for (int jj = 0; jj < NR; ++jj) acc[jj] = step_ymm(a0, _mm256_broadcast_ss(t + l * NR + jj), acc[jj]);
    }
#pragma GCC unroll 8
    for (int jj = 0; jj < NR; ++jj) _mm256_maskstore_ps(c + i + jj * ldc, mask, acc[jj]);
  }
}

using PanelFn = void (*)(int, int, const float*, long, const float*, float*, long);

constexpr int kNrAvx2 = 6;
constexpr int kNrSse2 = 4;
const PanelFn kAvx2Panels[kNrAvx2 + 1] = {nullptr,         panel_avx2<1>, panel_avx2<2>, panel_avx2<3>,
                                          panel_avx2<4>,   panel_avx2<5>, panel_avx2<6>};
const PanelFn kSse2Panels[kNrSse2 + 1] = {nullptr, panel_sse2<1>, panel_sse2<2>, panel_sse2<3>,
                                          panel_sse2<4>};

void scale_columns(int m, int n, float beta, float* c, long ldc) {
  for (int j = 0; j < n; ++j) {
    float* col = c + j * ldc;
    if (beta == 0.0f) {
      std::fill(col, col + m, 0.0f);
    } else {
      for (int i = 0; i < m; ++i) col[i] = mul_ss(col[i], beta);
    }
  }
}

}  // namespace

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool compute(Isa isa, char transa, char transb, int m, int n, int k, float alpha, const float* a,
             int lda, const float* b, int ldb, float beta, float* c, int ldc) {
  if (!arguments_valid(transa, transb, m, n, k, lda, ldb, ldc) || !same_letter(transa, 'N')) return false;
  const bool notb = same_letter(transb, 'N');
  if (m == 0 || n == 0 || ((alpha == 0.0f || k == 0) && beta == 1.0f)) return true;
  if (alpha == 0.0f || beta != 1.0f) scale_columns(m, n, beta, c, ldc);
  if (alpha == 0.0f) return true;

  const int nr_max = isa == Isa::kAvx2 ? kNrAvx2 : kNrSse2;
  const PanelFn* panels = isa == Isa::kAvx2 ? kAvx2Panels : kSse2Panels;
  std::vector<float> temp(static_cast<size_t>(kKc) * nr_max);
  for (int pc = 0; pc < k; pc += kKc) {
    const int kc = std::min(kKc, k - pc);
    for (int ic = 0; ic < m; ic += kMc) {
      const int mc = std::min(kMc, m - ic);
      for (int jr = 0; jr < n; jr += nr_max) {
        const int nr = std::min(nr_max, n - jr);
        // TEMP = B(l,j)*ALPHA (for B**T, B(j,l)*ALPHA), the panel's nr
        // columns side by side.
        for (int l = 0; l < kc; ++l) {
          for (int jj = 0; jj < nr; ++jj) {
            const long row = pc + l, col = jr + jj;
            const float bv = notb ? b[row + col * ldb] : b[col + row * ldb];
            temp[l * nr + jj] = mul_ss(bv, alpha);
          }
        }
        panels[nr](mc, kc, a + ic + static_cast<long>(pc) * lda, lda, temp.data(),
                   c + ic + static_cast<long>(jr) * ldc, ldc);
      }
    }
  }
  return true;
}

namespace {

// Order-sensitive products with special values (signed zeros, infinities,
// NaNs with payloads, subnormals) and every form computed here: a library
// that rounds, orders or propagates differently tells itself apart.
bool gives_our_bits(SgemmFn next) {
  struct Probe {
    char ta, tb;
    int m, n, k;
    uint32_t alpha, beta;  // bits
    int period;            // about 5 values in `period` are special, the others plain
  };
  // alpha and beta 0.7, 0.3, -1.3, 1, 0, 2, -1.5, 0.5, NaNs with payloads.
  const Probe probes[] = {
      {'N', 'N', 19, 7, 37, 0x3f333333u, 0x3e99999au, 40}, {'N', 'T', 9, 5, 300, 0xbfa66666u, 0x3f800000u, 200},
      {'n', 'n', 17, 3, 11, 0x3f800000u, 0u, 40},          {'N', 'n', 3, 2, 0, 0x40000000u, 0xbfc00000u, 6},
      {'N', 'N', 5, 4, 6, 0u, 0x3f000000u, 6},             {'n', 't', 8, 8, 8, 0x3f800000u, 0x3f800000u, 7},
      {'N', 'N', 24, 7, 5, 0x7fc0abcdu, 0x7fc01234u, 7},   {'N', 'T', 20, 7, 3, 0x7f80dcbau, 0x3f000000u, 6},
      {'N', 'N', 21, 7, 2, 0x3f800000u, 0x7f801234u, 6},  {'N', 'N', 23, 6, 1, 0x3f800000u, 0u, 12}};
  uint32_t state = 12345;
  auto draw = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  // One of `period` kinds: signalling and quiet NaNs of random payloads and
  // signs, signed zeros, infinities, subnormals, and plain values otherwise.
  auto next_value = [&draw](int period) {
    const uint32_t kind = draw() % period, r = draw();
    uint32_t bits = 0;
    switch (kind) {
      case 0: bits = 0x7f800001u | (r & 0x3fffff) | ((r & 1) << 31); break;
      case 1: bits = 0x7fc00000u | (r & 0x3fffff) | ((r & 2) << 30); break;
      case 2: bits = (r & 1) ? 0x80000000u : 0u; break;
      case 3: bits = (r & 1) ? 0xff800000u : 0x7f800000u; break;
      case 4: bits = (r & 0x7fffff) | ((r & 1) << 31); break;
      default: return (static_cast<float>(r) / 16777216.0f - 0.5f) * static_cast<float>(1 << (r % 13));
    }
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  };
  for (const Probe& p : probes) {
    const bool notb = p.tb == 'N' || p.tb == 'n';
    const int lda = p.m + 3, ldb = (notb ? p.k : p.n) + 2, ldc = p.m + 1;
    std::vector<float> a(static_cast<size_t>(lda) * std::max(p.k, 1)),
        b(static_cast<size_t>(ldb) * (notb ? p.n : std::max(p.k, 1))), c(static_cast<size_t>(ldc) * p.n);
    for (float& v : a) v = next_value(p.period);
    for (float& v : b) v = next_value(p.period);
    for (float& v : c) v = next_value(p.period);
    std::vector<float> ours = c;
    float alpha, beta;
    std::memcpy(&alpha, &p.alpha, 4);
    std::memcpy(&beta, &p.beta, 4);
    if (!compute(cpu_has_avx2() ? Isa::kAvx2 : Isa::kSse2, p.ta, p.tb, p.m, p.n, p.k, alpha, a.data(), lda,
                 b.data(), ldb, beta, ours.data(), ldc))
      return false;
    next(&p.ta, &p.tb, &p.m, &p.n, &p.k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, c.data(), &ldc);
    if (std::memcmp(ours.data(), c.data(), c.size() * sizeof(float)) != 0) return false;
  }
  return true;
}

bool is_reference_library_file(const char* file) {
  if (file == nullptr) return false;
  char* resolved = realpath(file, nullptr);
  if (resolved == nullptr) return false;
  const std::string path(resolved);
  std::free(resolved);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string name = path.substr(slash + 1);
  const size_t dir_slash = path.rfind('/', slash - 1);
  const std::string dir = path.substr(dir_slash + 1, slash - dir_slash - 1);
  return dir == "blas" && name.rfind("libblas.so", 0) == 0;
}

struct Resolved {
  SgemmFn next = nullptr;
  Route route = Route::kNone;
  Isa isa = Isa::kSse2;
};

const Resolved& resolved() {
  static const Resolved r = [] {
    Resolved out;
    out.next = reinterpret_cast<SgemmFn>(dlsym(RTLD_NEXT, "sgemm_"));
    Dl_info info{};
    const char* file = nullptr;
    if (out.next != nullptr && dladdr(reinterpret_cast<void*>(out.next), &info) != 0) file = info.dli_fname;
    out.route = choose_route(out.next, file);
    out.isa = cpu_has_avx2() ? Isa::kAvx2 : Isa::kSse2;
    return out;
  }();
  return r;
}

}  // namespace

Route choose_route(SgemmFn next, const char* file) {
  if (next == nullptr) return Route::kNone;
  if (!is_reference_library_file(file) || !gives_our_bits(next)) return Route::kForward;
  return Route::kCompute;
}

Route process_route() { return resolved().route; }

}  // namespace qy::netlib_sgemm

// Exported from the program, ahead of every library in the lookup order, so
// libtorch's references (and the BLAS library's own) bind here.
extern "C" __attribute__((visibility("default"))) void sgemm_(const char* transa, const char* transb,
                                                              const int* m, const int* n, const int* k,
                                                              const float* alpha, const float* a,
                                                              const int* lda, const float* b, const int* ldb,
                                                              const float* beta, float* c, const int* ldc) {
  using namespace qy::netlib_sgemm;
  const auto& r = resolved();
  if (r.route == Route::kNone) {
    LOG(FATAL) << "reference run: no BLAS library in the process defines sgemm_";
  }
  if (r.route == Route::kCompute &&
      compute(r.isa, *transa, *transb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc))
    return;
  r.next(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
