// Requantise, dequantise and sequence-generation commands: encoder words as
// hand-packed fixtures, the operand checks as a death-test table, the
// simulator's edge cases and random data against a Python model.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "atomic_rqdq_gen_cmd.h"
#include "cmodel_simulators.h"
#include "tensor_arithmetic_format.h"

namespace {

using Words = std::vector<uint32_t>;

// Own id 1, waiting for GDMA 0x955; short-form flag in bit 0.
constexpr uint32_t kLongWord0 = 0x2AA00002u, kShortWord0 = 0x2AA00003u;

// The size of words matters as much as its content: it is compared with the length that
// get_cmd_bytesize reads out of the emitted command, so a long-form fixture needs its full 32
// words and a short-form one its 8, trailing zeros included.
struct FixtureCase {
  const char* name;
  std::function<void(cmd_id_node*)> encode;
  Words words;
};

std::vector<FixtureCase> fixture_cases() {
  std::vector<FixtureCase> c;
  // Starts from 32 zero words, so a field not assigned below is expected to be zero. The 0x123
  // passed as B appears in no word: with B_is_const 1 the float scale and offset are stored
  // instead, 0.5f as 0x3F000000 and -1.0f as 0xBF800000.
  Words rq_f32(32, 0);
  rq_f32[0] = kLongWord0, rq_f32[1] = 0x00800801, rq_f32[2] = 0x00202020;
  rq_f32[6] = rq_f32[7] = 0xFFFFFFFFu;
  // Sizes are packed two to a word with the first in the low half: N 1 and C 2 give 0x00020001, H
  // 3 and W 4 give 0x00040003.
  rq_f32[8] = 0x00020001, rq_f32[9] = 0x00040003, rq_f32[17] = 0x22;
  rq_f32[18] = 0x2000, rq_f32[19] = 0x1000, rq_f32[20] = 0x3F000000, rq_f32[21] = 0xBF800000;
  c.push_back({"float requantise: long form, all-ones mask, scale and offset",
               [](cmd_id_node* n) {
                 atomic_rq_f32mode_gen_cmd(0x1000, 0x123, 0x2000, 1, 2, 3, 4, 1, 0.5f, -1.0f, 1, 0,
                                           INT32, INT8, RM_TOWARDS_ZERO, RM_UP, n);
               },
               rq_f32});
  c.push_back({"integer requantise: multiplier, shift -3 and zero point 0x1234",
               [](cmd_id_node* n) {
                 // In the short form R_addr starts at bit 9 of word 2 and A_addr at bit 4 of word
                 // 3, so R 0x2000 shows up as 0x00400000 and A 0x1000 as 0x00010000. The last word
                 // keeps the shift in its low byte, -3 as 0xFD, and the zero point in its upper
                 // half.
                 atomic_rq_i32mode_gen_cmd(0x1000, 0x7, 0x2000, 1, 2, 3, 4, 1, 0x12345678, -3,
                                           0x1234, 1, 1, INT16, INT16, 1, n);
               },
               {kShortWord0, 0x80BC2801, 0x0040000B, 0x00010000, 0x00020001, 0x00040003, 0x12345678,
                0x123400FD}});
  c.push_back({"float dequantise: per-channel table, R_prec FP32, R_sign copied",
               [](cmd_id_node* n) {
                 // With B_is_const 0 the words carry the table address 0x40 and a zero, and the
                 // offset -5 and scale 3.0f passed here must leave no trace.
                 atomic_dq_f32mode_gen_cmd(0x0, 0x40, 0x1000, 1, 1, 1, 8, 0, -5, 3.0f, 1, 1, INT8,
                                           RM_HALF_TO_EVEN, n);
               },
               {kShortWord0, 0x00AC6801, 0x00200000, 0, 0x00010001, 0x00080001, 0x40, 0}});
  c.push_back({"integer dequantise: shift sign-extended into the upper half",
               [](cmd_id_node* n) {
                 // Unlike the integer requantise, the zero point takes the low half and the shift
                 // a full 16 bits above it: -3 is 0xFFFD, giving 0xFFFD1234. The multiplier 7
                 // follows in its own word.
                 atomic_dq_i32mode_gen_cmd(0x0, 0x7, 0x1000, 1, 1, 1, 4, 1, 0x1234, 7, -3, 0, 1,
                                           INT16, INT32, 0, n);
               },
               {kShortWord0, 0x80C88801, 0x00200003, 0, 0x00010001, 0x00040001, 0xFFFD1234, 7}});
  return c;
}

TEST(RqdqEncoder, EveryEncoderWritesItsHandPackedWords) {
  for (const FixtureCase& c : fixture_cases()) {
    SCOPED_TRACE(c.name);
    ArEnv env;
    // 0x955 needs twelve bits and its field starts at bit 21, so it straddles two words: the low
    // eleven bits make 0x2AA00000 in word 0, and the top bit sets bit 0 of word 1. That is why
    // word 1 is odd in all the fixtures.
    env.node->gdma_cmd_id = 0x955;
    c.encode(env.node);
    // Must stop the test on failure, because the next line forms an iterator words.size() past the
    // start of the buffer.
    ASSERT_GE(env.bdc_buf.size(), c.words.size());
    EXPECT_EQ(c.words, Words(env.bdc_buf.begin(), env.bdc_buf.begin() + c.words.size()));
    EXPECT_EQ(c.words.size() * 4, get_cmd_bytesize(env.bdc_buf.data(), ENGINE_BD));
    EXPECT_EQ(1u, env.node->bd_cmd_id);
    EXPECT_STREQ("RQDQ", env.node->op_name);
    EXPECT_STREQ("atomic_rqdq", cmodel_simulator_name(env.bdc_buf.data(), ENGINE_BD));
  }
}

TEST(RqdqEncoder, SequenceGenerationWritesNoNameNorCost) {
  ArEnv env;
  env.node->gdma_cmd_id = 0x955;
  // A requantise goes first so that the name and cycle count hold values the sequence command
  // could disturb; the checks below then show that both survive it, although the command id still
  // moves on to 2.
  atomic_rq_i32mode_gen_cmd(0x0, 0, 0x1000, 1, 1, 1, 4, 1, 1, 0, 0, 1, 1, INT16, INT16, 0,
                            env.node);
  const uint64_t cycle = env.node->cur_cmd_cycle;
  atomic_sequence_generate_gen_cmd(0x0, 4, 8, INT16, AR_EU_IDX_GEN, env.node);
  EXPECT_EQ(2u, env.node->bd_cmd_id);
  EXPECT_STREQ("RQDQ", env.node->op_name);
  EXPECT_EQ(cycle, env.node->cur_cmd_cycle);
  ASSERT_EQ(12u, env.bdc_buf.size());
  // The first command took eight words, so the sequence command is the four from index 8. Its id 2
  // sits above the short-form bit, (2 << 1) | 1 = 5, and the sizes are packed as width 8 over
  // channel count 4.
  EXPECT_EQ((Words{0x2AA00005, 0x00B30601, 0x00080004, 0}),
            Words(env.bdc_buf.begin() + 8, env.bdc_buf.end()));
  EXPECT_STREQ("atomic_sequence_generate", cmodel_simulator_name(&env.bdc_buf[8], ENGINE_BD));
}

// With the checks off nothing is masked: a 28-bit R_addr reaches A_addr's
// first bit in the short form.
TEST(RqdqEncoder, OversizeValuesSpillWithChecksOff) {
  ArEnv env;
  AssertSwitchOff off;
  forbid_atomic_cmodel();
  // R_addr begins at bit 73 of the command, so its bit 27 falls on bit 100, which is bit 4 of word
  // 3 and reads 0x10 there.
  atomic_rq_i32mode_gen_cmd(0x0, 0, 1u << 27, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, INT16, INT8, 0,
                            env.node);
  // Called before the first ASSERT, since a failing ASSERT returns from the test body and would
  // skip it.
  use_atomic_cmodel();
  ASSERT_EQ(8u, env.bdc_buf.size());
  EXPECT_EQ(0x10u, env.bdc_buf[3]) << "bit 100, the first bit of A_addr";
}

// Encoder arguments, all valid as they stand.
struct Args {
  int enc = 0;  // 0 rq f32, 1 rq i32, 2 dq f32, 3 dq i32, 4 sequence
  // An address selects its NPU with the bits from 18 upwards, so 0x40000 is the start of NPU 1.
  // These defaults all lie on NPU 0 and are multiples of 64 bytes, the alignment the requantise
  // checks ask for.
  uint32_t A = 0x0, B = 0x40, R = 0x1000;
  int N = 1, C = 2, H = 3, W = 4, B_is_const = 1, A_sign = 1, R_sign = 1;
  // The INT8 result suits the requantisers; the integer dequantiser takes INT16 or INT32, so its
  // rows set R_prec themselves. m0 is the integer-to-float mode for the float commands and the
  // shift rounding for the integer ones, while m1 is passed on just by the float requantise, as
  // its float-to-integer mode.
  int A_prec = INT16, R_prec = INT8, m0 = 0, m1 = 0;
  uint32_t Y = 0x0;
  int out_c = 4, out_w = 8, dtype = INT8, op = AR_EU_IDX_GEN;
};

// Indexed by Args::enc, so the order must follow the switch in call(). The names end up in the
// expected assert message.
const char* const kEncName[] = {"atomic_rq_f32mode_gen_cmd", "atomic_rq_i32mode_gen_cmd",
                                "atomic_dq_f32mode_gen_cmd", "atomic_dq_i32mode_gen_cmd",
                                "atomic_sequence_generate_gen_cmd"};

// Maps one Args onto the differing parameter lists. Scales and multipliers are fixed at 1 and
// offsets, zero points and shifts at 0, so a row of the check table can vary just the fields of
// Args.
void call(const Args& a, cmd_id_node* n) {
  switch (a.enc) {
    case 0:
      atomic_rq_f32mode_gen_cmd(a.A, a.B, a.R, a.N, a.C, a.H, a.W, a.B_is_const, 1.0f, 0.0f,
                                a.A_sign, a.R_sign, a.A_prec, a.R_prec, a.m0, a.m1, n);
      break;
    case 1:
      atomic_rq_i32mode_gen_cmd(a.A, a.B, a.R, a.N, a.C, a.H, a.W, a.B_is_const, 1, 0, 0, a.A_sign,
                                a.R_sign, a.A_prec, a.R_prec, a.m0, n);
      break;
    case 2:
      atomic_dq_f32mode_gen_cmd(a.A, a.B, a.R, a.N, a.C, a.H, a.W, a.B_is_const, 0, 1.0f, a.A_sign,
                                a.R_sign, a.A_prec == INT16 ? INT16 : a.A_prec, a.m0, n);
      break;
    case 3:
      // The literals are zero point 0, multiplier 1 and shift 0. The integer requantise takes them
      // in another order: multiplier, shift, zero point.
      atomic_dq_i32mode_gen_cmd(a.A, a.B, a.R, a.N, a.C, a.H, a.W, a.B_is_const, 0, 1, 0, a.A_sign,
                                a.R_sign, a.A_prec, a.R_prec, a.m0, n);
      break;
    default:
      atomic_sequence_generate_gen_cmd(a.Y, a.out_c, a.out_w, a.dtype, a.op, n);
      break;
  }
}

// edit turns a default Args into the case under test. fails_with is the exact text of the failing
// condition as the assert prints it, spacing and expanded macros included, so rewording a
// condition in an encoder means changing it here too.
struct CheckCase {
  const char* name;
  std::function<void(Args*)> edit;
  const char* fails_with;  // null: accepted
};

// Rows with two bad values pin the order of the checks, because the process ends at the first
// failure: with shift_rd 8 and B_is_const 3 it is the shift_rd message that must appear. Other
// rows sit just past a limit. 0x1010 is not a multiple of 64; 0x41000 is aligned but shifted right
// by 18 gives 1 where A gives 0; 65 channels starting at NPU 0 exceed 64; and width 17 exceeds the
// 16 INT32 lanes.
std::vector<CheckCase> check_cases() {
  auto dq_i32 = [](Args* a) { a->enc = 3, a->R_prec = INT16; };
  return {
      {"rq f32 valid", [](Args*) {}, nullptr},
      {"rq f32 B_is_const 2", [](Args* a) { a->B_is_const = 2; },
       "B_is_const == 0 || B_is_const == 1"},
      {"rq f32 R_sign 2", [](Args* a) { a->R_sign = 2; }, "R_sign == 0 || R_sign == 1"},
      {"rq f32 INT8 input", [](Args* a) { a->A_prec = INT8; },
       "A_prec == INT16 || A_prec == INT32"},
      {"rq f32 unsigned INT32", [](Args* a) { a->A_prec = INT32, a->A_sign = 0; }, "A_sign"},
      {"rq f32 INT32 result", [](Args* a) { a->R_prec = INT32; },
       "R_prec == INT8 || R_prec == INT16"},
      {"rq f32 N 0", [](Args* a) { a->N = 0; }, "N < (1 << 16) && N > 0"},
      {"rq f32 W 65536", [](Args* a) { a->W = 65536; }, "W < (1 << 16) && W > 0"},
      {"rq f32 f2i 8", [](Args* a) { a->m1 = 8; }, "f2i_mode < (1 << 3) && f2i_mode >= 0"},
      {"rq f32 i2f half up", [](Args* a) { a->m0 = ROUND_HALF_UP; },
       "i2f_mode != ROUND_HALF_UP && i2f_mode != ROUND_HALF_DOWN"},
      {"rq f32 f2i half down", [](Args* a) { a->m1 = ROUND_HALF_DOWN; },
       "f2i_mode != ROUND_HALF_UP && f2i_mode != ROUND_HALF_DOWN"},
      {"rq f32 R unaligned", [](Args* a) { a->R = 0x1010; },
       "A_addr % ((1<<(4)) * sizeof(float)) == 0 && R_addr % ((1<<(4)) * sizeof(float)) == 0"},
      {"rq f32 R on another NPU", [](Args* a) { a->R = 0x41000; }, "A_addr >> 18 == R_addr >> 18"},
      {"constant B unaligned and elsewhere is accepted", [](Args* a) { a->B = 0x40011; }, nullptr},
      {"table B unaligned", [](Args* a) { a->B_is_const = 0, a->B = 0x44; },
       "B_addr % ((1<<(4)) * sizeof(float)) == 0"},
      {"table B on another NPU", [](Args* a) { a->B_is_const = 0, a->B = 0x40040; },
       "B_addr >> 18 == A_addr >> 18"},
      {"rq i32 shift_rd 8 comes first", [](Args* a) { a->enc = 1, a->m0 = 8, a->B_is_const = 3; },
       "shift_rd < (1 << 3) && shift_rd >= 0"},
      {"rq i32 A_sign before R_sign", [](Args* a) { a->enc = 1, a->A_sign = 2, a->R_sign = 2; },
       "A_sign == 0 || A_sign == 1"},
      {"rq i32 accepts half-up shift rounding", [](Args* a) { a->enc = 1, a->m0 = ROUND_HALF_UP; },
       nullptr},
      {"dq f32 INT32 input", [](Args* a) { a->enc = 2, a->A_prec = INT32; },
       "A_prec == INT8 || A_prec == INT16"},
      {"dq f32 does not check R_sign", [](Args* a) { a->enc = 2, a->R_sign = 7; }, nullptr},
      {"dq i32 INT8 result", [](Args* a) { a->enc = 3, a->R_prec = INT8; },
       "R_prec == INT32 || R_prec == INT16"},
      {"dq i32 unsigned INT32 result",
       [](Args* a) { a->enc = 3, a->R_prec = INT32, a->R_sign = 0; }, "R_sign == 1"},
      {"dq i32 valid", dq_i32, nullptr},
      {"sequence valid", [](Args* a) { a->enc = 4; }, nullptr},
      {"sequence op 23", [](Args* a) { a->enc = 4, a->op = 23; },
       "op == AR_EU_IDX_GEN || op == AR_NPU_IDX_GEN"},
      {"sequence NPU index at NPU 0, 64 channels",
       [](Args* a) { a->enc = 4, a->op = AR_NPU_IDX_GEN, a->out_w = 1, a->out_c = 64; }, nullptr},
      {"sequence NPU index, width 2",
       [](Args* a) { a->enc = 4, a->op = AR_NPU_IDX_GEN, a->out_w = 2; }, "output_w == 1"},
      {"sequence NPU index at NPU 1",
       [](Args* a) { a->enc = 4, a->op = AR_NPU_IDX_GEN, a->out_w = 1, a->Y = 0x40000; },
       "Y_npu_idx == 0"},
      {"sequence unaligned", [](Args* a) { a->enc = 4, a->Y = 0x20; },
       "Y_addr % (get_eu_num(dtype) * get_bytesize(dtype)) == 0"},
      {"sequence 65 channels", [](Args* a) { a->enc = 4, a->out_c = 65; },
       "(Y_npu_idx + output_c) <= ((1<<(6))) && ((output_c) >= 0)"},
      {"sequence width 17 of INT32", [](Args* a) { a->enc = 4, a->dtype = INT32, a->out_w = 17; },
       "(output_w) <= get_eu_num(dtype) && ((output_w) >= 0)"},
      {"sequence FP16", [](Args* a) { a->enc = 4, a->dtype = FP16; },
       "dtype == INT8 || dtype == INT16 || dtype == INT32"},
  };
}

TEST(RqdqEncoder, OperandChecks) {
  for (const CheckCase& c : check_cases()) {
    SCOPED_TRACE(c.name);
    Args x;
    c.edit(&x);
    // An accepted row runs in the test process itself, and the command id reaching 1 shows that
    // the encoder went through to the end.
    if (c.fails_with == nullptr) {
      ArEnv env;
      call(x, env.node);
      EXPECT_EQ(1u, env.node->bd_cmd_id);
      continue;
    }
    // The four requantise and dequantise encoders report the same source name; the sequence
    // encoder has its own.
    const std::string file =
        x.enc == 4 ? "atomic_sequence_generate_gen_cmd" : "atomic_rqdq_gen_cmd";
    // The message is matched as a regular expression, while the conditions contain characters such
    // as ( and * that have a meaning there, hence ar_literal. The source line number stays a
    // pattern so that moving code in the encoder does not break the test.
    const std::string want =
        ar_literal("ASSERT firmware_core/src/atomic/" + file + ": " + kEncName[x.enc] + ": ") +
        "[0-9]+: " + ar_literal(c.fails_with) + "\nASSERT info: none\\.";
    // The failing encoder ends its process, so the environment is built and the call made inside
    // the death-test child, leaving the parent free to go on to the next row.
    EXPECT_EXIT(IN_CHILD({
                  ArEnv env;
                  call(x, env.node);
                }),
                testing::ExitedWithCode(kAssertStatus), want);
  }
}

// ---- simulator ----

constexpr uint32_t kA = 0x0, kR = 0x8000, kB = 0x10000;

TEST(RqdqSimulator, EdgeCases) {
  ArEnv env;
  // Runs one element through the whole path: store the input, issue the command, read the result.
  // The result can be read straight after the encoder call, with no separate step to execute the
  // command.
  auto run_rq_f32 = [&](uint32_t a, int a_prec, float scale, int i2f, int f2i) {
    ar_put_words({a}, 1, 1, 1, 1, kA, a_prec);
    atomic_rq_f32mode_gen_cmd(kA, 0, kR, 1, 1, 1, 1, 1, scale, 0.0f, 1, 1, a_prec, INT16, i2f, f2i,
                              env.node);
    return static_cast<int16_t>(ar_get_words(1, 1, 1, 1, kR, INT16)[0]);
  };
  // 3 * 0.5 is 1.5, a tie: half-to-even gives 2 and towards zero gives 1.
  EXPECT_EQ(2, run_rq_f32(3, INT16, 0.5f, 0, RM_HALF_TO_EVEN));
  EXPECT_EQ(1, run_rq_f32(3, INT16, 0.5f, 0, RM_TOWARDS_ZERO));
  // 2^24 + 1 becomes 2^24 + 2 rounding up, 2^24 rounding down; times 2^-20, rounded up.
  EXPECT_EQ(17, run_rq_f32((1u << 24) + 1, INT32, 1.0f / (1 << 20), RM_UP, RM_UP));
  // Both calls round the final value up, so the difference comes from the first conversion alone:
  // 16777216 / 1048576 is exactly 16 and stays, while 16777218 / 1048576 is slightly above 16 and
  // becomes 17.
  EXPECT_EQ(16, run_rq_f32((1u << 24) + 1, INT32, 1.0f / (1 << 20), RM_DOWN, RM_UP));

  // Returns the raw lane bits without sign extension, so a negative INT8 result is compared as its
  // byte.
  auto run_rq_i32 = [&](int32_t a, int32_t mult, int8_t shift, int16_t zp, int r_prec, int r_sign) {
    ar_put_words({static_cast<uint32_t>(a)}, 1, 1, 1, 1, kA, INT32);
    atomic_rq_i32mode_gen_cmd(kA, 0, kR, 1, 1, 1, 1, 1, mult, shift, zp, 1, r_sign, INT32, r_prec,
                              RM_HALF_TO_EVEN, env.node);
    return ar_get_words(1, 1, 1, 1, kR, r_prec)[0];
  };
  // 1000 * 3 = 3000, and shift -4 divides by 16 to give 187.5. The tie goes to the even 188, and
  // the zero point is added after the rounding: 198. That fits an unsigned byte, whereas the
  // signed call below saturates at 127.
  EXPECT_EQ(198u, run_rq_i32(1000, 3, -4, 10, INT8, 0)) << "187.5 rounds to 188";
  EXPECT_EQ(127u, run_rq_i32(1000, 3, -4, 10, INT8, 1));
  // Zero point 0xFFFF: -1 for a signed result, 65535 for an unsigned one.
  EXPECT_EQ(0x9Bu, run_rq_i32(-100, 1, 0, -1, INT8, 1));
  // -100 + 65535 = 65435 saturates to 255; a zero point read as -1 would give -101 and clamp to 0
  // instead. In the signed call above, -101 is the byte 0x9B.
  EXPECT_EQ(0xFFu, run_rq_i32(-100, 1, 0, -1, INT8, 0));

  // With zero point -128 the input 127 becomes 255 before scaling, and 255 * 0.25 = 63.75. The
  // difference therefore has to be formed in more than eight bits.
  auto run_dq_f32 = [&](int8_t a) {
    ar_put_words({static_cast<uint8_t>(a)}, 1, 1, 1, 1, kA, INT8);
    atomic_dq_f32mode_gen_cmd(kA, 0, kR, 1, 1, 1, 1, 1, -128, 0.25f, 1, 1, INT8, 0, env.node);
    return ar_f(ar_get_words(1, 1, 1, 1, kR, FP32)[0]);
  };
  EXPECT_EQ(0.0f, run_dq_f32(-128));
  EXPECT_EQ(63.75f, run_dq_f32(127));

  ar_put_words({1}, 1, 1, 1, 1, kA, INT8);
  // Zero point 0, multiplier 1 and shift 40 produce 1 << 40, which has to be formed in 64 bits and
  // then clamped to the largest INT32.
  atomic_dq_i32mode_gen_cmd(kA, 0, kR, 1, 1, 1, 1, 1, 0, 1, 40, 1, 1, INT8, INT32, 0, env.node);
  EXPECT_EQ(2147483647u, ar_get_words(1, 1, 1, 1, kR, INT32)[0]) << "2^40 clamps";
}

TEST(RqdqSimulator, UnknownEuTypeFails) {
  // Built by hand and given straight to the simulator function, because the encoders tested here
  // emit EU types 0, 1, 3 and 4 and leave 2 as a gap. The assert prints its condition as a plain
  // 0.
  std::vector<uint32_t> cmd(32, 0);
  cmd[1] = (4u << 9) | (2u << 13);  // task 4, EU type 2
  EXPECT_EXIT(IN_CHILD({
                ensure_cmodel();
                atomic_rqdq(0, cmd.data());
              }),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/atomic_rqdq: atomic_rqdq: [0-9]+: 0\nASSERT info: none\\.");
}

// Python model: 64-bit products, rounding shift, clamps, zero point extended
// by the governing sign bit, and binary32 steps through numpy.
const char kRqdqModelPy[] = R"PY(
import numpy as np, struct
data = open('in.bin', 'rb').read()
words = np.frombuffer(data, dtype='<i4')
pos = 0
def take(n):
    global pos
    v = words[pos:pos + n]; pos += n
    return [int(x) for x in v]
def f32(bits): return np.frombuffer(struct.pack('<I', bits & 0xFFFFFFFF), dtype='<f4')[0]
def bits(f): return struct.unpack('<I', np.float32(f).tobytes())[0]
def int_to_f32(v, mode):
    if v == 0: return np.float32(0)
    e = max(abs(v).bit_length() - 24, 0)
    q = round_signed(Fraction(v, 2 ** e), mode) * 2 ** e
    return np.float32(q)
def f32_to_int(f, mode):
    r = round_signed(Fraction(float(f)), mode)
    return max(-2**31, min(2**31 - 1, r))
def clamp32(v): return max(-2**31, min(2**31 - 1, v))
def sat(v, prec, sign):
    if prec == 0: lo, hi = (-128, 127) if sign else (0, 255)
    else: lo, hi = (-32768, 32767) if sign else (0, 65535)
    return max(lo, min(hi, v))
def zp(bits16, sign):
    bits16 &= 0xFFFF
    return bits16 - 0x10000 if sign and bits16 & 0x8000 else bits16
def shifted(p, s, rd):
    if s < 0: return round_signed(Fraction(p, 2 ** (-s)), rd)
    p = (p << (s % 64)) & (2**64 - 1)
    return p - 2**64 if p >> 63 else p
out = []
ncase = take(1)[0]
for _ in range(ncase):
    eu, a_prec, a_sign, r_prec, r_sign, modes, count, C, hw = take(9)
    params = [take(3) for _ in range(C)]
    A = take(count)
    width = 1 if r_prec == 0 else 2 if r_prec in (1, 3, 5) else 4
    for i, a in enumerate(A):
        p0, p1, p2 = params[(i // hw) % C]
        m0, m1 = modes & 7, modes >> 3
        if eu == 0:
            x = int_to_f32(a, m0) if a_prec == 4 else np.float32(a)
            y = np.float32(x * f32(p0)); z = np.float32(y + f32(p1))
            r = sat(f32_to_int(z, m1), r_prec, r_sign)
        elif eu == 1:
            s = clamp32(clamp32(shifted(a * p0, p1, m0)) + zp(p2, r_sign))
            r = sat(s, r_prec, r_sign)
        elif eu == 3:
            d = a - zp(p0, a_sign)
            r = bits(np.float32(int_to_f32(d, m0) * f32(p1)))
        else:
            q = clamp32(shifted(p1 * (a - zp(p0, a_sign)), p2, m0))
            r = q if r_prec == 4 else sat(q, r_prec, r_sign)
        out.append(r & ((1 << (8 * width)) - 1))
open('out.bin', 'wb').write(struct.pack('<%dI' % len(out), *out))
)PY";

// eu is the EU type stored in the command, not Args::enc: 3 is the float dequantise and 4 the
// integer one. The Python model branches on the same numbers.
struct RandomCase {
  int eu, a_prec, a_sign, r_prec, r_sign, is_const;
};

// Lists 80 combinations, 40 with constants and 40 with a per-channel table. Each half has 2 * 3 *
// 2 * 2 = 24 requantise and 4 * 4 = 16 dequantise cases.
std::vector<RandomCase> random_cases() {
  std::vector<RandomCase> v;
  // Unsigned INT32 is left out because the requantise checks reject it as an input. For the same
  // kind of reason the INT32 result of the integer dequantise is listed with R_sign 1 alone.
  const int rq_in[3][2] = {{INT16, 1}, {INT16, 0}, {INT32, 1}};
  const int dq_in[4][2] = {{INT8, 1}, {INT8, 0}, {INT16, 1}, {INT16, 0}};
  for (int k = 0; k < 2; ++k) {
    for (int eu : {0, 1})
      for (const auto& in : rq_in)
        for (int r_prec : {INT8, INT16})
          for (int r_sign : {0, 1}) v.push_back({eu, in[0], in[1], r_prec, r_sign, k});
    for (const auto& in : dq_in) {
      v.push_back({3, in[0], in[1], FP32, 1, k});
      v.push_back({4, in[0], in[1], INT16, 0, k});
      v.push_back({4, in[0], in[1], INT16, 1, k});
      v.push_back({4, in[0], in[1], INT32, 1, k});
    }
  }
  return v;
}

TEST(RqdqSimulator, RandomDataEqualsThePythonModel) {
  AR_REQUIRE_NUMPY();
  ArEnv env;
  // The fixed seed keeps the draws repeatable. They come from one stream, so adding, removing or
  // moving a draw changes the data of what follows.
  std::mt19937 rng(4);
  auto rnd = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  const int N = 2, C = 3, H = 2, W = 5, count = N * C * H * W;
  // Collects the input of all the cases, with their number in front, so that Python is started
  // once after the loop.
  std::vector<uint8_t> in;
  const std::vector<RandomCase> cases = random_cases();
  ar_put_u32(&in, static_cast<uint32_t>(cases.size()));
  std::vector<Words> got;
  for (const RandomCase& rc : cases) {
    const int a_bits = rc.a_prec == INT8 ? 8 : rc.a_prec == INT16 ? 16 : 32;
    Words a_raw(count), a_val(count);
    for (int i = 0; i < count; ++i) {
      // The random right shift of 0 to 24 bits spreads the INT32 inputs over many magnitudes,
      // covering values that fit a 24-bit significand exactly and values that must be rounded.
      const uint32_t b = a_bits == 32 ? rnd(0, ~0u) >> rnd(0, 24) : rnd(0, (1u << a_bits) - 1);
      a_raw[i] = b;
      // The chip gets the raw lane bits and the model the number they stand for. For signed INT8,
      // 0xFF becomes 255 - 256 = -1; for unsigned it stays 255. Python reads the stored word as a
      // signed 32-bit integer, which restores the -1.
      const int64_t v = a_bits == 32 ? static_cast<int32_t>(b)
                        : rc.a_sign && (b >> (a_bits - 1))
                            ? static_cast<int64_t>(b) - (int64_t(1) << a_bits)
                            : b;
      a_val[i] = static_cast<uint32_t>(v);
    }
    if (a_bits == 32)
      for (int i = 0; i < count; ++i) a_val[i] = a_raw[i];
    // Semantic parameters per channel, and the table words the chip reads
    // (upper bits of the narrow entries filled with junk).
    const int i2f = static_cast<int>(rnd(0, 4)), f2i = static_cast<int>(rnd(0, 4));
    const int rd = static_cast<int>(rnd(0, 6));
    // Packs the first mode into the low three bits and the second above it, as the model unpacks
    // them: i2f 2 and f2i 3 travel as 26.
    const int modes = rc.eu == 0 ? i2f | (f2i << 3) : rc.eu == 3 ? i2f : rd;
    // Adding random bits to the pattern of 1.0f changes just its fraction, giving a value from 1
    // up to but not including 2. The sign and a division by up to 2^16 follow, so the scale is
    // never zero, infinite or NaN.
    const float scale = ar_f(ar_bits(1.0f) + rnd(0, 0x7FFFFF)) * (rnd(0, 1) ? 1 : -1) /
                        static_cast<float>(1u << rnd(0, 16));
    const float offset = static_cast<float>(static_cast<int>(rnd(0, 2000)) - 1000) / 7.0f;
    const int32_t mult = static_cast<int32_t>(rnd(0, ~0u) >> rnd(0, 31));
    // Ranges from -30 to 6. Negative shifts divide with rounding, positive ones multiply.
    const int8_t shift = static_cast<int8_t>(static_cast<int>(rnd(0, 36)) - 30);
    const int16_t zpv = static_cast<int16_t>(rnd(0, 0xFFFF));
    // params goes to the model with three words per channel for each EU type; table holds just the
    // words the command reads. The values are drawn once per case, so they can serve both as
    // encoder arguments and as table entries, and channels differ in their junk bits alone.
    Words params(3 * C), table;
    for (int c = 0; c < C; ++c) {
      const uint32_t junk = rnd(1, 0xFFFF) << 16;
      uint32_t p[3], t[3];
      switch (rc.eu) {
        case 0:
          p[0] = t[0] = ar_bits(scale), p[1] = t[1] = ar_bits(offset), p[2] = t[2] = 0;
          break;
        case 1:
          // The model reads the shift as a full signed word, so p gets it sign-extended, while the
          // table has it in the low byte. The zero point is passed as 16 bare bits in both, since
          // choosing how to extend it is part of what is compared: by R_sign when requantising, by
          // A_sign when dequantising.
          p[0] = t[0] = static_cast<uint32_t>(mult), p[1] = static_cast<uint32_t>(int32_t{shift});
          t[1] = static_cast<uint8_t>(shift) | (junk & 0xFF00u) | junk;
          p[2] = static_cast<uint16_t>(zpv), t[2] = static_cast<uint16_t>(zpv) | junk;
          break;
        case 3:
          p[0] = static_cast<uint16_t>(zpv), t[0] = p[0] | junk;
          p[1] = t[1] = ar_bits(scale), p[2] = t[2] = 0;
          break;
        default:
          p[0] = static_cast<uint16_t>(zpv), t[0] = p[0] | junk;
          p[1] = t[1] = static_cast<uint32_t>(mult);
          p[2] = static_cast<uint32_t>(int32_t{shift}), t[2] = static_cast<uint8_t>(shift) | junk;
          break;
      }
      for (int k = 0; k < 3; ++k) params[3 * c + k] = p[k];
      // A table entry is two words for the float commands and three for the integer ones; the
      // third word in params is then just padding for the model.
      const int kk = (rc.eu == 0 || rc.eu == 3) ? 2 : 3;
      for (int k = 0; k < kk; ++k) table.push_back(t[k]);
    }
    const int kk = (rc.eu == 0 || rc.eu == 3) ? 2 : 3;
    ar_put_words(a_raw, N, C, H, W, kA, rc.a_prec);
    // Fills the result area with a pattern first, so that elements the command fails to write do
    // not pass on leftovers from the previous case.
    ar_put_words(Words(count, 0xA5A5A5A5u), N, C, H, W, kR, rc.r_prec);
    if (!rc.is_const) ar_put_words(table, 1, C, 1, kk, kB, INT32);
    const uint32_t b = rc.is_const ? 0 : kB;
    switch (rc.eu) {
      case 0:
        atomic_rq_f32mode_gen_cmd(kA, b, kR, N, C, H, W, rc.is_const, scale, offset, rc.a_sign,
                                  rc.r_sign, rc.a_prec, rc.r_prec, i2f, f2i, env.node);
        break;
      case 1:
        atomic_rq_i32mode_gen_cmd(kA, b, kR, N, C, H, W, rc.is_const, mult, shift, zpv, rc.a_sign,
                                  rc.r_sign, rc.a_prec, rc.r_prec, rd, env.node);
        break;
      case 3:
        atomic_dq_f32mode_gen_cmd(kA, b, kR, N, C, H, W, rc.is_const, zpv, scale, rc.a_sign,
                                  rc.r_sign, rc.a_prec, i2f, env.node);
        break;
      default:
        atomic_dq_i32mode_gen_cmd(kA, b, kR, N, C, H, W, rc.is_const, zpv, mult, shift, rc.a_sign,
                                  rc.r_sign, rc.a_prec, rc.r_prec, rd, env.node);
        break;
    }
    got.push_back(ar_get_words(N, C, H, W, kR, rc.r_prec));
    // These nine words must stay in the order of the model's take(9), followed by 3 * C parameters
    // and then count inputs. A mismatch would shift the reading of this case and those after it.
    for (uint32_t v :
         {static_cast<uint32_t>(rc.eu), static_cast<uint32_t>(rc.a_prec),
          static_cast<uint32_t>(rc.a_sign), static_cast<uint32_t>(rc.r_prec),
          static_cast<uint32_t>(rc.r_sign), static_cast<uint32_t>(modes),
          static_cast<uint32_t>(count), static_cast<uint32_t>(C), static_cast<uint32_t>(H * W)})
      ar_put_u32(&in, v);
    for (uint32_t v : params) ar_put_u32(&in, v);
    for (uint32_t v : a_val) ar_put_u32(&in, v);
  }
  std::vector<uint8_t> out;
  // The rounding helpers go first because the model calls round_signed and Fraction without
  // defining or importing them.
  ASSERT_TRUE(ar_run_oracle(std::string(kArRoundingPy) + kRqdqModelPy, in, &out));
  // The model writes a 32-bit word per element whatever the result width, masked to that width: 80
  // cases of 60 elements make 19200 bytes. The size is checked before the loop below indexes into
  // the output.
  ASSERT_EQ(cases.size() * count * 4, out.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    const RandomCase& rc = cases[k];
    SCOPED_TRACE(testing::Message() << "EU type " << rc.eu << " A_prec " << rc.a_prec << " A_sign "
                                    << rc.a_sign << " R_prec " << rc.r_prec << " R_sign "
                                    << rc.r_sign << " constant " << rc.is_const);
    Words want(count);
    for (int i = 0; i < count; ++i) want[i] = ar_get_u32(out, k * count + i);
    EXPECT_EQ(want, got[k]);
  }
}

TEST(SequenceGenerate, EuPositionsAndNpuIndices) {
  ArEnv env;
  // Starts from 0xFFFF, a value outside the expected sequence, so an element left unwritten would
  // show.
  ar_put_words(Words(8, 0xFFFF), 1, 2, 1, 4, kR, INT16);
  atomic_sequence_generate_gen_cmd(kR, 2, 4, INT16, AR_EU_IDX_GEN, env.node);
  // The position restarts at 0 in each channel.
  EXPECT_EQ((Words{0, 1, 2, 3, 0, 1, 2, 3}), ar_get_words(1, 2, 1, 4, kR, INT16));
  // 64 channels from NPU 0 is the largest count the encoder accepts, and each channel holds the
  // index of its own NPU. The width has to be 1 for this operation.
  atomic_sequence_generate_gen_cmd(kR, 64, 1, INT32, AR_NPU_IDX_GEN, env.node);
  Words want(64);
  for (int i = 0; i < 64; ++i) want[i] = static_cast<uint32_t>(i);
  EXPECT_EQ(want, ar_get_words(1, 64, 1, 1, kR, INT32));
}

}  // namespace
