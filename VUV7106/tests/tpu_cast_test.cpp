// Host-side scalar casts: every mode against an exact reference on all 16-bit
// patterns and a large sample of 32-bit ones, the building blocks on the
// documented corner cases, and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ar_test_util.h"
#include "backend_test_util.h"
#include "tpu_cast_oracle_py.h"
#include "tpu_kernel.h"

namespace {

// Compares tpu_cast with the Python reference on blocks of patterns, then checks single results,
// the rounding helpers and the refused requests. A Block is one conversion and mode with all its
// inputs. check_against_oracle() writes the blocks and casts their values in the same pass, so the
// k-th result belongs to the k-th output record. The helpers all_16bit() and sample_32bit() supply
// the inputs. The last test runs with the assertions on in child processes first, then with them
// off in its own process.
struct Block {
  data_type_t dst, src;
  int mode;
  std::vector<uint32_t> values;
};

// The codes tpu_cast accepts. The script also knows 5 and 6, but those are refused at this level
// and appear only in the tests of the helpers and the checks.
const ROUND_MODE kModes[] = {RM_HALF_TO_EVEN, RM_HALF_AWAY_FROM_ZERO, RM_TOWARDS_ZERO, RM_DOWN,
                             RM_UP};

void check_against_oracle(const std::vector<Block>& blocks) {
  std::vector<uint8_t> in;
  std::vector<uint32_t> got;
  for (const Block& b : blocks) {
    // The script unpacks the four words in just this order and uses the count to find the next
    // block, so a change here needs the same change there.
    for (uint32_t w : {static_cast<uint32_t>(b.dst), static_cast<uint32_t>(b.src),
                       static_cast<uint32_t>(b.mode), static_cast<uint32_t>(b.values.size())})
      ar_put_u32(&in, w);
    for (uint32_t v : b.values) {
      ar_put_u32(&in, v);
      got.push_back(tpu_cast(v, b.dst, b.src, static_cast<ROUND_MODE>(b.mode)));
    }
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(kTpuCastOraclePy, in, &out));
  // Three 32-bit words per value. This must hold before the loop below, which reads the records
  // without a bounds check.
  ASSERT_EQ(got.size() * 12, out.size());
  size_t k = 0, ref_bad = 0, second_bad = 0, seconds = 0;
  for (const Block& b : blocks) {
    for (uint32_t v : b.values) {
      uint32_t r[3];
      std::memcpy(r, &out[k * 12], 12);
      // Mismatches are all counted, but only the first ten are printed; the counter moves only
      // when the values differ.
      if (got[k] != r[0] && ++ref_bad <= 10)
        ADD_FAILURE() << "cast 0x" << std::hex << v << " from " << std::dec << b.src << " to "
                      << b.dst << " mode " << b.mode << ": 0x" << std::hex << got[k]
                      << ", reference 0x" << r[0];
      // A zero flag means that numpy or torch gave no answer for this value, and r[1] is then not
      // to be compared.
      if (r[2] != 0) {
        ++seconds;
        if (got[k] != r[1] && ++second_bad <= 10)
          ADD_FAILURE() << "cast 0x" << std::hex << v << " from " << std::dec << b.src << " to "
                        << b.dst << ": 0x" << std::hex << got[k] << ", numpy/torch 0x" << r[1];
      }
      ++k;
    }
  }
  EXPECT_EQ(0u, ref_bad);
  EXPECT_EQ(0u, second_bad);
  // Keeps the second comparison from passing by never taking place. Each call therefore needs at
  // least one mode 0 block of a pair the libraries cover, such as DT_FP16 to DT_FP32.
  EXPECT_GT(seconds, 0u);
}

std::vector<uint32_t> all_16bit() {
  std::vector<uint32_t> v(65536);
  for (uint32_t i = 0; i < 65536; ++i) v[i] = i;
  return v;
}

// Every exponent with mantissas around the rounding points of both 16-bit
// formats, then random patterns.
std::vector<uint32_t> sample_32bit() {
  std::vector<uint32_t> v;
  // Going to fp16 drops 13 mantissa bits, so 0x1000 is a tie above an even value and 0x3000 one
  // above an odd value; for bf16, with 16 bits dropped, these are 0x8000 and 0x18000. 0x7FF000 and
  // 0x7F8000 are ties above an all-ones mantissa, where rounding up carries into the exponent.
  const uint32_t mants[] = {0,        1,        0xFFF,    0x1000,   0x1001,   0x1FFF,
                            0x2000,   0x3000,   0x7FFF,   0x8000,   0x8001,   0xFFFF,
                            0x10000,  0x18000,  0x7F0000, 0x7F0001, 0x7F8000, 0x7F8001,
                            0x7FFFFF, 0x400000, 0x7FE000, 0x7FF000, 0x7FEFFF, 0x3FF000};
  // Exponent 0 brings in zeros and subnormals, 255 infinities and NaNs, each with both signs.
  for (uint32_t s = 0; s < 2; ++s)
    for (uint32_t e = 0; e < 256; ++e)
      for (uint32_t m : mants) v.push_back(s << 31 | e << 23 | m);
  // Integers near powers of two, for the integer sources.
  for (int k = 0; k < 32; ++k)
    for (int64_t d = -3; d <= 3; ++d) {
      // Computed in 64 bits so that 2^31 + 3 does not overflow; the conversion to uint32_t then
      // wraps by definition, and 1 - 3 becomes 0xFFFFFFFE.
      v.push_back(static_cast<uint32_t>((int64_t{1} << k) + d));
      v.push_back(static_cast<uint32_t>(-((int64_t{1} << k) + d)));
    }
  // 65504 is the largest finite fp16 value; 65519 still rounds to it, while 65520 lies halfway to
  // 65536 and overflows in round-to-even. 16777217 is 2^24 + 1, the first integer that binary32
  // cannot hold.
  for (int64_t x : {65504, 65519, 65520, 65535, 65536, 16777217, 2147483647})
    for (int64_t s : {1, -1}) v.push_back(static_cast<uint32_t>(s * x));
  // The fixed seed gives the same patterns in each run, so a reported mismatch can be reproduced.
  std::mt19937 rng(7104);
  for (int i = 0; i < 20000; ++i) v.push_back(rng());
  return v;
}

TEST(TpuCastOracle, All16BitPatternsInEveryMode) {
  AR_REQUIRE_NUMPY();
  const std::vector<uint32_t> all = all_16bit();
  // In each Block the destination comes before the source. These conversions give the same result
  // in all modes (exact widening, equal types, integer saturation), so one pass with mode 0 is
  // enough.
  std::vector<Block> blocks = {{DT_FP32, DT_FP16, 0, all},    {DT_FP32, DT_BFP16, 0, all},
                               {DT_FP16, DT_FP16, 0, all},    {DT_INT8, DT_INT16, 0, all},
                               {DT_INT16, DT_UINT16, 0, all}, {DT_UINT8, DT_INT16, 0, all}};
  for (int mode : kModes) {
    blocks.push_back({DT_INT32, DT_FP16, mode, all});
    blocks.push_back({DT_UINT32, DT_BFP16, mode, all});
    blocks.push_back({DT_INT8, DT_BFP16, mode, all});
    blocks.push_back({DT_FP16, DT_INT16, mode, all});
    blocks.push_back({DT_BFP16, DT_UINT16, mode, all});
  }
  check_against_oracle(blocks);
}

TEST(TpuCastOracle, Sampled32BitPatternsInEveryMode) {
  AR_REQUIRE_NUMPY();
  const std::vector<uint32_t> sample = sample_32bit();
  std::vector<Block> blocks = {{DT_INT8, DT_INT32, 0, sample}, {DT_INT32, DT_UINT32, 0, sample}};
  // The pairs are also destination first. Eight pairs in five modes and the two integer blocks
  // above make 42 blocks over the same sample.
  for (int mode : kModes)
    for (auto pair : {std::make_pair(DT_FP16, DT_FP32), std::make_pair(DT_BFP16, DT_FP32),
                      std::make_pair(DT_INT32, DT_FP32), std::make_pair(DT_UINT16, DT_FP32),
                      std::make_pair(DT_FP32, DT_INT32), std::make_pair(DT_FP16, DT_INT32),
                      std::make_pair(DT_BFP16, DT_UINT32), std::make_pair(DT_FP32, DT_UINT32)})
      blocks.push_back({pair.first, pair.second, mode, sample});
  check_against_oracle(blocks);
}

// Corner cases worked out by hand.
TEST(TpuCast, DocumentedCorners) {
  struct Case {
    uint32_t value;
    data_type_t dst, src;
    ROUND_MODE mode;
    // Narrow results sit in the low bits with zeros above: -128 as DT_INT8 is 0x80, not
    // 0xFFFFFF80. Only a 32-bit destination shows the full sign extension, as in 0xFF to
    // 0xFFFFFFFF.
    uint32_t want;
  };
  // Overflow to fp16 depends on the source. From DT_FP32 a rounded value of 65536 or more is
  // infinity in all modes, so 1e6 gives 0x7C00 even towards zero, while 65520 truncates to 65504
  // and stays finite. From DT_INT32 the mode decides, and 70000 towards zero gives 0x7BFF. 2^24 +
  // 1 lies halfway between two binary32 values: the even one is 0x4B800000, the upper one
  // 0x4B800001. A NaN becomes the lowest value of the integer type, 0x80 or 0.
  const Case cases[] = {
      {0x3F800000, DT_FP16, DT_FP32, RM_UP, 0x3C00},
      {0x3F800000, DT_BFP16, DT_FP32, RM_DOWN, 0x3F80},
      {0x477FF000, DT_FP16, DT_FP32, RM_HALF_TO_EVEN, 0x7C00},  // 65520
      {0x477FF000, DT_FP16, DT_FP32, RM_TOWARDS_ZERO, 0x7BFF},
      {0x49742400, DT_FP16, DT_FP32, RM_TOWARDS_ZERO, 0x7C00},  // 1e6: no clamp
      {70000, DT_FP16, DT_INT32, RM_HALF_TO_EVEN, 0x7C00},
      {70000, DT_FP16, DT_INT32, RM_TOWARDS_ZERO, 0x7BFF},
      {70000, DT_FP16, DT_INT32, RM_DOWN, 0x7BFF},
      {static_cast<uint32_t>(-70000), DT_FP16, DT_INT32, RM_UP, 0xFBFF},
      {(1u << 24) + 1, DT_FP32, DT_INT32, RM_HALF_TO_EVEN, 0x4B800000},
      {(1u << 24) + 1, DT_FP32, DT_INT32, RM_UP, 0x4B800001},
      {0x40200000, DT_INT32, DT_FP32, RM_HALF_TO_EVEN, 2},  // 2.5
      {0x40200000, DT_INT32, DT_FP32, RM_HALF_AWAY_FROM_ZERO, 3},
      {0xC0200000, DT_INT32, DT_FP32, RM_DOWN, 0xFFFFFFFD},
      {0xBFC00000, DT_UINT8, DT_FP32, RM_UP, 0},              // -1.5
      {0x43965999, DT_INT8, DT_FP32, RM_HALF_TO_EVEN, 0x7F},  // 300.7
      {0x7FC00000, DT_INT8, DT_FP32, RM_HALF_TO_EVEN, 0x80},
      {0x7FC00000, DT_UINT16, DT_FP32, RM_HALF_TO_EVEN, 0},
      {static_cast<uint32_t>(-300), DT_INT8, DT_INT32, RM_HALF_TO_EVEN, 0x80},
      {65535, DT_INT16, DT_UINT16, RM_HALF_TO_EVEN, 0x7FFF},
      {0xFF, DT_INT32, DT_INT8, RM_HALF_TO_EVEN, 0xFFFFFFFF},
      {0x7E01, DT_FP32, DT_FP16, RM_HALF_TO_EVEN, 0xFFC00000},
      {0x0001, DT_FP32, DT_FP16, RM_HALF_TO_EVEN, 0x33800000},  // 2^-24
      {0x00000001, DT_FP16, DT_FP32, RM_UP, 0x0000},
      {0x007FFFFF, DT_BFP16, DT_FP32, RM_HALF_TO_EVEN, 0x0080},
      {0x007FFFFF, DT_BFP16, DT_FP32, RM_TOWARDS_ZERO, 0x0000},
      {0x7FC01234, DT_FP32, DT_BFP16, RM_HALF_TO_EVEN, 0x7FC01234u << 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, tpu_cast(c.value, c.dst, c.src, c.mode))
        << std::hex << c.value << " " << std::dec << c.src << "->" << c.dst << " mode " << c.mode;
}

// The building blocks take the mode as its integer code: with an enumerator
// the C model's typed conversions of the same names would be chosen here.
TEST(TpuCast, BuildingBlocks) {
  // The exact value is -2.5, a tie, so the modes separate: to even -2, away from zero -3, towards
  // zero -2, down -3, up -2. Codes 5 and 6 round to nearest and send ties up (-2) or down (-3).
  const int64_t want[] = {-2, -3, -2, -3, -2, -2, -3};  // right_shift(-5, 1, mode 0..6)
  for (int mode = 0; mode <= 6; ++mode) EXPECT_EQ(want[mode], right_shift(-5, 1, mode)) << mode;
  EXPECT_EQ(7, right_shift(7, 0, 4));
  EXPECT_EQ(-1, right_shift(INT64_MIN, 100, 3)) << "shifts past 63 act as 63";
  // The second argument is the number of bits searched and also the result when no zero is found;
  // a count of zero or less gives 0. To count leading zeros the magnitude is passed inverted:
  // 0x01FFFFFF has 7 of them in 32 bits.
  EXPECT_EQ(32, get_first_zero(~uint64_t{0}, 32));
  EXPECT_EQ(0, get_first_zero(~uint64_t{0}, 0));
  EXPECT_EQ(0, get_first_zero(~uint64_t{0}, -3));
  EXPECT_EQ(7, get_first_zero(~uint64_t{0x01FFFFFF}, 32)) << "leading zeros of a magnitude";
  // Takes an infinity back to the largest finite value, one pattern lower, where the mode rounds
  // towards zero for that sign. RM_UP thus keeps 0x7C00 but turns 0xFC00 into 0xFBFF.
  EXPECT_EQ(0x7BFF, refine_fp16(0x7C00, int{RM_TOWARDS_ZERO}));
  EXPECT_EQ(0x7C00, refine_fp16(0x7C00, int{RM_UP}));
  EXPECT_EQ(0xFC00, refine_fp16(0xFC00, int{RM_DOWN}));
  EXPECT_EQ(0xFBFF, refine_fp16(0xFC00, int{RM_UP}));
  // A subnormal input ends as a signed zero or the smallest normal, nothing between. The magnitude
  // here is just above 0x7F units of bf16: RM_DOWN moves a negative value away from zero to 0x80
  // units, giving 0x8080, while RM_UP leaves 0x7F, which is flushed to 0x8000.
  EXPECT_EQ(0x8080, fp32_to_bf16_denorm(0x807F0001, int{RM_DOWN}));
  EXPECT_EQ(0x8000, fp32_to_bf16_denorm(0x807F0001, int{RM_UP}));
  EXPECT_EQ(static_cast<int32_t>(0x80000000), fp32_to_s32(int{RM_HALF_TO_EVEN}, std::nanf("")));
  EXPECT_EQ(0u, fp32_to_u32(int{RM_UP}, -0.5f));
  EXPECT_EQ(3, fp32_to_s32(6, 2.5f)) << "modes past RM_UP round up";
  // fp16 keeps 11 significant bits, so 65535 is rounded in steps of 32. To nearest it becomes 2048
  // * 32 = 65536 and overflows; -65535 with RM_UP is cut to 2047 * 32 = 65504 and stays finite.
  EXPECT_EQ(0x7C00, int32_to_fp16(65535, int{RM_HALF_TO_EVEN}));
  EXPECT_EQ(0xFBFF, int32_to_fp16(-65535, int{RM_UP}));
  EXPECT_EQ(0x4B800001u, int32_to_fp32((1 << 24) + 1, int{RM_UP}));
  EXPECT_EQ(0x3F80, int32_to_bf16(1, int{RM_DOWN}));
  EXPECT_EQ(0x0001, fp32_to_fp16_all(0x33000001, int{RM_HALF_TO_EVEN}));  // just above 2^-25
  // 0x8000 is exactly half of the 16 bits dropped. Ties away from zero go up to 0x3F81, where ties
  // to even would stay at 0x3F80.
  EXPECT_EQ(0x3F81, fp32_to_bf16_all(0x3F808000, int{RM_HALF_AWAY_FROM_ZERO}));
}

// The parts are joined as adjacent string literals, so both arguments must be literals, and cond
// must already be escaped as a regular expression. The line number is left open, so moving code in
// the source does not break the match.
#define CAST_FAIL(func, cond) \
  "^firmware_core/src/atomic/tpu_cast:[0-9]+: " func ": Assertion \"" cond "\" failed.\nObtained"
#define MODE_TEXT                                                                 \
  "mode == RM_HALF_TO_EVEN \\|\\| mode == RM_HALF_AWAY_FROM_ZERO \\|\\| mode == " \
  "RM_TOWARDS_ZERO \\|\\| mode == RM_DOWN \\|\\| mode == RM_UP"

TEST(TpuCastDeath, RefusedRequestsDieAndProceedWithTheSwitchOff) {
  struct Case {
    uint32_t value;
    data_type_t dst, src;
    // An int rather than ROUND_MODE, because the refused codes 5 and 6 lie outside the five
    // accepted modes.
    int mode;
    const char* pattern;
    // The inputs 1.0 and 7 are exact in their destination types, so the refused mode code has no
    // influence on this value. The two conversions between 16-bit floats hand the pattern back
    // unchanged.
    uint32_t switch_off_result;
  };
  const Case cases[] = {
      {0x3C00, DT_BFP16, DT_FP16, 0, CAST_FAIL("tpu_fp_cast", "src_dtype != DT_FP16"), 0x3C00},
      {0x3F80, DT_FP16, DT_BFP16, 0, CAST_FAIL("tpu_fp_cast", "src_dtype != DT_BFP16"), 0x3F80},
      {0x3F800000, DT_FP16, DT_FP32, 5, CAST_FAIL("tpu_fp_cast", MODE_TEXT), 0x3C00},
      {0x3F800000, DT_INT8, DT_FP32, 6, CAST_FAIL("tpu_fp_to_int_cast", MODE_TEXT), 1},
      {7, DT_FP32, DT_INT32, 5, CAST_FAIL("tpu_int_to_fp_cast", MODE_TEXT), 0x40E00000},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(IN_CHILD(tpu_cast(c.value, c.dst, c.src, static_cast<ROUND_MODE>(c.mode))),
                testing::ExitedWithCode(233), c.pattern);
  EXPECT_EXIT(IN_CHILD(tpu_int_cast(1, DT_FP32, DT_INT8)), testing::ExitedWithCode(233),
              CAST_FAIL("tpu_int_cast", "tpu_is_data_type_int\\(dst_dtype\\)"));
  // Here the destination is valid, so it is the source check that must fire; the call above fails
  // on the destination with a valid source.
  EXPECT_EXIT(IN_CHILD(tpu_int_cast(1, DT_INT8, static_cast<data_type_t>(2))),
              testing::ExitedWithCode(233),
              CAST_FAIL("tpu_int_cast", "tpu_is_data_type_int\\(src_dtype\\)"));
  // Has to come after the child runs above, which need the assertions on to exit with 233. It
  // stays in force to the end of the test, so the calls below return instead of ending the
  // process.
  AssertSwitchOff off;
  for (const Case& c : cases)
    EXPECT_EQ(c.switch_off_result, tpu_cast(c.value, c.dst, c.src, static_cast<ROUND_MODE>(c.mode)))
        << c.pattern;
  EXPECT_EQ(0u, tpu_int_cast(0xFF, DT_INT32, static_cast<data_type_t>(2)))
      << "an unknown source type reads as 0";
}

}  // namespace
