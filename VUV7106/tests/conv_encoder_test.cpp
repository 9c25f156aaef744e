// Convolution encoders: command words, derived sizes, stride fields, node
// bookkeeping and operand checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "atomic_conv_gen_cmd.h"
#include "chip_number.h"
#include "conv_mm_test_util.h"

namespace {

using Words = std::vector<uint32_t>;

// Every argument of the float encoder, with a valid default case.
struct FloatConv {
  // The addresses are unequal so that a swapped pair shows up in the fixture: input, weight, bias
  // and insertion values land in words 10, 11, 12 and 14, and 0x5000 shifted left by 5 gives word
  // 3, 0x000A0000.
  uint32_t input_addr = 0x1000, weight_addr = 0x2000, bias_addr = 0x3000, pad_ins_addr = 0x4000,
           output_addr = 0x5000;
  // Height: 5 rows with one inserted between neighbours make 9, the pads make 12, and a 3-row
  // kernel at stride 2 gives 9 / 2 + 1 = 5. Width: 6 + 3 = 9 columns, a 2-column kernel at
  // dilation 2 spans 3, so 7. Changing any of these also moves the cycle counts expected below.
  int n = 2, c = 3, h = 5, w = 6, oc = 4, kh = 3, kw = 2, stride_h = 2, stride_w = 1;
  int ins_h = 1, ins_w = 0, dil_h = 1, dil_w = 2, pad_t = 1, pad_b = 2, pad_l = 0, pad_r = 3;
  int kernel_is_const = 0, bias_is_const = 0, pad_ins_is_const = 0, kernel_rotate = 1;
  int result_add = 1;
  uint32_t ins_const_val = 0x3F800000;
  // Borrowed, not copied: the array must live until issue() has run. With null the layout bits of
  // word 3 are 0.
  const uint32_t* stride = nullptr;
  int input_prec = FP32, output_prec = FP32, pad_mode = 1;

  void issue(cmd_id_node* node) const {
    // Nearly every argument is an integer, so the compiler accepts two swapped neighbours; only
    // the expected words reveal a wrong order.
    atomic_conv_gen_cmd(input_addr, weight_addr, bias_addr, pad_ins_addr, output_addr, n, c, h, w,
                        oc, kh, kw, stride_h, stride_w, ins_h, ins_w, dil_h, dil_w, pad_t, pad_b,
                        pad_l, pad_r, kernel_is_const, bias_is_const, pad_ins_is_const,
                        kernel_rotate, result_add, ins_const_val, stride, input_prec, output_prec,
                        pad_mode, node);
  }
  // Each call encodes afresh from the current fields, so a test may change a field and call it
  // again on the same object.
  Words words() const {
    return stored_bdc_words([this](cmd_id_node* node) { issue(node); });
  }
};

// Default case of the symmetric int8 encoder. It has no insertion constant and no accumulation; a
// right shift and a ReLU flag take their place.
struct SymConv {
  // With 1<<18 bytes per NPU, the weight, bias and output addresses lie in NPU 1, which checks
  // that the bits above the local offset reach the command.
  uint32_t input_addr = 0, weight_addr = 0x40040, bias_addr = 0x40080, output_addr = 0x40100;
  int n = 1, c = 2, h = 3, w = 3, oc = 2, kh = 2, kw = 2, stride_h = 1, stride_w = 1;
  int ins_h = 0, ins_w = 0, dil_h = 1, dil_w = 1, pad_t = 0, pad_b = 0, pad_l = 0, pad_r = 0;
  int kernel_is_const = 0, bias_is_const = 0, kernel_rotate = 0, do_relu = 1, rshift = 5;
  int input_sign = 1, weight_sign = 1, bias_sign = 1;
  const uint32_t* stride = nullptr;
  int output_prec = INT8, pad_mode = 0;

  void issue(cmd_id_node* node) const {
    atomic_conv_quant_sym_gen_cmd(input_addr, weight_addr, bias_addr, output_addr, n, c, h, w, oc,
                                  kh, kw, stride_h, stride_w, ins_h, ins_w, dil_h, dil_w, pad_t,
                                  pad_b, pad_l, pad_r, kernel_is_const, bias_is_const,
                                  kernel_rotate, do_relu, rshift, input_sign, weight_sign,
                                  bias_sign, stride, output_prec, pad_mode, node);
  }
  Words words() const {
    return stored_bdc_words([this](cmd_id_node* node) { issue(node); });
  }
};

// In N, C, H, W order. The default case has one batch and one channel, so 100 and 50 are dropped,
// while 8 and 1 appear in word 15 as 0x00010008.
const uint32_t kAsymStride[4] = {100, 50, 8, 1};

// Default case of the asymmetric encoder, with constant operands and accumulation onto an INT32
// result.
struct AsymConv {
  // The three is_const flags below are set, so weight_addr, kzp_addr and pad_ins_addr carry
  // values, not addresses; they appear unchanged in words 11, 12 and 14.
  uint32_t input_addr = 0, weight_addr = 0xFF, kzp_addr = 7, pad_ins_addr = 0x21,
           output_addr = 0x100;
  // Height: 4 + 2 pads = 6, less a dilated kernel span of 5, gives 2 rows. Width: two inserted
  // columns per gap make 10, the pads 12, less a span of 3 gives 10. Word 6 is thus 0x000A0002.
  int n = 1, c = 1, h = 4, w = 4, oc = 1, kh = 3, kw = 3, stride_h = 1, stride_w = 1;
  int ins_h = 0, ins_w = 2, dil_h = 2, dil_w = 1, pad_t = 1, pad_b = 1, pad_l = 1, pad_r = 1;
  int kernel_is_const = 1, kzp_is_const = 1, pad_ins_is_const = 1, kernel_rotate = 0;
  int result_add = 1;
  uint32_t ins_const_val = 5;
  int input_sign = 0, weight_sign = 1, kzp_sign = 1;
  const uint32_t* stride = kAsymStride;
  int output_prec = INT32, pad_mode = 3;

  void issue(cmd_id_node* node) const {
    atomic_conv_quant_asym_gen_cmd(
        input_addr, weight_addr, kzp_addr, pad_ins_addr, output_addr, n, c, h, w, oc, kh, kw,
        stride_h, stride_w, ins_h, ins_w, dil_h, dil_w, pad_t, pad_b, pad_l, pad_r, kernel_is_const,
        kzp_is_const, pad_ins_is_const, kernel_rotate, result_add, ins_const_val, input_sign,
        weight_sign, kzp_sign, stride, output_prec, pad_mode, node);
  }
  Words words() const {
    return stored_bdc_words([this](cmd_id_node* node) { issue(node); });
  }
};

// Hand-packed from the field table, bit by bit.
TEST(ConvEncoder, WordsMatchHandPackedFixtures) {
  // Sizes go two to a word, 16 bits each: word 5 is oc over n, 7 is h over c, 8 is kh over w, and
  // word 9 has kw in its low half.
  const Words float_want = {0x00000003, 0x80A00000, 0x42604225, 0x000A0000, 0x00000110, 0x00040002,
                            0x00070005, 0x00050003, 0x00030006, 0x00000002, 0x00001000, 0x00002000,
                            0x00003000, 0x3F800000, 0x00004000, 0x00000000};
  EXPECT_EQ(float_want, FloatConv().words());

  const Words sym_want = {0x00000003, 0x009C4000, 0x22000000, 0x00802002, 0x00000000, 0x00020001,
                          0x00020002, 0x00030002, 0x00020003, 0x00000002, 0x00000000, 0x00040040,
                          0x00040080, 0x00000000, 0x00000005, 0x00000000};
  EXPECT_EQ(sym_want, SymConv().words());

  const Words asym_want = {0x00000003, 0x80F80000, 0x22222388, 0x0000200E, 0x00001002, 0x00010001,
                           0x000A0002, 0x00040001, 0x00030004, 0x00000003, 0x00000000, 0x000000FF,
                           0x00000007, 0x00000005, 0x00000021, 0x00010008};
  EXPECT_EQ(asym_want, AsymConv().words());
}

TEST(ConvEncoder, NodeGetsNameCostAndIds) {
  cmd_id_node after;
  const Words w = stored_bdc_words(
      [](cmd_id_node* node) {
        FloatConv().issue(node);
        // Set between the two calls, so only the second command can carry it.
        node->gdma_cmd_id = 7;  // the second command waits for it
        FloatConv().issue(node);
      },
      &after);
  // One command is 16 words, so w[16] below is the first word of the second command.
  ASSERT_EQ(32u, w.size());
  EXPECT_STREQ("CONV", after.op_name);
  EXPECT_EQ(2u, after.bd_cmd_id);
  // 3x2 kernel, 2 batches, 1 lane group of output channels, 3 input channels,
  // ceil(5 x 7 / 16) pixel groups.
  EXPECT_EQ(108u, after.cur_cmd_cycle);
  // The node's running total over both commands, while cur_cmd_cycle holds the last one alone.
  EXPECT_EQ(216u, after.cmd_id_cycle);
  EXPECT_EQ(108u, after.profile.cycles);
  EXPECT_EQ(1u | (2u << 1) | (7u << 21), w[16]) << "own id 2, waits for GDMA 7";
}

// Output extents: words 6 holds output_h (low) and output_w (high).
TEST(ConvEncoder, DerivedOutputSizes) {
  // Each extent is ((in - 1) * (ins + 1) + 1 + both pads - ((k - 1) * dil + 1)) / stride + 1, with
  // the division rounding down. In the last case 12 / 15 is 0, which still leaves one output.
  struct Case {
    int h, w, kh, kw, stride, ins, dil, pad;
    uint32_t want_word6;
  };
  const Case cases[] = {
      {5, 5, 3, 3, 2, 0, 1, 1, 0x00030003},   // pads 1, stride 2
      {3, 3, 3, 3, 1, 1, 1, 0, 0x00030003},   // insertion: extended input 5x5
      {7, 9, 3, 2, 1, 0, 3, 0, 0x00060001},   // dilation 3: 7 rows, extent 7 -> 1; 9 cols, 4 -> 6
      {8, 8, 1, 1, 3, 0, 1, 0, 0x00030003},   // 1x1 kernel, stride 3
      {4, 4, 2, 2, 15, 2, 1, 2, 0x00010001},  // extended 10+4, stride 15
  };
  for (const Case& c : cases) {
    FloatConv f;
    f.result_add = 0;
    f.h = c.h, f.w = c.w, f.kh = c.kh, f.kw = c.kw, f.stride_h = f.stride_w = c.stride;
    f.ins_h = f.ins_w = c.ins, f.dil_h = f.dil_w = c.dil;
    f.pad_t = f.pad_b = f.pad_l = f.pad_r = c.pad;
    EXPECT_EQ(c.want_word6, f.words()[6]) << c.h << "x" << c.w << " k" << c.kh << "x" << c.kw;
  }
}

// N stride: word 4 high half; C stride: word 9 high half; layout: word 3 bits 2-4.
TEST(ConvEncoder, StrideFieldsKeptOnlyWhereTheyMatter) {
  // Four different values, so a stride in the wrong field cannot pass.
  const uint32_t stride[4] = {1000, 300, 12, 1};
  struct Case {
    int n, c;
    uint32_t input_addr;
    uint32_t want_n, want_c;
  };
  const Case cases[] = {
      {1, 64, 0, 0, 0},              // one batch, channels fit NPUs 0..63
      {2, 65, 0, 1000, 300},         // channels wrap past NPU 63
      {2, 64, 1u << 18, 1000, 300},  // float form: starting in NPU 1 wraps too
  };
  for (const Case& c : cases) {
    FloatConv f;
    f.result_add = 0;
    f.stride = stride;
    f.n = c.n, f.c = c.c, f.input_addr = c.input_addr;
    // Moved along with the input, so that both start in the same NPU.
    f.pad_ins_addr = c.input_addr;
    const Words w = f.words();
    EXPECT_EQ(c.want_n, w[4] >> 16) << c.n << " " << c.c;
    EXPECT_EQ(c.want_c, w[9] >> 16) << c.n << " " << c.c;
    // The layout stays 3 even when the N and C strides are zeroed, and the H and W strides are
    // kept in every case.
    EXPECT_EQ(3u, (w[3] >> 2) & 7u);
    EXPECT_EQ(12u | (1u << 16), w[15]);
  }
  // The int8 forms look at the channel count only (their input starts in NPU 0).
  SymConv s;
  s.stride = stride;
  // Here 64 channels fill the NPUs exactly once and need no C stride; the 65th wraps back and
  // does.
  s.n = 2, s.c = 64;
  EXPECT_EQ(0u, s.words()[9] >> 16);
  s.c = 65;
  EXPECT_EQ(300u, s.words()[9] >> 16);
}

TEST(ConvEncoder, SymmetricRshiftAndReluEncoding) {
  SymConv s;
  s.rshift = 32;  // the largest count accepted
  s.do_relu = 0;
  const Words w = s.words();
  EXPECT_EQ(32u, w[14]);
  // With ReLU the same field holds 2, as in word 1 of the symmetric fixture, 0x009C4000.
  EXPECT_EQ(1u, (w[1] >> 13) & 31u) << "EU type 1 without ReLU";
  EXPECT_EQ(0u, w[13]);
}

// The line argument is part of the expected message, so it must follow the assertion when the
// encoder's source moves. cond is a regular expression: its parentheses, bars and stars need a
// double backslash.
#define CONV_DEATH_RE(func, line, cond)                                             \
  "ASSERT firmware_core/src/atomic/atomic_conv_gen_cmd: " func ": " #line ": " cond \
  "\nASSERT info: none."

TEST(ConvEncoderDeath, OperandChecks) {
  {
    // The input stays FP32, so it is the pair of precisions that is refused.
    FloatConv f;
    f.output_prec = FP16;
    EXPECT_EXIT(IN_CHILD(f.words()), testing::ExitedWithCode(kAssertStatus),
                CONV_DEATH_RE("atomic_conv_gen_cmd", 537, "\\(input_prec == FP16 && .*"));
  }
  {
    FloatConv f;
    f.stride_h = 0;  // reported by its own check, not a division by zero
    EXPECT_EXIT(IN_CHILD(f.words()), testing::ExitedWithCode(kAssertStatus),
                CONV_DEATH_RE("atomic_conv_gen_cmd", 551, "stride_h > 0 && stride_h < 16"));
  }
  {
    FloatConv f;
    // FP16 lowers the address limit from 1<<24 to 1<<18. The address used here is the first one
    // refused, though the stride test passes it with FP32.
    f.input_prec = FP16, f.output_prec = FP16, f.result_add = 0;
    f.input_addr = 1u << 18, f.pad_ins_addr = 1u << 18;
    EXPECT_EXIT(IN_CHILD(f.words()), testing::ExitedWithCode(kAssertStatus),
                CONV_DEATH_RE("atomic_conv_gen_cmd", 527,
                              "input_addr < \\(1<<18\\) \\* \\(input_prec == FP32 \\? "
                              "\\(1<<\\(6\\)\\) : 1\\)"));
  }
  {
    SymConv s;
    // One past the largest count, which the encoding test above accepts.
    s.rshift = 33;
    EXPECT_EXIT(
        IN_CHILD(s.words()), testing::ExitedWithCode(kAssertStatus),
        CONV_DEATH_RE("atomic_conv_quant_sym_gen_cmd", 102, "rshift_num >= 0 && rshift_num <= 32"));
  }
  {
    AsymConv a;
    // result_add is still 1 from the defaults, and accumulation demands INT32.
    a.output_prec = INT16;
    EXPECT_EXIT(IN_CHILD(a.words()), testing::ExitedWithCode(kAssertStatus),
                CONV_DEATH_RE("atomic_conv_quant_asym_gen_cmd", 339,
                              "!result_add \\|\\| output_prec == INT32"));
  }
  {
    AsymConv a;
    // The flag must be cleared first: a constant is exempt from the address limit, so the check
    // would not fire.
    a.pad_ins_is_const = 0, a.pad_ins_addr = 1u << 18;
    EXPECT_EXIT(IN_CHILD(a.words()), testing::ExitedWithCode(kAssertStatus),
                CONV_DEATH_RE("atomic_conv_quant_asym_gen_cmd", 299,
                              "pad_ins_is_const \\|\\| \\(pad_ins_addr < \\(1<<18\\)\\)"));
  }
}

TEST(ConvEncoder, ChecksOffBuildsWhateverWasPassed) {
  AssertSwitchOff off;
  FloatConv f;
  f.output_prec = FP16;  // an unsupported pair is encoded as given
  // FP32 would give 2 in these bits, as the float fixture's word 2 shows, so 1 proves that FP16
  // was encoded.
  EXPECT_EQ(1u, (f.words()[2] >> 1) & 7u);
}

}  // namespace
