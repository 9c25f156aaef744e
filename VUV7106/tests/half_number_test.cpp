// The 16-bit conversions shared by the C model, the kernels, the compiler
// library and the graph language, held to independent oracles: numpy's
// float16 for binary16 (every pattern widened, boundary and random binary32
// patterns narrowed) and, for bfloat16, a model written here that picks the
// nearer of the two neighbouring bfloat16 values by exact binary64
// distances.
#include "half_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "half_lanes.h"

namespace {

// in.bin: uint32 count of widen codes, then the binary32 patterns to narrow.
// out.bin: per fp16 code numpy's binary32 bits, then per pattern numpy's
// binary16 bits.
const char kNumpyHalfPy[] = R"PY(
import numpy as np
raw = np.fromfile('in.bin', dtype=np.uint32)
codes = np.arange(65536, dtype=np.uint32).astype(np.uint16)
wide = codes.view(np.float16).astype(np.float32).view(np.uint32)
with np.errstate(all='ignore'):
    narrow = raw.view(np.float32).astype(np.float16).view(np.uint16).astype(np.uint32)
np.concatenate([wide, narrow]).astype('<u4').tofile('out.bin')
)PY";

bool is_nan32(uint32_t b) { return (b & 0x7F800000u) == 0x7F800000u && (b & 0x7FFFFFu) != 0; }
bool is_nan16(uint16_t h) { return (h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0; }

double value_of32(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Binary32 patterns on every rounding boundary of both narrowings: for each
// sign and exponent, the tie, its neighbours and an odd-quotient tie at each
// bit position (binary16 denormals round at 13 to 23 dropped bits, binary16
// normals at 13, bfloat16 at 16), the carries, plus random patterns and
// random values inside the binary16 range.
std::vector<uint32_t> narrowing_patterns() {
  std::vector<uint32_t> m_list = {0, 1, 0x7FFFFF, 0x7FE000, 0x7FF000, 0x7FEFFF, 0x7F8000, 0x7F7FFF};
  for (int k = 13; k <= 24; ++k) {
    const uint32_t half = 1u << (k - 1);
    for (uint32_t m : {half, half - 1, half + 1, 3 * half, 3 * half - 1, 3 * half + 1})
      m_list.push_back(m & 0x7FFFFFu);
  }
  std::vector<uint32_t> out;
  for (uint32_t sign = 0; sign < 2; ++sign)
    for (uint32_t e = 0; e < 256; ++e)
      for (uint32_t m : m_list) out.push_back(sign << 31 | e << 23 | m);
  std::mt19937 rng(20240613);
  for (int i = 0; i < 200000; ++i) out.push_back(static_cast<uint32_t>(rng()));
  std::uniform_int_distribution<uint32_t> exp_in_range(98, 143);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t r = static_cast<uint32_t>(rng());
    out.push_back((r & 0x807FFFFFu) | exp_in_range(rng) << 23);
  }
  return out;
}

// Round to nearest, ties to the even pattern, as a choice between the two
// bfloat16 neighbours of the value; zero exponent fields flush, any NaN is
// 0x7FFF, infinities stay.
uint16_t bf16_model(uint32_t b) {
  const uint32_t e = (b >> 23) & 0xFF;
  if (e == 0xFF) return is_nan32(b) ? 0x7FFF : static_cast<uint16_t>(b >> 16);
  if (e == 0) return static_cast<uint16_t>((b >> 31) << 15);
  const double x = std::fabs(value_of32(b));
  const uint32_t lo_bits = (b & 0x7FFF0000u) >> 16, hi_bits = lo_bits + 1;
  const double lo = value_of32(lo_bits << 16);
  // Past the largest finite value the next neighbour is 2^128, where an
  // unbounded exponent would put it: a tie or more goes to infinity.
  const double hi = hi_bits == 0x7F80 ? std::ldexp(1.0, 128) : value_of32(hi_bits << 16);
  const double below = x - lo, above = hi - x;  // exact in binary64
  const bool up = above < below || (above == below && (lo_bits & 1) != 0);
  return static_cast<uint16_t>((b >> 31) << 15 | (up ? hi_bits : lo_bits));
}

}  // namespace

TEST(HalfNumber, Fp16AgreesWithNumpy) {
  AR_REQUIRE_NUMPY();
  const std::vector<uint32_t> patterns = narrowing_patterns();
  std::vector<uint8_t> in;
  for (uint32_t p : patterns) ar_put_u32(&in, p);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(kNumpyHalfPy, in, &out));
  ASSERT_EQ(out.size(), 4 * (65536 + patterns.size()));

  int failures = 0;
  for (uint32_t c = 0; c < 65536 && failures < 10; ++c) {
    const uint16_t h = static_cast<uint16_t>(c);
    // A NaN keeps its sign and payload; numpy's hardware path may quiet it.
    const uint32_t want =
        is_nan16(h) ? (c & 0x8000u) << 16 | 0x7F800000u | (c & 0x3FFu) << 13 : ar_get_u32(out, c);
    const bool ok = half_number::fp16_ieee_widen(h) == want &&
                    half_number::fp16_widen_canonical_nan(h) == (is_nan16(h) ? 0xFFC00000u : want);
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "widening 0x" << std::hex << c << ": numpy 0x" << want << ", ieee 0x"
                    << half_number::fp16_ieee_widen(h) << ", chip 0x"
                    << half_number::fp16_widen_canonical_nan(h);
    }
  }
  for (size_t i = 0; i < patterns.size() && failures < 20; ++i) {
    const uint32_t b = patterns[i];
    const uint16_t numpy = static_cast<uint16_t>(ar_get_u32(out, 65536 + i));
    // numpy keeps a NaN's payload; the FP16 library's rule is 0x7E00 with
    // the sign, the chip's 0x7FFF.
    const uint16_t ieee_want =
        is_nan32(b) ? static_cast<uint16_t>((b >> 16 & 0x8000u) | 0x7E00u) : numpy;
    const uint16_t chip_want = is_nan32(b) ? 0x7FFF : numpy;
    float f;
    std::memcpy(&f, &b, 4);
    const uint16_t ieee_bits = half_number::fp16_ieee_narrow(f);
    const uint16_t chip = half_number::fp16_narrow_canonical_nan(b);
    if (ieee_bits != ieee_want || chip != chip_want) {
      ++failures;
      ADD_FAILURE() << "narrowing 0x" << std::hex << b << ": want ieee 0x" << ieee_want
                    << " chip 0x" << chip_want << ", got 0x" << ieee_bits << " and 0x" << chip;
    }
  }
  EXPECT_EQ(failures, 0);
}

// The four-lane forms give the scalar functions' bits in every lane: every
// binary16 code widened, every boundary and random pattern narrowed, each
// value in each lane position.
// The lane forms of F (four or eight lanes) against the scalar ones: every
// binary16 code widened, the narrowing patterns (both signs, every
// exponent, the rounding edges, random codes) narrowed to binary16 and
// rounded to bfloat16 (a binary32 denormal to a signed zero, marked).
template <class F>
int lanes_against_scalar_forms() {
  typedef typename half_number::lanes_of<F>::u U;
  typedef typename half_number::lanes_of<F>::i I;
  constexpr int L = half_number::lanes_of<F>::count;
  int failures = 0;
  for (uint32_t c = 0; c < 65536 && failures < 10; ++c) {
    U codes;
    for (int l = 0; l < L; ++l) codes[l] = (c * (l + 1) + (l % 2 == 1 ? 0x8000u : 0u)) & 0xFFFFu;
    const F wide = half_number::fp16_widen_lanes(codes);
    for (int i = 0; i < L; ++i) {
      const uint32_t want = half_number::fp16_widen_canonical_nan(static_cast<uint16_t>(codes[i]));
      const float f = wide[i];
      uint32_t got;
      std::memcpy(&got, &f, 4);
      if (got != want && ++failures <= 10)
        ADD_FAILURE() << L << " lanes, widening 0x" << std::hex << codes[i] << ": 0x" << got
                      << ", scalar 0x" << want;
    }
  }
  const std::vector<uint32_t> patterns = narrowing_patterns();
  const size_t n = patterns.size();
  for (size_t i = 0; i < n && failures < 20; ++i) {
    U b;
    for (int l = 0; l < L; ++l)
      b[l] = l % 4 == 0   ? patterns[(i + l / 4) % n]
             : l % 4 == 1 ? patterns[(i + 1 + l) % n]
             : l % 4 == 2 ? patterns[i] ^ 0x80000000u
                          : patterns[n - 1 - (i + l / 4) % n];
    F f;
    std::memcpy(&f, &b, sizeof f);
    const U h = half_number::fp16_narrow_lanes(f);
    I denormal;
    const U r = half_number::bf16_round_lanes(f, &denormal);
    for (int k = 0; k < L; ++k) {
      const uint16_t want = half_number::fp16_narrow_canonical_nan(b[k]);
      if (h[k] != want && ++failures <= 20)
        ADD_FAILURE() << L << " lanes, narrowing 0x" << std::hex << b[k] << ": 0x" << h[k]
                      << ", scalar 0x" << want;
      const uint16_t want_bf = half_number::bf16_narrow_flush_denormal(b[k]);
      const bool is_denormal = ((b[k] >> 23) & 0xFFu) == 0 && (b[k] & 0x7FFFFFu) != 0;
      if (((r[k] >> 16) != want_bf || (r[k] & 0xFFFFu) != 0 || (denormal[k] != 0) != is_denormal) &&
          ++failures <= 20)
        ADD_FAILURE() << L << " lanes, BF16 rounding 0x" << std::hex << b[k] << ": 0x" << r[k]
                      << " (denormal " << denormal[k] << "), scalar 0x" << want_bf;
    }
  }
  return failures;
}

TEST(HalfNumber, Fp16LanesEqualTheScalarForms) {
  EXPECT_EQ(lanes_against_scalar_forms<half_number::f32x4>(), 0);
  EXPECT_EQ(lanes_against_scalar_forms<half_number::f32x8>(), 0);
}

TEST(HalfNumber, Bf16NarrowingIsNearestEvenWithDenormalsFlushed) {
  std::vector<uint32_t> patterns = narrowing_patterns();
  int failures = 0;
  for (size_t i = 0; i < patterns.size() && failures < 20; ++i) {
    const uint32_t b = patterns[i];
    const uint16_t got = half_number::bf16_narrow_flush_denormal(b), want = bf16_model(b);
    if (got != want) {
      ++failures;
      ADD_FAILURE() << "0x" << std::hex << b << ": want 0x" << want << ", got 0x" << got;
    }
  }
  EXPECT_EQ(failures, 0);
  // Worked cases: a tie to even in both directions, the carry into the
  // exponent and into infinity, a denormal, a NaN of either sign.
  const struct {
    uint32_t in;
    uint16_t out;
  } cases[] = {{0x3F808000u, 0x3F80}, {0x3F818000u, 0x3F82}, {0x3F7F8000u, 0x3F80},
               {0x7F7F8000u, 0x7F80}, {0xFF7FFFFFu, 0xFF80}, {0x807FFFFFu, 0x8000},
               {0xFFC00001u, 0x7FFF}, {0x7F800001u, 0x7FFF}, {0xFF800000u, 0xFF80}};
  for (const auto& c : cases)
    EXPECT_EQ(half_number::bf16_narrow_flush_denormal(c.in), c.out) << c.in;
  for (uint32_t c = 0; c < 65536; ++c)
    EXPECT_EQ(half_number::bf16_widen(static_cast<uint16_t>(c)), c << 16);
}

// The statistics widening reads exponent 31 as an ordinary binade: it equals
// the IEEE widening elsewhere and gives (1 + m/1024) 2^16 there.
TEST(HalfNumber, WideningWithoutSpecialsTreatsTheTopExponentAsFinite) {
  for (uint32_t c = 0; c < 65536; ++c) {
    const uint16_t h = static_cast<uint16_t>(c);
    double want;
    if ((h & 0x7C00u) == 0x7C00u) {
      want = std::ldexp(1024.0 + (h & 0x3FFu), 6) * ((h & 0x8000u) ? -1 : 1);
    } else {
      want = value_of32(half_number::fp16_ieee_widen(h));
    }
    const double got = half_number::fp16_widen_no_specials(h);
    ASSERT_EQ(got, want) << c;
    ASSERT_EQ(std::signbit(got), (h & 0x8000u) != 0) << c;
  }
}
