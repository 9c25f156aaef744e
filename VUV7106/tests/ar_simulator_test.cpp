// The tensor-arithmetic simulator around its element loops: operand layouts,
// broadcast B, constants, the lane mask, four-batch copies and commands whose
// op computes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "chip_number.h"
#include "tensor_arithmetic_core.h"

namespace {

// Passed as the strides of operands whose `ss` code is 0, the aligned layout, where the test has
// no stride of its own to give.
constexpr int kZero4[4] = {0, 0, 0, 0};

// Adds two signed INT8 operands into R. With `b_const` set, `b` is the value to add and not an
// address. R's strides are always `kZero4`, so a caller must leave `ss[2]` at 0.
void add_int8(ArEnv* env, uint32_t a, uint32_t b, uint32_t r, int n, int c, int h, int w,
              const int* as, const int* bs, const int ss[3], int b_const = 0) {
  const int sign[2] = {1, 1}, prec[3] = {INT8, INT8, INT8};
  atomic_tensor_arithmetic_gen_cmd(a, b, r, n, c, h, w, as, bs, kZero4, 0, b_const, ss, sign, prec,
                                   AR_ADD, env->node);
}

// Clears one lane's bit and expects that lane's channel to keep its old bytes while its neighbours
// get the sum.
TEST(ArSimulator, LaneMaskKeepsChannelsOfMaskedNpus) {
  ArEnv env;
  const int c = 8, hw = 4;
  // Channel 5 would become 21 to 24 if it were written, so 0x11 (17) there can only be the old
  // byte.
  std::vector<uint8_t> a(c * hw), old(c * hw, 0x11);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i);
  ar_put_tensor(a, 1, c, 1, hw, 0x0, INT8);
  ar_put_tensor(old, 1, c, 1, hw, 0x2000, INT8);
  // Bit 5 is the only one cleared. The mask is not part of `env`, so it has to be set before the
  // command is encoded, as the command also runs inside that call.
  set_lane_mask(~(1ull << 5));
  set_lterm_valid(1);
  const int ss[3] = {0, 0, 0};
  add_int8(&env, 0x0, 1, 0x2000, 1, c, 1, hw, kZero4, kZero4, ss, 1);
  // Undone before the read-back, so that neither it nor a later test works under the mask.
  set_lterm_valid(0);
  reset_sys_reg();
  const std::vector<uint8_t> r = ar_get_tensor<uint8_t>(1, c, 1, hw, 0x2000, INT8);
  for (int ch = 0; ch < c; ++ch)
    for (int k = 0; k < hw; ++k)
      EXPECT_EQ(ch == 5 ? 0x11 : ch * hw + k + 1, r[ch * hw + k]) << "channel " << ch;
}

TEST(ArSimulator, PerChannelBBroadcastsOverNHAndW) {
  ArEnv env;
  const int n = 2, c = 3, h = 2, w = 3;
  std::vector<uint8_t> a(n * c * h * w, 10), b = {1, 2, 3};
  ar_put_tensor(a, n, c, h, w, 0x0, INT8);
  ar_put_tensor(b, 1, c, 1, 1, 0x1000, INT8);
  // Only B is strided. Its strides run N, C, H, W, and the zeros in N, H and W make every position
  // of a channel read that channel's single element.
  const int ss[3] = {0, 3, 0}, bs[4] = {0, 1, 0, 0};
  add_int8(&env, 0x0, 0x1000, 0x2000, n, c, h, w, kZero4, bs, ss);
  const std::vector<uint8_t> r = ar_get_tensor<uint8_t>(n, c, h, w, 0x2000, INT8);
  // Dividing by `h * w` gives the channel counted across batches, and the modulo folds batch 1
  // back onto the same three values: i = 7 is channel 1 and expects 12, i = 20 is channel 0 of
  // batch 1 and expects 11.
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(10 + 1 + (i / (h * w)) % c, r[i]) << i;
}

TEST(ArSimulator, StridedOperandsAndConstants) {
  ArEnv env;
  const int n = 2, c = 2, h = 2, w = 3;
  // A with gaps: every other element of each row, rows 16 apart, batches 64.
  const uint32_t a_stride[4] = {64, 0, 16, 2};
  // The same numbers as `a_stride`, which the tensor helper takes unsigned and the encoder takes
  // as int. The two must stay equal, or the command reads other places than the helper filled.
  const int as[4] = {64, 0, 16, 2};
  std::vector<uint16_t> a(n * c * h * w);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint16_t>(i * 3);
  ar_put_tensor(a, n, c, h, w, 0x100, INT16, 3, a_stride);
  const int ss[3] = {3, 0, 0}, sign[2] = {0, 0}, prec[3] = {INT16, INT16, INT16};
  // B is a constant whose upper half must not count, so 0xFFFF0007 multiplies by 7. The last
  // element, i = 23, is 69 in A and gives 483.
  atomic_tensor_arithmetic_gen_cmd(0x100, 0xFFFF0007, 0x4000, n, c, h, w, as, kZero4, kZero4, 0, 1,
                                   ss, sign, prec, AR_MUL, env.node);
  const std::vector<uint16_t> r = ar_get_tensor<uint16_t>(n, c, h, w, 0x4000, INT16);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(i * 3 * 7), r[i]) << i;

  // A constant A: only the low 16 bits of the pattern count for FP16.
  const int fprec[3] = {FP16, FP16, FP16}, fss[3] = {0, 0, 0};
  ar_put_tensor(std::vector<uint16_t>(n * c * h * w, 0x4200), n, c, h, w, 0x1000, FP16);  // 3.0
  // The constant flags are swapped here: A is the pattern itself and B is read from memory. The
  // low half 0x4000 is 2.0, and 2.0 times 3.0 gives 6.0.
  atomic_tensor_arithmetic_gen_cmd(0xABCD4000, 0x1000, 0x6000, n, c, h, w, kZero4, kZero4, kZero4,
                                   1, 0, fss, sign, fprec, AR_MUL, env.node);
  for (uint16_t v : ar_get_tensor<uint16_t>(n, c, h, w, 0x6000, FP16)) EXPECT_EQ(0x4600, v);  // 6.0
}

TEST(ArSimulator, CopyToBatchesFillsEveryBatch) {
  ArEnv env;
  const int c = 2, h = 1, w = 5;
  {
    // Integer: four batches, R batch stride one eighth of an NPU.
    std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // A has batch stride 0 because it holds one batch that is read again for each batch of R. Rows
    // are packed, five elements with stride 1.
    const int ss[2] = {3, 3}, as[4] = {0, 64, 5, 1}, rs[4] = {32768, 64, 5, 1};
    const uint32_t a_stride[4] = {0, 64, 5, 1}, r_stride[4] = {32768, 64, 5, 1};
    ar_put_tensor(a, 1, c, h, w, 0x0, INT8, 3, a_stride);
    atomic_tensor_arithmetic_single_opd_gen_cmd(0x0, 0x100, 4, c, h, w, as, rs, 0, ss, 0, INT8,
                                                AR_COPY_MB, env.node);
    const std::vector<uint8_t> r = ar_get_tensor<uint8_t>(4, c, h, w, 0x100, INT8, 3, r_stride);
    // One batch is c * h * w = 10 elements, so each slice of ten must equal the whole of A.
    for (int b = 0; b < 4; ++b)
      EXPECT_EQ(a, std::vector<uint8_t>(r.begin() + b * 10, r.begin() + (b + 1) * 10)) << b;
  }
  {
    // Float: the command's N batches.
    std::vector<uint32_t> a = {0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000,
                               0xBF800000, 0xC0000000, 0xC0400000, 0xC0800000, 0xC0A00000};
    // Strides count elements: 8192 words of four bytes are the same 32768 bytes between batches as
    // in the integer case.
    const uint32_t a_stride[4] = {0, 16, 5, 1}, r_stride[4] = {8192, 16, 5, 1};
    ar_put_tensor(a, 1, c, h, w, 0x0, FP32, 3, a_stride);
    const int ss[2] = {3, 3}, as[4] = {0, 16, 5, 1}, rs[4] = {8192, 16, 5, 1};
    atomic_tensor_arithmetic_single_opd_gen_cmd(0x0, 0x100, 2, c, h, w, as, rs, 0, ss, 0, FP32,
                                                AR_COPY_MB, env.node);
    const std::vector<uint32_t> r = ar_get_tensor<uint32_t>(2, c, h, w, 0x100, FP32, 3, r_stride);
    for (int b = 0; b < 2; ++b)
      EXPECT_EQ(a, std::vector<uint32_t>(r.begin() + b * 10, r.begin() + (b + 1) * 10)) << b;
  }
}

TEST(ArSimulator, OpThatComputesNothingLeavesRUnchanged) {
  ArEnv env;
  // A recognisable pattern, so that any write to R shows. A and B are left unfilled because their
  // contents must not matter.
  const std::vector<uint32_t> old(2 * 3, 0xDEADBEEF);
  ar_put_tensor(old, 1, 2, 1, 3, 0x2000, FP32);
  {
    AssertSwitchOff off;  // lets a bitwise op on floats through the encoder
    const int ss[3] = {0, 0, 0}, sign[2] = {0, 0}, prec[3] = {FP32, FP32, FP32};
    atomic_tensor_arithmetic_gen_cmd(0x0, 0x1000, 0x2000, 1, 2, 1, 3, kZero4, kZero4, kZero4, 0, 0,
                                     ss, sign, prec, AR_AND, env.node);
  }
  EXPECT_EQ(old, ar_get_tensor<uint32_t>(1, 2, 1, 3, 0x2000, FP32));
}

// Encodes with the encoder's checks and the C model off, then runs the
// command with the checks on: what only the element loops catch.
template <typename Encode>
void run_unchecked(Encode encode) {
  ArEnv env;
  // With the C model off, encoding only stores the command in `env.bdc_buf`. Otherwise it would
  // already run here, while the checks are off.
  forbid_atomic_cmodel();
  {
    AssertSwitchOff off;
    encode(env.node);
  }
  use_atomic_cmodel();
  // The command just stored is the last 16 words of the stream, so `encode` must end by storing a
  // command of that size. It runs from a copy, after the inner scope has turned the checks on
  // again.
  std::vector<uint32_t> cmd(env.bdc_buf.end() - 16, env.bdc_buf.end());
  cmodel_call_atomic(0, cmd.data(), ENGINE_BD);
}

void convert_bf16_to_fp16() {
  run_unchecked([](cmd_id_node* node) {
    const int ss[2] = {0, 0}, sign[2] = {0, 0}, prec[2] = {BFP16, FP16};
    atomic_tensor_arithmetic_dtype_convert_gen_cmd(0, 0x1000, 1, 1, 1, 4, kZero4, kZero4, 0, ss,
                                                   sign, prec, 0, node);
  });
}

// All three precisions agree, so the check this reaches is the one that wants FP32 for a division.
void divide_fp16() {
  run_unchecked([](cmd_id_node* node) {
    const int ss[3] = {0, 0, 0}, sign[2] = {0, 0}, prec[3] = {FP16, FP16, FP16};
    atomic_tensor_arithmetic_gen_cmd(0, 0x1000, 0x2000, 1, 1, 1, 4, kZero4, kZero4, kZero4, 0, 0,
                                     ss, sign, prec, AR_DIV, node);
  });
}

// Same element size, so the encoder lets these through to the loops' checks.
void copy_fp32_into_int32() {
  ArEnv env;
  const int ss[3] = {0, 0, 0}, sign[2] = {0, 0}, prec[3] = {FP32, FP32, INT32};
  atomic_tensor_arithmetic_with_round_gen_cmd(0, 0x1000, 0x2000, 1, 1, 1, 4, kZero4, kZero4, kZero4,
                                              0, 0, ss, sign, prec, AR_COPY, 0, env.node);
}

void and_int32_into_fp32() {
  ArEnv env;
  const int ss[3] = {0, 0, 0}, sign[2] = {0, 0}, prec[3] = {INT32, INT32, FP32};
  atomic_tensor_arithmetic_gen_cmd(0, 0x1000, 0x2000, 1, 1, 1, 4, kZero4, kZero4, kZero4, 0, 0, ss,
                                   sign, prec, AR_AND, env.node);
}

// Each case runs in a child process because a failed check ends the process. The patterns leave
// the source line number open, but fix the function and the condition that failed.
TEST(ArSimulator, ChecksOfTheElementLoops) {
  const std::string src = "ASSERT c_model/src/atomic_tensor_arithmetic: ";
  EXPECT_EXIT(IN_CHILD(convert_bf16_to_fp16()), testing::ExitedWithCode(kAssertStatus),
              src + "data_convert: [0-9]+: 0\nASSERT info: none\\.");
  EXPECT_EXIT(IN_CHILD(divide_fp16()), testing::ExitedWithCode(kAssertStatus),
              src + "tensor_calculate_core: [0-9]+: prec == FP32\n");
  EXPECT_EXIT(IN_CHILD(copy_fp32_into_int32()), testing::ExitedWithCode(kAssertStatus),
              src + "tensor_calculate_core: [0-9]+: prec == R_prec\n");
  EXPECT_EXIT(IN_CHILD(and_int32_into_fp32()), testing::ExitedWithCode(kAssertStatus),
              src + "tensor_calculate_core_fixed_point: [0-9]+: " +
                  ar_literal("p_param->A_prec == p_param->R_prec") + "\n");
}

TEST(ArSimulator, UnconvertiblePairLeavesRUnchangedWithChecksOff) {
  ArEnv env;
  const std::vector<uint16_t> old(4, 0x1234);
  ar_put_tensor(old, 1, 1, 1, 4, 0x1000, FP16);
  // Stays in force to the end of the test, so it covers the run as well as the encoding: the
  // conversion is passed over instead of ending the process.
  AssertSwitchOff off;
  const int ss[2] = {0, 0}, sign[2] = {0, 0}, prec[2] = {BFP16, FP16};
  atomic_tensor_arithmetic_dtype_convert_gen_cmd(0, 0x1000, 1, 1, 1, 4, kZero4, kZero4, 0, ss, sign,
                                                 prec, 0, env.node);
  EXPECT_EQ(old, ar_get_tensor<uint16_t>(1, 1, 1, 4, 0x1000, FP16));
}

// An FP32-to-FP32 conversion of a tensor rounds each element by the one
// rule, in every mode: the classes it keeps (integral values, infinities,
// NaN payloads) and those it zeroes (denormals, keeping the sign) included,
// in every lane of a group of four and in the tail.
TEST(ArSimulator, Fp32ToFp32ConversionRoundsEachElementByTheRule) {
  // Exponents 126 and 127 hold 0.5 and 1.5, the ties where modes differ. At 149 the last fraction
  // bit is worth one half, and from 150 on each finite value is already integral. 0 gives zeros
  // and denormals, 255 infinities and NaNs.
  std::vector<uint32_t> in;
  for (uint32_t e : {0u, 1u, 126u, 127u, 148u, 149u, 150u, 151u, 254u, 255u})
    for (uint32_t m : {0u, 1u, 0x400000u, 0x400001u, 0x3fffffu, 0x7fffffu})
      for (uint32_t s : {0u, 1u}) in.push_back(s << 31 | e << 23 | m);
  // A fixed seed, so a reported failure comes back on the next run. The 120 grid values and 2003
  // random ones leave a tail of three.
  std::mt19937 rng(41);
  // 2123 values: groups of four and a tail.
  for (int i = 0; i < 2003; ++i) in.push_back(static_cast<uint32_t>(rng()));
  for (int m = 0; m < 8; ++m) {
    tensor_arithmetic_param p{};
    // One flat row, so element i of the output belongs to element i of the input.
    p.N = p.C = p.H = 1;
    p.W = static_cast<int32_t>(in.size());
    p.A_prec = FP32;
    p.R_prec = FP32;
    p.round_mode = m;
    std::vector<uint32_t> out(in.size(), 0xdeadbeefu);
    ASSERT_EQ(data_convert(in.data(), out.data(), &p), 1);
    int failures = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      fp32 x;
      x.bits = in[i];
      const uint32_t want = fp32_to_fp32(x, static_cast<ROUND_MODE>(m)).bits;
      // Compares bits, not floats, so the sign of a zero and a NaN's payload count too. The
      // counter moves only on a mismatch, and just the first ten in each mode are reported.
      if (out[i] != want && failures++ < 10)
        ADD_FAILURE() << "mode " << m << ": 0x" << std::hex << in[i] << " gave 0x" << out[i]
                      << ", the rule 0x" << want;
    }
  }
}

// An FP32-to-integer conversion toward zero gives, at every width, the rule's
// value saturated to the width: NaN payloads, infinities, both sides of 2^31,
// the largest values below it, denormals and values under one, in every lane
// of a group of eight and in the tail.
TEST(ArSimulator, Fp32ToSignedIntegerTowardZeroIsTheRuleSaturated) {
  // Values at the edges of each width: 0x46fffe00 is 32767 and 0x47000000 is 32768, 0xc3000000 is
  // -128 and 0xc3010000 is -129. 0xc7000080 is -32768.5, which truncates to -32768 and still fits
  // INT16.
  std::vector<uint32_t> in = {0x4f000000u, 0xcf000000u, 0x4effffffu, 0xceffffffu, 0xcf000001u,
                              0x7f800000u, 0xff800000u, 0x7f800001u, 0xffc00000u, 0x7fc00000u,
                              0x00000001u, 0x807fffffu, 0x80000000u, 0x3f7fffffu, 0xbf7fffffu,
                              0x46fffe00u, 0x47000000u, 0xc7000000u, 0xc7000080u, 0x42fe0000u,
                              0x43000000u, 0xc3000000u, 0xc3010000u, 0x7f7fffffu};
  for (uint32_t e = 0; e < 256; ++e)
    for (uint32_t m : {0u, 1u, 0x400000u, 0x7fffffu})
      for (uint32_t s : {0u, 1u}) in.push_back(s << 31 | e << 23 | m);
  // The 24 listed and 2048 grid values make 2072, a multiple of eight, so the loop below adds five
  // and there is a tail after the last full group.
  std::mt19937 rng(43);
  while (in.size() % 8 != 5) in.push_back(static_cast<uint32_t>(rng()));
  for (int dst : {INT8, INT16, INT32}) {
    tensor_arithmetic_param p{};
    p.N = p.C = p.H = 1;
    p.W = static_cast<int32_t>(in.size());
    p.A_prec = FP32;
    p.R_prec = dst;
    p.A_sign = 1;
    p.C_sign = 1;
    p.round_mode = RM_TOWARDS_ZERO;
    const int bytes = dst == INT8 ? 1 : dst == INT16 ? 2 : 4;
    // Sized for the widest result at every width, so narrower ones leave a filled area behind R
    // that shows a write past its end.
    std::vector<uint8_t> out(in.size() * 4, 0xee);
    ASSERT_EQ(data_convert(in.data(), out.data(), &p), 1);
    const int64_t lo = dst == INT8 ? -128 : dst == INT16 ? -32768 : INT32_MIN;
    const int64_t hi = dst == INT8 ? 127 : dst == INT16 ? 32767 : INT32_MAX;
    int failures = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      fp32 x;
      x.bits = in[i];
      // Held in 64 bits, so the comparison with the limits of INT32 is made before anything is
      // narrowed.
      const int64_t v = fp32_to_int(x, RM_TOWARDS_ZERO);
      // The mask keeps the bytes that are stored: -129 to INT8 saturates to -128 and is compared
      // as 0x80. Four bytes are a case of their own because shifting a 32-bit value by 32 is
      // undefined.
      const uint32_t want = static_cast<uint32_t>(v < lo   ? lo
                                                  : v > hi ? hi
                                                           : v) &
                            (bytes == 4 ? ~0u : (1u << (8 * bytes)) - 1u);
      // Put together from bytes, lowest first, so one loop serves all three widths.
      uint32_t got = 0;
      for (int b = 0; b < bytes; ++b) got |= static_cast<uint32_t>(out[i * bytes + b]) << (8 * b);
      if (got != want && failures++ < 10)
        ADD_FAILURE() << "width " << 8 * bytes << ": 0x" << std::hex << in[i] << " gave 0x" << got
                      << ", the rule 0x" << want;
    }
    // For INT8 this covers 6231 of the 8308 bytes. For INT32 the results fill the buffer and the
    // loop does not run.
    for (size_t b = in.size() * bytes; b < out.size(); ++b)
      ASSERT_EQ(0xee, out[b]) << "byte " << b << " past R";
  }
}

}  // namespace
