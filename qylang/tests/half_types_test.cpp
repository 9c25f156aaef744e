// fp16 and bf16: conversions against numpy, torch and the FP16 header
// library, one rounding per arithmetic operation, and the bit-level rules
// of comparison and negation.
#include "half_types.h"

#include <fp16.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "numerics_oracle.h"

using namespace qylang;
using numtest::bits_of_float;
using numtest::float_of_bits;

namespace {

// A NaN has all eight exponent bits set and a nonzero mantissa. The second test keeps infinity
// out: 0x7F800000 passes the first half but has no mantissa bits.
bool is_float_nan(uint32_t bits) {
  return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFF);
}

fp16 h(uint16_t bits) { return fp16_from_bits(bits); }
bf16 b(uint16_t bits) { return bf16_from_bits(bits); }

// Runs through all 65536 patterns and checks two conversions on each. The raw bit function must
// match the library even for NaNs, while fp16_to_fp32 must turn a NaN of either sign or payload
// into 0xFFC00000.
TEST(HalfTypes, Fp16WidensEveryPatternLikeNumpy) {
  NUMTEST_TABLE(table, "h2f.bin");
  const std::vector<uint32_t> expected = numtest::read_array<uint32_t>(table);
  ASSERT_EQ(expected.size(), 65536u);
  int nans = 0;
  // The counter is wider than the pattern because a uint16_t would wrap to 0 before reaching 65536
  // and the loop would not end.
  for (uint32_t p = 0; p < 65536; ++p) {
    const uint32_t got = fp16_to_fp32(h(static_cast<uint16_t>(p))).bits;
    // The raw widening keeps payloads, exactly as the FP16 library does.
    // The library counts leading zeros of a zero magnitude (undefined, its
    // result masked off), so the two zeros are checked by their bits.
    const uint32_t library = (p & 0x7FFFu) == 0
                                 ? p << 16
                                 : ::fp16_ieee_to_fp32_bits(static_cast<uint16_t>(p));
    ASSERT_EQ(qylang::fp16_ieee_to_fp32_bits(static_cast<uint16_t>(p)), library)
        << std::hex << p;
    if (is_float_nan(expected[p])) {
      ++nans;
      ASSERT_EQ(got, 0xFFC00000u) << std::hex << p;
    } else {
      ASSERT_EQ(got, expected[p]) << std::hex << p;
    }
  }
  // Each sign has 1023 nonzero mantissas under the all-ones exponent, so a table with fewer or
  // more NaNs fails here.
  EXPECT_EQ(nans, 2 * 1023);
}

TEST(HalfTypes, FloatNarrowsToFp16LikeNumpyAndTheFp16Library) {
  NUMTEST_TABLE(in_path, "f2h_in.bin");
  NUMTEST_TABLE(np_path, "f2h_np.bin");
  const std::vector<uint32_t> in = numtest::read_array<uint32_t>(in_path);
  const std::vector<uint16_t> expected = numtest::read_array<uint16_t>(np_path);
  // These fatal checks come before the loop because it indexes both tables with one counter. The
  // asserts inside the loop are fatal too, so the first mismatch ends the test instead of printing
  // one message per entry.
  ASSERT_EQ(in.size(), expected.size());
  ASSERT_GT(in.size(), 1000000u);
  for (size_t i = 0; i < in.size(); ++i) {
    const float f = float_of_bits(in[i]);
    fp32 v;
    v.bits = in[i];
    const uint16_t got = fp32_to_fp16(v).data.bits;
    ASSERT_EQ(qylang::fp16_ieee_from_fp32_value(f), ::fp16_ieee_from_fp32_value(f))
        << std::hex << in[i];
    if (is_float_nan(in[i])) {
      // The input's sign and payload are both dropped: 0xFF800001 gives 0x7FFF, not a negative
      // NaN.
      ASSERT_EQ(got, 0x7FFF) << std::hex << in[i];
    } else {
      ASSERT_EQ(got, expected[i]) << std::hex << in[i];
      // The float constructor narrows the same way.
      ASSERT_EQ(fp16(f).get_bits(), expected[i]) << std::hex << in[i];
    }
  }
}

TEST(HalfTypes, FloatNarrowsToBf16LikeTorchInTheNormalRange) {
  NUMTEST_TABLE(in_path, "f2h_in.bin");
  NUMTEST_TABLE(torch_path, "f2bf_torch.bin");
  const std::vector<uint32_t> in = numtest::read_array<uint32_t>(in_path);
  const std::vector<uint16_t> expected = numtest::read_array<uint16_t>(torch_path);
  ASSERT_EQ(in.size(), expected.size());
  // Counts nonzero subnormal inputs only, so the final check proves that the table reached the
  // flush branch with more than plain zeros.
  int denormals = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    fp32 v;
    v.bits = in[i];
    const uint16_t got = fp32_to_bf16(v).data.bits;
    const uint32_t exponent = (in[i] >> 23) & 0xFF;
    if (is_float_nan(in[i])) {
      ASSERT_EQ(got, 0x7FFF) << std::hex << in[i];
    } else if (exponent == 0) {
      // Single-precision subnormals (and zeros) become a signed zero.
      denormals += (in[i] & 0x7FFFFF) != 0;
      // The torch column is not consulted here, because the expected flush differs from it. The
      // sign survives: 0x80400000 gives 0x8000.
      ASSERT_EQ(got, (in[i] & 0x80000000u) ? 0x8000 : 0x0000) << std::hex << in[i];
    } else {
      ASSERT_EQ(got, expected[i]) << std::hex << in[i];
    }
  }
  EXPECT_GT(denormals, 0);
}

TEST(HalfTypes, ArithmeticRoundsEveryOperationOnce) {
  NUMTEST_TABLE(h_path, "h_arith.bin");
  NUMTEST_TABLE(b_path, "bf_arith.bin");
  NUMTEST_TABLE(bf_path, "bf_arith_f32.bin");
  // fp16: numpy's float16(float32(a) op float32(b)); a NaN result is 0x7FFF.
  const std::vector<uint16_t> ht = numtest::read_array<uint16_t>(h_path);
  // The table is six columns of n entries laid end to end: left operands, right operands, then the
  // results of +, -, * and /. The result of operation op for pair i is therefore at (2 + op) * n +
  // i.
  const size_t n = ht.size() / 6;
  ASSERT_GT(n, 20000u);
  // Masking the sign lets one comparison catch NaNs of both signs: 0xFE00 becomes 0x7E00, which is
  // above 0x7C00, and maps to 0x7FFF. Infinity equals 0x7C00 and passes through unchanged.
  auto expect16 = [](uint16_t want) { return (want & 0x7FFF) > 0x7C00 ? uint16_t(0x7FFF) : want; };
  for (size_t i = 0; i < n; ++i) {
    const fp16 a = h(ht[i]), c = h(ht[n + i]);
    const uint16_t got[4] = {(a + c).get_bits(), (a - c).get_bits(), (a * c).get_bits(),
                             (a / c).get_bits()};
    for (int op = 0; op < 4; ++op) {
      ASSERT_EQ(got[op], expect16(ht[(2 + op) * n + i]))
          << "op " << op << " of " << std::hex << ht[i] << " and " << ht[n + i];
    }
    // The compound form works on a copy and is held to the result of the binary operator, so the
    // two cannot drift apart.
    fp16 acc = a;
    acc += c;
    ASSERT_EQ(acc.get_bits(), got[0]);
  }
  // bf16: torch's rounding of the single-precision result, where that
  // result is not a subnormal (the chip flushes those, torch keeps them).
  const std::vector<uint16_t> bt = numtest::read_array<uint16_t>(b_path);
  const std::vector<uint32_t> bf = numtest::read_array<uint32_t>(bf_path);
  const size_t m = bt.size() / 6;
  // The single-precision table holds results only, without operand columns, so its index is op * m
  // + i where the 16-bit table needs (2 + op) * m + i.
  ASSERT_EQ(bf.size(), 4 * m);
  size_t compared = 0;
  for (size_t i = 0; i < m; ++i) {
    const bf16 a = b(bt[i]), c = b(bt[m + i]);
    const uint16_t got[4] = {(a + c).get_bits(), (a - c).get_bits(), (a * c).get_bits(),
                             (a / c).get_bits()};
    for (int op = 0; op < 4; ++op) {
      const uint32_t wide = bf[op * m + i];
      // Skips nonzero subnormals only; exact zeros have an empty mantissa and are still compared.
      if (((wide >> 23) & 0xFF) == 0 && (wide & 0x7FFFFF) != 0) continue;
      const uint16_t want = is_float_nan(wide) ? uint16_t(0x7FFF) : bt[(2 + op) * m + i];
      ASSERT_EQ(got[op], want) << "op " << op << " of " << std::hex << bt[i] << " and "
                               << bt[m + i];
      ++compared;
    }
    bf16 acc = a;
    acc += c;
    ASSERT_EQ(acc.get_bits(), got[0]);
  }
  // There are 4 * m results in total, so more than three quarters must really have been compared.
  // Without this, a table full of skipped entries would pass.
  EXPECT_GT(compared, 3 * m);
}

TEST(HalfTypes, ConversionEdgeCases) {
  struct ToHalf {
    uint32_t in;
    uint16_t fp16_bits;
    uint16_t bf16_bits;
  };
  // Each row gives one float and its expected fp16 and bf16 patterns. Near the top of fp16 the
  // spacing is 32, so 65520 lies halfway between 65504 and 65536 and the tie goes to infinity,
  // while 65519 still rounds down. For bf16 the low 16 bits decide: 0x3F808000 is a tie that stays
  // at the even 0x3F80, and 0x3F818000 is a tie that moves up to 0x3F82.
  const ToHalf to_half[] = {
      {0x477FE000, 0x7BFF, 0x4780},                                // 65504
      {0x477FEF00, 0x7BFF, 0x4780},                                // 65519
      {0x477FF000, 0x7C00, 0x4780},                                // 65520
      {0x33800000, 0x0001, 0x3380},                                // 2^-24
      {0x33000000, 0x0000, 0x3300},                                // 2^-25: tie to even
      {0x33000001, 0x0001, 0x3300}, {0x3DCCCCCD, 0x2E66, 0x3DCD},  // 0.1
      {0x3EAAAAAB, 0x3555, 0x3EAB},                                // 1/3
      {0x80000000, 0x8000, 0x8000}, {0x7FC00000, 0x7FFF, 0x7FFF}, {0xFF800001, 0x7FFF, 0x7FFF},
      {0xFF800000, 0xFC00, 0xFF80}, {0x3F808000, 0x3C04, 0x3F80},  // 1 + 2^-8: bf16 tie to even
      {0x3F818000, 0x3C0C, 0x3F82},                                // 1 + 3 * 2^-8
      {0x00400000, 0x0000, 0x0000},                                // single denormals
      {0x80400000, 0x8000, 0x8000}, {0x7F7FFFFF, 0x7C00, 0x7F80},  // rounds past the largest bf16
  };
  for (const ToHalf& c : to_half) {
    fp32 v;
    v.bits = c.in;
    EXPECT_EQ(fp32_to_fp16(v).get_bits(), c.fp16_bits) << std::hex << c.in;
    EXPECT_EQ(fp32_to_bf16(v).get_bits(), c.bf16_bits) << std::hex << c.in;
  }
  // fp16 subnormals become normal floats, since single precision has the exponent range for them:
  // 0x0001 is 2^-24, or 0x33800000.
  const struct {
    uint16_t in;
    uint32_t out;
  } to_float[] = {{0x0001, 0x33800000}, {0x03FF, 0x387FC000}, {0x7BFF, 0x477FE000},
                  {0x7C00, 0x7F800000}, {0x7E00, 0xFFC00000}, {0xFE01, 0xFFC00000},
                  {0x8000, 0x80000000}};
  for (const auto& c : to_float) EXPECT_EQ(fp16_to_fp32(h(c.in)).bits, c.out) << std::hex << c.in;
  EXPECT_EQ(bf16_to_fp32(b(0xBF81)).bits, 0xBF810000u);

  // A double is rounded to float first, then to the 16-bit type.
  const double twice = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
  // The float step drops 2^-40 and leaves a tie, which goes to the even 0x3C00. Rounding the
  // double directly would see a value above the tie and give 0x3C01.
  EXPECT_EQ(fp16(twice).get_bits(), fp16(static_cast<float>(twice)).get_bits());
  EXPECT_EQ(fp16(twice).get_bits(), 0x3C00);  // the float is the exact tie 1 + 2^-11
  EXPECT_EQ(bf16(true).get_bits(), 0x3F80);
  EXPECT_EQ(fp16(false).get_bits(), 0x0000);
  // Above 2048 the fp16 spacing is 2, so 2049 is a tie between 0x6800 and 0x6801 and takes the
  // even one.
  EXPECT_EQ(fp16(2049).get_bits(), 0x6800);
  fp16 assigned;
  EXPECT_EQ(assigned.get_bits(), 0);
  assigned = 16777217LL;  // to float (16777216), then to fp16 (infinity)
  EXPECT_EQ(assigned.get_bits(), 0x7C00);
  assigned = 0.5;
  EXPECT_EQ(assigned.get_bits(), 0x3800);
}

TEST(HalfTypes, OperatorsOnBitPatterns) {
  // Overflow, NaN operands, negation as 0 - x, pattern equality, >= as !(<).
  EXPECT_EQ((h(0x7BFF) + h(0x7BFF)).get_bits(), 0x7C00);
  EXPECT_EQ((h(0x7E00) + h(0x3C00)).get_bits(), 0x7FFF);
  EXPECT_EQ((-h(0x8000)).get_bits(), 0x0000);
  // This case separates subtraction from a sign flip: 0 - 0 is +0, whereas flipping the top bit
  // would give 0x8000.
  EXPECT_EQ((-h(0x0000)).get_bits(), 0x0000);
  EXPECT_EQ((-h(0xFE01)).get_bits(), 0x7FFF);
  EXPECT_EQ((-h(0x3C00)).get_bits(), 0xBC00);
  EXPECT_EQ((-h(0xFC00)).get_bits(), 0x7C00);
  EXPECT_EQ((-b(0x8000)).get_bits(), 0x0000);
  EXPECT_EQ((-b(0x3F80)).get_bits(), 0xBF80);
  // Equality compares patterns, so the two zeros differ and a NaN equals itself. Ordering is by
  // value, so -0 is still not less than +0 below.
  EXPECT_FALSE(h(0x8000) == h(0x0000));
  EXPECT_TRUE(h(0x8000) != h(0x0000));
  EXPECT_TRUE(h(0x7E01) == h(0x7E01));
  EXPECT_FALSE(h(0x7E01) == h(0x7E02));
  EXPECT_FALSE(h(0x8000) < h(0x0000));
  // Every < with a NaN is false, so its negation makes >= true in both directions, unlike the
  // built-in float operators. Code that sorts or clamps with these types must allow for that.
  EXPECT_TRUE(h(0x7E00) >= h(0x3C00));
  EXPECT_TRUE(h(0x3C00) >= h(0x7E00));
  EXPECT_TRUE(h(0x7E00) <= h(0x3C00));
  EXPECT_FALSE(h(0x7E00) < h(0x3C00));
  EXPECT_FALSE(h(0x7E00) > h(0x3C00));
  EXPECT_TRUE(b(0x3F80) < b(0x4000));
  EXPECT_TRUE(b(0x7FC0) >= b(0x3F80));

  // Compound forms, ++ and the math helpers found by argument lookup.
  fp16 x = h(0x3C00);  // 1
  EXPECT_EQ((x++).get_bits(), 0x3C00);
  EXPECT_EQ(x.get_bits(), 0x4000);
  EXPECT_EQ((++x).get_bits(), 0x4200);
  x *= static_cast<unsigned char>(2);
  EXPECT_EQ(x.get_bits(), 0x4600);  // 6
  x += 2047;                        // 2053 rounds to 2052
  // The sum is a tie between 2052 (0x6802) and 2054 (0x6803), and the even pattern wins.
  EXPECT_EQ(x.get_bits(), 0x6802);
  EXPECT_EQ(sqrt(h(0x4400)).get_bits(), 0x4000);
  EXPECT_EQ(abs(h(0xBC00)).get_bits(), 0x3C00);
  EXPECT_EQ(round(h(0x3800)).get_bits(), 0x3C00);           // 0.5 away from zero
  // The zeros compare as equal in order, so the result's bits show that the first argument is
  // returned.
  EXPECT_EQ(max(h(0x8000), h(0x0000)).get_bits(), 0x8000);  // neither is less
  EXPECT_EQ(min(h(0x3C00), h(0xBC00)).get_bits(), 0xBC00);
  EXPECT_EQ(exp(b(0x0000)).get_bits(), 0x3F80);
  EXPECT_TRUE(isinf(h(0xFC00)));
  EXPECT_TRUE(isnan(h(0xFC01)));
  EXPECT_FALSE(isfinite(b(0x7F80)));
  EXPECT_TRUE(isfinite(b(0x7F7F)));
  EXPECT_TRUE(isnan(b(0xFF81)));
  std::ostringstream os;
  os << h(0x3E00) << " " << b(0xC020);
  EXPECT_EQ(os.str(), "1.5 -2.5");

  // To integers: truncation; NaN gives 0 and overflow the limits.
  EXPECT_EQ(static_cast<int>(h(0xC0E6)), -2);  // -2.449
  EXPECT_EQ(static_cast<long long>(h(0x7BFF)), 65504);
  EXPECT_EQ(static_cast<int>(h(0x7E00)), 0);
  // A built-in float-to-integer cast is undefined for NaN and out-of-range values, so the results
  // pinned here are a rule of these types that callers can rely on.
  EXPECT_EQ(static_cast<int>(h(0xFC00)), std::numeric_limits<int>::min());
  EXPECT_EQ(static_cast<int>(b(0x7F00)), std::numeric_limits<int>::max());
  EXPECT_EQ(static_cast<long long>(b(0x5F00)), std::numeric_limits<long long>::max());  // 2^63
  // -2^63 is exactly the smallest long long, so this value is in range, while +2^63 above is one
  // past the largest and saturates.
  EXPECT_EQ(static_cast<long long>(b(0xDF00)), std::numeric_limits<long long>::min());
  // Widening is exact: 0x3555 becomes 0x3EAAA000, not the nearest float to 1/3, because the bits
  // lost in narrowing do not come back.
  EXPECT_EQ(static_cast<double>(h(0x3555)), static_cast<double>(float_of_bits(0x3EAAA000)));
  EXPECT_EQ(bits_of_float(static_cast<float>(b(0x3EAB))), 0x3EAB0000u);
}

}  // namespace
