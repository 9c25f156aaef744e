// Pooling, depthwise and ROI encoders and the lane-transfer encoders:
// command words against hand-packed fixtures, derived sizes, fixed values
// per form, node bookkeeping and every operand check.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "atomic_bc_gen_cmd.h"
#include "atomic_pooling_depthwise_gen_cmd.h"
#include "chip_number.h"
#include "conv_mm_test_util.h"

namespace {

using Words = std::vector<uint32_t>;

// The order matters: the three sliding forms come first, because death_rows loops from MAX to DW
// and uses the form as index into a three-element array. kFunc and the per-form counts are indexed
// the same way, with FORMS as their length.
enum Form { MAX = 0, AVG, DW, ROI_MAX, ROI_AVG, ROI_DW, FORMS };
// Indexed by Form. The death tests build the expected message from these names, so they have to
// match the encoder's function name to the letter.
const char* const kFunc[FORMS] = {
    "atomic_max_pooling_gen_cmd",     "atomic_avg_pooling_gen_cmd",
    "atomic_depthwise_gen_cmd",       "atomic_roi_max_pooling_gen_cmd",
    "atomic_roi_avg_pooling_gen_cmd", "atomic_roi_depthwise_gen_cmd"};

// Every argument of the six encoders; the defaults pass every check of
// every form (the ROI forms read roi_addr, the sliding ones pad_ins_addr).
struct Pd {
  Form form = MAX;
  // 0x80 and 0x1000 are multiples of the 64 bytes that the encoders ask of input and output.
  // roi_addr is the highest multiple of 8 below 1 << 18 = 0x40000, where NPU 1 begins.
  uint32_t input_addr = 0x80, weight_addr = 0x2000, bias_addr = 0x3000, pad_ins_addr = 0x100,
           output_addr = 0x1000, roi_addr = 0x3fff8;
  // Values differ between the two directions so that swapped fields show: the pads 0, 3, 1, 2
  // appear as the low digits 0x2130 of word 3. Height: 5 rows plus 4 inserted plus pads 1 + 2 make
  // 12, and (12 - 3) / 2 + 1 = 5. Width: 6 + 3 = 9, the dilated kernel spans 3, and (9 - 3) / 1 +
  // 1 = 7. Hence 0x00070005 in word 5.
  int n = 2, c = 3, h = 5, w = 6, kh = 3, kw = 2, sh = 2, sw = 1, ins_h = 1, ins_w = 0, dh = 1,
      dw = 2, pt = 1, pb = 2, pl = 0, pr = 3;
  // The ROI encoders are told the output width, where the sliding ones derive it. In word 5 it
  // gives 0x0046 above an output height of 1.
  int output_w = 70;  // ROI forms
  int kernel_is_const = 0, bias_is_const = 0, pad_ins_is_const = 0;
  uint32_t ins_const_val = 0x3F800000, kernel_const_val = 0xABCD12C3, roi_fill_val = 0xFF800000;
  int kernel_rotate = 0, rshift = 7, input_sign = 1, weight_sign = 0, bias_sign = 0, has_bias = 1;
  int do_relu = 0, input_prec = FP32, output_prec = FP32, pad_mode = 1, round_mode = 0;

  // Passes on just the arguments that the chosen encoder has, so a field that a form does not take
  // can hold anything without effect. The default branch is ROI_DW.
  void issue(cmd_id_node* node) const {
    switch (form) {
      case MAX:
        atomic_max_pooling_gen_cmd(input_addr, pad_ins_addr, output_addr, n, c, h, w, kh, kw, sh,
                                   sw, ins_h, ins_w, dh, dw, pt, pb, pl, pr, pad_ins_is_const,
                                   ins_const_val, input_sign, input_prec, pad_mode, node);
        break;
      case AVG:
        atomic_avg_pooling_gen_cmd(input_addr, pad_ins_addr, output_addr, n, c, h, w, kh, kw, sh,
                                   sw, ins_h, ins_w, dh, dw, pt, pb, pl, pr, pad_ins_is_const,
                                   kernel_const_val, ins_const_val, rshift, input_sign, input_prec,
                                   output_prec, pad_mode, node);
        break;
      case DW:
        atomic_depthwise_gen_cmd(
            input_addr, weight_addr, bias_addr, pad_ins_addr, output_addr, n, c, h, w, kh, kw, sh,
            sw, ins_h, ins_w, dh, dw, pt, pb, pl, pr, kernel_is_const, bias_is_const,
            pad_ins_is_const, ins_const_val, kernel_rotate, rshift, input_sign, weight_sign,
            bias_sign, has_bias, do_relu, input_prec, output_prec, pad_mode, round_mode, node);
        break;
      case ROI_MAX:
        atomic_roi_max_pooling_gen_cmd(input_addr, roi_addr, output_addr, n, c, h, w, output_w, kh,
                                       kw, roi_fill_val, input_sign, input_prec, node);
        break;
      case ROI_AVG:
        atomic_roi_avg_pooling_gen_cmd(input_addr, roi_addr, output_addr, n, c, h, w, output_w, kh,
                                       kw, kernel_const_val, roi_fill_val, input_sign, input_prec,
                                       output_prec, node);
        break;
      default:
        atomic_roi_depthwise_gen_cmd(input_addr, weight_addr, roi_addr, output_addr, n, c, h, w,
                                     output_w, kh, kw, roi_fill_val, kernel_is_const, kernel_rotate,
                                     input_sign, weight_sign, input_prec, output_prec, node);
        break;
    }
  }
  Words words() const {
    return stored_bdc_words([this](cmd_id_node* node) { issue(node); });
  }
};

Pd max_pool() { return Pd(); }
// pad_ins_addr is odd, which would fail the rule of 2 * 1 bytes for INT8. It passes because
// pad_ins_is_const is set, and the encoder still stores it as given in word 13.
Pd avg_int8() {
  Pd p;
  p.form = AVG, p.input_sign = 0, p.pad_mode = 2, p.pad_ins_is_const = 1, p.pad_ins_addr = 0x1281;
  p.ins_const_val = 0x33, p.input_prec = INT8, p.output_prec = INT16;
  return p;
}
// For INT8, word 12 holds two values: the low byte of ins_const_val and the shift above it. 0x1233
// and a shift of 9 give 0x0933, so the 0x12 has to be dropped.
Pd dw_int8_relu() {
  Pd p;
  p.form = DW, p.kernel_rotate = 1, p.weight_sign = 1, p.bias_sign = 1, p.pad_mode = 3;
  p.input_prec = INT8, p.output_prec = INT8, p.do_relu = 1, p.round_mode = 1, p.rshift = 9;
  p.ins_const_val = 0x1233;
  return p;
}
// No bias: the bias arguments would fail both bias checks if they were used.
Pd dw_fp16_no_bias() {
  Pd p;
  // With FP16 the same 0x1233 fills 16 bits of word 12, and the default shift of 7 must not show
  // up there.
  p.form = DW, p.input_sign = 0, p.pad_mode = 3, p.input_prec = FP16, p.output_prec = FP16;
  // A constant kernel travels in weight_addr: 0x3C00 ends up in word 10, where a kernel address
  // would be.
  p.kernel_is_const = 1, p.weight_addr = 0x3C00, p.ins_const_val = 0x1233;
  // This address lies on NPU 1 and is odd. With has_bias at 0 the encoder must skip its checks and
  // store 0 in word 11.
  p.has_bias = 0, p.bias_addr = (1u << 18) | 1, p.bias_sign = 1;
  return p;
}
Pd roi_max() {
  Pd p;
  p.form = ROI_MAX;
  return p;
}
// The kernel constant goes to word 10 and the fill value to word 11, the word that holds the shift
// in avg_int8.
Pd roi_avg() {
  Pd p;
  p.form = ROI_AVG, p.input_prec = INT8, p.output_prec = INT16, p.kernel_const_val = 0xC3;
  p.roi_fill_val = 0x81;
  return p;
}
// Here word 10 is the kernel address, left at its default of 0x2000, and word 11 is again the fill
// value.
Pd roi_dw() {
  Pd p;
  p.form = ROI_DW, p.kernel_rotate = 1, p.weight_sign = 1, p.input_prec = INT8,
  p.output_prec = INT32, p.roi_fill_val = 0x81;
  return p;
}

// Hand-packed from the field table.
TEST(PdEncoder, WordsMatchHandPackedFixtures) {
  // Sixteen words per command. Read with the defaults above, word 4 is c and n (0x00030002), word
  // 6 is w and h, word 7 is kw and kh, each with the first in the upper half; word 8 is the output
  // address and word 9 the input address.
  const struct {
    const char* name;
    Pd p;
    Words want;
  } cases[] = {
      {"max_fp32",
       max_pool(),
       {0x00000003, 0x00A88200, 0x21011048, 0x00002130, 0x00030002, 0x00070005, 0x00060005,
        0x00020003, 0x00001000, 0x00000080, 0x00000000, 0x00000000, 0x3F800000, 0x00000100,
        0x00000000, 0x00000000}},
      {"avg_int8",
       avg_int8(),
       {0x00000003, 0x80C02200, 0x2101100E, 0x00052130, 0x00030002, 0x00070005, 0x00060005,
        0x00020003, 0x00001000, 0x00000080, 0xABCD12C3, 0x00000007, 0x00000033, 0x00001281,
        0x00000000, 0x00000000}},
      {"dw_int8_relu",
       dw_int8_relu(),
       {0x00000003, 0x00FC4200, 0x21011000, 0x40012130, 0x00030002, 0x00070005, 0x00060005,
        0x00020003, 0x00001000, 0x00000080, 0x00002000, 0x00003000, 0x00000933, 0x00000100,
        0x00000000, 0x00000000}},
      {"dw_fp16_no_bias",
       dw_fp16_no_bias(),
       {0x00000003, 0x80E00200, 0x21011025, 0x00002130, 0x00030002, 0x00070005, 0x00060005,
        0x00020003, 0x00001000, 0x00000080, 0x00003C00, 0x00000000, 0x00001233, 0x00000100,
        0x00000000, 0x00000000}},
      {"roi_max_fp32",
       roi_max(),
       {0x00000003, 0x0088E200, 0x00000049, 0x00000000, 0x00030002, 0x00460001, 0x00060005,
        0x00020003, 0x00001000, 0x00000080, 0x00000000, 0xFF800000, 0x00000000, 0x0003FFF8,
        0x00000000, 0x00000000}},
      {"roi_avg_int8",
       roi_avg(),
       {0x00000003, 0x8088C200, 0x0000000D, 0x00000000, 0x00030002, 0x00460001, 0x00060005,
        0x00020003, 0x00001000, 0x00000080, 0x000000C3, 0x00000081, 0x00000000, 0x0003FFF8,
        0x00000000, 0x00000000}},
      {"roi_dw_int8",
       roi_dw(),
       {0x00000003, 0x009CA200, 0x00000011, 0x00000000, 0x00030002, 0x00460001, 0x00060005,
        0x00020003, 0x00001000, 0x00000080, 0x00002000, 0x00000081, 0x00000000, 0x0003FFF8,
        0x00000000, 0x00000000}},
  };
  // EXPECT rather than ASSERT, so one wrong form does not hide the results of the others.
  for (const auto& c : cases) EXPECT_EQ(c.want, c.p.words()) << c.name;
}

TEST(PdEncoder, NodeGetsNameAndIds) {
  cmd_id_node after;
  const Words w = stored_bdc_words(
      [](cmd_id_node* node) {
        roi_avg().issue(node);
        // Set between the two commands, so that the wait shows up in the second one alone.
        node->gdma_cmd_id = 9;
        max_pool().issue(node);
      },
      &after);
  // Two commands of 16 words. This has to be an ASSERT, because w[16] below would read past the
  // end of a shorter vector.
  ASSERT_EQ(32u, w.size());
  EXPECT_STREQ("PorD", after.op_name);
  EXPECT_EQ(2u, after.bd_cmd_id);
  // Word 16 is word 0 of the second command. The same packing with id 1 and no GDMA id gives the
  // 0x00000003 that starts the fixtures.
  EXPECT_EQ(1u | (2u << 1) | (9u << 21), w[16]) << "own id 2, waits for GDMA 9";
}

// Output extents: word 5 holds output_h (low) and output_w (high).
TEST(PdEncoder, DerivedOutputSizes) {
  // A dilated kernel spans (k - 1) * d + 1 rows, and inserting adds (h - 1) * ins. First row: (5 +
  // 2 - 3) / 2 + 1 = 3. Second row: 3 + 2 = 5, then (5 - 3) / 1 + 1 = 3. In the last row the width
  // division leaves a remainder, (6 - 5) / 3 = 0, so it also holds the rounding down.
  const struct {
    int h, w, kh, kw, s, ins, pad, d, oh, ow;
  } cases[] = {
      {5, 5, 3, 3, 2, 0, 1, 1, 3, 3},  // pads 1, stride 2
      {3, 3, 3, 3, 1, 1, 0, 1, 3, 3},  // one inserted row and column
      {7, 6, 2, 3, 3, 0, 0, 2, 2, 1},  // dilation 2: (6 - 2) / 3 + 1, (5 - 4) / 3 + 1
  };
  for (const auto& c : cases) {
    Pd p;
    // The size fields with asymmetric defaults are overwritten here, otherwise a leftover pad or
    // dilation would enter the result.
    p.h = c.h, p.w = c.w, p.kh = c.kh, p.kw = c.kw, p.sh = p.sw = c.s, p.ins_h = p.ins_w = c.ins;
    p.pt = p.pb = p.pl = p.pr = c.pad, p.dh = p.dw = c.d;
    EXPECT_EQ(static_cast<uint32_t>(c.oh) | static_cast<uint32_t>(c.ow) << 16, p.words()[5])
        << c.h << "x" << c.w;
  }
}

TEST(PdEncoder, ChecksOffPackWhateverWasPassed) {
  AssertSwitchOff off;
  Pd p;
  p.ins_h = 0x21;  // spills from bits 76-79 into the dilation field at 80
  // Seven is the largest value that fits the three-bit field, so this one must arrive whole and
  // disturb no neighbour.
  p.input_prec = 7;
  const Words w = p.words();
  // 0x21 is binary 100001. Its low four bits, 1, stay in the field at bit 12 of word 2; bit 5
  // lands on bit 17, which is the 2 that the next check finds in the field at bit 16.
  EXPECT_EQ(1u, (w[2] >> 12) & 0xFu);
  EXPECT_EQ(1u | 2u, (w[2] >> 16) & 0xFu) << "dw - 1 = 1 ORed with the spilled bit";
  EXPECT_EQ(7u, (w[2] >> 5) & 7u);
}

// One operand check broken on a passing command: the form, the reported
// line and condition, and how to break it.
struct PdDeath {
  Form form;
  // The number printed in the assert message, matched as text. Moving a check within the encoder
  // source means updating its rows.
  int line;
  // A regular expression, not plain text: parentheses, stars, plus signs and bars of the condition
  // are escaped.
  const char* cond;
  std::function<void(Pd&)> breaks;
};

// Gives a command that passes the checks of its form, so that the one change made by a row is what
// makes it fail.
Pd base_of(Form f) {
  switch (f) {
    case MAX:
      return max_pool();
    case AVG:
      return avg_int8();
    case DW: {
      Pd p = dw_int8_relu();
      // Relu needs INT8 on both sides, so it is off in the base; the row for the relu check turns
      // it on itself.
      p.do_relu = 0;
      return p;
    }
    case ROI_MAX:
      return roi_max();
    case ROI_AVG:
      return roi_avg();
    default:
      return roi_dw();
  }
}

// Builds the table of broken operands. A change has to get past the checks that come earlier in
// the encoder, since the first failure ends the child process.
std::vector<PdDeath> death_rows() {
  // The lowest address of NPU 1: dividing by 1 << 18 gives index 1, where the base commands start
  // at 0. It is aligned for any element size here, so no alignment check can be what fails.
  const uint32_t npu1 = 1u << 18;
  auto kernel_npu = [=](Pd& p) { p.weight_addr = npu1; };
  // The flag has to be cleared as well, because the AVG base uses a constant and the condition
  // would then hold whatever the address is.
  auto pad_npu = [=](Pd& p) { p.pad_ins_is_const = 0, p.pad_ins_addr = npu1; };
  auto roi_npu = [](Pd& p) { p.roi_addr = 0x40000; };
  auto out_npu = [=](Pd& p) { p.output_addr = npu1; };
  auto in_align = [](Pd& p) { p.input_addr = 0x20; };
  // An odd address passes with the INT8 of the base, as any number is a multiple of 1. FP16 makes
  // the element two bytes, and 0x2001 then leaves a remainder of 1.
  auto w_align = [](Pd& p) {
    p.input_prec = p.output_prec = FP16, p.kernel_is_const = 0, p.weight_addr = 0x2001;
  };
  auto pad_align = [](Pd& p) { p.pad_ins_is_const = 0, p.pad_ins_addr = 0x101; };
  // The ROI list needs 4 * 2 = 8 byte alignment. 0x3fffc is 4 off but still below 0x40000, so the
  // NPU check before it passes.
  auto roi_align = [](Pd& p) { p.roi_addr = 0x3fffc; };
  auto out_align = [](Pd& p) { p.output_addr = 0x1020; };
  auto in_prec = [](Pd& p) { p.input_prec = INT16; };
  // INT8 input must give an integer output; this pairs it with a float one.
  auto out_float = [](Pd& p) { p.input_prec = INT8, p.output_prec = FP16; };
  // Used for the ROI forms alone: they take INT16 or INT32 from INT8 input, while the sliding ones
  // accept INT8 as well.
  auto out_int8 = [](Pd& p) { p.input_prec = INT8, p.output_prec = INT8; };
  // Float input must keep its precision, so FP16 to FP32 fails the equality.
  auto out_same = [](Pd& p) { p.input_prec = FP16, p.output_prec = FP32; };
  auto n0 = [](Pd& p) { p.n = 0; };
  // 65536 is 1 << 16, the first value beyond the range. The neighbouring rows take the lower end,
  // with 0 or -1.
  auto c_big = [](Pd& p) { p.c = 65536; };
  auto h0 = [](Pd& p) { p.h = -1; };
  auto w0 = [](Pd& p) { p.w = 0; };
  // Twenty kernel rows do not fit the 12 padded ones: (12 - 20) / 2 + 1 = -3. kh itself stays
  // within its own range, so the failure belongs to the derived height.
  auto oh0 = [](Pd& p) { p.kh = 20; };
  // Two changes for two kinds of form: the sliding ones derive a negative width from kw 20, the
  // ROI ones read the output_w of 0. Neither kind looks at the other change as an output width.
  auto ow0 = [](Pd& p) { p.kw = 20, p.output_w = 0; };
  auto kh0 = [](Pd& p) { p.kh = 0; };
  auto kw0 = [](Pd& p) { p.kw = 0; };
  std::vector<PdDeath> rows;
  // One condition and one way to break it serve several forms, which differ just in the reported
  // line.
  auto add = [&rows](std::initializer_list<std::pair<Form, int>> lines, const char* cond,
                     std::function<void(Pd&)> f) {
    for (const auto& fl : lines) rows.push_back({fl.first, fl.second, cond, f});
  };
  add({{DW, 551}, {ROI_DW, 1108}},
      "kernel_is_const \\|\\| weight_addr / \\(1<<18\\) == start_npu_idx", kernel_npu);
  add({{DW, 552}}, "bias_is_const \\|\\| bias_addr / \\(1<<18\\) == start_npu_idx",
      [=](Pd& p) { p.bias_addr = npu1; });
  add({{MAX, 63}, {AVG, 285}, {DW, 553}},
      "pad_ins_is_const \\|\\| pad_ins_addr / \\(1<<18\\) == start_npu_idx", pad_npu);
  add({{ROI_MAX, 780}, {ROI_AVG, 936}, {ROI_DW, 1109}}, "roi_addr / \\(1<<18\\) == 0", roi_npu);
  add({{MAX, 64}, {AVG, 286}, {DW, 554}, {ROI_MAX, 781}, {ROI_AVG, 937}, {ROI_DW, 1110}},
      "output_addr / \\(1<<18\\) == start_npu_idx", out_npu);
  add({{MAX, 65}, {AVG, 287}, {DW, 555}, {ROI_MAX, 782}, {ROI_AVG, 938}, {ROI_DW, 1111}},
      "input_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0", in_align);
  add({{DW, 556}, {ROI_DW, 1112}},
      "kernel_is_const \\|\\| weight_addr % get_bytesize\\(input_prec\\) == 0", w_align);
  // 0x3002 is even, so it fails because a bias element is wider than two bytes.
  add({{DW, 557}}, "bias_is_const \\|\\| bias_addr % get_bytesize\\(bias_prec\\) == 0",
      [](Pd& p) { p.bias_addr = 0x3002; });
  add({{MAX, 66}, {AVG, 288}, {DW, 558}},
      "pad_ins_is_const \\|\\| pad_ins_addr % \\(2 \\* get_bytesize\\(input_prec\\)\\) == 0",
      pad_align);
  add({{ROI_MAX, 783}, {ROI_AVG, 939}, {ROI_DW, 1113}},
      "roi_addr % \\(4 \\* get_bytesize\\(INT16\\)\\) == 0", roi_align);
  add({{MAX, 67}, {AVG, 289}, {ROI_MAX, 784}, {ROI_AVG, 940}, {ROI_DW, 1114}},
      "output_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0", out_align);
  add({{MAX, 68}, {AVG, 290}, {DW, 559}, {ROI_MAX, 785}, {ROI_AVG, 941}, {ROI_DW, 1115}},
      "input_prec == INT8 \\|\\| input_prec == FP16 \\|\\| input_prec == FP32 \\|\\| input_prec == "
      "BFP16",
      in_prec);
  add({{AVG, 292}, {DW, 561}},
      "output_prec == INT8 \\|\\| output_prec == INT16 \\|\\| output_prec == INT32", out_float);
  add({{ROI_AVG, 943}, {ROI_DW, 1117}}, "output_prec == INT16 \\|\\| output_prec == INT32",
      out_int8);
  add({{AVG, 294}, {DW, 563}, {ROI_AVG, 945}, {ROI_DW, 1119}}, "output_prec == input_prec",
      out_same);
  // INT8 to INT16 passes the precision checks that come first, so the relu condition is reached.
  add({{DW, 566}}, "input_prec == INT8 && output_prec == INT8",
      [](Pd& p) { p.do_relu = 1, p.output_prec = INT16; });
  add({{MAX, 69}, {AVG, 296}, {DW, 568}, {ROI_MAX, 786}, {ROI_AVG, 947}, {ROI_DW, 1121}},
      "input_n < \\(\\(\\(int\\)1\\) << 16\\) && \\(input_n > 0\\)", n0);
  add({{MAX, 70}, {AVG, 297}, {DW, 569}, {ROI_MAX, 787}, {ROI_AVG, 948}, {ROI_DW, 1122}},
      "input_c < \\(\\(\\(int\\)1\\) << 16\\) && \\(input_c > 0\\)", c_big);
  add({{MAX, 71}, {AVG, 298}, {DW, 570}, {ROI_MAX, 788}, {ROI_AVG, 949}, {ROI_DW, 1123}},
      "input_h < \\(\\(\\(int\\)1\\) << 16\\) && \\(input_h > 0\\)", h0);
  add({{MAX, 72}, {AVG, 299}, {DW, 571}, {ROI_MAX, 789}, {ROI_AVG, 950}, {ROI_DW, 1124}},
      "input_w < \\(\\(\\(int\\)1\\) << 16\\) && \\(input_w > 0\\)", w0);
  add({{MAX, 73}, {AVG, 300}, {DW, 572}},
      "output_h < \\(\\(\\(int\\)1\\) << 16\\) && \\(output_h > 0\\)", oh0);
  add({{MAX, 74}, {AVG, 301}, {DW, 573}, {ROI_MAX, 790}, {ROI_AVG, 951}, {ROI_DW, 1125}},
      "output_w < \\(\\(\\(int\\)1\\) << 16\\) && \\(output_w > 0\\)", ow0);
  add({{MAX, 75}, {AVG, 302}, {DW, 574}, {ROI_MAX, 791}, {ROI_AVG, 952}, {ROI_DW, 1126}},
      "kh < \\(\\(\\(int\\)1\\) << 16\\) && \\(kh > 0\\)", kh0);
  add({{MAX, 76}, {AVG, 303}, {DW, 575}, {ROI_MAX, 792}, {ROI_AVG, 953}, {ROI_DW, 1127}},
      "kw < \\(\\(\\(int\\)1\\) << 16\\) && \\(kw > 0\\)", kw0);
  // These rows belong to the sliding forms. line is indexed by MAX, AVG and DW, and a 0 means that
  // the form has no such check: max pooling takes no shift. The output size checks come earlier,
  // so the broken values must leave a positive size. With ins_w -1 the width is 6 - 5 + 3 = 4, and
  // (4 - 3) / 1 + 1 = 2.
  const struct {
    int line[3];
    const char* cond;
    std::function<void(Pd&)> f;
  } sliding[] = {
      {{77, 304, 576}, "stride_h > 0 && stride_h < 16", [](Pd& p) { p.sh = 0; }},
      {{78, 305, 577}, "stride_w > 0 && stride_w < 16", [](Pd& p) { p.sw = 16; }},
      {{79, 306, 578}, "ins_h >= 0 && ins_h < 8", [](Pd& p) { p.ins_h = 8; }},
      {{80, 307, 579}, "ins_w >= 0 && ins_w < 8", [](Pd& p) { p.ins_w = -1; }},
      {{81, 308, 580}, "dh > 0 && dh < 16", [](Pd& p) { p.dh = 0; }},
      {{82, 309, 581}, "dw > 0 && dw < 16", [](Pd& p) { p.dw = 0; }},
      {{83, 310, 582}, "pad_h_t >= 0 && pad_h_t < 16", [](Pd& p) { p.pt = 16; }},
      {{84, 311, 583}, "pad_h_b >= 0 && pad_h_b < 16", [](Pd& p) { p.pb = -1; }},
      {{85, 312, 584}, "pad_w_r >= 0 && pad_w_r < 16", [](Pd& p) { p.pr = 16; }},
      {{86, 313, 585}, "pad_w_l >= 0 && pad_w_l < 16", [](Pd& p) { p.pl = 16; }},
      {{0, 314, 586}, "rshift_num >= 0 && rshift_num <= 32", [](Pd& p) { p.rshift = 33; }},
  };
  for (const auto& s : sliding)
    for (int f = MAX; f <= DW; ++f)
      if (s.line[f] != 0) rows.push_back({static_cast<Form>(f), s.line[f], s.cond, s.f});
  return rows;
}

TEST(PdEncoderDeath, EveryOperandCheck) {
  int per_form[FORMS] = {};
  for (const PdDeath& r : death_rows()) {
    // A fresh command for each row, so that breakages do not add up.
    Pd p = base_of(r.form);
    r.breaks(p);
    ++per_form[r.form];
    // The failing assert ends the process, hence the child. Status and full message are both
    // matched, so a command that trips over a different check than the intended one does not pass.
    EXPECT_EXIT(IN_CHILD(p.words()), testing::ExitedWithCode(kAssertStatus),
                std::string("ASSERT firmware_core/src/atomic/atomic_pooling_depthwise_gen_cmd: ") +
                    kFunc[r.form] + ": " + std::to_string(r.line) + ": " + r.cond +
                    "\nASSERT info: none.")
        << kFunc[r.form] << " line " << r.line;
  }
  // Rows per form, which guards against a row being lost from the table. MAX for example has 14
  // rows from add and 10 from the sliding table. A new check needs its row and a higher count
  // here.
  const int want[FORMS] = {24, 27, 31, 13, 15, 17};
  for (int f = 0; f < FORMS; ++f) EXPECT_EQ(want[f], per_form[f]) << kFunc[f];
}

// The relu check comes after both precision checks; ins_h 8 fails although
// the field has four bits; the ROI list may end just below NPU 1.
TEST(PdEncoderDeath, CheckOrderAndLimits) {
  Pd p = dw_int8_relu();
  // Equal float precisions satisfy both precision checks, so the relu condition is the first to
  // fail.
  p.input_prec = p.output_prec = FP16;
  EXPECT_EXIT(IN_CHILD(p.words()), testing::ExitedWithCode(kAssertStatus),
              "atomic_depthwise_gen_cmd: 566: input_prec == INT8 && output_prec == INT8");
  Pd r = roi_avg();
  // 0x3fff8 + 8 = 0x40000, so this is the last aligned address still on NPU 0. It must be accepted
  // and stored unchanged in word 13.
  r.roi_addr = 0x3fff8;
  EXPECT_EQ(0x3fff8u, r.words()[13]);
}

// ------------------------------------------------------- lane transfer

struct Bc {
  // Selects the encoder in words(); 0 and 1 are also passed on as the op of the transpose. Values
  // outside 0 to 4 all go to the distribute encoder.
  int op;  // EU type
  uint32_t src, dst;
  // Not every encoder takes all of these: the static broadcast reads C and W, the distribution
  // just C. Note that the lane broadcast takes its channel count after H and W.
  int N, C, H, W, prec;
  Words words() const {
    return stored_bdc_words([this](cmd_id_node* node) {
      switch (op) {
        case 0:
        case 1:
          atomic_cw_transpose_gen_cmd(src, dst, N, C, H, W, prec, op, node);
          break;
        case 2:
          atomic_lane_copy_gen_cmd(src, dst, N, C, H, W, prec, node);
          break;
        case 3:
          atomic_lane_broad_gen_cmd(src, dst, N, H, W, C, ~0ull, prec, node);
          break;
        case 4:
          atomic_static_broad_gen_cmd(src, dst, C, W, ~0ull, prec, node);
          break;
        default:
          atomic_static_distribute_gen_cmd(src, dst, C, ~0ull, prec, node);
          break;
      }
    });
  }
};

TEST(TransBcEncoder, WordsMatchHandPackedFixtures) {
  // Eight words per command. Word 2 is C and N, word 3 is W and H, word 4 the source W and C, word
  // 6 the destination and word 7 the source. The lane broadcast has a source C of 1 against 64 in
  // word 2, and the transpose exchanges C and W between words 3 and 4.
  const struct {
    const char* name;
    Bc b;
    Words want;
  } cases[] = {
      // input (1, 3, 2, 5): N 1, C 5, H 2, W 3, src_C 3, src_W 5
      {"cw_transpose",
       {0, 0x40, 0x100, 1, 3, 2, 5, FP32},
       {0x00000003, 0x00880A00, 0x00050001, 0x00030002, 0x00050003, 0, 0x00000100, 0x00000040}},
      {"lane_copy_wraps",
       {2, 0x80, 0xF80040, 2, 70, 3, 4, FP16},
       {0x00000003, 0x00844A00, 0x00460002, 0x00040003, 0x00040046, 0, 0x00F80040, 0x00000080}},
      {"lane_broad",
       {3, 0x1C0040, 0x40, 2, 64, 4, 4, INT8},
       {0x00000003, 0x00806A00, 0x00400002, 0x00040004, 0x00040001, 0, 0x00000040, 0x001C0040}},
      {"static_broad",
       {4, 0x900FF80, 0x80040, 1, 5, 1, 16, FP32},
       {0x00000003, 0x00888A00, 0x00050001, 0x00100001, 0x00100005, 0, 0x00080040, 0x0900FF80}},
      {"static_distribute",
       {5, 0x9000040, 0x3, 1, 64, 1, 1, INT8},
       {0x00000003, 0x0080AA00, 0x00400001, 0x00010001, 0x00010040, 0, 0x00000003, 0x09000040}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, c.b.words()) << c.name;

  cmd_id_node after;
  // The smallest copy: one element, with source and destination 64 bytes apart, because the
  // encoder wants aligned and different addresses.
  stored_bdc_words([](cmd_id_node* node) { atomic_lane_copy_gen_cmd(0, 64, 1, 1, 1, 1, 0, node); },
                   &after);
  EXPECT_STREQ("LANE_COPY", after.op_name);
  // The transpose row uses op 1 with its source on NPU 1, which is allowed because that direction
  // ties the destination to NPU 0.
  const struct {
    Bc b;
    const char* name;
  } names[] = {{{1, 0x40000, 0x0, 1, 3, 2, 5, FP32}, "TRANS"},
               {{3, 0, 0x40, 1, 4, 1, 1, INT8}, "LANE_BC"},
               {{4, 0x9000000, 0, 1, 4, 1, 1, INT8}, "STATIC_BC"},
               {{5, 0x9000000, 0, 1, 4, 1, 1, INT8}, "DISTRIBUTE_BC"}};
  for (const auto& n : names) {
    stored_bdc_words(
        [&n](cmd_id_node* node) {
          // The encoders are called directly instead of through words(), so the 64-bit argument is
          // 0 here where words() passes all ones.
          const Bc& b = n.b;
          if (b.op == 1)
            atomic_cw_transpose_gen_cmd(b.src, b.dst, b.N, b.C, b.H, b.W, b.prec, 1, node);
          if (b.op == 3)
            atomic_lane_broad_gen_cmd(b.src, b.dst, b.N, b.H, b.W, b.C, 0, b.prec, node);
          if (b.op == 4) atomic_static_broad_gen_cmd(b.src, b.dst, b.C, b.W, 0, b.prec, node);
          if (b.op == 5) atomic_static_distribute_gen_cmd(b.src, b.dst, b.C, 0, b.prec, node);
        },
        &after);
    EXPECT_STREQ(n.name, after.op_name);
  }
}

TEST(TransBcEncoderDeath, EveryOperandCheck) {
  // Rows break one operand each and keep the others valid. The range rule counts lanes:
  // destination 0x40040 is on NPU 1, and 1 + 64 = 65 exceeds the 64 there are. The distribution
  // needs alignment to one element, so its offset 3 fails with FP32 but would pass with INT8.
  const struct {
    Bc b;
    // Source file without path or extension. The transpose has its own file, named like its
    // function, while the other four encoders share one.
    const char* file;
    const char* func;
    int line;
    const char* cond;
  } cases[] = {
      {{3, 0, 0x40, 1, 4, 1, 1, 8},
       "atomic_bc_gen_cmd",
       "atomic_lane_broad_gen_cmd",
       25,
       "prec < \\(1 << 3\\) && prec >= 0"},
      {{3, 0, 0x40, 0, 4, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_broad_gen_cmd",
       26,
       "N < \\(1 << 16\\) && N > 0"},
      {{3, 0, 0x40, 1, 65536, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_broad_gen_cmd",
       27,
       "dst_C < \\(1 << 16\\) && dst_C > 0"},
      {{3, 0, 0x40, 1, 4, 0, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_broad_gen_cmd",
       28,
       "H < \\(1 << 16\\) && H > 0"},
      {{3, 0, 0x40, 1, 4, 1, -1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_broad_gen_cmd",
       29,
       "W < \\(1 << 16\\) && W > 0"},
      {{3, 0x20, 0x40, 1, 4, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_broad_gen_cmd",
       30,
       "src_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0"},
      {{3, 0, 0x44, 1, 4, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_broad_gen_cmd",
       31,
       "dst_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0"},
      {{3, 0, 0x40040, 2, 64, 4, 4, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_broad_gen_cmd",
       33,
       "start_npu \\+ dst_C <= \\(1<<\\(6\\)\\)"},
      {{2, 0, 0x40, 1, 1, 1, 1, -1},
       "atomic_bc_gen_cmd",
       "atomic_lane_copy_gen_cmd",
       110,
       "prec < \\(1 << 3\\) && prec >= 0"},
      {{2, 0, 0x40, 65536, 1, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_copy_gen_cmd",
       111,
       "N < \\(1 << 16\\) && N > 0"},
      {{2, 0, 0x40, 1, 0, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_copy_gen_cmd",
       112,
       "C < \\(1 << 16\\) && C > 0"},
      {{2, 0, 0x40, 1, 1, 0, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_copy_gen_cmd",
       113,
       "H < \\(1 << 16\\) && H > 0"},
      {{2, 0, 0x40, 1, 1, 1, 0, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_copy_gen_cmd",
       114,
       "W < \\(1 << 16\\) && W > 0"},
      {{2, 0x40, 0x40, 1, 1, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_copy_gen_cmd",
       115,
       "dst_addr != src_addr"},
      {{2, 0x41, 0x40, 1, 1, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_copy_gen_cmd",
       116,
       "src_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0"},
      {{2, 0x40, 0x48, 1, 1, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_lane_copy_gen_cmd",
       117,
       "dst_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0"},
      {{4, 0x9000000, 0x40000, 1, 64, 1, 4, 0},
       "atomic_bc_gen_cmd",
       "atomic_static_broad_gen_cmd",
       194,
       "start_npu \\+ C <= \\(1<<\\(6\\)\\)"},
      {{4, 0x9000000, 0, 1, 4, 1, 4, 8},
       "atomic_bc_gen_cmd",
       "atomic_static_broad_gen_cmd",
       195,
       "prec < \\(1 << 3\\) && prec >= 0"},
      {{4, 0x9000000, 0, 1, 0, 1, 4, 0},
       "atomic_bc_gen_cmd",
       "atomic_static_broad_gen_cmd",
       196,
       "C < \\(1 << 16\\) && C > 0"},
      {{4, 0x9000000, 0, 1, 4, 1, 65536, 0},
       "atomic_bc_gen_cmd",
       "atomic_static_broad_gen_cmd",
       197,
       "W < \\(1 << 16\\) && W > 0"},
      {{4, 0x9000010, 0, 1, 4, 1, 4, 0},
       "atomic_bc_gen_cmd",
       "atomic_static_broad_gen_cmd",
       198,
       "src_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0"},
      {{4, 0x9000000, 0x10, 1, 4, 1, 4, 0},
       "atomic_bc_gen_cmd",
       "atomic_static_broad_gen_cmd",
       199,
       "dst_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0"},
      {{5, 0x9000000, 0x40000, 1, 4, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_static_distribute_gen_cmd",
       273,
       "start_npu == 0"},
      {{5, 0x9000000, 0, 1, 0, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_static_distribute_gen_cmd",
       274,
       "C < \\(1 << 16\\) && C > 0"},
      {{5, 0x9000000, 0, 1, 4, 1, 1, 9},
       "atomic_bc_gen_cmd",
       "atomic_static_distribute_gen_cmd",
       275,
       "prec < \\(1 << 3\\) && prec >= 0"},
      {{5, 0x9000020, 0, 1, 4, 1, 1, 0},
       "atomic_bc_gen_cmd",
       "atomic_static_distribute_gen_cmd",
       276,
       "src_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0"},
      {{5, 0x9000000, 0x3, 1, 4, 1, 1, FP32},
       "atomic_bc_gen_cmd",
       "atomic_static_distribute_gen_cmd",
       277,
       "dst_addr % get_bytesize\\(prec\\) == 0"},
      {{0, 0x20, 0, 1, 1, 1, 1, INT8},
       "atomic_cw_transpose_gen_cmd",
       "atomic_cw_transpose_gen_cmd",
       27,
       "A_addr % \\(get_eu_num\\(dtype\\) \\* get_bytesize\\(dtype\\)\\) == 0"},
      {{0, 0, 0x20, 1, 1, 1, 1, FP16},
       "atomic_cw_transpose_gen_cmd",
       "atomic_cw_transpose_gen_cmd",
       28,
       "Y_addr % \\(get_eu_num\\(dtype\\) \\* get_bytesize\\(dtype\\)\\) == 0"},
      {{0, 0x80000, 0, 1, 3, 2, 5, FP32},
       "atomic_cw_transpose_gen_cmd",
       "atomic_cw_transpose_gen_cmd",
       29,
       "\\(op == TRAN_C_W_TRANSPOSE && A_npu_idx == 0\\) \\|\\| \\(op == TRAN_W_C_TRANSPOSE && "
       "Y_npu_idx == 0\\)"},
      {{0, 0, 0x40, 0, 1, 1, 1, FP32},
       "atomic_cw_transpose_gen_cmd",
       "atomic_cw_transpose_gen_cmd",
       30,
       "\\(input_n\\) < \\(\\(\\(int\\)1\\) << 16\\) && "
       "\\(\\(input_n\\) > 0\\)"},
      {{0, 0, 0x40, 1, 0, 1, 1, FP32},
       "atomic_cw_transpose_gen_cmd",
       "atomic_cw_transpose_gen_cmd",
       31,
       "\\(input_c\\) < \\(\\(\\(int\\)1\\) << 16\\) && "
       "\\(\\(input_c\\) > 0\\)"},
      {{0, 0, 0x40, 1, 1, 0, 1, FP32},
       "atomic_cw_transpose_gen_cmd",
       "atomic_cw_transpose_gen_cmd",
       32,
       "\\(input_h\\) < \\(\\(\\(int\\)1\\) << 16\\) && "
       "\\(\\(input_h\\) > 0\\)"},
      {{0, 0, 0x40, 1, 1, 1, 65536, FP32},
       "atomic_cw_transpose_gen_cmd",
       "atomic_cw_transpose_gen_cmd",
       33,
       "\\(input_w\\) < \\(\\(\\(int\\)1\\) << 16\\) && "
       "\\(\\(input_w\\) > 0\\)"},
  };
  for (const auto& c : cases) {
    // As for the pooling encoders, the reported function, line and condition are all matched, so
    // an earlier check firing by mistake is noticed.
    EXPECT_EXIT(IN_CHILD(c.b.words()), testing::ExitedWithCode(kAssertStatus),
                std::string("ASSERT firmware_core/src/atomic/") + c.file + ": " + c.func + ": " +
                    std::to_string(c.line) + ": " + c.cond + "\nASSERT info: none.")
        << c.func << " " << c.line;
  }
  // An op other than 0 or 1 fails line 29; a dtype above 5 fails inside
  // get_eu_num before line 34 can be reached.
  Bc bad_op{7, 0, 0x40, 1, 1, 1, 1, FP32};
  // Called directly, since Bc::words would send op 7 to the distribute encoder and never reach the
  // transpose.
  EXPECT_EXIT(IN_CHILD(stored_bdc_words([&bad_op](cmd_id_node* node) {
                atomic_cw_transpose_gen_cmd(bad_op.src, bad_op.dst, 1, 1, 1, 1, FP32, 7, node);
              })),
              testing::ExitedWithCode(kAssertStatus), "atomic_cw_transpose_gen_cmd: 29: ");
  Bc bad_dtype{0, 0, 0x40, 1, 1, 1, 1, 6};
  // The place inside get_eu_num is matched by any number, so that edits there do not break this
  // test.
  EXPECT_EXIT(IN_CHILD(bad_dtype.words()), testing::ExitedWithCode(kAssertStatus),
              "get_eu_num: [0-9]+: 0\nASSERT info: ERROR PREC!");
}

// Edge cases the checks allow: a broadcast to 64 channels from NPU 0, copies
// that wrap past NPU 63, an INT8 distribution to an odd offset, a W/C
// transpose whose input sits off NPU 0.
TEST(TransBcEncoder, AcceptedEdges) {
  // The upper limit of the lane rule: 0 + 64 = 64 is still accepted. Eight words mean that one
  // command was stored.
  EXPECT_EQ(8u, (Bc{3, 0, 0x40, 2, 64, 4, 4, INT8}).words().size());
  // 0xFC0000 / 0x40000 = 63, so the copy starts on the last NPU with 70 channels. The copy encoder
  // has no lane limit like that of the broadcasts.
  EXPECT_EQ(8u, (Bc{2, 0x80, 0xFC0000, 1, 70, 1, 1, INT8}).words().size());
  EXPECT_EQ(8u, (Bc{5, 0x9000000, 0x3, 1, 8, 1, 1, INT8}).words().size());
  EXPECT_EQ(8u, (Bc{1, 0x80000, 0x0, 1, 3, 2, 5, FP32}).words().size());
  // Must stay below the four commands above, which are meant to pass with the checks on.
  AssertSwitchOff off;
  // Breaks three rules at once: equal addresses, a C of 17 bits and a precision of four bits.
  const Words w = (Bc{2, 0x40, 0x40, 1, 0x1FFFF, 2, 1, 9}).words();
  EXPECT_EQ(0xFFFFu, w[2] >> 16);
  // The lowest 16 bits of C fill the upper half of word 2, and the 17th lands on bit 0 of word 3,
  // where H is 2: 2 | 1 = 3.
  EXPECT_EQ(3u, w[3] & 0xFFFFu) << "C 0x1FFFF spills into H";
  // 9 is binary 1001: the low three bits leave 1 in the field at bit 18, and the fourth goes to
  // bit 21.
  EXPECT_EQ(1u, (w[1] >> 18) & 7u) << "prec 9 spills past its three bits";
}

}  // namespace
