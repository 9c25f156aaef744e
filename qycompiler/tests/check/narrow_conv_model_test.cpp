// The check's 16-bit convolution model computed a tile (and four or eight
// channels) at a time must give every bit the element-at-a-time model gives: the
// expectation, its bound and the reference's bound, NaN payloads included,
// and the same elements refused for a sum that is not finite.
#include <fp16.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "check/check_values.h"
#include "check/expect/narrow_conv.h"
#include "check/narrow_engine.h"

namespace qycompiler {
namespace {

struct conv_case {
  const char* name;
  DATA_TYPE_T type;
  int64_t N, IC, IH, IW, OC, groups, kh, kw, sh, sw, ph, pw, dh, dw;
  bool with_ref, relu, bias_after, depthwise;
  int special_per_mille;  // NaN, infinities, subnormals and zeros among the operands
  int64_t h0, w0;         // the widened window's first row and column
};

void PrintTo(const conv_case& c, std::ostream* os) { *os << c.name; }

// A 16-bit operand's bits: mostly normal values of a few binades, sometimes
// a special one.
uint16_t random_bits(std::mt19937& g, DATA_TYPE_T t, int special_per_mille) {
  const bool bf = t == DTYPE_BFP16;
  const int man_bits = bf ? 7 : 10, bias = bf ? 127 : 15, exp_max = bf ? 255 : 31;
  const uint16_t sign = static_cast<uint16_t>((g() & 1u) << 15);
  const uint16_t man = static_cast<uint16_t>(g() & ((1u << man_bits) - 1));
  if (static_cast<int>(g() % 1000) < special_per_mille) {
    switch (g() % 4) {
      case 0: return static_cast<uint16_t>(sign | (exp_max << man_bits) | (man | 1));  // NaN
      case 1: return static_cast<uint16_t>(sign | (exp_max << man_bits));              // infinity
      case 2: return static_cast<uint16_t>(sign | man);                                // subnormal
      default: return sign;                                                            // zero
    }
  }
  const int e = bias - 3 + static_cast<int>(g() % 6);
  return static_cast<uint16_t>(sign | (e << man_bits) | man);
}

double widened(uint16_t bits, DATA_TYPE_T t) { return element_at(&bits, t, 0); }

struct model_run {
  narrow_conv m;
  narrow_conv_window x;
  std::vector<double> out_ref;  // per output element
};

model_run make_run(const conv_case& c, uint32_t seed) {
  std::mt19937 g(seed);
  model_run r;
  narrow_conv& m = r.m;
  m.ok = true;
  m.in_type = m.ref_type = c.type;
  m.IC = c.IC, m.IH = c.IH, m.IW = c.IW, m.OC = c.OC;
  m.kh = c.kh, m.kw = c.kw, m.sh = c.sh, m.sw = c.sw, m.ph = c.ph, m.pw = c.pw, m.dh = c.dh,
  m.dw = c.dw;
  m.OH = (c.IH + 2 * c.ph - c.dh * (c.kh - 1) - 1) / c.sh + 1;
  m.OW = (c.IW + 2 * c.pw - c.dw * (c.kw - 1) - 1) / c.sw + 1;
  m.ic_pg = c.IC / c.groups, m.oc_pg = c.OC / c.groups;
  m.depthwise = c.depthwise;
  m.relu = c.relu, m.relu_top = c.relu ? 6.0 : 0.0;
  m.bias_after = c.bias_after;
  m.w.resize(static_cast<size_t>(m.OC * m.ic_pg * m.kh * m.kw));
  for (double& w : m.w) w = widened(random_bits(g, c.type, c.special_per_mille), c.type);
  m.b.resize(static_cast<size_t>(m.OC));
  for (double& b : m.b) b = widened(random_bits(g, c.type, c.special_per_mille), c.type);
  m.u32 = std::ldexp(1.0, -24), m.un = std::ldexp(1.0, c.type == DTYPE_FP16 ? -11 : -8);
  m.acc_rel = 70 * m.u32, m.floor_abs = 5 * std::ldexp(1.0, -126), m.ref_rel = 3 * m.un;
  narrow_conv_window& x = r.x;
  x.h0 = c.h0, x.w0 = c.w0, x.N = c.N, x.C = c.IC, x.H = c.IH - c.h0, x.W = c.IW - c.w0;
  const size_t n = static_cast<size_t>(x.N * x.C * x.H * x.W);
  x.chip.resize(n);
  for (double& v : x.chip) v = widened(random_bits(g, c.type, c.special_per_mille), c.type);
  if (c.with_ref) {
    // A reference near the chip's input, now and then a special value or
    // one some 40 binades below the input (their difference has more bits
    // than binary64 holds beside a weight's).
    x.ref.resize(n);
    std::normal_distribution<double> near(0.0, 0.01);
    for (size_t i = 0; i < n; ++i)
      x.ref[i] = g() % 1000 >= static_cast<unsigned>(c.special_per_mille)
                     ? static_cast<float>(x.chip[i] * (1 + near(g)))
                 : g() % 2 != 0 ? widened(random_bits(g, c.type, 1000), c.type)
                                : static_cast<float>(std::ldexp(x.chip[i] * (1 + near(g)), -40));
    x.set_deviation(m.ref_rel);
  }
  r.out_ref.resize(static_cast<size_t>(c.N * m.OC * m.OH * m.OW));
  for (double& v : r.out_ref) v = widened(random_bits(g, c.type, 0), c.type);
  return r;
}

// The outputs whose inputs all lie in the window: a window from row or
// column 0 holds the padded edge's outputs too.
bool in_window(const model_run& r, int64_t oy, int64_t ox) {
  return (r.x.h0 == 0 || oy * r.m.sh - r.m.ph >= r.x.h0) &&
         (r.x.w0 == 0 || ox * r.m.sw - r.m.pw >= r.x.w0);
}

struct element_result {
  bool ok = false;
  float exp = 0;
  double err = 0, ref_err = 0;
};

std::string bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  char s[24];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(b));
  return s;
}

void expect_same(const element_result& slow, const element_result& fast, const std::string& at) {
  ASSERT_EQ(slow.ok, fast.ok) << at;
  if (!slow.ok) return;
  uint32_t se, fe;
  std::memcpy(&se, &slow.exp, 4);
  std::memcpy(&fe, &fast.exp, 4);
  EXPECT_EQ(se, fe) << at << " exp " << slow.exp << " vs " << fast.exp;
  EXPECT_EQ(bits_of(slow.err), bits_of(fast.err)) << at << " err";
  EXPECT_EQ(bits_of(slow.ref_err), bits_of(fast.ref_err)) << at << " ref_err";
}

// Elements [0, all) of two expectations alike to the bit (expect_same);
// false at the first that differs.
bool expect_same_elements(const narrow_expectation& slow, const narrow_expectation& fast,
                          int64_t all, bool ref, int lanes) {
  for (int64_t i = 0; i < all; ++i) {
    const size_t k = static_cast<size_t>(i);
    element_result a{true, slow.exp[k], slow.err[k], ref ? slow.ref_err[k] : 0.0};
    element_result b{true, fast.exp[k], fast.err[k], ref ? fast.ref_err[k] : 0.0};
    expect_same(a, b, "lanes " + std::to_string(lanes) + " element " + std::to_string(i));
    if (::testing::Test::HasFailure()) return false;
  }
  return true;
}

const conv_case kCases[] = {
    // name          type          N  IC IH IW OC g  kh kw sh sw ph pw dh dw ref   relu  after  dw?   ‰   h0 w0
    {"fp16_3x3_pad", DTYPE_FP16, 2, 8, 9, 11, 12, 1, 3, 3, 1, 1, 1, 1, 1, 1, true, false, false, false, 0, 0, 0},
    {"bf16_3x3_pad", DTYPE_BFP16, 2, 8, 9, 11, 12, 1, 3, 3, 1, 1, 1, 1, 1, 1, true, false, false, false, 0, 0, 0},
    {"fp16_special", DTYPE_FP16, 2, 6, 7, 13, 8, 1, 3, 3, 1, 1, 1, 1, 1, 1, true, false, false, false, 20, 0, 0},
    {"bf16_special", DTYPE_BFP16, 2, 6, 7, 13, 8, 1, 3, 3, 1, 1, 1, 1, 1, 1, true, false, false, false, 20, 0, 0},
    {"stride2_5x3", DTYPE_FP16, 1, 4, 17, 16, 8, 1, 5, 3, 2, 2, 2, 1, 1, 1, true, true, false, false, 5, 0, 0},
    {"stride3_dil2", DTYPE_BFP16, 2, 4, 19, 23, 4, 1, 3, 3, 3, 3, 2, 3, 2, 2, true, false, false, false, 5, 0, 0},
    {"dilated_12", DTYPE_FP16, 1, 4, 16, 16, 8, 1, 3, 3, 1, 1, 12, 12, 12, 12, true, false, false, false, 0, 0, 0},
    {"groups4_odd", DTYPE_FP16, 2, 8, 5, 7, 20, 4, 3, 3, 1, 1, 1, 1, 1, 1, true, true, false, false, 5, 0, 0},
    {"groups2_oc6", DTYPE_BFP16, 1, 4, 6, 6, 6, 2, 1, 1, 1, 1, 0, 0, 1, 1, true, false, false, false, 5, 0, 0},
    {"no_reference", DTYPE_FP16, 2, 5, 8, 9, 7, 1, 3, 3, 1, 2, 1, 1, 1, 1, false, false, false, false, 10, 0, 0},
    {"fc_bias_after", DTYPE_BFP16, 2, 37, 1, 1, 9, 1, 1, 1, 1, 1, 0, 0, 1, 1, true, false, true, false, 5, 0, 0},
    {"wide_row_pad2", DTYPE_FP16, 1, 3, 6, 300, 5, 1, 3, 5, 1, 1, 2, 2, 1, 1, true, false, false, false, 2, 0, 0},
    {"window_offset", DTYPE_FP16, 2, 4, 12, 14, 8, 1, 3, 3, 1, 1, 1, 1, 1, 1, true, false, false, false, 5, 3, 2},
    {"depthwise", DTYPE_BFP16, 2, 6, 9, 9, 6, 6, 3, 3, 2, 1, 1, 1, 1, 1, true, true, false, true, 5, 0, 0},
    // FP16 depthwise rows go four columns at a time, the rest one by one.
    {"depthwise_fp16", DTYPE_FP16, 2, 5, 9, 11, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, true, true, false, true, 5, 0, 0},
    {"depthwise_7x7", DTYPE_FP16, 1, 3, 14, 14, 3, 3, 7, 7, 1, 1, 3, 3, 1, 1, true, false, false, true, 5, 0, 0},
    {"depthwise_s2_dil", DTYPE_FP16, 1, 4, 13, 17, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, false, false, false, true, 5, 0, 0},
    // Inputs of more than a megabyte: the row tiles go in several spans.
    {"spans_of_tiles", DTYPE_FP16, 2, 64, 30, 30, 16, 1, 3, 3, 1, 1, 1, 1, 1, 1, true, false, false, false, 2, 0, 0},
    {"fc_many_rows", DTYPE_BFP16, 300, 1000, 1, 1, 9, 1, 1, 1, 1, 1, 0, 0, 1, 1, true, false, true, false, 0, 0, 0},
    // Tiles a column or two wide: their edge columns run on over the rows.
    {"one_column", DTYPE_FP16, 2, 6, 13, 1, 10, 1, 3, 3, 1, 1, 1, 1, 1, 1, true, false, false, false, 5, 0, 0},
    {"two_columns_s2", DTYPE_BFP16, 1, 5, 11, 3, 9, 1, 3, 3, 2, 2, 1, 1, 1, 1, true, true, false, false, 5, 0, 0},
    {"column_kernel", DTYPE_FP16, 1, 4, 17, 1, 8, 1, 7, 1, 1, 1, 3, 0, 1, 1, false, false, false, false, 5, 0, 0},
    {"depthwise_tails", DTYPE_BFP16, 1, 3, 7, 6, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, true, false, false, true, 5, 0, 0},
};

class NarrowConvModel : public ::testing::TestWithParam<conv_case> {};

// Element by element, the slow model against the tiles, one channel and four
// and eight channels at a time.
TEST_P(NarrowConvModel, TilesGiveTheElementModelsBits) {
  const conv_case& c = GetParam();
  for (uint32_t seed : {1u, 2u, 3u}) {
    const model_run r = make_run(c, seed);
    const narrow_conv& m = r.m;
    const bool ref = !r.x.ref.empty();
    for (int64_t n = 0; n < c.N; ++n) {
      for (int64_t o = 0; o < m.OC; ++o) {
        if (m.depthwise) continue;  // one element at a time in both (below)
        // The tiles are asked only for outputs whose inputs the window holds,
        // as the check asks them (the rows and columns from oy0 and ox0 on).
        int64_t oy0 = 0, ox0 = 0;
        while (!in_window(r, oy0, m.OW - 1) && oy0 < m.OH) ++oy0;
        while (!in_window(r, m.OH - 1, ox0) && ox0 < m.OW) ++ox0;
        const int64_t rows = m.OH - oy0, cols = m.OW - ox0;
        std::vector<double> s(rows * cols), a(s.size()), dr(s.size());
        // Four and eight channels a lane each, where this CPU runs them.
        std::vector<int> widths;
        for (int lanes : {4, 8})
          if (lanes <= narrow_conv_lanes() && o % m.oc_pg + lanes <= m.oc_pg)
            widths.push_back(lanes);
        std::vector<std::vector<double>> wide(3 * widths.size(), std::vector<double>(8 * s.size()));
        std::vector<double> scratch;
        for (size_t v = 0; v < widths.size(); ++v) {
          const std::vector<double> wt = narrow_conv_lane_weights(m, o, widths[v]);
          narrow_conv_tile_lanes(widths[v], m, r.x, n, o, oy0, rows, ox0, cols, wt.data(), &scratch,
                                 wide[3 * v].data(), wide[3 * v + 1].data(),
                                 wide[3 * v + 2].data());
        }
        narrow_conv_tile(m, r.x, n, o, oy0, rows, ox0, cols, s.data(), a.data(), dr.data());
        for (int64_t oy = 0; oy < m.OH; ++oy)
          for (int64_t ox = 0; ox < m.OW; ++ox) {
            if (!in_window(r, oy, ox)) continue;
            const int64_t k = (oy - oy0) * cols + (ox - ox0);
            const double rv = r.out_ref[((n * m.OC + o) * m.OH + oy) * m.OW + ox];
            element_result slow, one, quad;
            slow.ok = narrow_conv_element(m, n, o, oy, ox, r.x, rv, 0.0, &slow.exp, &slow.err,
                                          ref ? &slow.ref_err : nullptr);
            narrow_conv_sums t{s[k], a[k], ref ? dr[k] : 0.0, 0.0};
            one.ok = narrow_conv_finish(m, o, t, rv, 0.0, &one.exp, &one.err,
                                        ref ? &one.ref_err : nullptr);
            const std::string at = std::string(c.name) + " seed " + std::to_string(seed) +
                                   " at (" + std::to_string(n) + "," + std::to_string(o) + "," +
                                   std::to_string(oy) + "," + std::to_string(ox) + ")";
            expect_same(slow, one, at + " one channel");
            for (size_t v = 0; v < widths.size(); ++v) {
              const std::vector<double>* t3 = &wide[3 * v];
              narrow_conv_sums tw{t3[0][k], t3[1][k], ref ? t3[2][k] : 0.0, 0.0};
              quad.ok = narrow_conv_finish(m, o, tw, rv, 0.0, &quad.exp, &quad.err,
                                           ref ? &quad.ref_err : nullptr);
              expect_same(slow, quad, at + " " + std::to_string(widths[v]) + " channels");
            }
          }
      }
    }
  }
}

// The whole layer's expectation (its element placing included) against the
// element model, where every sum is finite (else both give none).
TEST_P(NarrowConvModel, WholeLayerGivesTheElementModelsBits) {
  // Finite operands: a single non-finite sum leaves the whole layer without
  // an expectation, in both.
  conv_case c = GetParam();
  c.special_per_mille = 0;
  for (uint32_t seed : {4u, 5u}) {
    const model_run r = make_run(c, seed);
    const narrow_conv& m = r.m;
    const bool ref = !r.x.ref.empty();
    // The rows and columns inside the window, placed densely.
    int64_t oy0 = 0, ox0 = 0;
    while (!in_window(r, oy0, m.OW - 1) && oy0 < m.OH) ++oy0;
    while (!in_window(r, m.OH - 1, ox0) && ox0 < m.OW) ++ox0;
    const int64_t rows = m.OH - oy0, cols = m.OW - ox0;
    ASSERT_GT(rows, 0);
    ASSERT_GT(cols, 0);
    const int64_t all = c.N * m.OC * rows * cols;
    std::vector<float> out_ref(static_cast<size_t>(c.N * m.OC * m.OH * m.OW));
    for (size_t i = 0; i < out_ref.size(); ++i) out_ref[i] = static_cast<float>(r.out_ref[i]);
    auto whole = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
      return ((n * m.OC + o) * m.OH + oy) * m.OW + ox;
    };
    auto place = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
      return ((n * m.OC + o) * rows + oy - oy0) * cols + ox - ox0;
    };
    bool slow_ok = true;
    narrow_expectation slow;
    slow.exp.resize(all), slow.err.resize(all);
    if (ref) slow.ref_err.resize(all);
    for (int64_t n = 0; n < c.N; ++n)
      for (int64_t o = 0; o < m.OC; ++o)
        for (int64_t oy = oy0; oy < m.OH; ++oy)
          for (int64_t ox = ox0; ox < m.OW; ++ox) {
            const size_t i = static_cast<size_t>(place(n, o, oy, ox));
            slow_ok = slow_ok && narrow_conv_element(m, n, o, oy, ox, r.x,
                                                     out_ref[whole(n, o, oy, ox)], 0.0,
                                                     &slow.exp[i], &slow.err[i],
                                                     ref ? &slow.ref_err[i] : nullptr);
          }
    for (int lanes : {1, 4, 8}) {
      if (lanes > narrow_conv_lanes()) continue;
      narrow_expectation fast;
      fast.exp.resize(all), fast.err.resize(all);
      if (ref) fast.ref_err.resize(all);
      const bool fast_ok = narrow_conv_outputs(m, r.x, 0, c.N, oy0, rows, ox0, cols,
                                               out_ref.data(), out_ref.data(), DTYPE_FP32, place,
                                               whole, &fast, lanes);
      ASSERT_EQ(slow_ok, fast_ok) << c.name << " seed " << seed << " lanes " << lanes;
      if (!slow_ok) continue;
      EXPECT_EQ(0, std::memcmp(slow.exp.data(), fast.exp.data(), all * sizeof(float))) << c.name;
      EXPECT_EQ(0, std::memcmp(slow.err.data(), fast.err.data(), all * sizeof(double))) << c.name;
      if (ref)
        EXPECT_EQ(0, std::memcmp(slow.ref_err.data(), fast.ref_err.data(), all * sizeof(double)))
            << c.name;
    }
  }
}

// element_at reads a 16-bit code as the chip widens it: the FP16 library's
// value (a NaN as the negative quiet NaN 0xFFC00000, whatever its payload),
// a BF16 code as the upper half of the binary32 bits; at any index.
TEST(NarrowConvModelInput, ElementAtWidensEveryCodeAsTheChip) {
  std::vector<uint16_t> codes(65536);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint16_t>(65535 - i);
  int failures = 0;
  for (int64_t i = 0; i < 65536 && failures < 10; ++i) {
    const uint16_t h = codes[static_cast<size_t>(i)];
    const bool nan16 = (h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0;
    uint32_t want16 = 0xFFC00000u;
    if (!nan16) {
      const float f = fp16_ieee_to_fp32_value(h);
      std::memcpy(&want16, &f, 4);
    }
    float want_bf;
    const uint32_t bf_bits = static_cast<uint32_t>(h) << 16;
    std::memcpy(&want_bf, &bf_bits, 4);
    float f16;
    std::memcpy(&f16, &want16, 4);
    const double got16 = element_at(codes.data(), DTYPE_FP16, i);
    const double got_bf = element_at(codes.data(), DTYPE_BFP16, i);
    if (bits_of(got16) != bits_of(static_cast<double>(f16)) ||
        bits_of(got_bf) != bits_of(static_cast<double>(want_bf))) {
      ++failures;
      ADD_FAILURE() << "code 0x" << std::hex << h << ": FP16 " << bits_of(got16) << ", BF16 "
                    << bits_of(got_bf);
    }
  }
  EXPECT_EQ(failures, 0);
}

// The window engine's model four or eight outputs at a time gives each lane
// the one-output model's bits, on operands with every kind of special value
// (a NaN for a NaN, of whatever payload), kernels of 1 to 49 taps, both
// types (BF16 products and sums below the smallest normal too, and sums
// of signed zeros), in the host's mode and with flush-to-zero and
// denormals-are-zero set.
TEST(NarrowConvModelDepthwise, FourOutputsAtOnceGiveTheOneOutputBits) {
  std::mt19937 g(77);
  int mismatched = 0;
  const unsigned csr = _mm_getcsr();
  for (bool flush : {false, true})
    for (int lanes : {4, 8})
      for (DATA_TYPE_T type : {DTYPE_FP16, DTYPE_BFP16})
        for (int K : {1, 2, 9, 49})
          for (int per_mille : {0, 30, 300})
            for (int trial = 0; trial < 50; ++trial) {
              std::vector<double> x(static_cast<size_t>(lanes * K)), w(static_cast<size_t>(K));
              const bool bf = type == DTYPE_BFP16;
              for (double& v : x) v = widened(random_bits(g, type, per_mille), type);
              for (double& v : w) v = widened(random_bits(g, type, per_mille), type);
              if (bf && trial % 5 == 0) {
                // Products just below the smallest normal, either side of the
                // point where they round up to it.
                for (double& v : w) v = std::ldexp(g() % 2 ? 1.984375 : -1.984375, -127);
                for (double& v : x) v = g() % 3 == 0 ? 1.0078125 : g() % 2 ? 1.0 : -1.015625;
              }
              float bias = static_cast<float>(widened(random_bits(g, type, per_mille), type));
              if (trial % 7 == 1) {
                // Signed zeros and the smallest subnormals alone, the bias
                // -0.0: the signs of zero sums.
                const uint16_t zeros[4] = {0x0000, 0x8000, 0x0001, 0x8001};
                for (double& v : x) v = widened(zeros[g() % 4], type);
                for (double& v : w) v = widened(zeros[g() % 4], type);
                bias = -0.0f;
              }
              float y[8], one[8];
              if (flush) _mm_setcsr(csr | 0x8040u);
              if (lanes == 4)
                narrow_engine::depthwise_sum_by_four(bias, K, x.data(), w.data(), bf, y);
              else
                narrow_engine::depthwise_sum_by_eight(bias, K, x.data(), w.data(), bf, y);
              for (int i = 0; i < lanes; ++i)
                one[i] = narrow_engine::depthwise_sum(
                    bias, K, [&](int64_t j) { return x[static_cast<size_t>(i * K + j)]; },
                    [&](int64_t j) { return w[static_cast<size_t>(j)]; }, bf);
              _mm_setcsr(csr);
              for (int i = 0; i < lanes; ++i) {
                uint32_t a, b;
                std::memcpy(&a, &one[i], 4);
                std::memcpy(&b, &y[i], 4);
                const bool same = (std::isnan(one[i]) && std::isnan(y[i])) || a == b;
                if (!same && ++mismatched <= 5)
                  ADD_FAILURE() << "type " << type << " K " << K << " lanes " << lanes
                                << " flush " << flush << " lane " << i << ": one output "
                                << one[i] << ", together " << y[i];
              }
            }
  EXPECT_EQ(mismatched, 0);
}

// Depthwise rows of every width around the blocks of eight and four columns
// (the last column repeated in the lanes left over) give each element the
// element model's expectation and bounds, bit for bit.
TEST(NarrowConvModelDepthwise, RowsOfEveryWidthGiveTheElementModelsBits) {
  int checked = 0;
  for (DATA_TYPE_T type : {DTYPE_FP16, DTYPE_BFP16})
    for (int64_t W : {1, 3, 4, 5, 7, 8, 15, 16, 17, 63, 64, 65, 300}) {
      SCOPED_TRACE(std::string(type == DTYPE_FP16 ? "FP16" : "BF16") + " width " +
                   std::to_string(W));
      // name type N IC IH IW OC g kh kw sh sw ph pw dh dw ref relu after dw? per-mille h0 w0
      const conv_case c = {"rows", type, 1, 2, 2, W, 2, 2, 3, 3, 1, 1, 1, 1, 1, 1,
                           true, W % 2 == 1, false, true, 0, 0, 0};
      const model_run r = make_run(c, static_cast<uint32_t>(W));
      const narrow_conv& m = r.m;
      ASSERT_EQ(m.OW, W);
      const int64_t all = c.N * m.OC * m.OH * m.OW;
      std::vector<float> out_ref(static_cast<size_t>(all));
      for (size_t i = 0; i < out_ref.size(); ++i) out_ref[i] = static_cast<float>(r.out_ref[i]);
      auto dense = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
        return ((n * m.OC + o) * m.OH + oy) * m.OW + ox;
      };
      narrow_expectation slow, fast;
      for (narrow_expectation* e : {&slow, &fast})
        e->exp.resize(all), e->err.resize(all), e->ref_err.resize(all);
      bool slow_ok = true;
      for (int64_t o = 0; o < m.OC; ++o)
        for (int64_t oy = 0; oy < m.OH; ++oy)
          for (int64_t ox = 0; ox < m.OW; ++ox) {
            const size_t i = static_cast<size_t>(dense(0, o, oy, ox));
            slow_ok = slow_ok && narrow_conv_element(m, 0, o, oy, ox, r.x, out_ref[i], 0.0,
                                                     &slow.exp[i], &slow.err[i],
                                                     &slow.ref_err[i]);
          }
      ASSERT_TRUE(slow_ok);
      ASSERT_TRUE(narrow_conv_outputs(m, r.x, 0, 1, 0, m.OH, 0, m.OW, out_ref.data(),
                                      out_ref.data(), DTYPE_FP32, dense, dense, &fast));
      EXPECT_TRUE(expect_same_elements(slow, fast, all, true, 8));
      ++checked;
    }
  EXPECT_EQ(checked, 26);
}

// The tiles read inputs widened a run at a time: every 16-bit code as
// element_at gives it, NaN payloads included.
TEST(NarrowConvModelInput, RunsWidenEveryCodeAsElementAt) {
  std::vector<uint16_t> codes(65536 + 3);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint16_t>(i * 40503u);
  for (DATA_TYPE_T t : {DTYPE_FP16, DTYPE_BFP16}) {
    std::vector<double> run(65536);
    elements_at(codes.data(), t, 3, 65536, run.data());
    for (int64_t i = 0; i < 65536; ++i) {
      const double one = element_at(codes.data(), t, 3 + i);
      ASSERT_EQ(bits_of(one), bits_of(run[static_cast<size_t>(i)]))
          << "type " << t << " code " << codes[static_cast<size_t>(3 + i)];
    }
  }
}

struct conv3d_case {
  const char* name;
  DATA_TYPE_T type;
  int64_t N, IC, ID, IH, IW, OC, groups, kt, kh, kw, st, sh, sw, pt, ph, pw, dt, dh, dw;
  bool with_ref, relu;
  int special_per_mille;  // in the reference; subnormals and zeros in the input
  int64_t n0, z0;         // the widened volume's first item and plane
};

// A 3-D convolution plane by plane (narrow_conv_depth_outputs) against the
// element model over its depth: every output's expectation and both bounds
// to the bit, on strides, pads past the kernel's depth, dilations (of the
// depth too), groups, one input channel (also a group), batches of two and a volume that starts past item or
// plane 0; references with NaNs and infinities.
TEST(NarrowConvModelDepth, PlanesGiveTheElementModelsBits) {
  const conv3d_case cases[] = {
      // name         type         N IC ID IH IW OC g kt kh kw st sh sw pt ph pw dt dh dw ref  relu  ‰  n0 z0
      {"fp16_3x3x3", DTYPE_FP16, 2, 5, 4, 7, 9, 12, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, true, false, 10, 0, 0},
      {"bf16_stride2", DTYPE_BFP16, 1, 4, 7, 9, 11, 8, 1, 3, 3, 3, 2, 2, 2, 1, 1, 1, 1, 1, 1, true, true, 10, 0, 0},
      {"groups2_dil2", DTYPE_FP16, 2, 6, 3, 9, 9, 6, 2, 2, 3, 3, 1, 1, 1, 0, 2, 2, 1, 2, 2, true, false, 5, 0, 0},
      {"untouched_planes", DTYPE_BFP16, 1, 3, 3, 5, 6, 9, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, true, false, 5, 0, 0},
      {"pad_past_depth", DTYPE_FP16, 2, 3, 2, 6, 5, 4, 1, 3, 1, 3, 1, 1, 2, 2, 0, 1, 1, 1, 1, true, false, 5, 0, 0},
      {"one_channel", DTYPE_FP16, 1, 1, 5, 8, 8, 16, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, false, false, 0, 0, 0},
      {"volume_offset", DTYPE_BFP16, 3, 4, 6, 7, 7, 8, 1, 3, 3, 3, 1, 2, 1, 0, 1, 0, 1, 1, 1, true, false, 5, 1, 2},
      {"depth_dil2", DTYPE_FP16, 1, 4, 7, 6, 5, 6, 2, 3, 3, 3, 1, 1, 1, 2, 1, 1, 2, 1, 1, true, false, 5, 0, 0},
      {"depthwise_dil3", DTYPE_BFP16, 2, 5, 8, 5, 7, 10, 5, 2, 2, 3, 2, 1, 2, 1, 0, 1, 3, 2, 1, true, true, 10, 0, 0},
      {"dil2_offset", DTYPE_FP16, 2, 3, 9, 5, 5, 4, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 2, 1, 1, true, false, 5, 1, 3},
  };
  for (const conv3d_case& c : cases)
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      std::mt19937 g(seed);
      narrow_conv m;
      m.ok = true;
      m.in_type = m.ref_type = c.type;
      m.IC = c.IC, m.ID = c.ID, m.IH = c.IH, m.IW = c.IW, m.OC = c.OC;
      m.kt = c.kt, m.kh = c.kh, m.kw = c.kw, m.st = c.st, m.sh = c.sh, m.sw = c.sw;
      m.pt = c.pt, m.ph = c.ph, m.pw = c.pw, m.dt = c.dt, m.dh = c.dh, m.dw = c.dw;
      m.OD = (c.ID + 2 * c.pt - c.dt * (c.kt - 1) - 1) / c.st + 1;
      m.OH = (c.IH + 2 * c.ph - c.dh * (c.kh - 1) - 1) / c.sh + 1;
      m.OW = (c.IW + 2 * c.pw - c.dw * (c.kw - 1) - 1) / c.sw + 1;
      m.ic_pg = c.IC / c.groups, m.oc_pg = c.OC / c.groups;
      m.relu = c.relu;
      m.w.resize(static_cast<size_t>(m.OC * m.ic_pg * m.kt * m.kh * m.kw));
      for (double& w : m.w) w = widened(random_bits(g, c.type, 0), c.type);
      m.b.resize(static_cast<size_t>(m.OC));
      for (double& b : m.b) b = widened(random_bits(g, c.type, 0), c.type);
      m.u32 = std::ldexp(1.0, -24), m.un = std::ldexp(1.0, c.type == DTYPE_FP16 ? -11 : -8);
      m.acc_rel = 70 * m.u32, m.floor_abs = 5 * std::ldexp(1.0, -126), m.ref_rel = 3 * m.un;
      narrow_conv_volume v;
      v.n0 = c.n0, v.z0 = c.z0, v.N = c.N - c.n0, v.C = c.IC, v.D = c.ID - c.z0, v.H = c.IH,
      v.W = c.IW;
      v.chip.resize(static_cast<size_t>(v.N * v.C * v.D * v.H * v.W));
      for (double& x : v.chip) {
        // Finite (a sum that is not leaves the layer without an expectation
        // in both): subnormals and zeros stay.
        x = widened(random_bits(g, c.type, c.special_per_mille), c.type);
        if (!std::isfinite(x)) x = -0.0;
      }
      if (c.with_ref) {
        v.ref.resize(v.chip.size());
        std::normal_distribution<double> near(0.0, 0.01);
        for (size_t i = 0; i < v.ref.size(); ++i)
          v.ref[i] = static_cast<int>(g() % 1000) >= c.special_per_mille
                         ? static_cast<float>(v.chip[i] * (1 + near(g)))
                         : widened(random_bits(g, c.type, 1000), c.type);
        v.set_deviation(m.ref_rel);
      }
      // The output planes whose taps all read planes the volume holds (the
      // first tap inside the input at or past its first plane).
      auto first_read = [&](int64_t oz) {
        const int64_t f = oz * m.st - m.pt;
        return f < 0 ? f + (-f + m.dt - 1) / m.dt * m.dt : f;
      };
      int64_t oz0 = 0;
      while (oz0 < m.OD && first_read(oz0) < v.z0) ++oz0;
      ASSERT_LT(oz0, m.OD);
      const int64_t planes = m.OD - oz0, plane = m.OH * m.OW;
      const int64_t all = v.N * m.OC * planes * plane;
      std::vector<float> out_ref(static_cast<size_t>(c.N * m.OC * m.OD * plane));
      for (float& r : out_ref) r = static_cast<float>(widened(random_bits(g, c.type, 0), c.type));
      auto whole = [&](int64_t n, int64_t o, int64_t oz, int64_t oy, int64_t ox) {
        return (((n * m.OC + o) * m.OD + oz) * m.OH + oy) * m.OW + ox;
      };
      auto place = [&](int64_t n, int64_t o, int64_t oz, int64_t oy, int64_t ox) {
        return (((n - v.n0) * m.OC + o) * planes + oz - oz0) * plane + oy * m.OW + ox;
      };
      const bool ref = !v.ref.empty();
      bool slow_ok = true;
      narrow_expectation slow;
      slow.exp.resize(all), slow.err.resize(all);
      if (ref) slow.ref_err.resize(all);
      for (int64_t n = v.n0; n < c.N; ++n)
        for (int64_t o = 0; o < m.OC; ++o)
          for (int64_t oz = oz0; oz < m.OD; ++oz)
            for (int64_t oy = 0; oy < m.OH; ++oy)
              for (int64_t ox = 0; ox < m.OW; ++ox) {
                const size_t i = static_cast<size_t>(place(n, o, oz, oy, ox));
                slow_ok = slow_ok && narrow_conv_element(m, n, o, oz, oy, ox, v,
                                                         out_ref[whole(n, o, oz, oy, ox)], 0.0,
                                                         &slow.exp[i], &slow.err[i],
                                                         ref ? &slow.ref_err[i] : nullptr);
              }
      ASSERT_TRUE(slow_ok);
      for (int lanes : {1, 4, 8}) {
        if (lanes > narrow_conv_lanes()) continue;
        narrow_expectation fast;
        fast.exp.resize(all), fast.err.resize(all);
        if (ref) fast.ref_err.resize(all);
        ASSERT_TRUE(narrow_conv_depth_outputs(m, v, v.n0, v.N, oz0, planes, 0, m.OH, 0, m.OW,
                                              out_ref.data(), out_ref.data(), DTYPE_FP32, place,
                                              whole, &fast, lanes))
            << "lanes " << lanes;
        if (!expect_same_elements(slow, fast, all, ref, lanes)) return;
      }
    }
}

// An FC layer's items taken as the columns of one row (as the check takes
// a layer of many items) against the element model item by item: every
// expectation and both bounds to the bit, the same refusal of a sum that is
// not finite, from an item past 0, over several blocks of items and channel
// counts that are not a multiple of the lanes.
TEST(NarrowConvModelItems, ItemsAsARowGiveTheElementModelsBits) {
  struct items_case {
    conv_case c;
    int64_t n0;
  };
  const items_case cases[] = {
      // name        type          N   IC   H  W OC g  k  k  s  s  p  p  d  d  ref   relu  after  dw?  ‰  h0 w0  n0
      {{"fp16_fc", DTYPE_FP16, 70, 40, 1, 1, 16, 1, 1, 1, 1, 1, 0, 0, 1, 1, true, false, false, false, 0, 0, 0}, 0},
      {{"bf16_after", DTYPE_BFP16, 45, 33, 1, 1, 12, 1, 1, 1, 1, 1, 0, 0, 1, 1, true, true, true, false, 0, 0, 0}, 3},
      {{"blocks", DTYPE_FP16, 250, 600, 1, 1, 9, 1, 1, 1, 1, 1, 0, 0, 1, 1, true, false, false, false, 0, 0, 0}, 5},
      {{"no_reference", DTYPE_BFP16, 40, 17, 1, 1, 8, 1, 1, 1, 1, 1, 0, 0, 1, 1, false, false, false, false, 0, 0, 0}, 1},
      {{"not_finite", DTYPE_FP16, 30, 20, 1, 1, 8, 1, 1, 1, 1, 1, 0, 0, 1, 1, true, false, false, false, 30, 0, 0}, 0},
  };
  for (const items_case& k : cases)
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(k.c.name) + " seed " + std::to_string(seed));
      model_run r = make_run(k.c, seed);
      // The window holds items [n0, N).
      narrow_conv_window& x = r.x;
      const size_t skip = static_cast<size_t>(k.n0 * x.C);
      for (std::vector<double>* v : {&x.chip, &x.ref, &x.ref_dev})
        if (!v->empty()) v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(skip));
      x.n0 = k.n0, x.N = k.c.N - k.n0;
      const narrow_conv& m = r.m;
      const bool ref = !x.ref.empty();
      const int64_t all = x.N * m.OC;
      std::vector<float> out_ref(r.out_ref.begin(), r.out_ref.end());
      auto whole = [&](int64_t n, int64_t o, int64_t, int64_t) { return n * m.OC + o; };
      auto place = [&](int64_t n, int64_t o, int64_t, int64_t) { return (n - k.n0) * m.OC + o; };
      bool slow_ok = true;
      narrow_expectation slow;
      slow.exp.resize(all), slow.err.resize(all);
      if (ref) slow.ref_err.resize(all);
      for (int64_t n = k.n0; n < k.c.N; ++n)
        for (int64_t o = 0; o < m.OC; ++o) {
          const size_t i = static_cast<size_t>(place(n, o, 0, 0));
          slow_ok = slow_ok && narrow_conv_element(m, n, o, 0, 0, x, out_ref[whole(n, o, 0, 0)],
                                                   0.0, &slow.exp[i], &slow.err[i],
                                                   ref ? &slow.ref_err[i] : nullptr);
        }
      EXPECT_EQ(slow_ok, k.c.special_per_mille == 0);
      for (int lanes : {1, 4, 8}) {
        if (lanes > narrow_conv_lanes()) continue;
        narrow_conv mr = m;
        narrow_conv_window xr = x;
        ASSERT_TRUE(narrow_conv_items_as_row(&mr, &xr));
        narrow_expectation fast;
        fast.exp.resize(all), fast.err.resize(all);
        if (ref) fast.ref_err.resize(all);
        const bool fast_ok = narrow_conv_item_outputs(mr, xr, out_ref.data(), out_ref.data(),
                                                      DTYPE_FP32, place, whole, &fast, lanes);
        ASSERT_EQ(slow_ok, fast_ok) << "lanes " << lanes;
        if (!slow_ok) continue;
        if (!expect_same_elements(slow, fast, all, ref, lanes)) return;
      }
    }
  // A layer of more than one pixel, or of one item, keeps its own road.
  model_run one = make_run(kCases[0], 1);
  EXPECT_FALSE(narrow_conv_items_as_row(&one.m, &one.x));
  conv_case single = kCases[0];
  single.N = 1, single.IH = single.IW = 1, single.kh = single.kw = 1, single.ph = single.pw = 0;
  model_run lone = make_run(single, 1);
  EXPECT_FALSE(narrow_conv_items_as_row(&lone.m, &lone.x));
}

// A row of a product of two tensors, its columns side by side, against the
// element model (one output at a time, k after k): every sum to the bit, the
// non-finite ones too, in both types, at sizes 1, primes and past a block
// of columns, with the columns of one head inside a wider row.
TEST(NarrowConvModelProduct, RowsGiveTheElementModelsBits) {
  struct product_case {
    DATA_TYPE_T type;
    int64_t K, N, pad;  // operand b's rows are N + pad apart
    bool with_ref;
    int special_per_mille;
  };
  const product_case cases[] = {
      {DTYPE_FP16, 1, 1, 0, true, 0},      {DTYPE_BFP16, 7, 7, 0, true, 0},
      {DTYPE_FP16, 17, 17, 3, true, 0},    {DTYPE_BFP16, 65, 65, 0, false, 0},
      {DTYPE_FP16, 600, 65, 1, true, 0},   {DTYPE_BFP16, 600, 300, 0, true, 0},
      {DTYPE_FP16, 7, 17, 0, false, 40},   {DTYPE_FP16, 65, 7, 2, true, 40},
      {DTYPE_BFP16, 17, 65, 0, true, 40},  {DTYPE_BFP16, 600, 1, 0, true, 5},
  };
  int not_finite = 0;
  for (const product_case& c : cases)
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.type == DTYPE_FP16 ? "fp16" : "bf16") + " K " +
                   std::to_string(c.K) + " N " + std::to_string(c.N) + " seed " +
                   std::to_string(seed));
      std::mt19937 g(seed);
      const int64_t K = c.K, N = c.N, ldb = N + c.pad;
      auto draw = [&](int64_t n) {
        std::vector<double> v(static_cast<size_t>(n));
        for (double& e : v) e = widened(random_bits(g, c.type, c.special_per_mille), c.type);
        return v;
      };
      auto near = [&](const std::vector<double>& v) {
        std::normal_distribution<double> d(0.0, 0.01);
        std::vector<double> r(v.size());
        for (size_t i = 0; i < v.size(); ++i)
          r[i] = g() % 1000 >= static_cast<unsigned>(c.special_per_mille)
                     ? static_cast<float>(v[i] * (1 + d(g)))
                     : widened(random_bits(g, c.type, 1000), c.type);
        return r;
      };
      const std::vector<double> a = draw(K), b = draw(K * ldb);
      const std::vector<double> ar = c.with_ref ? near(a) : std::vector<double>(),
                                br = c.with_ref ? near(b) : std::vector<double>();
      const double sub0 = c.with_ref ? narrow_subnormal_rounding(c.type) : 0.0;
      const double sub1 = seed == 1 ? sub0 : 0.0;
      std::vector<double> s(N, -1.0), sa(N, -1.0), dr(N, -1.0), sar(N, -1.0);
      narrow_matmul2_row(a.data(), c.with_ref ? ar.data() : nullptr, b.data(),
                         c.with_ref ? br.data() : nullptr, ldb, K, N, sub0, sub1, s.data(),
                         sa.data(), dr.data(), sar.data());
      for (int64_t j = 0; j < N; ++j) {
        narrow_conv_sums t;
        for (int64_t k = 0; k < K; ++k) {
          const double av = a[k], bv = b[k * ldb + j];
          t.s += av * bv;
          t.a += std::fabs(av * bv);
          if (!c.with_ref) continue;
          const double ra = ar[k], rb = br[k * ldb + j];
          t.dr += std::fabs(bv) * (std::fabs(av - ra) + sub0) +
                  std::fabs(ra) * (std::fabs(bv - rb) + sub1) + sub0 * sub1;
          t.ar += std::fabs(ra * rb);
        }
        not_finite += !std::isfinite(t.s);
        // Which of two NaNs a sum keeps depends on the order the compiler
        // gives an addition's operands; a NaN sum refuses the element and a
        // NaN bound is made the one NaN, so only "NaN" is compared.
        auto same = [](double x) { return std::isnan(x) ? std::string("nan") : bits_of(x); };
        const std::string at = "column " + std::to_string(j);
        ASSERT_EQ(same(t.s), same(s[j])) << at << " s";
        ASSERT_EQ(same(t.a), same(sa[j])) << at << " a";
        if (!c.with_ref) continue;
        ASSERT_EQ(same(t.dr), same(dr[j])) << at << " dr";
        ASSERT_EQ(same(t.ar), same(sar[j])) << at << " ar";
      }
    }
  EXPECT_GT(not_finite, 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, NarrowConvModel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<conv_case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace qycompiler
