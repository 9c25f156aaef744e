// The chip's float adder tree against an exact Python model of the tree, and
// against the plain exact and sequential sums it must differ from.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ar_test_util.h"
#include "backend_test_util.h"
#include "cmodel_addtree.h"

namespace {

// Model of the tree in exact rationals: every operand truncated to the grid
// of one guard bit below the largest operand's unit, summed exactly, rounded
// once to nearest even; results below the normal range flush to zero.
const char kTreeOracle[] = R"PY(
import struct
from fractions import Fraction
import numpy as np

data = np.fromfile('in.bin', dtype='<u4')

def f32(b):
    return struct.unpack('<f', struct.pack('<I', int(b)))[0]

def bits_of_value(v):
    """Rounds the rational v to binary32 (nearest even, flush, overflow to inf)."""
    if v == 0:
        return 0
    sign = 0x80000000 if v < 0 else 0
    a = abs(v)
    k = a.numerator.bit_length() - a.denominator.bit_length() - 24
    while a / Fraction(2) ** k >= 2 ** 24:
        k += 1
    while a / Fraction(2) ** k < 2 ** 23:
        k -= 1
    q = round(a / Fraction(2) ** k)
    val = Fraction(q) * Fraction(2) ** k
    if val >= Fraction(2) ** 128:
        return sign | 0x7F800000
    if val < Fraction(2) ** -126:
        return sign
    return sign | struct.unpack('<I', struct.pack('<f', float(val)))[0]

def special(vals):
    expo = [(v >> 23) & 0xFF for v in vals]
    nan = any(e == 255 and (v & 0x7FFFFF) for v, e in zip(vals, expo))
    pinf = any(v == 0x7F800000 for v in vals)
    ninf = any(v == 0xFF800000 for v in vals)
    if pinf and not ninf:
        return 0x7F800000
    if ninf and not pinf:
        return 0xFF800000
    if pinf or nan:
        return 0xFFC00000
    return None

def rational(v):
    e = (v >> 23) & 0xFF
    if e == 0:
        return Fraction(0)
    m = (v & 0x7FFFFF) | 0x800000
    r = Fraction(m) * Fraction(2) ** (e - 150)
    return -r if v >> 31 else r

def tree(vals):
    s = special(vals)
    if s is not None:
        return s
    emax = max([(v >> 23) & 0xFF for v in vals] + [0])
    if emax == 0:
        return 0
    grid = Fraction(2) ** (emax - 151)
    total = Fraction(0)
    for v in vals:
        r = rational(v)
        t = abs(r) // grid * grid
        total += -t if r < 0 else t
    return bits_of_value(total)

def exact(vals):
    s = special(vals)
    if s is not None:
        return s
    return bits_of_value(sum((rational(v) for v in vals), Fraction(0)))

def sequential(vals):
    acc = np.float32(0)
    with np.errstate(all='ignore'):
        for v in vals:
            acc = np.float32(acc + np.float32(f32(v)))
    return int(np.array([acc], dtype=np.float32).view(np.uint32)[0])

out = []
pos = 0
while pos < len(data):
    n = int(data[pos])
    vals = [int(x) for x in data[pos + 1:pos + 1 + n]]
    pos += 33
    out += [tree(vals), exact(vals), sequential(vals)]
np.array(out, dtype='<u4').tofile('out.bin')
)PY";

// Bit patterns around the rounding limit of 1.0, whose last place is worth 2^-23. 2^-24 is exactly
// half of that and sits on the guard bit, so the tree keeps it; 2^-30 and 1.5 x 2^-25 lie below
// the guard bit and are truncated to zero when 1.0 is the largest operand.
constexpr uint32_t kOne = 0x3F800000, kTwoM24 = 0x33800000, kTwoM30 = 0x30800000;
constexpr uint32_t k1p5TwoM25 = 0x33400000;  // 1.5 x 2^-25

// Takes and returns raw bits, so the tests can tell -0 from +0 and one NaN pattern from another,
// which a float comparison cannot. An empty vector is passed on with a count of 0.
uint32_t tree_bits(const std::vector<uint32_t>& v) {
  std::vector<float> f;
  for (uint32_t b : v) f.push_back(ar_f(b));
  return ar_bits(float_addtree(f.data(), static_cast<int>(f.size())));
}

TEST(ArAddTree, HandWorkedSums) {
  struct Case {
    std::vector<uint32_t> in;
    uint32_t want;
  };
  // The last rows separate two kinds of zero. 1 - 1 cancels exactly and gives +0, whereas 2^-126 -
  // (2^-126 + 2^-149) leaves -2^-149, a nonzero result below the normal range, which flushes to a
  // zero that keeps the minus sign.
  const Case cases[] = {
      {{kOne, kTwoM24}, kOne},                 // exact tie, to even
      {{kOne, kTwoM30}, kOne},                 // shifted out entirely
      {{kOne, kOne, kOne}, 0x40400000},        // 3.0
      {{0x7F800000, 0x7FC00001}, 0x7F800000},  // +inf wins over NaN
      {{0x7F800000, 0xFF800000}, 0xFFC00000},  // both infinities
      {{0x7FC00000, kOne}, 0xFFC00000},        // NaN alone
      {{0x80000000, 0x80000000}, 0x00000000},  // -0 + -0 = +0
      {{0x7F000000, 0x7F000000}, 0x7F800000},  // 2^127 + 2^127 overflows
      {{0x00000001, 0x80400000}, 0x00000000},  // denormals enter as zeros
      {{kOne, 0xBF800000}, 0x00000000},        // cancellation gives +0
      {{0x00800000, 0x80800001}, 0x80000000},  // below normal: zero of the sign
      {{}, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "case with " << c.in.size() << " values, want 0x" << std::hex << c.want);
    EXPECT_EQ(c.want, tree_bits(c.in));
  }
}

TEST(ArAddTree, OrderDoesNotMatter) {
  // The largest value, 2^23 + 1, sets the truncation grid to 0.5 for all operands, so both 2^-24
  // terms and the one near 0.25 drop out wherever they stand. What remains is added exactly, hence
  // reversing the list must not change a bit.
  std::vector<uint32_t> v = {kOne, kTwoM24, kTwoM24, 0xC0000000, 0x3E800001, 0x4B000001};
  const uint32_t want = tree_bits(v);
  std::reverse(v.begin(), v.end());
  EXPECT_EQ(want, tree_bits(v));
}

TEST(ArAddTree, MoreThanThirtyTwoValuesIsFatal) {
  // One element above the limit. The vector really holds 33 floats, so the count alone is what
  // triggers the assertion.
  std::vector<float> v(33, 1.0f);
  EXPECT_EXIT(IN_CHILD(float_addtree(v.data(), 33)), testing::ExitedWithCode(kAssertStatus),
              "float_addtree sums at most 32 values, got 33");
}

TEST(ArAddTree, MatchesExactTreeModelAndDiffersFromPlainSums) {
  AR_REQUIRE_NUMPY();
  // In the third row 2^24 - (2^24 - 1) cancels down to 1, but the grid was already fixed at 1 by
  // the largest operand, so the third value, just above 0.5, is lost: the tree gives 1.0 where the
  // exact and sequential sums give 1.5. The row of 32 largest finite floats overflows to infinity.
  std::vector<std::vector<uint32_t>> cases = {
      // tree 1+2^-23; exact 1+2^-22; sequential 1.0
      {kOne, kTwoM24, kTwoM24, k1p5TwoM25, k1p5TwoM25},
      {kOne, kTwoM24, kTwoM24},
      {0x4B800000, 0xCB7FFFFF, 0x3F000001},
      std::vector<uint32_t>(32, 0x7F7FFFFF),
      {0x00800000, 0x00800001, 0x80800000},
  };
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint32_t> v(1 + rng() % 32);
    const uint32_t base = 100 + rng() % 50;
    for (uint32_t& b : v) {
      // Every tenth case draws from all 256 exponents and so can contain zeros, denormals,
      // infinities and NaNs. The others stay within 30 neighbouring exponents, from base - 15 to
      // base + 14, so that operands overlap in part and truncation affects the result.
      const uint32_t e = i % 10 == 0 ? rng() % 256 : base + rng() % 30 - 15;  // some specials
      b = (rng() & 0x80000000u) | (e << 23) | (rng() & 0x7FFFFF);
    }
    cases.push_back(v);
  }
  std::vector<uint8_t> in;
  for (const auto& c : cases) {
    ar_put_u32(&in, static_cast<uint32_t>(c.size()));
    // Each record is a count followed by 32 slots, zero-filled past the count. The script steps 33
    // words per record whatever the count is, so the padding must stay.
    for (int k = 0; k < 32; ++k) ar_put_u32(&in, k < static_cast<int>(c.size()) ? c[k] : 0);
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(kTreeOracle, in, &out));
  // Three result words of four bytes per case, in the order tree, exact, sequential; the indices 3
  // * i to 3 * i + 2 below rely on it.
  ASSERT_EQ(cases.size() * 3 * 4, out.size());
  int differs_exact = 0, differs_seq = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const uint32_t model = ar_get_u32(out, 3 * i), exact = ar_get_u32(out, 3 * i + 1),
                   seq = ar_get_u32(out, 3 * i + 2);
    ASSERT_EQ(model, tree_bits(cases[i])) << "case " << i;
    // Only the tree model has to match the simulator. The other two sums are counted to show that
    // the inputs can tell the tree from an ordinary summation.
    differs_exact += model != exact;
    differs_seq += model != seq;
  }
  // The first case alone separates the three sums.
  EXPECT_EQ(0x3F800001u, ar_get_u32(out, 0));  // 1 + 2^-23
  EXPECT_NE(ar_get_u32(out, 0), ar_get_u32(out, 1));
  EXPECT_NE(ar_get_u32(out, 0), ar_get_u32(out, 2));
  EXPECT_GT(differs_exact, 0);
  EXPECT_GT(differs_seq, 0);
}

}  // namespace
