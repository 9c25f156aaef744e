// Body of the vectorised multiply-accumulate kernels, compiled once per
// instruction set (mac_kernels_generic.cpp, mac_kernels_avx2.cpp) inside the
// namespace MAC_ISA. The includer defines MAC_ISA and mac_madd16 (pairwise
// 16-bit products summed into 32 bits) before including it.
//
// Bit-exactness: every lane performs the scalar core's binary32 operations in
// its order. A plain vector multiply or add may take its operands in either
// order, which only matters when both are NaN; commands whose operands hold
// no NaN only ever see the one default NaN, so they take the plain loop, and
// the others a loop that settles NaNs by the first operand.

namespace MAC_ISA {

typedef float v8f __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef uint32_t v8u __attribute__((vector_size(32)));
typedef int16_t v16s __attribute__((vector_size(32)));

inline v8f load8(const float* p) {
  v8f v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline float quiet_nan_of(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  b |= 0x00400000u;
  std::memcpy(&x, &b, 4);
  return x;
}

// acc[r][v] += row(r, k) x packed vector v at k, for RB rows and CV column
// vectors.
template <int RB, int CV, bool kNan>
__attribute__((always_inline)) inline void float_step(const float* const* rows, const float* pk, int64_t K, int64_t k,
                       v8f (&acc)[RB][CV]) {
  v8f kv[CV];
  for (int v = 0; v < CV; ++v) kv[v] = load8(pk + (v * K + k) * 8);
  for (int r = 0; r < RB; ++r) {
    const float x = rows[r][k];
    const v8f w = {x, x, x, x, x, x, x, x};
    for (int v = 0; v < CV; ++v) {
      v8f p = w * kv[v];
      if (kNan) {
        // Row element first: its NaN wins over the column's.
        if (x != x) {
          const float q = quiet_nan_of(x);
          p = v8f{q, q, q, q, q, q, q, q};
        }
        const v8f sum = acc[r][v] + p;
        // Accumulator first: a NaN accumulator (already quiet) stays as it is.
        acc[r][v] = (acc[r][v] != acc[r][v]) ? acc[r][v] : sum;
      } else {
        acc[r][v] = acc[r][v] + p;
      }
    }
  }
}

template <int RB, int CV, bool kNan>
void float_block(const float* const* rows, const float* pk, int64_t K, const float* a_pad,
                 const float_mac_job& job, int64_t r0, int64_t c0) {
  v8f A[RB][CV], B[RB][CV];
  for (int r = 0; r < RB; ++r)
    for (int v = 0; v < CV; ++v) {
      A[r][v] = load8(a_pad + c0 + v * 8);
      v8f b = {};
      if (job.b_from_out)
        for (int l = 0; l < 8; ++l) {
          const int64_t c = c0 + v * 8 + l;
          if (c < job.n_cols)
            b[l] = job.out[c * job.out_col_stride + (r0 + r) * job.out_row_stride];
        }
      B[r][v] = b;
      if (kNan) {
        // Any NaN reaching the output passes an addition that quiets it,
        // so quieting the starting values up front changes no result.
        for (int l = 0; l < 8; ++l) {
          if (A[r][v][l] != A[r][v][l]) A[r][v][l] = quiet_nan_of(A[r][v][l]);
          if (B[r][v][l] != B[r][v][l]) B[r][v][l] = quiet_nan_of(B[r][v][l]);
        }
      }
    }
  // Plain local arrays (no references into A and B), so that the
  // accumulators stay in registers through the loop.
  v8f even[RB][CV], odd[RB][CV];
  for (int r = 0; r < RB; ++r)
    for (int v = 0; v < CV; ++v) {
      even[r][v] = job.first_on_a ? A[r][v] : B[r][v];
      odd[r][v] = job.first_on_a ? B[r][v] : A[r][v];
    }
  int64_t k = 0;
  for (; k + 1 < K; k += 2) {
    float_step<RB, CV, kNan>(rows, pk, K, k, even);
    float_step<RB, CV, kNan>(rows, pk, K, k + 1, odd);
  }
  if (k < K) float_step<RB, CV, kNan>(rows, pk, K, k, even);
  for (int r = 0; r < RB; ++r)
    for (int v = 0; v < CV; ++v) {
      A[r][v] = job.first_on_a ? even[r][v] : odd[r][v];
      B[r][v] = job.first_on_a ? odd[r][v] : even[r][v];
    }
  for (int r = 0; r < RB; ++r)
    for (int v = 0; v < CV; ++v)
      for (int l = 0; l < 8; ++l) {
        const int64_t c = c0 + v * 8 + l;
        if (c < job.n_cols)
          job.out[c * job.out_col_stride + (r0 + r) * job.out_row_stride] =
              fp32_add_ordered(A[r][v][l], B[r][v][l]);
      }
}

template <bool kNan>
void float_rows(const float* rows, int64_t row_stride, const float* packed, int64_t ncv,
                const float* a_pad, const float_mac_job& job) {
  constexpr int RB = 3;
  const int64_t K = job.K;
  for (int64_t r0 = 0; r0 < job.n_rows; r0 += RB) {
    const int64_t nr = job.n_rows - r0 < RB ? job.n_rows - r0 : RB;
    const float* rp[RB];
    for (int r = 0; r < RB; ++r) rp[r] = rows + (r0 + (r < nr ? r : 0)) * row_stride;
    int64_t cv = 0;
    for (; cv + 2 <= ncv; cv += 2) {
      const float* pk = packed + cv * K * 8;
      if (nr == 3)
        float_block<3, 2, kNan>(rp, pk, K, a_pad, job, r0, cv * 8);
      else if (nr == 2)
        float_block<2, 2, kNan>(rp, pk, K, a_pad, job, r0, cv * 8);
      else
        float_block<1, 2, kNan>(rp, pk, K, a_pad, job, r0, cv * 8);
    }
    if (cv < ncv) {
      const float* pk = packed + cv * K * 8;
      if (nr == 3)
        float_block<3, 1, kNan>(rp, pk, K, a_pad, job, r0, cv * 8);
      else if (nr == 2)
        float_block<2, 1, kNan>(rp, pk, K, a_pad, job, r0, cv * 8);
      else
        float_block<1, 1, kNan>(rp, pk, K, a_pad, job, r0, cv * 8);
    }
  }
}

void float_mac_packed(const float* rows, int64_t row_stride, const float* packed, int64_t ncv,
                      const float* a_pad, const float_mac_job& job, bool has_nan) {
  if (has_nan)
    float_rows<true>(rows, row_stride, packed, ncv, a_pad, job);
  else
    float_rows<false>(rows, row_stride, packed, ncv, a_pad, job);
}

// Integer sums over pairs of 16-bit values: rows16 [n_rows][K2], packed
// [ncv][K2/2][8 lanes][2]; sums wrap modulo 2^32 like the scalar core's.
template <int RB, int CV>
void int_block(const int16_t* rows16, int64_t K2, const int16_t* pk, int64_t n_cols, int64_t n_rows,
               int64_t r0, int64_t c0, uint32_t* sums) {
  v8u acc[RB][CV] = {};
  const int64_t pairs = K2 / 2;
  for (int64_t kk = 0; kk < pairs; ++kk) {
    v16s kv[CV];
    for (int v = 0; v < CV; ++v) std::memcpy(&kv[v], pk + (v * pairs + kk) * 16, 32);
    for (int r = 0; r < RB; ++r) {
      int32_t pair;
      std::memcpy(&pair, rows16 + r * K2 + 2 * kk, 4);
      const v8i pv = {pair, pair, pair, pair, pair, pair, pair, pair};
      for (int v = 0; v < CV; ++v) acc[r][v] += (v8u)mac_madd16((v16s)pv, kv[v]);
    }
  }
  for (int r = 0; r < RB; ++r)
    for (int v = 0; v < CV; ++v)
      for (int l = 0; l < 8; ++l) {
        const int64_t c = c0 + v * 8 + l;
        if (c < n_cols) sums[c * n_rows + r0 + r] = acc[r][v][l];
      }
}

template <int RB>
void int_rows(const int16_t* rows16, int64_t K2, const int16_t* packed, int64_t ncv, int64_t n_cols,
              int64_t n_rows, int64_t r0, uint32_t* sums) {
  int64_t cv = 0;
  for (; cv + 2 <= ncv; cv += 2)
    int_block<RB, 2>(rows16, K2, packed + cv * K2 * 8, n_cols, n_rows, r0, cv * 8, sums);
  if (cv < ncv)
    int_block<RB, 1>(rows16, K2, packed + cv * K2 * 8, n_cols, n_rows, r0, cv * 8, sums);
}

// rows16 holds up to 4 widened rows starting at r0.
void int_mac_rows(const int16_t* rows16, int64_t nr, int64_t K2, const int16_t* packed, int64_t ncv,
                  int64_t n_cols, int64_t n_rows, int64_t r0, uint32_t* sums) {
  switch (nr) {
    case 4:
      int_rows<4>(rows16, K2, packed, ncv, n_cols, n_rows, r0, sums);
      break;
    case 3:
      int_rows<3>(rows16, K2, packed, ncv, n_cols, n_rows, r0, sums);
      break;
    case 2:
      int_rows<2>(rows16, K2, packed, ncv, n_cols, n_rows, r0, sums);
      break;
    default:
      int_rows<1>(rows16, K2, packed, ncv, n_cols, n_rows, r0, sums);
      break;
  }
}

}  // namespace MAC_ISA
