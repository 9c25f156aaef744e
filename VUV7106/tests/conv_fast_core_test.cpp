// The vectorised convolution and matrix cores against the scalar cores they
// replace: random operands full of NaNs with distinct payloads, infinities,
// denormals and signed zeros, and not one result bit may differ. A few
// hand-worked NaN cases pin the operand order both paths must follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "atomic_conv_gen_cmd.h"
#include "atomic_mm_gen_cmd.h"
#include "atomic_utils.h"
#include "backend_test_util.h"
#include "cmodel_addtree.h"
#include "cmodel_common.h"
#include "cmodel_memory.h"
#include "chip_number.h"
#include "cmodel_simulators.h"
#include "conv_mm_test_util.h"
#include "mac_kernels.h"

namespace {

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float float_of(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Binary32 operands drawn to hit the special cases often: quiet and
// signalling NaNs of both signs with distinct payloads, infinities,
// denormals, zeros, and ordinary values of mixed magnitude.
struct special_floats {
  std::mt19937 rng;
  int nan_percent;
  explicit special_floats(uint32_t seed, int nan_pct) : rng(seed), nan_percent(nan_pct) {}
  uint32_t next_bits() {
    const int pick = static_cast<int>(rng() % 100);
    const uint32_t sign = (rng() & 1u) << 31;
    if (pick < nan_percent) {
      const uint32_t payload = (rng() & 0x3FFFFFu) | 1u;  // never an infinity
      const uint32_t quiet = (rng() & 1u) << 22;
      return sign | 0x7F800000u | quiet | payload;
    }
    if (pick < nan_percent + 4) return sign | 0x7F800000u;           // infinity
    if (pick < nan_percent + 12) return sign | (rng() & 0x7FFFFFu);  // denormal or zero
    if (pick < nan_percent + 16) return sign;                        // signed zero
    if (pick < nan_percent + 20) return sign | ((rng() % 60 + 160) << 23) | (rng() & 0x7FFFFFu);
    return sign | ((rng() % 20 + 117) << 23) | (rng() & 0x7FFFFFu);  // about 2^-10 .. 2^9
  }
  float next() { return float_of(next_bits()); }
};

// Window extraction without insertion (direct row copies) against the
// general form, on random geometry: strides, dilations, every padding mode,
// padding wider than the input, windows partly and wholly outside; in each
// element size, the windows followed by bytes that must stay untouched (a
// row may be copied a few elements wide).
struct img2col_geometry {
  int count, ih, iw, kh, kw, dh, dw, sh, sw, pt, pb, pl, pr;
  PAD_MODE mode;
};

template <typename T>
void check_img2col_without_insertion(unsigned seed) {
  auto check = [](const img2col_geometry& g, int t) {
    const int oh = img2col_out_dim(g.ih, 0, g.pt, g.pb, g.dh, g.kh, g.sh);
    const int ow = img2col_out_dim(g.iw, 0, g.pl, g.pr, g.dw, g.kw, g.sw);
    if (oh <= 0 || ow <= 0) return;
    std::vector<T> src(g.count * g.ih * g.iw), pad_ins(2 * g.count);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<T>(i + 1);
    for (int c = 0; c < g.count; ++c)
      pad_ins[2 * c] = static_cast<T>(-1 - c), pad_ins[2 * c + 1] = static_cast<T>(-100 - c);
    const size_t n = static_cast<size_t>(oh) * ow * g.count * g.kh * g.kw, guard = 8;
    std::vector<T> fast(n + guard, static_cast<T>(77)), ref(n + guard, static_cast<T>(77));
    img2col<T>(src.data(), g.count, g.ih, g.iw, g.pt, g.pb, g.pl, g.pr, 0, 0, pad_ins.data(), g.sh,
               g.sw, g.dh, g.dw, g.kh, g.kw, g.mode, fast.data());
    img2col_general<T>(src.data(), g.count, g.ih, g.iw, g.pt, g.pb, g.pl, g.pr, 0, 0,
                       pad_ins.data(), g.sh, g.sw, g.dh, g.dw, g.kh, g.kw, g.mode, ref.data());
    ASSERT_EQ(ref, fast) << sizeof(T) << "-byte case " << t << " mode " << g.mode << " " << g.ih
                         << "x" << g.iw << " k " << g.kh << "x" << g.kw << " d " << g.dh << ","
                         << g.dw << " s " << g.sh << "," << g.sw << " pad " << g.pt << "," << g.pb
                         << "," << g.pl << "," << g.pr;
  };
  // Every window inside, the last one ending a column before the input's
  // edge; the last at the edge; a padded 3 x 3 layer.
  const img2col_geometry fixed[] = {{2, 5, 6, 3, 3, 1, 1, 2, 2, 0, 0, 0, 0, PAD_CONSTANT},
                                    {1, 4, 4, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, PAD_CONSTANT},
                                    {3, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, PAD_CONSTANT}};
  for (const img2col_geometry& g : fixed) check(g, -1);
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  for (int t = 0; t < 300; ++t) {
    img2col_geometry g{};
    g.count = pick(1, 3), g.ih = pick(1, 6), g.iw = pick(1, 9), g.kh = pick(1, 3);
    g.kw = pick(1, 4), g.dh = pick(1, 2), g.dw = pick(1, 3), g.sh = pick(1, 3), g.sw = pick(1, 3);
    g.pt = pick(0, 3), g.pb = pick(0, 3), g.pl = pick(0, 3), g.pr = pick(0, 3);
    g.mode = static_cast<PAD_MODE>(pick(0, 3));
    check(g, t);
  }
}

TEST(ConvFastCore, Img2colWithoutInsertionMatchesTheGeneralForm) {
  check_img2col_without_insertion<int32_t>(5);
  check_img2col_without_insertion<uint16_t>(6);
  check_img2col_without_insertion<uint8_t>(7);
}

// Runs a check once per kernel build this host can run: the AVX-512 trees
// and the AVX2 kernels where the host has them, and always the baseline ones.
void for_each_kernel_isa(const std::function<void()>& check) {
  set_mac_kernels_avx2_allowed(true);
  set_mac_kernels_avx512_allowed(true);
  const bool has_avx2 = mac_kernels_use_avx2(), has_avx512 = mac_kernels_use_avx512();
  check();
  if (has_avx512) {
    set_mac_kernels_avx512_allowed(false);
    check();
    set_mac_kernels_avx512_allowed(true);
  }
  if (!has_avx2) return;
  set_mac_kernels_avx2_allowed(false);
  check();
  set_mac_kernels_avx2_allowed(true);
}

struct float_case {
  int ic, oc, oh, ow, kh, kw, result_add, nan_percent;
};

// Shapes cover column tails (oc not a multiple of 8 or 16), row tails
// (pixels not a multiple of 3), odd and even K, K = 1, and NaN-free data
// (the plain loop, where infinities still make default NaNs).
const float_case kFloatCases[] = {
    {3, 5, 2, 3, 3, 3, 0, 3},   {3, 5, 2, 3, 3, 3, 1, 3},  {1, 1, 1, 1, 1, 1, 0, 20},
    {1, 17, 1, 4, 1, 1, 1, 20}, {8, 16, 3, 3, 2, 2, 0, 2}, {8, 16, 3, 3, 2, 2, 1, 0},
    {7, 33, 4, 5, 3, 1, 0, 0},  {7, 33, 4, 5, 3, 1, 1, 1}, {16, 24, 5, 5, 3, 3, 0, 0},
    {2, 9, 7, 1, 1, 2, 1, 50},  {5, 64, 2, 2, 3, 3, 0, 1}, {4, 8, 1, 7, 1, 3, 1, 0},
};

void run_float_case(const float_case& c, uint32_t seed) {
  special_floats gen(seed, c.nan_percent);
  const int64_t K = static_cast<int64_t>(c.ic) * c.kh * c.kw;
  const int64_t P = static_cast<int64_t>(c.oh) * c.ow;
  std::vector<float> win(P * K), ker(c.oc * K), bias(c.oc), old(c.oc * P);
  for (auto& v : win) v = gen.next();
  for (auto& v : ker) v = gen.next();
  for (auto& v : bias) v = gen.next();
  for (auto& v : old) v = gen.next();
  std::vector<float> fast = old, ref = old;
  conv_core_float(win.data(), ker.data(), fast.data(), bias.data(), c.ic, c.oc, c.oh, c.ow, c.kh,
                  c.kw, c.result_add, FP32, FP32);
  conv_core_float_scalar(win.data(), ker.data(), ref.data(), bias.data(), c.ic, c.oc, c.oh, c.ow,
                         c.kh, c.kw, c.result_add, FP32, FP32);
  int shown = 0;
  for (size_t e = 0; e < ref.size() && shown < 5; ++e)
    if (bits_of(ref[e]) != bits_of(fast[e])) {
      ++shown;
      ADD_FAILURE() << "ic " << c.ic << " oc " << c.oc << " K " << K << " add " << c.result_add
                    << " element " << e << ": scalar 0x" << std::hex << bits_of(ref[e])
                    << ", fast 0x" << bits_of(fast[e]);
    }
}

void check_fp32_against_scalar() {
  uint32_t seed = 1;
  for (int ftz = 0; ftz < 2; ++ftz) {
    // The C model runs with flush-to-zero; both paths must agree either way.
    std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
    for (const float_case& c : kFloatCases)
      for (int rep = 0; rep < 3; ++rep) run_float_case(c, seed++);
  }
}
TEST(ConvFastCore, Fp32MatchesScalarBitForBit) { for_each_kernel_isa(check_fp32_against_scalar); }

// Hand-worked NaN cases: K = 1 without result_add puts the product on B, so
// the output is bias (A) + product (B), A first; the product is window x
// kernel, window first. A NaN result is the first NaN operand, quieted.
void check_first_nan_wins() {
  struct Case {
    uint32_t win, ker, bias, want;
  };
  const Case cases[] = {
      {0x7F800001u, 0x7FC00002u, 0x3F800000u, 0x7FC00001u},  // window sNaN beats kernel NaN
      {0x3F800000u, 0xFF800005u, 0x3F800000u, 0xFFC00005u},  // kernel sNaN alone, quieted
      {0x7FC00001u, 0x7FC00002u, 0xFFC00003u, 0xFFC00003u},  // bias (A) beats the product (B)
      {0x3F800000u, 0x3F800000u, 0x7F800009u, 0x7FC00009u},  // sNaN bias quieted by A + B
      {0x7F800000u, 0x00000000u, 0x3F800000u, 0xFFC00000u},  // inf x 0: the default NaN
  };
  for (const Case& c : cases) {
    // Nine output channels so the fast path runs a full vector and a tail.
    const float win = float_of(c.win);
    const std::vector<float> ker(9, float_of(c.ker)), bias(9, float_of(c.bias));
    std::vector<float> fast(9, 0.0f), ref(9, 0.0f);
    conv_core_float(&win, ker.data(), fast.data(), bias.data(), 1, 9, 1, 1, 1, 1, 0, FP32, FP32);
    conv_core_float_scalar(&win, ker.data(), ref.data(), bias.data(), 1, 9, 1, 1, 1, 1, 0, FP32,
                           FP32);
    for (int o = 0; o < 9; ++o) {
      EXPECT_EQ(c.want, bits_of(fast[o])) << std::hex << "fast, window 0x" << c.win;
      EXPECT_EQ(c.want, bits_of(ref[o])) << std::hex << "scalar, window 0x" << c.win;
    }
  }
}
TEST(ConvFastCore, NanPayloadOfTheFirstOperandWins) { for_each_kernel_isa(check_first_nan_wins); }

// The matrix unit's use of the kernel: rows read with a k stride (L stored
// transposed), columns down R's rows, outputs row-major, B from the old Y.
// The reference is the plain double loop of the matrix core's order.
void check_matrix_strides() {
  struct Case {
    int M, K, N, transposed, add_result, nan_percent;
  };
  // One row against many columns (a fully connected layer), column counts on
  // and beside the vectors of 8, and a NaN-free one with a long K. Blocks of
  // whole output vectors, NaNs in the old Y and the starting values among
  // them, are read and written as vectors. Rows 12 to 17 put every row tail
  // (3 and 6 rows a block) after two whole blocks, with NaNs in a few rows
  // only, so that blocks without one take the plain loop.
  const Case cases[] = {{5, 7, 13, 0, 1, 5},   {5, 7, 13, 1, 0, 5},   {9, 16, 24, 1, 1, 0},
                        {1, 1, 1, 0, 0, 30},   {4, 33, 17, 0, 0, 0},  {3, 2, 40, 1, 1, 10},
                        {1, 300, 70, 0, 0, 1}, {1, 9, 129, 0, 1, 5},  {2, 513, 31, 1, 0, 0},
                        {1, 64, 8, 0, 0, 20},  {7, 5, 7, 0, 1, 2},    {6, 4, 48, 1, 1, 25},
                        {3, 5, 16, 0, 1, 0},   {4, 2, 32, 0, 0, 40},  {5, 3, 56, 0, 1, 8},
                        {12, 6, 33, 0, 1, 1},  {13, 11, 40, 1, 0, 1}, {14, 4, 17, 0, 0, 2},
                        {15, 9, 64, 1, 1, 1},  {16, 3, 31, 0, 1, 0},  {17, 8, 48, 0, 0, 1}};
  uint32_t seed = 100;
  for (const Case& c : cases) {
    special_floats gen(seed++, c.nan_percent);
    std::vector<float> L(c.M * c.K), R(c.K * c.N), bias(c.N), Y(c.M * c.N);
    for (auto* v : {&L, &R, &bias, &Y})
      for (auto& x : *v) x = gen.next();
    auto l_at = [&](int i, int k) { return c.transposed ? L[k * c.M + i] : L[i * c.K + k]; };
    std::vector<float> want = Y;
    for (int i = 0; i < c.M; ++i)
      for (int j = 0; j < c.N; ++j) {
        float a = bias[j], b = c.add_result ? Y[i * c.N + j] : 0.0f;
        for (int k = 0; k < c.K; ++k) {
          const float prod = fp32_mul_ordered(l_at(i, k), R[k * c.N + j]);
          if ((k % 2 == 0) == (c.add_result != 0))
            a = fp32_add_ordered(a, prod);
          else
            b = fp32_add_ordered(b, prod);
        }
        want[i * c.N + j] = fp32_add_ordered(a, b);
      }
    float_mac_job job{};
    job.rows = L.data(), job.n_rows = c.M;
    job.row_stride = c.transposed ? 1 : c.K, job.row_kstride = c.transposed ? c.M : 1;
    job.cols = R.data(), job.n_cols = c.N, job.col_stride = 1, job.col_kstride = c.N;
    job.K = c.K, job.a_init = bias.data();
    job.out = Y.data(), job.out_col_stride = 1, job.out_row_stride = c.N;
    job.b_from_out = job.first_on_a = c.add_result != 0;
    float_mac(job);
    for (size_t e = 0; e < want.size(); ++e)
      ASSERT_EQ(bits_of(want[e]), bits_of(Y[e]))
          << "M " << c.M << " K " << c.K << " N " << c.N << " element " << e;
  }
}
TEST(ConvFastCore, FloatMacWithMatrixStridesMatchesTheScalarOrder) {
  for_each_kernel_isa(check_matrix_strides);
}

// 16-bit elements drawn like special_floats: NaNs with payloads, infinities,
// subnormals, zeros, and values spread wide enough that the adder tree
// drops small operands, overflows (bf16) and cancels.
uint16_t special_half(std::mt19937& rng, PREC prec, int nan_percent) {
  const int pick = static_cast<int>(rng() % 100);
  const uint16_t sign = static_cast<uint16_t>((rng() & 1u) << 15);
  const int ebits = prec == FP16 ? 5 : 8, mbits = 15 - ebits;
  const uint16_t emax = static_cast<uint16_t>((1u << ebits) - 1), mmask = (1u << mbits) - 1;
  auto make = [&](uint32_t e, uint32_t m) {
    return static_cast<uint16_t>(sign | (e << mbits) | (m & mmask));
  };
  if (nan_percent < 0)  // only tiny values and zeros: products near 2^-126 or below
    return pick < 30 ? make(0, rng() & 1u) : make(rng() % 8 + 60, rng());
  if (pick < nan_percent) return make(emax, (rng() & mmask) | 1u);
  if (pick < nan_percent + 3) return make(emax, 0);
  if (pick < nan_percent + 10) return make(0, rng());  // subnormal or zero
  if (pick < nan_percent + 15 && prec == BFP16) return make(rng() % 12 + 240, rng());
  if (pick < nan_percent + 18 && prec == BFP16) return make(rng() % 12 + 1, rng());
  // Products near 2^-126: binary32 denormals beside tiny normals, where the
  // tree's largest exponent is small enough for zeros to matter.
  if (pick < nan_percent + 30 && prec == BFP16) return make(rng() % 8 + 60, rng());
  const uint32_t mid = emax / 2;
  return make(mid - 6 + rng() % 12, rng());
}

// Index of the first byte where a and b differ (their size if none).
size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

struct half_case {
  PREC in, out;
  int ic, oc, P, kh, kw, result_add, nan_percent;
};

const half_case kHalfCases[] = {
    {FP16, FP16, 40, 9, 5, 3, 3, 0, 0},    {FP16, FP32, 40, 9, 5, 3, 3, 1, 1},
    {FP16, FP16, 1, 1, 1, 1, 1, 0, 30},    {FP16, FP32, 64, 17, 3, 1, 2, 1, 0},
    {BFP16, BFP16, 33, 8, 4, 2, 2, 0, 0},  {BFP16, FP32, 33, 8, 4, 2, 2, 1, 2},
    {BFP16, BFP16, 70, 5, 2, 1, 1, 0, 1},  {BFP16, FP32, 5, 24, 7, 3, 3, 0, 5},
    {BFP16, FP32, 3, 16, 20, 1, 1, 0, -1},
};

void check_16bit_against_scalar() {
  std::mt19937 rng(21);
  for (int ftz = 0; ftz < 2; ++ftz) {
    std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
    for (const half_case& c : kHalfCases) {
      const int khw = c.kh * c.kw, groups = (c.ic + 31) / 32;
      std::vector<uint16_t> win(static_cast<size_t>(c.P) * c.ic * khw),
          ker(static_cast<size_t>(c.oc) * groups * khw * 32);
      for (auto& v : win) v = special_half(rng, c.in, c.nan_percent);
      for (auto& v : ker) v = special_half(rng, c.in, c.nan_percent);
      special_floats gen(rng(), c.nan_percent < 0 ? 0 : c.nan_percent);
      std::vector<float> bias(c.oc);
      for (auto& v : bias) v = gen.next();
      const size_t esz = c.out == FP32 ? 4 : 2;
      std::vector<uint8_t> fast(c.oc * c.P * esz);
      for (size_t e = 0; e < fast.size(); e += 4) {
        const uint32_t b = gen.next_bits();
        std::memcpy(&fast[e], &b, std::min<size_t>(4, fast.size() - e));
      }
      std::vector<uint8_t> ref = fast;
      conv_core_float(win.data(), ker.data(), fast.data(), bias.data(), c.ic, c.oc, 1, c.P, c.kh,
                      c.kw, c.result_add, c.in, c.out);
      conv_core_float_scalar(win.data(), ker.data(), ref.data(), bias.data(), c.ic, c.oc, 1, c.P,
                             c.kh, c.kw, c.result_add, c.in, c.out);
      EXPECT_EQ(ref, fast) << "in " << c.in << " out " << c.out << " ic " << c.ic << " oc " << c.oc
                           << " ftz " << ftz;
    }
  }
}
TEST(ConvFastCore, Fp16AndBf16MatchScalarBitForBit) {
  for_each_kernel_isa(check_16bit_against_scalar);
}

// Random shapes beside the fixed ones: input channels across group
// boundaries, output channels across one or several column vectors of
// either width with tails, both output widths, accumulation. Elements are
// often short significands or powers of two, so tree sums cancel and tie.
void check_16bit_random_shapes() {
  std::mt19937 rng(77);
  auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  const int nan_percents[] = {0, 0, 1, 4, -1};
  for (int t = 0; t < 40; ++t) {
    // Every fourth case is one tree per output (FP32, no bias or old
    // value), so that no later rounding hides a tree's last bit.
    const bool one_tree = t % 4 == 0;
    const PREC in = t % 2 ? BFP16 : FP16, out = one_tree || pick(0, 1) ? FP32 : in;
    const int ic = pick(1, one_tree ? 32 : 80), oc = pick(1, 72), P = pick(1, 7),
              kh = one_tree ? 1 : pick(1, 3), kw = one_tree ? 1 : pick(1, 3),
              result_add = one_tree ? 0 : pick(0, 1), nan_percent = nan_percents[t % 5];
    const int khw = kh * kw, groups = (ic + 31) / 32;
    // Powers of two up to 32 binades apart make tree sums whose bits below
    // the rounding point are exactly one half.
    const int mbits = in == FP16 ? 10 : 7;
    auto element = [&]() {
      uint16_t v = special_half(rng, in, nan_percent);
      const int form = static_cast<int>(rng() % 3);
      if (form == 1) v &= static_cast<uint16_t>(~0u << pick(3, mbits - 1));  // short significand
      if (form == 2) {  // a power of two, its binade drawn from 17 around 1
        const uint32_t bias_e = in == FP16 ? 15 : 127;
        v = static_cast<uint16_t>((v & 0x8000u) | (bias_e - 8 + rng() % 17) << mbits);
      }
      return v;
    };
    std::vector<uint16_t> win(static_cast<size_t>(P) * ic * khw),
        ker(static_cast<size_t>(oc) * groups * khw * 32);
    for (auto& v : win) v = element();
    for (auto& v : ker) v = element();
    special_floats gen(rng(), nan_percent < 0 ? 0 : nan_percent);
    std::vector<float> bias(oc);
    for (auto& v : bias) v = one_tree ? 0.0f : gen.next();
    const size_t esz = out == FP32 ? 4 : 2;
    std::vector<uint8_t> fast(static_cast<size_t>(oc) * P * esz);
    for (size_t e = 0; e < fast.size(); e += esz) {  // the old output
      const uint32_t b = out == FP32 ? gen.next_bits() : special_half(rng, out, nan_percent);
      std::memcpy(&fast[e], &b, esz);  // little-endian: the low half for 16-bit outputs
    }
    for (int ftz = 0; ftz < 2; ++ftz) {
      std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
      std::vector<uint8_t> got = fast, ref = fast;
      conv_core_float(win.data(), ker.data(), got.data(), bias.data(), ic, oc, 1, P, kh, kw,
                      result_add, in, out);
      conv_core_float_scalar(win.data(), ker.data(), ref.data(), bias.data(), ic, oc, 1, P, kh, kw,
                             result_add, in, out);
      const size_t diff = first_difference(ref, got);
      EXPECT_EQ(ref.size(), diff) << "case " << t << " in " << in << " out " << out << " ic " << ic
                                  << " oc " << oc << " P " << P << " k " << kh << "x" << kw
                                  << " add " << result_add << " ftz " << ftz << ": output "
                                  << diff / esz << " differs";
    }
  }
}
TEST(ConvFastCore, Fp16AndBf16RandomShapesMatchScalarBitForBit) {
  for_each_kernel_isa(check_16bit_random_shapes);
}

// tree_mac over rows [n_rows][ic] and columns of +-1 against float_addtree
// group by group, acc first.
void expect_trees_match(const std::vector<float>& rows, int n_rows, int ic,
                        const std::vector<float>& signs, int n_cols, std::vector<float> acc,
                        const std::string& what) {
  const int groups = (ic + 31) / 32;
  std::vector<float> cols(n_cols * groups * 32, 0.0f), want = acc;
  for (int c = 0; c < n_cols; ++c)
    for (int t = 0; t < ic; ++t) cols[c * groups * 32 + t] = signs[c * ic + t];
  tree_mac(rows.data(), n_rows, cols.data(), n_cols, ic, 1, acc.data());
  for (int c = 0; c < n_cols; ++c)
    for (int r = 0; r < n_rows; ++r) {
      float& a = want[c * n_rows + r];
      for (int g = 0; g < groups; ++g) {
        float vals[32];
        const int n = std::min(32, ic - 32 * g);
        for (int t = 0; t < n; ++t)
          vals[t] = rows[r * ic + 32 * g + t] * signs[c * ic + 32 * g + t];
        a = fp32_add_ordered(a, float_addtree(vals, n));
      }
    }
  for (size_t e = 0; e < want.size(); ++e)
    ASSERT_EQ(bits_of(want[e]), bits_of(acc[e])) << what << " output " << e;
}

// The vectorised trees where rounding is hard: values a few binades apart
// with low bits cleared (ties, cancellation), sums past the largest float,
// sums of tiny normals, accumulators holding NaNs, and by hand the carry of
// a rounding into the next binade.
void check_tree_rounding() {
  struct pair_case {
    float x, y, want;
  };
  const pair_case pairs[] = {
      {16777215.0f, 0.5f, 16777216.0f},           // tie, odd: rounds up into the next binade
      {-16777215.0f, -0.5f, -16777216.0f},        // the same, negative
      {16777214.0f, 0.5f, 16777214.0f},           // tie, even: stays
      {16777215.0f, 0.75f, 16777216.0f},          // 0.25 truncated by the alignment, then a tie
      {3.0e38f, 3.0e38f, float_of(0x7F800000u)},  // overflow
      {float_of(0x00C00000u), float_of(0x80800000u), 0.0f},  // a sum below the normals
  };
  for (const pair_case& c : pairs) {
    // A column holds a whole group of 32 input channels.
    std::vector<float> ones(32, 0.0f);
    ones[0] = ones[1] = 1.0f;
    const std::vector<float> row = {c.x, c.y};
    std::vector<float> acc = {0.0f};
    tree_mac(row.data(), 1, ones.data(), 1, 2, 1, acc.data());
    EXPECT_EQ(bits_of(c.want), bits_of(acc[0])) << c.x << " + " << c.y;
  }
  std::mt19937 rng(57);
  struct band {
    uint32_t e_lo, e_span;
  };
  // Sums of subnormals and small normals (largest exponents around 25) too,
  // with and without the C model's denormal mode.
  const band bands[] = {{150, 2}, {150, 5}, {140, 26}, {252, 2}, {1, 3},
                        {127, 1}, {0, 28},  {20, 8},   {0, 3}};
  const int n_rows = 5, n_cols = 11;
  for (int ftz = 0; ftz < 2; ++ftz)
    for (const band& b : bands)
      for (int rep = 0; rep < 6; ++rep) {
        std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
        const int ic = 1 + static_cast<int>(rng() % 64);
        std::vector<float> rows(n_rows * ic), signs(n_cols * ic), acc(n_cols * n_rows);
        for (auto& v : rows) {
          const uint32_t low = (1u << (rng() % 24)) - 1;
          v = float_of((rng() & 1u) << 31 | (b.e_lo + rng() % b.e_span) << 23 |
                       (rng() & 0x7FFFFFu & ~low));
        }
        for (auto& v : signs) v = rng() & 1u ? 1.0f : -1.0f;
        special_floats gen(rng(), 10);
        for (auto& v : acc) v = rep % 2 ? gen.next() : 0.0f;
        expect_trees_match(rows, n_rows, ic, signs, n_cols, acc,
                           "exponents " + std::to_string(b.e_lo) + " + " +
                               std::to_string(b.e_span) + " ic " + std::to_string(ic) + " ftz " +
                               std::to_string(ftz));
      }
}
TEST(ConvFastCore, AdderTreeRoundingMatchesTheScalarTree) {
  for_each_kernel_isa(check_tree_rounding);
}

struct quant_case {
  int ic, oc, oh, ow, kh, kw;
  PREC out_prec;
  int input_sign, relu, rshift, result_add, result_sign, kernel_span;
};

// kernel_span bounds |kernel|: up to 383 as zero points leave it, 40000
// forces the scalar sums (a value beyond 16 bits).
const quant_case kQuantCases[] = {
    {3, 5, 2, 3, 3, 3, INT8, 1, 0, 4, 0, 1, 128},
    {3, 5, 2, 3, 3, 3, INT8, 0, 1, 2, 0, 1, 383},
    {1, 1, 1, 1, 1, 1, INT16, 1, 0, 0, 0, 1, 383},
    {7, 17, 4, 5, 3, 1, INT16, 0, 0, 7, 0, 0, 255},
    {64, 24, 3, 3, 3, 3, INT32, 1, 0, 0, 1, 1, 383},
    {70, 9, 5, 1, 1, 2, INT32, 0, 0, 3, 0, 1, 383},
    {5, 16, 3, 3, 2, 2, INT8, 1, 0, 32, 0, 1, 32767},
    {4, 12, 2, 2, 3, 3, INT32, 1, 0, 0, 1, 1, 40000},
};

void check_int8_against_scalar() {
  std::mt19937 rng(7);
  for (const quant_case& c : kQuantCases) {
    const int64_t K = static_cast<int64_t>(c.ic) * c.kh * c.kw;
    const int64_t P = static_cast<int64_t>(c.oh) * c.ow;
    std::vector<uint8_t> win(P * K);
    for (auto& v : win) v = static_cast<uint8_t>(rng());
    std::vector<int32_t> ker(c.oc * K);
    std::uniform_int_distribution<int32_t> kd(-c.kernel_span, c.kernel_span);
    for (auto& v : ker) v = kd(rng);
    std::vector<int16_t> bias(c.oc);
    for (auto& v : bias) v = static_cast<int16_t>(rng());
    std::vector<uint8_t> fast(c.oc * P * 4), ref;
    for (auto& v : fast) v = static_cast<uint8_t>(rng());
    ref = fast;
    conv_core_quant(win.data(), ker.data(), fast.data(), bias.data(), c.out_prec, c.ic, c.oc, c.oh,
                    c.ow, c.kh, c.kw, 1, c.result_add, c.relu, c.rshift, c.input_sign, 1,
                    c.result_sign);
    conv_core_quant_scalar(win.data(), ker.data(), ref.data(), bias.data(), c.out_prec, c.ic, c.oc,
                           c.oh, c.ow, c.kh, c.kw, 1, c.result_add, c.relu, c.rshift, c.input_sign,
                           1, c.result_sign);
    EXPECT_EQ(ref, fast) << "ic " << c.ic << " oc " << c.oc << " prec " << c.out_prec;
  }
}
TEST(ConvFastCore, Int8MatchesScalarByteForByte) { for_each_kernel_isa(check_int8_against_scalar); }

// The integer sums against a 64-bit sum taken modulo 2^32: an oracle that
// shares no code with either core.
void check_int8_sums_wrap() {
  std::mt19937 rng(11);
  const int64_t P = 5, C = 11, K = 4099;  // long enough to wrap with |kernel| near 2^15
  std::vector<uint8_t> rows(P * K);
  for (auto& v : rows) v = static_cast<uint8_t>(rng());
  std::vector<int32_t> cols(C * K);
  for (auto& v : cols) v = static_cast<int32_t>(rng() % 65536) - 32768;
  for (int sign = 0; sign < 2; ++sign) {
    std::vector<uint32_t> sums(C * P);
    ASSERT_TRUE(int8_mac(rows.data(), P, sign, cols.data(), C, K, sums.data()));
    for (int64_t c = 0; c < C; ++c)
      for (int64_t r = 0; r < P; ++r) {
        int64_t s = 0;
        for (int64_t k = 0; k < K; ++k) {
          const int64_t e = sign ? int8_t(rows[r * K + k]) : rows[r * K + k];
          s += e * cols[c * K + k];
        }
        EXPECT_EQ(static_cast<uint32_t>(s), sums[c * P + r]) << "column " << c << " row " << r;
      }
  }
}
TEST(ConvFastCore, Int8SumsWrapLikeA64BitSumModulo2To32) {
  for_each_kernel_isa(check_int8_sums_wrap);
}

// ------------------------------------------------------- whole commands

// The bytes [begin, end) of every NPU before the command, after it ran on
// the scalar cores, and after it ran again from the same bytes on the
// vectorised cores.
struct both_runs {
  std::vector<uint8_t> old, scalar, fast;
};

both_runs run_scalar_then_fast(uint32_t begin, uint32_t end, const std::function<void()>& run) {
  const size_t span = end - begin;
  auto area = [&](std::vector<uint8_t>& v, bool restore) {
    v.resize(static_cast<size_t>(NPU_NUM) * span);
    for (int npu = 0; npu < NPU_NUM; ++npu) {
      uint8_t* mem = static_cast<uint8_t*>(get_local_memaddr_by_node(0, npu)) + begin;
      uint8_t* keep = v.data() + static_cast<size_t>(npu) * span;
      std::memcpy(restore ? mem : keep, restore ? keep : mem, span);
    }
  };
  both_runs r;
  area(r.old, false);
  cmodel_fp_mode_guard fp_mode;  // the C model's float mode
  set_cmodel_scalar_cores(true);
  run();
  set_cmodel_scalar_cores(false);
  area(r.scalar, false);
  area(r.old, true);
  run();
  area(r.fast, false);
  return r;
}

// Random convolution commands run twice, on the scalar cores and on the
// vectorised ones, over local memory filled with special values; the whole
// output area (masked lanes included) must come out byte for byte the same.
TEST(ConvFastCommands, RandomCommandsMatchTheScalarCores) {
  ensure_cmodel();
  constexpr uint32_t kIn = 0x0, kOut = 0x10000, kWeight = 0x20000, kBias = 0x30000,
                     kPadIns = 0x38000, kEnd = 0x3C000;
  std::mt19937 rng(31);
  auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  for (int t = 0; t < 48; ++t) {
    // form 0 float (FP32, FP16, BF16), 1 symmetric int8, 2 zero-point int8.
    const int form = t % 5 < 3 ? 0 : t % 5 - 2;
    const int ip = form ? INT8 : std::vector<int>{FP32, FP16, BFP16}[t % 3];
    const int c = pick(1, 40), h = pick(3, 7), w = pick(3, 7), oc = pick(1, 70);
    const int kh = pick(1, 3), kw = pick(1, 3), sh = pick(1, 2), sw = pick(1, 2);
    const int ins_h = pick(0, 1) * pick(0, 1), ins_w = pick(0, 1) * pick(0, 1);
    const int dh = pick(1, 2), dw = pick(1, 2), pt = pick(0, 1), pb = pick(0, 1), pl = pick(0, 1),
              pr = pick(0, 1), mode = pick(0, 3);
    const int ext_h = (h - 1) * (ins_h + 1) + 1 + pt + pb,
              ext_w = (w - 1) * (ins_w + 1) + 1 + pl + pr;
    if ((kh - 1) * dh + 1 > ext_h || (kw - 1) * dw + 1 > ext_w) continue;
    const bool fp32_out = form == 0 && (ip == FP32 || (rng() & 1));
    const int op = form == 0   ? (fp32_out ? FP32 : ip)
                   : form == 1 ? (pick(0, 1) ? INT8 : INT16)
                               : (pick(0, 1) ? INT32 : INT16);
    const int result_add = (form == 0 && op == FP32) || (form == 2 && op == INT32) ? pick(0, 1) : 0;
    const int rotate = pick(0, 1), relu = form == 1 ? pick(0, 1) : 0, rshift = pick(0, 9);
    const int isign = pick(0, 1), wsign = pick(0, 1), bsign = pick(0, 1);
    const uint64_t mask = pick(0, 2) ? ~0ull : (static_cast<uint64_t>(rng()) << 32 | rng());

    // Every operand area holds random elements of the input precision: one
    // random image, laid into each NPU from a different 8-byte step.
    special_floats gen(rng(), 2);
    std::vector<uint8_t> image(kEnd + 8 * NPU_NUM);
    const bool words = ip == FP32 || form != 0;
    for (size_t a = 0; a < image.size(); a += words ? 4 : 2) {
      if (words) {
        const uint32_t b = form ? static_cast<uint32_t>(rng()) : gen.next_bits();
        std::memcpy(&image[a], &b, 4);
      } else {
        const uint16_t b = special_half(rng, static_cast<PREC>(ip), 2);
        std::memcpy(&image[a], &b, 2);
      }
    }
    for (int npu = 0; npu < NPU_NUM; ++npu) {
      uint8_t* mem = static_cast<uint8_t*>(get_local_memaddr_by_node(0, npu));
      std::memcpy(mem, &image[8 * npu], kEnd);
      if (!words)
        for (uint32_t a = kBias; a < kPadIns; a += 4) {  // binary32 bias
          const uint32_t b = gen.next_bits();
          std::memcpy(mem + a, &b, 4);
        }
    }
    // The encoder runs each command on the C model as it issues it.
    auto run = [&]() {
      cmd_id_node* node = create_cmd_id_node();
      set_lane_mask(mask);
      set_sterm_valid(1);
      if (form == 0)
        atomic_conv_gen_cmd(kIn, kWeight, kBias, kPadIns, kOut, 1, c, h, w, oc, kh, kw, sh, sw,
                            ins_h, ins_w, dh, dw, pt, pb, pl, pr, 0, 0, 0, rotate, result_add, 0,
                            nullptr, ip, op, mode, node);
      else if (form == 1)
        atomic_conv_quant_sym_gen_cmd(kIn, kWeight, kBias, kOut, 1, c, h, w, oc, kh, kw, sh, sw,
                                      ins_h, ins_w, dh, dw, pt, pb, pl, pr, 0, 0, rotate, relu,
                                      rshift, isign, wsign, bsign, nullptr, op, mode, node);
      else
        atomic_conv_quant_asym_gen_cmd(kIn, kWeight, kBias, kPadIns, kOut, 1, c, h, w, oc, kh, kw,
                                       sh, sw, ins_h, ins_w, dh, dw, pt, pb, pl, pr, 0, 0, 0,
                                       rotate, result_add, 0, isign, wsign, bsign, nullptr, op,
                                       mode, node);
      destroy_cmd_id_node(node);
      set_sterm_valid(0);
    };

    const both_runs r = run_scalar_then_fast(kOut, kWeight, run);
    ASSERT_NE(r.old, r.scalar) << "case " << t << ": the command wrote nothing";
    const size_t diff = first_difference(r.scalar, r.fast);
    EXPECT_EQ(r.fast.size(), diff)
        << "case " << t << " form " << form << " prec " << ip << "/" << op << " c " << c << " oc "
        << oc << ": first different byte at NPU " << diff / (kWeight - kOut) << " offset 0x"
        << std::hex << diff % (kWeight - kOut);
  }
}

// Random matrix commands (FP32 and the quantised byte form) run on the
// scalar and the vectorised cores over the same random local memory.
TEST(ConvFastCommands, RandomMatrixCommandsMatchTheScalarCores) {
  ensure_cmodel();
  constexpr uint32_t kL = 0x0, kR = 0x10000, kY = 0x20000, kOpd2 = 0x30000, kEnd = 0x38000;
  std::mt19937 rng(41);
  auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  for (int t = 0; t < 40; ++t) {
    const bool quant = t % 2 == 1;
    const int M = pick(1, 40), K = pick(1, 70), RW = 8 << pick(0, 2), N = RW * pick(1, 4);
    const int LW = 8 << pick(0, 2), trans = pick(0, 1), add = pick(0, 1);
    const int L_C = ((trans ? M : K) + LW - 1) / LW;
    const int l_sign = pick(0, 1), r_sign = pick(0, 1), o2_sign = pick(0, 1), lshift = pick(0, 4),
              rshift = pick(0, 12), relu = pick(0, 1), y_prec = add || pick(0, 1) ? INT16 : INT8;
    special_floats gen(rng(), 3);
    std::vector<uint8_t> image(kEnd + 8 * NPU_NUM);
    for (size_t a = 0; a < image.size(); a += 4) {
      const uint32_t b = quant ? static_cast<uint32_t>(rng()) : gen.next_bits();
      std::memcpy(&image[a], &b, 4);
    }
    for (int npu = 0; npu < NPU_NUM; ++npu)
      std::memcpy(get_local_memaddr_by_node(0, npu), &image[8 * npu], kEnd);
    auto run = [&]() {
      cmd_id_node* node = create_cmd_id_node();
      if (quant)
        atomic_mm_quant_gen_cmd(kL, kR, kY, kOpd2, LW, L_C, RW, N / RW, M, K, trans, 0, l_sign,
                                r_sign, o2_sign, 0, lshift, rshift, add, relu, y_prec, node);
      else
        atomic_mm_gen_cmd(kL, kR, kY, kOpd2, LW, L_C, RW, N / RW, M, K, trans, 0, 0, add, node);
      destroy_cmd_id_node(node);
    };
    const both_runs r = run_scalar_then_fast(kY, kOpd2, run);
    ASSERT_NE(r.old, r.scalar) << "case " << t << ": the command wrote nothing";
    const size_t diff = first_difference(r.scalar, r.fast);
    EXPECT_EQ(r.fast.size(), diff)
        << "case " << t << (quant ? " quant" : " fp32") << " M " << M << " K " << K << " N " << N
        << " trans " << trans << " add " << add;
  }
}

// Random 16-bit matrix commands (MM2 in its three modes, constant operands,
// accumulation onto an FP32 result) on the scalar and the vectorised trees.
TEST(ConvFastCommands, RandomHalfMatrixCommandsMatchTheScalarCores) {
  ensure_cmodel();
  constexpr uint32_t kL = 0x0, kR = 0x10000, kY = 0x20000, kEnd = 0x30000;
  std::mt19937 rng(43);
  auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  for (int t = 0; t < 36; ++t) {
    const PREC lr = t % 2 ? BFP16 : FP16;
    const int mode = t % 3;  // NN, NT, TT
    const int M = pick(1, 40), K = pick(1, 80), N = pick(1, 40);
    const int add = mode != 1 && t % 4 < 2;
    const int y_prec = add || pick(0, 1) ? FP32 : lr;
    const int L_const = pick(0, 5) == 0, R_const = pick(0, 5) == 0;
    const int nan_percent = t % 6 == 5 ? -1 : pick(0, 3);
    special_floats gen(rng(), nan_percent < 0 ? 0 : nan_percent);
    std::vector<uint8_t> image(kEnd + 8 * NPU_NUM);
    for (size_t a = 0; a < image.size(); a += 4) {
      uint32_t b;
      if (a >= kY && a < kEnd)
        b = gen.next_bits();
      else
        b = special_half(rng, lr, nan_percent) | uint32_t{special_half(rng, lr, nan_percent)} << 16;
      std::memcpy(&image[a], &b, 4);
    }
    for (int npu = 0; npu < NPU_NUM; ++npu)
      std::memcpy(get_local_memaddr_by_node(0, npu), &image[8 * npu], kEnd);
    const uint32_t L_addr = L_const ? special_half(rng, lr, nan_percent) : kL;
    const uint32_t R_addr = R_const ? special_half(rng, lr, nan_percent) : kR;
    auto run = [&]() {
      cmd_id_node* node = create_cmd_id_node();
      atomic_mm2_gen_cmd(L_addr, R_addr, kY, M, K, N, mode == 2, mode != 0, L_const, R_const, add,
                         lr, y_prec, node);
      destroy_cmd_id_node(node);
    };
    const both_runs r = run_scalar_then_fast(kY, kEnd, run);
    ASSERT_NE(r.old, r.scalar) << "case " << t << ": the command wrote nothing";
    const size_t diff = first_difference(r.scalar, r.fast);
    EXPECT_EQ(r.fast.size(), diff) << "case " << t << " prec " << lr << " mode " << mode << " M "
                                   << M << " K " << K << " N " << N << " add " << add;
  }
}

// The matrix unit adds each tree's sum onto the running value, sum first:
// a NaN sum (always the default NaN) wins over a NaN running value, whose
// payload survives, quieted, a finite sum.
TEST(ConvFastCommands, HalfMatrixTreeSumComesFirst) {
  ensure_cmodel();
  constexpr uint32_t kL = 0x0, kR = 0x10000, kY = 0x20000;
  struct Case {
    uint16_t l0, l1;
    uint32_t old, want;
  };
  const Case cases[] = {
      {0x7C00, 0xFC00, 0x7F812345u, 0xFFC00000u},  // inf - inf in the tree
      {0x7C00, 0x3C00, 0x7F812345u, 0x7FC12345u},  // an infinite sum: the old payload, quieted
      {0x3C00, 0x0000, 0x7F812345u, 0x7FC12345u},  // a finite sum
      {0x3C00, 0x3C00, 0x3F800000u, 0x40400000u},  // 1 + 1 onto 1
  };
  for (const Case& c : cases)
    for (bool scalar : {true, false}) {
      SCOPED_TRACE(testing::Message() << "old 0x" << std::hex << c.old << " scalar " << scalar);
      // L = (l0, l1) in FP16, R = (1, 1): one tree over two products.
      const uint16_t L[2] = {c.l0, c.l1}, R[2] = {0x3C00, 0x3C00};
      set_local_mem_tensor_data(L, 0, 1, 1, 1, 2, kL, 0, nullptr, FP16, ~0ull, false, false);
      set_local_mem_tensor_data(R, 0, 1, 2, 1, 1, kR, 0, nullptr, FP16, ~0ull, false, false);
      set_local_mem_tensor_data(&c.old, 0, 1, 1, 1, 1, kY, 0, nullptr, FP32, ~0ull, false, false);
      cmodel_fp_mode_guard fp_mode;
      set_cmodel_scalar_cores(scalar);
      cmd_id_node* node = create_cmd_id_node();
      atomic_mm2_gen_cmd(kL, kR, kY, 1, 2, 1, 0, 0, 0, 0, 1, FP16, FP32, node);
      destroy_cmd_id_node(node);
      set_cmodel_scalar_cores(false);
      uint32_t got = 0;
      get_local_mem_tensor_data(&got, 0, 1, 1, 1, 1, kY, 0, nullptr, FP32, false);
      EXPECT_EQ(c.want, got);
    }
}

}  // namespace
