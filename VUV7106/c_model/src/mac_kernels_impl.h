// Body of the vectorised multiply-accumulate kernels, compiled once per
// instruction set (mac_kernels_generic.cpp, mac_kernels_avx2.cpp,
// mac_kernels_avx512.cpp) inside the namespace MAC_ISA. The includer defines
// MAC_ISA, kTreeLanes (the output columns of one vector of the float
// products and of the adder trees), mac_lane_mask (bit l set where lane l of
// such a vector's comparison result is set) and, unless it defines
// MAC_FLOAT_KERNELS_ONLY, mac_madd16 (pairwise 16-bit products summed into
// 32 bits) before including it.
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

typedef float vtf __attribute__((vector_size(4 * kTreeLanes)));
typedef int32_t vti __attribute__((vector_size(4 * kTreeLanes)));
typedef uint32_t vtu __attribute__((vector_size(4 * kTreeLanes)));

inline v8f load8(const float* p) {
  v8f v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline vtf load_tree(const float* p) {
  vtf v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Every lane x, bits and all (an addition would touch zeros and NaNs).
inline vtf splat_tree(float x) {
  vtf v = {};
  for (int l = 0; l < kTreeLanes; ++l) v[l] = x;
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
__attribute__((always_inline)) inline void float_step(const float* const* rows, const float* pk,
                                                      int64_t K, int64_t k, vtf (&acc)[RB][CV]) {
  vtf kv[CV];
#pragma GCC unroll 4
  for (int v = 0; v < CV; ++v) kv[v] = load_tree(pk + (v * K + k) * kTreeLanes);
#pragma GCC unroll 8
  for (int r = 0; r < RB; ++r) {
    const float x = rows[r][k];
    const vtf w = splat_tree(x);
#pragma GCC unroll 4
    for (int v = 0; v < CV; ++v) {
      vtf p = w * kv[v];
      if (kNan) {
        // Row element first: its NaN wins over the column's.
        if (x != x) {
          const float q = quiet_nan_of(x);
          p = splat_tree(q);
        }
        const vtf sum = acc[r][v] + p;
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
  vtf A[RB][CV], B[RB][CV];
  // Whole vectors of outputs side by side (the matrix unit's rows) are read
  // and written as vectors.
  const bool out_vectors = job.out_col_stride == 1 && c0 + CV * kTreeLanes <= job.n_cols;
  for (int r = 0; r < RB; ++r)
    for (int v = 0; v < CV; ++v) {
      A[r][v] = load_tree(a_pad + c0 + v * kTreeLanes);
      vtf b = {};
      if (job.b_from_out && out_vectors)
        b = load_tree(job.out + (r0 + r) * job.out_row_stride + c0 + v * kTreeLanes);
      else if (job.b_from_out)
        for (int l = 0; l < kTreeLanes; ++l) {
          const int64_t c = c0 + v * kTreeLanes + l;
          if (c < job.n_cols)
            b[l] = job.out[c * job.out_col_stride + (r0 + r) * job.out_row_stride];
        }
      B[r][v] = b;
      if (kNan) {
        // Any NaN reaching the output passes an addition that quiets it,
        // so quieting the starting values up front changes no result.
        for (int l = 0; l < kTreeLanes; ++l) {
          if (A[r][v][l] != A[r][v][l]) A[r][v][l] = quiet_nan_of(A[r][v][l]);
          if (B[r][v][l] != B[r][v][l]) B[r][v][l] = quiet_nan_of(B[r][v][l]);
        }
      }
    }
  // Plain local arrays (no references into A and B), their loops unrolled
  // (GCC at -O2 keeps a rolled loop's array on the stack), so that the
  // accumulators stay in registers through the loop.
  vtf even[RB][CV], odd[RB][CV];
#pragma GCC unroll 8
  for (int r = 0; r < RB; ++r)
#pragma GCC unroll 4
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
#pragma GCC unroll 8
  for (int r = 0; r < RB; ++r)
#pragma GCC unroll 4
    for (int v = 0; v < CV; ++v) {
      A[r][v] = job.first_on_a ? even[r][v] : odd[r][v];
      B[r][v] = job.first_on_a ? odd[r][v] : even[r][v];
    }
  if (out_vectors) {
    for (int r = 0; r < RB; ++r)
      for (int v = 0; v < CV; ++v) {
        // fp32_add_ordered on every lane: a NaN A, quieted, wins.
        const vti sum = (vti)(A[r][v] + B[r][v]), a_bits = (vti)A[r][v];
        const vti a_nan = (vti)(A[r][v] != A[r][v]);
        const vti o = (a_nan & (a_bits | 0x00400000)) | (~a_nan & sum);
        std::memcpy(job.out + (r0 + r) * job.out_row_stride + c0 + v * kTreeLanes, &o, sizeof(o));
      }
    return;
  }
  for (int r = 0; r < RB; ++r)
    for (int v = 0; v < CV; ++v)
      for (int l = 0; l < kTreeLanes; ++l) {
        const int64_t c = c0 + v * kTreeLanes + l;
        if (c < job.n_cols)
          job.out[c * job.out_col_stride + (r0 + r) * job.out_row_stride] =
              fp32_add_ordered(A[r][v][l], B[r][v][l]);
      }
}

// Blocks of 3 rows by 2 column vectors: 12 accumulators, 2 column vectors
// and a broadcast fill the 16 vector registers of AVX2 (measured best of
// 1x32 to 6x8 columns). AVX-512 has 32: 6 rows by 2 vectors keep 24
// accumulators in them and ran twice as fast as 3 by 2 (AMD EPYC, 256^3).
constexpr int kRowBlock = kTreeLanes == 16 ? 6 : 3;
constexpr int kColVecs = 2;

template <int RB, int CV, bool kNan>
void float_col_tail(const float* const* rp, const float* packed, int64_t cv, int64_t left,
                    const float* a_pad, const float_mac_job& job, int64_t r0) {
  if constexpr (CV > 1) {
    if (left < CV) return float_col_tail<RB, CV - 1, kNan>(rp, packed, cv, left, a_pad, job, r0);
  }
  float_block<RB, CV, kNan>(rp, packed + cv * job.K * kTreeLanes, job.K, a_pad, job, r0,
                            cv * kTreeLanes);
}

template <int RB, bool kNan>
void float_row_block(const float* const* rp, const float* packed, int64_t ncv, const float* a_pad,
                     const float_mac_job& job, int64_t r0) {
  int64_t cv = 0;
  for (; cv + kColVecs <= ncv; cv += kColVecs)
    float_block<RB, kColVecs, kNan>(rp, packed + cv * job.K * kTreeLanes, job.K, a_pad, job, r0,
                                    cv * kTreeLanes);
  if (cv < ncv) float_col_tail<RB, kColVecs, kNan>(rp, packed, cv, ncv - cv, a_pad, job, r0);
}

template <int RB, bool kNan>
void float_row_tail(const float* const* rp, const float* packed, int64_t ncv, const float* a_pad,
                    const float_mac_job& job, int64_t r0, int64_t nr) {
  if constexpr (RB > 1) {
    if (nr < RB) return float_row_tail<RB - 1, kNan>(rp, packed, ncv, a_pad, job, r0, nr);
  }
  float_row_block<RB, kNan>(rp, packed, ncv, a_pad, job, r0);
}

// Whether n floats hold a NaN; vectorised, the rows are about to be read.
inline bool any_nan(const float* p, int64_t n) {
  vti seen = {};
  int64_t i = 0;
  for (; i + kTreeLanes <= n; i += kTreeLanes) {
    const vtf v = load_tree(p + i);
    seen |= (v != v);
  }
  bool nan = false;
  for (int l = 0; l < kTreeLanes; ++l) nan |= seen[l] != 0;
  for (; i < n; ++i) nan |= p[i] != p[i];
  return nan;
}

// Row blocks are checked for NaNs as they come (the check reads rows that
// the block then reads again from the first level cache): only blocks that
// meet a NaN take the slower loop.
void float_mac_packed(const float* rows, int64_t row_stride, const float* packed, int64_t ncv,
                      const float* a_pad, const float_mac_job& job, bool cols_nan) {
  for (int64_t r0 = 0; r0 < job.n_rows; r0 += kRowBlock) {
    const int64_t nr = job.n_rows - r0 < kRowBlock ? job.n_rows - r0 : kRowBlock;
    const float* rp[kRowBlock];
    for (int r = 0; r < kRowBlock; ++r) rp[r] = rows + (r0 + (r < nr ? r : 0)) * row_stride;
    bool nan = cols_nan;
    for (int64_t r = 0; r < nr && !nan; ++r) nan = any_nan(rp[r], job.K);
    if (job.b_from_out && job.out_col_stride == 1) {
      // Outputs side by side: each row of B is one run.
      for (int64_t r = r0; r < r0 + nr && !nan; ++r)
        nan = any_nan(job.out + r * job.out_row_stride, job.n_cols);
    } else if (job.b_from_out) {
      for (int64_t c = 0; c < job.n_cols && !nan; ++c)
        for (int64_t r = r0; r < r0 + nr; ++r) {
          const float b = job.out[c * job.out_col_stride + r * job.out_row_stride];
          nan |= b != b;
        }
    }
    if (nan)
      float_row_tail<kRowBlock, true>(rp, packed, ncv, a_pad, job, r0, nr);
    else
      float_row_tail<kRowBlock, false>(rp, packed, ncv, a_pad, job, r0, nr);
  }
}

#ifndef MAC_FLOAT_KERNELS_ONLY

// Integer sums over pairs of 16-bit values: rows16 [n_rows][K2], packed
// [ncv][K2/2][8 lanes][2]; sums wrap modulo 2^32 like the scalar core's.
template <int RB, int CV>
void int_block(const int16_t* rows16, int64_t K2, const int16_t* pk, int64_t n_cols, int64_t n_rows,
               int64_t r0, int64_t c0, uint32_t* sums) {
  v8u acc[RB][CV] = {};
  const int64_t pairs = K2 / 2;
  // The loops over the block unrolled: the accumulators stay in registers.
  for (int64_t kk = 0; kk < pairs; ++kk) {
    v16s kv[CV];
#pragma GCC unroll 4
    for (int v = 0; v < CV; ++v) std::memcpy(&kv[v], pk + (v * pairs + kk) * 16, 32);
#pragma GCC unroll 8
    for (int r = 0; r < RB; ++r) {
      int32_t pair;
      std::memcpy(&pair, rows16 + r * K2 + 2 * kk, 4);
      const v8i pv = {pair, pair, pair, pair, pair, pair, pair, pair};
#pragma GCC unroll 4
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


typedef uint16_t v8h __attribute__((vector_size(16)));

// fp16_to_fp32 of eight patterns: exact widening, every NaN the default
// 0xFFC00000 (sign and payload dropped), subnormals made normal.
inline v8u widen_fp16_lanes(v8u x) {
  const v8u sign = (x & 0x8000u) << 16;
  const v8u e = (x >> 10) & 0x1Fu, m = x & 0x3FFu;
  const v8u normal = sign | ((e + 112u) << 23) | (m << 13);
  // m x 2^-24: both factors and the product are normal binary32 values (or
  // zero), so the denormal modes cannot touch it.
  const v8f tiny = __builtin_convertvector((v8i)m, v8f) * (v8f{} + 0x1p-24f);
  v8u r = e == 0u ? (sign | (v8u)tiny) : normal;
  r = e == 0x1Fu ? (m != 0u ? v8u{} + 0xFFC00000u : sign | 0x7F800000u) : r;
  return r;
}

void widen_16bit(const uint16_t* src, int64_t n, bool is_bf16, float* dst) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    v8h h;
    std::memcpy(&h, src + i, sizeof(h));
    const v8u x = __builtin_convertvector(h, v8u);
    const v8u r = is_bf16 ? x << 16 : widen_fp16_lanes(x);
    std::memcpy(dst + i, &r, sizeof(r));
  }
  for (; i < n; ++i)
    dst[i] = is_bf16 ? bf16_to_fp32(bf16{src[i]}).fval : fp16_to_fp32(fp16{src[i]}).fval;
}

// fp32_to_bf16 of eight values: nearest even on the bits, a binary32
// denormal to a signed zero, every NaN to 0x7FFF.
void narrow_bf16(const float* src, int64_t n, uint16_t* dst) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    v8u x;
    std::memcpy(&x, src + i, sizeof(x));
    const v8u e = (x >> 23) & 0xFFu, hi = x >> 16, lo = x & 0xFFFFu;
    const v8i up = (lo > 0x8000u) | ((lo == 0x8000u) & ((hi & 1u) != 0u));
    v8u r = hi - (v8u)up;
    r = e == 0u ? (x >> 31) << 15 : r;
    r = e == 0xFFu ? ((x & 0x7FFFFFu) != 0u ? v8u{} + 0x7FFFu : hi) : r;
    const v8h h = __builtin_convertvector(r, v8h);
    std::memcpy(dst + i, &h, sizeof(h));
  }
  for (; i < n; ++i) {
    fp32 v;
    v.fval = src[i];
    dst[i] = fp32_to_bf16(v).bits;
  }
}

// fp32_to_fp16 of eight values: nearest even on the bits (the IEEE
// conversion), overflow to infinity, a binary32 denormal to a signed zero,
// every NaN to 0x7FFF.
void narrow_fp16(const float* src, int64_t n, uint16_t* dst) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    v8u x;
    std::memcpy(&x, src + i, sizeof(x));
    const v8u sign = (x >> 16) & 0x8000u, a = x & 0x7FFFFFFFu;
    // Half normals: rebias the exponent, round off 13 bits; a carry runs on
    // into the exponent as it should.
    const v8u h = (a >> 13) - (112u << 10), lo = a & 0x1FFFu;
    const v8i up = (lo > 0x1000u) | ((lo == 0x1000u) & ((h & 1u) != 0u));
    const v8u normal = h - (v8u)up;
    // Half subnormals: the value in units of 2^-24, rounded; 1024 units is
    // the smallest normal's pattern. The shift is at least 14.
    const v8u e = a >> 23, m = (a & 0x7FFFFFu) | 0x800000u;
    const v8u one = v8u{} + 1u;
    const v8u sh = ((e > 101u) & (e < 113u)) ? 126u - e : one + 30u;  // 31 shifts out all of m
    const v8u q = m >> sh, rest = m & ((one << sh) - 1u), half = one << (sh - 1u);
    const v8i sub_up = (rest > half) | ((rest == half) & ((q & 1u) != 0u));
    const v8u sub = q - (v8u)sub_up;
    v8u r = sign | (a < 0x38800000u ? sub : normal);
    r = a >= 0x477FF000u ? sign | 0x7C00u : r;  // from halfway past 65504 on
    r = a > 0x7F800000u ? v8u{} + 0x7FFFu : r;
    const v8h o = __builtin_convertvector(r, v8h);
    std::memcpy(dst + i, &o, sizeof(o));
  }
  for (; i < n; ++i) {
    fp32 v;
    v.fval = src[i];
    dst[i] = fp32_to_fp16(v).bits;
  }
}

#endif  // MAC_FLOAT_KERNELS_ONLY

// float_addtree_finish of one tree per lane without special values: the exact
// fixed-point sums (one guard bit, aligned to emax) rounded once to nearest
// even. |sum| < 2^31, so the conversion to binary32 (in the default rounding
// mode, as all of the C model's float arithmetic) is that rounding, carry
// into the next binade included; the exponent then moves by emax - 151 on
// the bits, with the scalar tree's limits: at most 254, at least 1 (else a
// signed zero).
inline vtf addtree_finish_lanes(vti sum, vtu emax) {
  const vti zero = {};
  const vti none = (vti)(sum == zero) | (vti)(emax == 0u);
  const vtu r = (vtu)__builtin_convertvector(sum, vtf);
  const vtu sign = r & 0x80000000u;
  const vti exp = (vti)((r >> 23) & 0xFFu) + (vti)emax - 151;
  // Modulo 2^32: the exponent field alone changes wherever 1 <= exp <= 254.
  vtu out = r + ((emax - 151u) << 23);
  out = exp > 254 ? (sign | 0x7F800000u) : out;
  out = exp <= 0 ? sign : out;
  out = none ? (vtu)zero : out;
  return (vtf)out;
}

// The products of one tree per lane for CV column vectors sharing the row
// element: bits[v][t] = row element t x column vector v, and top[v] the
// largest of the products' bits shifted left once, whose top 8 bits are the
// tree's largest exponent. N is the tree's size when fixed (a whole group of
// 32 channels, unrolled), 0 for n.
template <int CV, int N>
__attribute__((always_inline)) inline void tree_products(const float* wp, int64_t khw,
                                                         const float* const (&kp)[CV], int n,
                                                         vtu (&bits)[CV][32], vtu (&top)[CV]) {
  const int count = N ? N : n;
  for (int v = 0; v < CV; ++v) top[v] = vtu{};
#pragma GCC unroll 8
  for (int t = 0; t < count; ++t) {
    const float x = wp[t * khw];
    const vtf w = splat_tree(x);
    for (int v = 0; v < CV; ++v) {
      const vtu u = (vtu)(w * load_tree(kp[v] + t * kTreeLanes));
      const vtu s = u + u;  // the sign shifted out
      top[v] = s > top[v] ? s : top[v];
      bits[v][t] = u;
    }
  }
}

// One tree per lane over the products in bits, added onto the lanes of a.
__attribute__((always_inline)) inline void tree_finish(const vtu (&bits)[32], int n, vtu top,
                                                       int lanes, bool sum_first, vtf& a) {
  const vtu emax = top >> 24;
  // A special value has the largest exponent of its tree. Lanes of normal
  // trees whose largest exponent is 0 or at least 26 can align by scaling
  // (below).
  const vti special = (vti)(emax == 0xFFu);
  const vti scalable = (vti)(emax == 0u) | (vti)(emax >= 26u);
  if (mac_lane_mask(special) != 0) {
    // Infinities or NaNs: the scalar tree settles each lane.
    for (int l = 0; l < lanes; ++l) {
      float vals[32];
      for (int t = 0; t < n; ++t) {
        const uint32_t word = bits[t][l];
        std::memcpy(&vals[t], &word, 4);
      }
      const float tree = float_addtree(vals, n);
      a[l] = sum_first ? fp32_add_ordered(tree, a[l]) : fp32_add_ordered(a[l], tree);
    }
    return;
  }
  vti sum = {};
  if (mac_lane_mask(scalable) == (1 << kTreeLanes) - 1) {
    // The aligned operand, sign applied, is v x 2^(151 - emax) truncated
    // toward zero: the scaling is exact wherever the result reaches 1, and
    // what stays below 1 (operands 25 or more binades below the largest,
    // zeros, subnormals) truncates to the 0 the tree drops. Lanes whose tree
    // holds only zeros scale as if emax were 26.
    const vtu ec = emax < 26u ? emax - emax + 26u : emax;
    const vtf scale = (vtf)((278u - ec) << 23);
    // Two partial sums: the integer sum is exact in any order.
    vti sum2 = {};
    int t = 0;
    for (; t + 1 < n; t += 2) {
      sum += __builtin_convertvector((vtf)bits[t] * scale, vti);
      sum2 += __builtin_convertvector((vtf)bits[t + 1] * scale, vti);
    }
    if (t < n) sum += __builtin_convertvector((vtf)bits[t] * scale, vti);
    sum += sum2;
  } else {
    for (int t = 0; t < n; ++t) {
      const vtu u = bits[t];
      const vtu e = (u >> 23) & 0xFFu;
      const vtu shift = emax - e;
      const vtu m = (((u & 0x7FFFFFu) | 0x800000u) << 1) >> (shift & 31u);
      const vtu keep = (vtu)(shift <= 25u) & (vtu)(e != 0u);
      const vti sgn = (vti)u >> 31;
      sum += ((vti)(m & keep) ^ sgn) - sgn;
    }
  }
  // The tree's sum is never a NaN here, so the plain addition gives the
  // ordered one: a NaN accumulator comes out quieted either way.
  a = a + addtree_finish_lanes(sum, emax);
}

// CV column vectors of one row: the products are formed once per row
// element for all of them, then each vector's trees are finished.
template <int CV>
void tree_row_block(const float* row, int64_t n_rows, int64_t r, const float* packed, int64_t cv0,
                    int64_t n_cols, int ic, int64_t G, int khw, float* acc, bool sum_first) {
  vtu bits[CV][32];
  vtf a[CV];
  int lanes[CV];
  for (int v = 0; v < CV; ++v) {
    const int64_t c0 = (cv0 + v) * kTreeLanes;
    lanes[v] = static_cast<int>(n_cols - c0 < kTreeLanes ? n_cols - c0 : kTreeLanes);
    a[v] = vtf{};
    for (int l = 0; l < lanes[v]; ++l) a[v][l] = acc[(c0 + l) * n_rows + r];
  }
  for (int64_t g = 0; g < G; ++g) {
    const int n = static_cast<int>(ic - 32 * g < 32 ? ic - 32 * g : 32);
    for (int64_t q = 0; q < khw; ++q) {
      const float* kp[CV];
      for (int v = 0; v < CV; ++v)
        kp[v] = packed + ((((cv0 + v) * G + g) * khw + q) * 32) * kTreeLanes;
      const float* wp = row + 32 * g * khw + q;
      vtu top[CV];
      if (n == 32)
        tree_products<CV, 32>(wp, khw, kp, n, bits, top);
      else
        tree_products<CV, 0>(wp, khw, kp, n, bits, top);
      for (int v = 0; v < CV; ++v) tree_finish(bits[v], n, top[v], lanes[v], sum_first, a[v]);
    }
  }
  for (int v = 0; v < CV; ++v) {
    const int64_t c0 = (cv0 + v) * kTreeLanes;
    for (int l = 0; l < lanes[v]; ++l) acc[(c0 + l) * n_rows + r] = a[v][l];
  }
}

// The adder tree of float_addtree, one tree per lane: exponents, special
// values and the aligned fixed-point sum in vectors, the rounding per lane.
// Only a tree over special values can return a NaN, so the order of the
// addition onto acc matters there alone. Two column vectors share each row
// element.
void tree_mac_packed(const float* rows, int64_t n_rows, const float* packed, int64_t ncv,
                     int64_t n_cols, int ic, int khw, float* acc, bool sum_first) {
  const int64_t G = (ic + 31) / 32, K = static_cast<int64_t>(ic) * khw;
  for (int64_t r = 0; r < n_rows; ++r) {
    const float* row = rows + r * K;
    int64_t cv = 0;
    for (; cv + 2 <= ncv; cv += 2)
      tree_row_block<2>(row, n_rows, r, packed, cv, n_cols, ic, G, khw, acc, sum_first);
    if (cv < ncv) tree_row_block<1>(row, n_rows, r, packed, cv, n_cols, ic, G, khw, acc, sum_first);
  }
}

}  // namespace MAC_ISA
