// Window, matrix-multiply, requantise and divide wrappers of the kernel
// interface: the fields each wrapper puts in its one command (decoded
// through the command field tables), and the wrappers' own type checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "bdc_cmd_fields.h"
#include "kernel_test_util.h"
#include "tensor_arithmetic_format.h"
#include "tpu_kernel.h"

namespace {

// Returns the float's bit pattern unchanged, because float constants travel in address fields as
// raw bits. memcpy avoids the aliasing problem of a pointer cast. For example 0.5f gives
// 0x3F000000 and 0.25f gives 0x3E800000.
uint32_t fbits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Bits [pos, pos + len) of a command, word 0 first.
uint64_t bits_at(const Words& cmd, int pos, int len) {
  // The result is 64 bits wide, so a field may be up to 64 bits long before the shift by i goes
  // out of range.
  uint64_t v = 0;
  // Going bit by bit lets a field straddle two words: pos 30 with len 4 takes bits 30 and 31 of
  // word 0, then bits 0 and 1 of word 1. The first bit read becomes bit 0 of the result.
  for (int i = 0; i < len; ++i) {
    const int b = pos + i;
    // Bits past the end of the command read as 0 instead of running off the vector. A field
    // expected to be 0 would then match by accident, so the command's length has to be checked
    // first, as check_cases does.
    if (static_cast<size_t>(b / 32) < cmd.size())
      v |= static_cast<uint64_t>((cmd[b / 32] >> (b % 32)) & 1u) << i;
  }
  return v;
}

// One field to check: where it lies (short or long form) and its value.
struct Want {
  // The field's own name, printed when the comparison fails.
  const char* name;
  // Both positions are stored because a Want does not know which form it will be compared with;
  // check_cases picks one by the case's long_form flag. The length is shared by both forms.
  uint16_t short_bit, long_bit, len;
  // Compared with the extracted bits as it stands, without masking to len. Negative arguments must
  // therefore be written as the field holds them, such as 0xFD for -3 in a byte.
  uint64_t value;
};

// Builds a Want for the convolution table from a field name, which is also stringised for the
// failure message. The cast lets ints, addresses and enumerators share one macro, but it
// sign-extends a negative int to 64 bits, which no shorter field can equal.
#define CONV(f, v)                                                                                 \
  Want {                                                                                           \
#f, conv_f::kFields[conv_f::f].short_bit,                                                      \
                        conv_f::kFields[conv_f::f].long_bit,                                       \
                                        conv_f::kFields[conv_f::f].len, static_cast < uint64_t>(v) \
  }
// The same lookup in the table used for pooling and depthwise commands, whose field names differ
// in places: DH_M1 here, DILATION_H_M1 for convolution.
#define PD(f, v)                                                                                 \
  Want {                                                                                         \
#f, pd_f::kFields[pd_f::f].short_bit, pd_f::kFields[pd_f::f].long_bit,                       \
                                                        pd_f::kFields[pd_f::f].len,              \
                                                                      static_cast < uint64_t>(v) \
  }
// For the 12-word matrix commands, which describe operands by piece count, piece width and last
// width.
#define MM(f, v)                                                                                 \
  Want {                                                                                         \
#f, mm_f::kFields[mm_f::f].short_bit, mm_f::kFields[mm_f::f].long_bit,                       \
                                                        mm_f::kFields[mm_f::f].len,              \
                                                                      static_cast < uint64_t>(v) \
  }
// For the 8-word matrix commands. Several names, such as L_ADDR and ADD_RESULT, also exist in the
// MM table, so using the wrong macro can compile and then read other bits.
#define MM2(f, v)                                                                              \
  Want {                                                                                       \
#f, mm2_f::kFields[mm2_f::f].short_bit,                                                    \
                       mm2_f::kFields[mm2_f::f].long_bit,                                      \
                                      mm2_f::kFields[mm2_f::f].len, static_cast < uint64_t>(v) \
  }
// Requantise and dequantise fields. These cases use both command forms, so the two positions in
// the table both matter here.
#define RQ(f, v)                                                                                   \
  Want {                                                                                           \
#f, rqdq_f::kFields[rqdq_f::f].short_bit,                                                      \
                        rqdq_f::kFields[rqdq_f::f].long_bit,                                       \
                                        rqdq_f::kFields[rqdq_f::f].len, static_cast < uint64_t>(v) \
  }
// Short-form requantise addresses keep 27 bits.
#define RQ_ADDR(f, v)                                                                    \
  Want {                                                                                 \
#f, rqdq_f::kFields[rqdq_f::f].short_bit, rqdq_f::kFields[rqdq_f::f].long_bit, 27,   \
                                                              static_cast < uint64_t>(v) \
  }
// The arithmetic table is a plain array indexed by AR_FIELD_ constants, so the macro pastes that
// prefix onto the name. The divide cases use it.
#define AR(f, v)                                                                          \
  Want {                                                                                  \
#f, kArFields[AR_FIELD_##f].short_bit, kArFields[AR_FIELD_##f].long_bit,              \
                                                     kArFields[AR_FIELD_##f].len,         \
                                                               static_cast < uint64_t>(v) \
  }
// Header fields, used here with EU_TYPE to pin which operation of its family a wrapper selected.
// It can be mixed with any of the other macros in one list.
#define HDR(f, v)                                                                     \
  Want {                                                                              \
#f, bdc_hdr::kFields[bdc_hdr::f].short_bit,                                       \
                         bdc_hdr::kFields[bdc_hdr::f].long_bit,                       \
                                          bdc_hdr::kFields[bdc_hdr::f].len,           \
                                                           static_cast < uint64_t>(v) \
  }

// One wrapper call and what its command must contain. The table functions return these and
// check_cases runs them, so a new wrapper needs a new entry and no new test body.
struct MapCase {
  const char* name;
  // Runs later, after the table function has returned, so a lambda must not hold references to
  // that function's locals. The lambdas here use namespace-scope names or capture pointers by
  // value.
  std::function<void()> call;
  size_t words;  // the one command's length
  // Selects long_bit over short_bit for the fields in want. It has to agree with words: in these
  // tables the 32-word commands are the long ones.
  bool long_form;
  // Only the fields listed are compared; a field left out can change without failing the case.
  std::vector<Want> want;
};

// Operands on lane 0, aligned for every family.
constexpr uint32_t IN = 0x0, OUT = 0x10000, WT = 0x20000, BIAS = 0x30000, PADINS = 0x38000,
                   ROI = 0x3F000;
// Shape 1 x 3 x 6 x 6. The channel count 3 and height 6 come back as INPUT_C and INPUT_H.
const dim4 kIn{1, 3, 6, 6};
// Passing these strides is expected to give INPUT_LAYOUT 3, while a null stride pointer gives 0.
// The values are wider than a dense 3 x 6 x 6 layout, whose strides would be 108, 36, 6 and 1.
const dim4 kInStride{400, 100, 10, 1};
// Height comes first in each pair, and the two halves always differ, so a wrapper that swaps
// height and width fails. Dilation is encoded as one less, {1, 2} becoming 0 and 1, while
// insertion is encoded as given, 1 and 2.
const dim2 k3x2{3, 2}, kStride{2, 1}, kDil{1, 2}, kIns{1, 2};
// Top 1, bottom 2, left 3, right 0: four different values, so any exchange of two sides shows up.
const padding_t kPad{1, 2, 3, 0};

// The window fields every sliding form writes from its arguments.
std::vector<Want> conv_window(int sh, int sw, int ih, int iw) {
  // The last two window values are dilation minus one, from kDil {1, 2}. The addresses at the end
  // catch a swap of output and input, both being plain integers in the calls.
  return {
      CONV(INPUT_C, 3),       CONV(INPUT_H, 6),       CONV(KH, 3),          CONV(KW, 2),
      CONV(PAD_H_T, 1),       CONV(PAD_H_B, 2),       CONV(PAD_W_L, 3),     CONV(PAD_W_R, 0),
      CONV(STRIDE_H, sh),     CONV(STRIDE_W, sw),     CONV(INS_H, ih),      CONV(INS_W, iw),
      CONV(DILATION_H_M1, 0), CONV(DILATION_W_M1, 1), CONV(INPUT_ADDR, IN), CONV(OUTPUT_ADDR, OUT)};
}
// The pooling and depthwise counterpart of conv_window, with the same meaning for its four
// arguments. The ROI cases do not use it, since they take no padding, stride or dilation.
std::vector<Want> pd_window(int sh, int sw, int ih, int iw) {
  return {PD(INPUT_C, 3),   PD(KH, 3),          PD(KW, 2),           PD(PAD_H_T, 1),
          PD(PAD_H_B, 2),   PD(PAD_W_L, 3),     PD(PAD_W_R, 0),      PD(STRIDE_H, sh),
          PD(STRIDE_W, sw), PD(INS_H, ih),      PD(INS_W, iw),       PD(DH_M1, 0),
          PD(DW_M1, 1),     PD(INPUT_ADDR, IN), PD(OUTPUT_ADDR, OUT)};
}
// Joins the shared window fields with a case's own. The first list is taken by value so that it
// can grow and be returned without touching the caller's copy.
std::vector<Want> plus(std::vector<Want> a, const std::vector<Want>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These short pointers live at namespace scope so that the lambdas in the tables can name them
// without a capture, and so that they stay valid when the calls run.
const dim4* const S = &kIn;
const dim4* const ST = &kInStride;
const dim2* const K = &k3x2;
const padding_t* const P = &kPad;
const dim2* const STR = &kStride;
const dim2* const DIL = &kDil;
const dim2* const INS = &kIns;

// Convolution, pooling, depthwise and ROI cases, all expecting one 16-word short command. The
// precision fields use the same codes throughout: 0 for 8-bit integers, 1 for FP16, 2 for FP32, 3
// for 16-bit integers, 4 for 32-bit integers and 5 for BFP16.
std::vector<MapCase> window_cases() {
  // In the calls the output type comes before the input type, which is easy to misread: DT_FP32,
  // DT_FP16 in the first case means OUTPUT_PREC 2 and INPUT_PREC 1.
  return {
      {"fp_conv2d: no bias is the constant 0 whatever bias_addr holds",
       [] {
         // The final flags are "with bias" off and "add to result" on. BIAS is passed on purpose
         // although it is unused: BIAS_ADDR must still come out as 0 with BIAS_IS_CONST 1. Passing
         // ST is what makes INPUT_LAYOUT 3.
         tpu_bdc_fp_conv2d(OUT, IN, WT, BIAS, S, ST, 4, K, P, STR, DIL, DT_FP32, DT_FP16, false,
                           true);
       },
       16, false,
       plus(conv_window(2, 1, 0, 0),
            {CONV(WEIGHT_ADDR, WT), CONV(BIAS_ADDR, 0), CONV(BIAS_IS_CONST, 1),
             CONV(KERNEL_IS_CONST, 0), CONV(PAD_INS_IS_CONST, 1), CONV(PAD_INS_ADDR, 0),
             CONV(INS_CONST_VAL, 0), CONV(KERNEL_ROTATE, 0), CONV(RESULT_ADD, 1),
             CONV(INPUT_PREC, 1), CONV(OUTPUT_PREC, 2), CONV(OUTPUT_C, 4), CONV(INPUT_LAYOUT, 3),
             CONV(PAD_MODE_F, 0)})},
      {"fp_conv2d_for_deconv2d: stride 1, insertion, rotation, bias read",
       [] {
         // There is no stride parameter, so the command must carry stride 1 x 1, and the insertion
         // pair stands between kernel and padding. KERNEL_ROTATE is what separates this form from
         // a plain convolution with insertion.
         tpu_bdc_fp_conv2d_for_deconv2d(OUT, IN, WT, BIAS, S, nullptr, 4, K, INS, P, DIL, DT_BFP16,
                                        DT_BFP16, true, false);
       },
       16, false,
       plus(conv_window(1, 1, 1, 2),
            {CONV(BIAS_ADDR, BIAS), CONV(BIAS_IS_CONST, 0), CONV(KERNEL_ROTATE, 1),
             CONV(RESULT_ADD, 0), CONV(INPUT_PREC, 5), CONV(OUTPUT_PREC, 5),
             CONV(INPUT_LAYOUT, 0)})},
      {"fp_conv2d_kernel_const: the constant in the weight field",
       [] {
         // No weight address is passed. The raw bits of 0.5f, 0x3F000000, take its place in
         // WEIGHT_ADDR, and KERNEL_IS_CONST tells them apart from an address.
         tpu_bdc_fp_conv2d_kernel_const(OUT, IN, BIAS, scalar32_t{fbits(0.5f)}, S, nullptr, 4, K, P,
                                        STR, DIL, DT_FP32, DT_FP32, true, false);
       },
       16, false,
       plus(conv_window(2, 1, 0, 0), {CONV(WEIGHT_ADDR, fbits(0.5f)), CONV(KERNEL_IS_CONST, 1),
                                      CONV(BIAS_ADDR, BIAS), CONV(BIAS_IS_CONST, 0)})},
      {"int8_asym_quant_conv2d: constant kzp and pad, signs",
       [] {
         // This form has no bias, so the constant kernel zero point 0x85 uses the bias field and
         // the pad value 0x7E the pad field, both flagged constant. The types run output, input,
         // weight, zero point; mixing UINT8 and INT8 shows that each sign bit follows its own
         // operand.
         tpu_bdc_int8_asym_quant_conv2d(OUT, IN, WT, scalar32_t{0x85}, scalar32_t{0x7E}, S, nullptr,
                                        4, K, P, STR, DIL, DT_INT32, DT_UINT8, DT_INT8, DT_UINT8,
                                        true);
       },
       16, false,
       plus(conv_window(2, 1, 0, 0),
            {CONV(BIAS_ADDR, 0x85), CONV(BIAS_IS_CONST, 1), CONV(PAD_INS_ADDR, 0x7E),
             CONV(PAD_INS_IS_CONST, 1), CONV(INS_CONST_VAL, 0), CONV(KERNEL_ROTATE, 0),
             CONV(RESULT_ADD, 1), CONV(INPUT_SIGN, 0), CONV(WEIGHT_SIGN, 1), CONV(BIAS_SIGN, 0),
             CONV(OUTPUT_PREC, 4), CONV(INPUT_PREC, 0)})},
      {"int8_asym_pc_quant_conv2d: per-channel kzp and pad addresses",
       [] {
         // The same two fields as in the constant form now hold the addresses BIAS and PADINS, and
         // both constant flags drop to 0. A wrapper that left a flag at 1 would have the address
         // read as a value.
         tpu_bdc_int8_asym_pc_quant_conv2d(OUT, IN, WT, BIAS, PADINS, S, ST, 4, K, P, STR, DIL,
                                           DT_INT16, DT_INT8, DT_INT8, DT_INT8, false);
       },
       16, false,
       plus(conv_window(2, 1, 0, 0),
            {CONV(BIAS_ADDR, BIAS), CONV(BIAS_IS_CONST, 0), CONV(PAD_INS_ADDR, PADINS),
             CONV(PAD_INS_IS_CONST, 0), CONV(RESULT_ADD, 0), CONV(OUTPUT_PREC, 3),
             CONV(INPUT_LAYOUT, 3)})},
      {"int8_asym_quant_conv2d_for_deconv2d: the insert value travels",
       [] {
         // Three scalars of one type follow each other, so the compiler cannot catch a swap. The
         // distinct values do: 3 belongs in BIAS_ADDR, 0x10 in PAD_INS_ADDR and 0x22 in
         // INS_CONST_VAL.
         tpu_bdc_int8_asym_quant_conv2d_for_deconv2d(
             OUT, IN, WT, scalar32_t{3}, scalar32_t{0x10}, scalar32_t{0x22}, S, nullptr, 4, K, INS,
             P, DIL, DT_INT32, DT_INT8, DT_UINT8, DT_INT8, false);
       },
       16, false,
       plus(conv_window(1, 1, 1, 2),
            {CONV(BIAS_ADDR, 3), CONV(PAD_INS_ADDR, 0x10), CONV(INS_CONST_VAL, 0x22),
             CONV(KERNEL_ROTATE, 1), CONV(WEIGHT_SIGN, 0), CONV(INPUT_SIGN, 1)})},
      {"int8_asym_pc_quant_conv2d_for_deconv2d",
       [] {
         // All operands unsigned with a UINT32 output is accepted by this transposed form; the
         // same four types are refused by the plain per-channel form in the death cases. No insert
         // value can be passed, so INS_CONST_VAL stays 0.
         tpu_bdc_int8_asym_pc_quant_conv2d_for_deconv2d(OUT, IN, WT, BIAS, PADINS, S, nullptr, 4, K,
                                                        INS, P, DIL, DT_UINT32, DT_UINT8, DT_UINT8,
                                                        DT_UINT8, true);
       },
       16, false,
       plus(conv_window(1, 1, 1, 2),
            {CONV(BIAS_IS_CONST, 0), CONV(PAD_INS_IS_CONST, 0), CONV(KERNEL_ROTATE, 1),
             CONV(RESULT_ADD, 1), CONV(INS_CONST_VAL, 0)})},
      {"int8_sym_quant_conv2d: relu, shift, signs; no bias is the constant 0",
       [] {
         // The flags after the shift are "with bias" off and "relu" on. Relu is what permits an
         // UINT8 output from a signed input. BIAS_SIGN still follows the INT16 bias type although
         // the bias address is replaced by the constant 0.
         tpu_bdc_int8_sym_quant_conv2d(OUT, IN, WT, BIAS, S, nullptr, 4, K, P, STR, DIL, DT_UINT8,
                                       DT_INT8, DT_UINT8, DT_INT16, 9, false, true);
       },
       16, false,
       plus(conv_window(2, 1, 0, 0),
            {CONV(BIAS_ADDR, 0), CONV(BIAS_IS_CONST, 1), CONV(KERNEL_ROTATE, 0),
             CONV(INPUT_SIGN, 1), CONV(WEIGHT_SIGN, 0), CONV(BIAS_SIGN, 1), CONV(OUTPUT_PREC, 0)})},
      {"int8_sym_quant_conv2d_for_deconv2d: bias read, rotation",
       [] {
         // Here bias is on and relu off, so BIAS_ADDR must hold the real address and BIAS_IS_CONST
         // must be 0. The INT16 output gives OUTPUT_PREC 3.
         tpu_bdc_int8_sym_quant_conv2d_for_deconv2d(OUT, IN, WT, BIAS, S, nullptr, 4, K, INS, P,
                                                    DIL, DT_INT16, DT_UINT8, DT_UINT8, DT_INT16, 3,
                                                    true, false);
       },
       16, false,
       plus(conv_window(1, 1, 1, 2), {CONV(BIAS_ADDR, BIAS), CONV(BIAS_IS_CONST, 0),
                                      CONV(KERNEL_ROTATE, 1), CONV(OUTPUT_PREC, 3)})},
      {"fp_max_pool2d: constant pad, unsigned flag",
       [] { tpu_bdc_fp_max_pool2d(OUT, IN, S, K, P, STR, DIL, DT_FP16, scalar32_t{0xFC00}); }, 16,
       false,
       plus(pd_window(2, 1, 0, 0),
            {HDR(EU_TYPE, PD_MAX), PD(PAD_INS_ADDR, 0xFC00), PD(PAD_INS_IS_CONST, 1),
             PD(INPUT_SIGN, 0), PD(INPUT_PREC, 1), PD(OUTPUT_PREC, 1)})},
      {"int8_max_pool2d: the type's sign",
       [] { tpu_bdc_int8_max_pool2d(OUT, IN, S, K, P, STR, DIL, DT_INT8, scalar32_t{0x80}); }, 16,
       false,
       plus(pd_window(2, 1, 0, 0), {PD(PAD_INS_ADDR, 0x80), PD(INPUT_SIGN, 1), PD(INPUT_PREC, 0)})},
      {"fp_ins_avg_pool2d: dilation, then insertion",
       [] {
         // Unlike the other insertion forms checked here, this one also takes a stride, hence
         // pd_window(2, 1, 1, 2). The scale 0.25f travels as its bits, 0x3E800000, in WEIGHT_ADDR,
         // and the pad is the constant 0.
         tpu_bdc_fp_ins_avg_pool2d(OUT, IN, S, K, P, STR, DIL, INS, DT_FP32,
                                   scalar32_t{fbits(0.25f)});
       },
       16, false,
       plus(pd_window(2, 1, 1, 2),
            {HDR(EU_TYPE, PD_AVG), PD(WEIGHT_ADDR, fbits(0.25f)), PD(PAD_INS_ADDR, 0),
             PD(PAD_INS_IS_CONST, 1), PD(INS_CONST_VAL, 0), PD(BIAS_ADDR, 0), PD(INPUT_SIGN, 0),
             PD(OUTPUT_PREC, 2)})},
      {"fp_avg_pool2d: no insertion",
       [] { tpu_bdc_fp_avg_pool2d(OUT, IN, S, K, P, STR, DIL, DT_BFP16, scalar32_t{0x3E80}); }, 16,
       false, plus(pd_window(2, 1, 0, 0), {PD(WEIGHT_ADDR, 0x3E80), PD(INPUT_PREC, 5)})},
      {"int8_ins_avg_pool2d: insertion, then dilation (read in the opposite roles)",
       [] {
         // Both dim2 arguments after the stride have the same type, so the compiler accepts either
         // order and only the call's position decides their role. The trailing integers land in
         // separate address fields: 7 in WEIGHT_ADDR and 4 in BIAS_ADDR.
         tpu_bdc_int8_ins_avg_pool2d(OUT, IN, S, K, P, STR, INS, DIL, DT_INT16, DT_INT8, 7, 4);
       },
       16, false,
       plus(pd_window(2, 1, 1, 2), {PD(WEIGHT_ADDR, 7), PD(BIAS_ADDR, 4), PD(INPUT_SIGN, 1),
                                    PD(INPUT_PREC, 0), PD(OUTPUT_PREC, 3)})},
      {"int8_avg_pool2d",
       [] { tpu_bdc_int8_avg_pool2d(OUT, IN, S, K, P, STR, DIL, DT_UINT8, DT_UINT8, 200, 6); }, 16,
       false,
       plus(pd_window(2, 1, 0, 0),
            {PD(WEIGHT_ADDR, 200), PD(BIAS_ADDR, 6), PD(INPUT_SIGN, 0), PD(OUTPUT_PREC, 0)})},
      {"fp_depthwise2d: bias address kept, the with-bias flag switches it off",
       [] { tpu_bdc_fp_depthwise2d(OUT, IN, WT, BIAS, S, K, P, STR, DIL, DT_FP32, true); }, 16,
       false,
       plus(pd_window(2, 1, 0, 0),
            {HDR(EU_TYPE, PD_DEPTHWISE), PD(WEIGHT_ADDR, WT), PD(BIAS_ADDR, BIAS),
             PD(BIAS_IS_CONST, 0), PD(KERNEL_IS_CONST, 0), PD(PAD_INS_IS_CONST, 1),
             PD(PAD_INS_ADDR, 0), PD(KERNEL_ROTATE, 0), PD(INPUT_SIGN, 0), PD(WEIGHT_SIGN, 0),
             PD(BIAS_SIGN, 0), PD(ROUND_MODE_F, 0)})},
      {"fp_ins_depthwise",
       [] { tpu_bdc_fp_ins_depthwise(OUT, IN, WT, BIAS, S, K, P, STR, INS, DIL, DT_FP16, false); },
       16, false,
       plus(pd_window(2, 1, 1, 2), {PD(BIAS_ADDR, 0), PD(BIAS_IS_CONST, 1), PD(INPUT_PREC, 1)})},
      {"fp_depthwise_for_deconv2d: signs set, round mode 1, rotated",
       [] {
         // This wrapper differs from the plain float depthwise, whose case expects all three signs
         // and the round mode to be 0. Here they must all be 1, so the two forms cannot share one
         // set of defaults.
         tpu_bdc_fp_depthwise_for_deconv2d(OUT, IN, WT, BIAS, S, K, INS, P, DIL, DT_FP16, DT_FP16,
                                           true);
       },
       16, false,
       plus(pd_window(1, 1, 1, 2), {PD(BIAS_ADDR, BIAS), PD(BIAS_IS_CONST, 0), PD(KERNEL_ROTATE, 1),
                                    PD(INPUT_SIGN, 1), PD(WEIGHT_SIGN, 1), PD(BIAS_SIGN, 1),
                                    PD(ROUND_MODE_F, 1), PD(INPUT_PREC, 1), PD(OUTPUT_PREC, 1)})},
      {"int8_depthwise2d: relu command, shift beside the insert value, caller's rounding",
       [] {
         // The shift 5 shares INS_CONST_VAL with the insert value: it sits one byte up, so the
         // field holds 0x500 while the insert byte stays 0. Relu selects a different EU_TYPE
         // instead of setting a flag, and RM_DOWN must reach ROUND_MODE_F unchanged.
         tpu_bdc_int8_depthwise2d(OUT, IN, WT, BIAS, scalar32_t{0x7F}, S, K, P, STR, DIL, DT_UINT8,
                                  DT_INT8, DT_UINT8, DT_INT32, 5, true, true, RM_DOWN);
       },
       16, false,
       plus(pd_window(2, 1, 0, 0),
            {HDR(EU_TYPE, PD_DEPTHWISE_RELU), PD(PAD_INS_ADDR, 0x7F), PD(PAD_INS_IS_CONST, 1),
             PD(INS_CONST_VAL, 5 << 8), PD(BIAS_ADDR, BIAS), PD(INPUT_SIGN, 1), PD(WEIGHT_SIGN, 0),
             PD(BIAS_SIGN, 1), PD(ROUND_MODE_F, RM_DOWN), PD(OUTPUT_PREC, 0)})},
      {"int8_depthwise2d_kernel_const",
       [] {
         // The first scalar, 0xFE, is the kernel and goes to WEIGHT_ADDR; the second, 1, is the
         // pad. With relu off the operation returns to PD_DEPTHWISE. The output is signed because
         // one operand is: UINT8 input gives 0, INT8 weight gives 1, and 0 | 1 is 1.
         tpu_bdc_int8_depthwise2d_kernel_const(OUT, IN, BIAS, scalar32_t{0xFE}, scalar32_t{1}, S, K,
                                               P, STR, DIL, DT_INT16, DT_UINT8, DT_INT8, DT_INT32,
                                               0, false, false, RM_UP);
       },
       16, false,
       plus(pd_window(2, 1, 0, 0),
            {HDR(EU_TYPE, PD_DEPTHWISE), PD(WEIGHT_ADDR, 0xFE), PD(KERNEL_IS_CONST, 1),
             PD(BIAS_ADDR, 0), PD(BIAS_IS_CONST, 1), PD(OUTPUT_PREC, 3)})},
      {"int8_pc_pad_depthwise2d: pad tensor",
       [] {
         // PADINS is an address, so PAD_INS_IS_CONST must be 0, where the scalar pad forms expect
         // 1.
         tpu_bdc_int8_pc_pad_depthwise2d(OUT, IN, WT, BIAS, PADINS, S, K, P, STR, DIL, DT_INT8,
                                         DT_INT8, DT_INT8, DT_INT32, 2, true, false,
                                         RM_HALF_AWAY_FROM_ZERO);
       },
       16, false,
       plus(pd_window(2, 1, 0, 0),
            {PD(PAD_INS_ADDR, PADINS), PD(PAD_INS_IS_CONST, 0), PD(KERNEL_ROTATE, 0),
             PD(ROUND_MODE_F, RM_HALF_AWAY_FROM_ZERO)})},
      {"int8_pc_pad_depthwise_for_deconv2d",
       [] {
         // Padding comes before insertion in this call, while the float transposed form takes
         // insertion first. Insertion and dilation are adjacent and of one type, so their order
         // needs care when a call is copied from one form to the other.
         tpu_bdc_int8_pc_pad_depthwise_for_deconv2d(OUT, IN, WT, BIAS, PADINS, S, K, P, INS, DIL,
                                                    DT_INT8, DT_INT8, DT_INT8, DT_INT32, 2, true,
                                                    false, RM_HALF_TO_EVEN);
       },
       16, false,
       plus(pd_window(1, 1, 1, 2),
            {PD(PAD_INS_ADDR, PADINS), PD(PAD_INS_IS_CONST, 0), PD(KERNEL_ROTATE, 1)})},
      {"int8_depthwise_for_deconv2d: no bias gives address 0",
       [] {
         // BIAS is passed but the bias flag is off, so the address field must be 0. The pad value
         // 4 stays constant and independent of that flag.
         tpu_bdc_int8_depthwise_for_deconv2d(OUT, IN, WT, BIAS, scalar32_t{4}, S, K, P, INS, DIL,
                                             DT_INT8, DT_INT8, DT_INT8, DT_INT32, 1, false, false,
                                             RM_TOWARDS_ZERO);
       },
       16, false,
       plus(pd_window(1, 1, 1, 2), {PD(BIAS_ADDR, 0), PD(PAD_INS_ADDR, 4), PD(PAD_INS_IS_CONST, 1),
                                    PD(KERNEL_ROTATE, 1), PD(ROUND_MODE_F, RM_TOWARDS_ZERO)})},
      {"fp_roi_max_pool2d",
       [] { tpu_bdc_fp_roi_max_pool2d(OUT, IN, ROI, S, 5, K, DT_FP32, scalar32_t{fbits(-1.0f)}); },
       16,
       false,
       {HDR(EU_TYPE, PD_ROI_MAX), PD(PAD_INS_ADDR, ROI), PD(BIAS_ADDR, fbits(-1.0f)),
        PD(OUTPUT_W, 5), PD(OUTPUT_H, 1), PD(KH, 3), PD(KW, 2), PD(INPUT_SIGN, 1),
        PD(INPUT_PREC, 2)}},
      {"int8_roi_avg_pool2d: scale before the fill value",
       [] {
         // The two scalars are adjacent and of one type, so different values pin their places: the
         // first, 0x11, must reach BIAS_ADDR and the second, 0x3, WEIGHT_ADDR. The UINT16 output
         // gives OUTPUT_PREC 3.
         tpu_bdc_int8_roi_avg_pool2d(OUT, IN, ROI, S, 5, K, DT_UINT16, DT_UINT8, scalar32_t{0x11},
                                     scalar32_t{0x3});
       },
       16,
       false,
       {HDR(EU_TYPE, PD_ROI_AVG), PD(WEIGHT_ADDR, 3), PD(BIAS_ADDR, 0x11), PD(INPUT_SIGN, 0),
        PD(INPUT_PREC, 0), PD(OUTPUT_PREC, 3)}},
      {"fp_roi_depthwise2d: weight sign is the input's",
       [] { tpu_bdc_fp_roi_depthwise2d(OUT, IN, WT, ROI, S, 5, K, DT_FP16, scalar32_t{0x3C00}); },
       16,
       false,
       {HDR(EU_TYPE, PD_ROI_DEPTHWISE), PD(WEIGHT_ADDR, WT), PD(BIAS_ADDR, 0x3C00),
        PD(KERNEL_IS_CONST, 0), PD(KERNEL_ROTATE, 0), PD(INPUT_SIGN, 1), PD(WEIGHT_SIGN, 1),
        PD(OUTPUT_PREC, 1)}},
      {"int8_roi_depthwise2d",
       [] {
         // The scalar 9 uses BIAS_ADDR, as in the float ROI depthwise case. UINT8 input and INT8
         // weight give signs 0 and 1, and a signed output is then required; the death cases show
         // the refusal with UINT16.
         tpu_bdc_int8_roi_depthwise2d(OUT, IN, WT, ROI, S, 5, K, DT_INT16, DT_UINT8, DT_INT8,
                                      scalar32_t{9});
       },
       16,
       false,
       {PD(BIAS_ADDR, 9), PD(INPUT_SIGN, 0), PD(WEIGHT_SIGN, 1), PD(OUTPUT_PREC, 3)}},
  };
}

// Matrix operands: L anywhere, R, Y, bias and shift on one lane.
constexpr uint32_t ML = 0x40000, MR = 0x1000, MY = 0x8000, MB = 0x10000;

// Two command families: first the 12-word ones, checked through MM and sized in pieces, then the
// 8-word ones, checked through MM2 and sized by plain rows and columns.
std::vector<MapCase> matrix_cases() {
  // Piece counts round up. In the first case 20 left columns in pieces of 16 give L_TENSOR_C 2 and
  // L_LAST_W 20 - 16 = 4, and 40 right columns give R_TENSOR_C 3, since 2 x 16 is only 32.
  return {
      {"fp32_mm: piece counts; no bias is the constant 0",
       [] { tpu_bdc_fp32_mm(MY, ML, MR, MB, 3, 20, 40, 16, 16, false, true); },
       12,
       false,
       {MM(L_ADDR, ML), MM(R_ADDR, MR), MM(Y_ADDR, MY), MM(OPD2_ADDR, 0), MM(OPD2_IS_CONST, 1),
        MM(L_TENSOR_W, 16), MM(L_TENSOR_C, 2), MM(L_LAST_W, 4), MM(R_TENSOR_W, 16),
        MM(R_TENSOR_C, 3), MM(L_ROW_OR_COL, 3), MM(IS_L_TRANS, 0), MM(IS_L_CONST, 0),
        MM(ADD_RESULT, 1)}},
      {"fp32_mm_L_trans: stored K x M, the command gets M",
       [] { tpu_bdc_fp32_mm_L_trans(MY, ML, MR, MB, 32, 8, 16, 16, 16, true, false); },
       12,
       false,
       {MM(IS_L_TRANS, 1), MM(L_TENSOR_C, 1), MM(L_LAST_W, 8), MM(L_ROW_OR_COL, 32),
        MM(OPD2_ADDR, MB), MM(OPD2_IS_CONST, 0), MM(ADD_RESULT, 0)}},
      {"fp32_mm_L_const: width 16, 17 columns in two pieces",
       [] { tpu_bdc_fp32_mm_L_const(MY, MR, MB, 1.5f, 2, 17, 16, 16, true, false); },
       12,
       false,
       {MM(L_ADDR, fbits(1.5f)), MM(IS_L_CONST, 1), MM(L_TENSOR_W, 16), MM(L_TENSOR_C, 2),
        MM(L_LAST_W, 1)}},
      {"int_mm: the shift's byte, round mode in the stride field",
       [] {
         // The shift is stored as one byte, so -3 becomes 0xFD in OPD2_ADDR with the constant flag
         // set. OPD2_N_STRIDE is reused for the round mode here. Eight left columns in pieces of 8
         // are exactly one piece.
         tpu_bdc_int_mm(MY, ML, MR, 2, 8, 16, 8, 16, DT_INT32, DT_UINT32, -3,
                        RM_HALF_AWAY_FROM_ZERO);
       },
       12,
       false,
       {MM(OPD2_ADDR, 0xFD), MM(OPD2_IS_CONST, 1), MM(OPD2_N_STRIDE, RM_HALF_AWAY_FROM_ZERO),
        MM(L_SIGN, 1), MM(R_SIGN, 0), MM(LR_PREC, 4), MM(L_TENSOR_C, 1)}},
      {"int_mm_L_trans",
       [] { tpu_bdc_int_mm_L_trans(MY, ML, MR, 8, 2, 16, 16, 16, DT_INT16, DT_INT16, 0, RM_UP); },
       12,
       false,
       {MM(IS_L_TRANS, 1), MM(L_ROW_OR_COL, 8), MM(L_TENSOR_C, 1), MM(L_LAST_W, 2),
        MM(LR_PREC, 3)}},
      {"int_mm_L_const: piece width is the EU count of C's type",
       [] {
         // A constant left operand has no piece width argument, so the wrapper derives one from
         // the type: 64 for INT8, against 16 for FP32 or INT32. 65 columns are one more than a
         // piece holds, giving 2 pieces with a last width of 1.
         tpu_bdc_int_mm_L_const(MY, MR, scalar32_t{7}, 2, 65, 16, 16, DT_INT8, DT_INT8, 0, RM_DOWN);
       },
       12,
       false,
       {MM(L_ADDR, 7), MM(IS_L_CONST, 1), MM(L_TENSOR_W, 64), MM(L_TENSOR_C, 2), MM(L_LAST_W, 1)}},
      {"int_pcs_mm: shift tensor",
       [] {
         // With a shift tensor OPD2_ADDR holds its address MB and the constant flag is 0, but the
         // round mode still travels in OPD2_N_STRIDE.
         tpu_bdc_int_pcs_mm(MY, ML, MR, MB, 2, 8, 16, 8, 16, DT_INT32, DT_INT32, ROUND_HALF_UP);
       },
       12,
       false,
       {MM(OPD2_ADDR, MB), MM(OPD2_IS_CONST, 0), MM(OPD2_N_STRIDE, ROUND_HALF_UP)}},
      {"int_pcs_mm_L_trans",
       [] {
         // The left operand is passed as stored, 8 rows by 2 columns, and L_ROW_OR_COL must be 8,
         // the stored row count.
         tpu_bdc_int_pcs_mm_L_trans(MY, ML, MR, MB, 8, 2, 16, 2, 16, DT_INT32, DT_INT32, RM_UP);
       },
       12,
       false,
       {MM(IS_L_TRANS, 1), MM(OPD2_IS_CONST, 0), MM(L_ROW_OR_COL, 8)}},
      {"int_pcs_mm_L_const",
       [] {
         // Constant left operand and shift tensor together. 20 INT32 columns at the derived width
         // of 16 need 2 pieces; the constant 5 goes to L_ADDR without disturbing the tensor
         // address in OPD2_ADDR.
         tpu_bdc_int_pcs_mm_L_const(MY, MR, MB, scalar32_t{5}, 2, 20, 16, 16, DT_INT32, DT_INT32,
                                    RM_UP);
       },
       12,
       false,
       {MM(L_ADDR, 5), MM(L_TENSOR_W, 16), MM(L_TENSOR_C, 2), MM(OPD2_ADDR, MB)}},
      {"int8_mm: shifts side by side, relu, signs",
       [] {
         // The two shifts share one field, the first in the low byte and the second in the high
         // byte: 2 and 5 give 0x0502. The flags are bias on, accumulate off, relu on. With relu
         // the header's EU_TYPE must be 3.
         tpu_bdc_int8_mm(MY, ML, MR, MB, 2, 64, 64, 64, 64, DT_UINT8, DT_INT8, DT_UINT8, DT_INT16,
                         2, 5, true, false, true);
       },
       12,
       false,
       {MM(SHIFTS, 0x0502), MM(OPD2_ADDR, MB), MM(OPD2_IS_CONST, 0), MM(L_SIGN, 1), MM(R_SIGN, 0),
        MM(OPD2_SIGN, 1), MM(Y_PREC, 0), HDR(EU_TYPE, 3)}},
      {"int8_mm_L_trans",
       [] {
         // The bias flag is off, so OPD2_IS_CONST is 1 even though MB is passed. Accumulating is
         // on, which works because the output is INT16; the encoder refuses it for an INT8 output.
         tpu_bdc_int8_mm_L_trans(MY, ML, MR, MB, 64, 2, 64, 64, 64, DT_INT16, DT_INT8, DT_INT8,
                                 DT_INT16, 0, 0, false, true, false);
       },
       12,
       false,
       {MM(IS_L_TRANS, 1), MM(OPD2_IS_CONST, 1), MM(ADD_RESULT, 1), MM(Y_PREC, 3)}},
      {"int8_mm_L_const: width 64",
       [] {
         // 65 columns are again one past a 64-wide piece, so a count that rounded down would give
         // 1 and fail. Here the constant's type comes second, after the output type.
         tpu_bdc_int8_mm_L_const(MY, MR, MB, scalar32_t{0xFF}, 2, 65, 64, 64, DT_INT8, DT_INT8,
                                 DT_INT8, DT_INT16, 0, 1, true, false, false);
       },
       12,
       false,
       {MM(L_ADDR, 0xFF), MM(IS_L_CONST, 1), MM(L_TENSOR_W, 64), MM(L_TENSOR_C, 2)}},
      {"fp_mm: NN",
       [] { tpu_bdc_fp_mm(MY, 0x0, MR, 4, 32, 16, DT_FP32, DT_FP16, true); },
       8,
       false,
       {HDR(EU_TYPE, MM_NN), MM2(L_ADDR, 0), MM2(R_ADDR, MR), MM2(Y_ADDR, MY), MM2(LR_PREC, 1),
        MM2(Y_PREC, 2), MM2(ADD_RESULT, 1), MM2(IS_L_CONST, 0), MM2(IS_R_CONST, 0)}},
      {"fp_mm_R_trans: NT never accumulates",
       [] { tpu_bdc_fp_mm_R_trans(MY, 0x0, MR, 4, 32, 16, DT_BFP16, DT_BFP16); },
       8,
       false,
       {HDR(EU_TYPE, MM_NT), MM2(ADD_RESULT, 0), MM2(LR_PREC, 5), MM2(Y_PREC, 5)}},
      {"fp_mm_all_trans: (K, M) = (32, 8) as stored",
       [] { tpu_bdc_fp_mm_all_trans(MY, 0x0, MR, 32, 8, 16, DT_FP32, DT_FP16, true); },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(ADD_RESULT, 1)}},
      {"fp_mm_L_const: C in L's field",
       [] {
         // With the left operand constant the call takes only the address of R, followed by the
         // scalar. The scalar must go to L_ADDR and MR must stay in R_ADDR; a wrapper that filled
         // the fields in argument order would swap them.
         tpu_bdc_fp_mm_L_const(MY, MR, scalar32_t{0x3C00}, 4, 32, 16, DT_FP32, DT_FP16, false);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_NN), MM2(L_ADDR, 0x3C00), MM2(R_ADDR, MR), MM2(IS_L_CONST, 1),
        MM2(IS_R_CONST, 0)}},
      {"fp_mm_R_const: C in R's field",
       [] {
         // The mirror case: the address passed is L's, at 0x0, and the scalar belongs in R_ADDR
         // with IS_R_CONST set.
         tpu_bdc_fp_mm_R_const(MY, 0x0, scalar32_t{0x3F80}, 4, 32, 16, DT_BFP16, DT_BFP16, false);
       },
       8,
       false,
       {MM2(L_ADDR, 0), MM2(R_ADDR, 0x3F80), MM2(IS_L_CONST, 0), MM2(IS_R_CONST, 1),
        MM2(ADD_RESULT, 0)}},
      {"fp_mm_L_const_R_trans",
       [] { tpu_bdc_fp_mm_L_const_R_trans(MY, MR, scalar32_t{1}, 4, 32, 16, DT_FP32, DT_FP16); },
       8,
       false,
       {HDR(EU_TYPE, MM_NT), MM2(L_ADDR, 1), MM2(IS_L_CONST, 1)}},
      {"fp_mm_L_const_all_trans",
       [] {
         // The sizes 32, 8 are the left operand as stored, while the untransposed cases pass 4,
         // 32: the shared dimension is 32 in both. Accumulation is on, and the FP32 result allows
         // it.
         tpu_bdc_fp_mm_L_const_all_trans(MY, MR, scalar32_t{1}, 32, 8, 16, DT_FP32, DT_FP16, true);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(IS_L_CONST, 1), MM2(R_ADDR, MR)}},
      {"fp_mm_R_const_all_trans",
       [] {
         // A constant right operand in the fully transposed mode. The scalar 2 must replace the
         // right address while the mode stays MM_TT.
         tpu_bdc_fp_mm_R_const_all_trans(MY, 0x0, scalar32_t{2}, 32, 8, 16, DT_FP32, DT_FP16,
                                         false);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(IS_R_CONST, 1), MM2(R_ADDR, 2)}},
      {"int8_zp_mm: constant zero point, signs",
       [] {
         // The zero point is a scalar, so IS_ZP_CONST must be 1 and ZP_ADDR holds the value 0x80
         // itself. Opposite operand signs show that L_SIGN and R_SIGN are not exchanged.
         tpu_bdc_int8_zp_mm(MY, 0x0, MR, scalar32_t{0x80}, 4, 32, 16, DT_INT8, DT_UINT8, true);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_NN), MM2(ZP_ADDR, 0x80), MM2(IS_ZP_CONST, 1), MM2(L_SIGN, 1),
        MM2(R_SIGN, 0), MM2(ADD_RESULT, 1)}},
      {"int8_zp_mm_R_trans",
       [] { tpu_bdc_int8_zp_mm_R_trans(MY, 0x0, MR, scalar32_t{1}, 4, 32, 16, DT_UINT8, DT_INT8); },
       8,
       false,
       {HDR(EU_TYPE, MM_NT), MM2(L_SIGN, 0), MM2(R_SIGN, 1), MM2(ADD_RESULT, 0)}},
      {"int8_zp_mm_all_trans",
       [] {
         // Only the mode and the constant flag are compared here; addresses and signs are covered
         // by the untransposed case.
         tpu_bdc_int8_zp_mm_all_trans(MY, 0x0, MR, scalar32_t{1}, 32, 8, 16, DT_INT8, DT_INT8,
                                      false);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(IS_ZP_CONST, 1)}},
      {"int8_zp_mm_L_const: (C, zp_val)",
       [] {
         // The constant operand comes first and the zero point second. They share a type, so the
         // values 0x7F and 3 are there to catch a swap. The first data type is the constant's,
         // hence L_SIGN 1.
         tpu_bdc_int8_zp_mm_L_const(MY, MR, scalar32_t{0x7F}, scalar32_t{3}, 4, 32, 16, DT_INT8,
                                    DT_UINT8, false);
       },
       8,
       false,
       {MM2(L_ADDR, 0x7F), MM2(IS_L_CONST, 1), MM2(R_ADDR, MR), MM2(ZP_ADDR, 3), MM2(L_SIGN, 1)}},
      {"int8_zp_mm_R_const",
       [] {
         // The same scalar order as for a constant left operand, but now the second data type
         // covers the constant, so INT8 must set R_SIGN while the UINT8 left operand leaves L_SIGN
         // 0.
         tpu_bdc_int8_zp_mm_R_const(MY, 0x0, scalar32_t{0x7F}, scalar32_t{3}, 4, 32, 16, DT_UINT8,
                                    DT_INT8, true);
       },
       8,
       false,
       {MM2(R_ADDR, 0x7F), MM2(IS_R_CONST, 1), MM2(R_SIGN, 1), MM2(L_SIGN, 0)}},
      {"int8_zp_mm_L_const_R_trans",
       [] {
         // The forms that transpose only the right operand have no accumulate argument, which is
         // why this call ends with the types.
         tpu_bdc_int8_zp_mm_L_const_R_trans(MY, MR, scalar32_t{2}, scalar32_t{3}, 4, 32, 16,
                                            DT_INT8, DT_INT8);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_NT), MM2(IS_L_CONST, 1), MM2(ZP_ADDR, 3)}},
      {"int8_zp_mm_L_const_all_trans",
       [] {
         // Sizes are again given as stored, 32 by 8, although the left operand is a constant with
         // no storage.
         tpu_bdc_int8_zp_mm_L_const_all_trans(MY, MR, scalar32_t{2}, scalar32_t{3}, 32, 8, 16,
                                              DT_INT8, DT_INT8, false);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(IS_L_CONST, 1)}},
      {"int8_zp_mm_R_const_all_trans",
       [] {
         // The first scalar, 2, is the right operand and must appear in R_ADDR; the second, 3, is
         // the zero point.
         tpu_bdc_int8_zp_mm_R_const_all_trans(MY, 0x0, scalar32_t{2}, scalar32_t{3}, 32, 8, 16,
                                              DT_INT8, DT_INT8, false);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(IS_R_CONST, 1), MM2(R_ADDR, 2)}},
      {"int8_pc_zp_mm: zero-point tensor",
       [] { tpu_bdc_int8_pc_zp_mm(MY, 0x0, MR, MB, 4, 32, 16, DT_INT8, DT_INT8, false); },
       8,
       false,
       {MM2(ZP_ADDR, MB), MM2(IS_ZP_CONST, 0)}},
      {"int8_pc_zp_mm_R_trans",
       [] { tpu_bdc_int8_pc_zp_mm_R_trans(MY, 0x0, MR, MB, 4, 32, 16, DT_INT8, DT_INT8); },
       8,
       false,
       {HDR(EU_TYPE, MM_NT), MM2(IS_ZP_CONST, 0)}},
      {"int8_pc_zp_mm_all_trans",
       [] { tpu_bdc_int8_pc_zp_mm_all_trans(MY, 0x0, MR, MB, 32, 8, 16, DT_INT8, DT_INT8, true); },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(IS_ZP_CONST, 0), MM2(ADD_RESULT, 1)}},
      {"int8_pc_zp_mm_L_const: (zp_addr, C)",
       [] {
         // Here the order is reversed compared with the scalar zero-point form: the zero point's
         // address comes before the constant. MB must reach ZP_ADDR with IS_ZP_CONST 0, and 0x11
         // must reach L_ADDR.
         tpu_bdc_int8_pc_zp_mm_L_const(MY, MR, MB, scalar32_t{0x11}, 4, 32, 16, DT_UINT8, DT_INT8,
                                       false);
       },
       8,
       false,
       {MM2(L_ADDR, 0x11), MM2(IS_L_CONST, 1), MM2(ZP_ADDR, MB), MM2(IS_ZP_CONST, 0),
        MM2(L_SIGN, 0)}},
      {"int8_pc_zp_mm_R_const",
       [] {
         // The UINT8 type belongs to the constant on the right, so R_SIGN must be 0. The
         // zero-point address still precedes the scalar.
         tpu_bdc_int8_pc_zp_mm_R_const(MY, 0x0, MB, scalar32_t{0x11}, 4, 32, 16, DT_INT8, DT_UINT8,
                                       false);
       },
       8,
       false,
       {MM2(R_ADDR, 0x11), MM2(IS_R_CONST, 1), MM2(ZP_ADDR, MB), MM2(R_SIGN, 0)}},
      {"int8_pc_zp_mm_L_const_R_trans",
       [] {
         // As in the other right-transposed forms, nothing follows the types, so accumulation
         // cannot be requested.
         tpu_bdc_int8_pc_zp_mm_L_const_R_trans(MY, MR, MB, scalar32_t{1}, 4, 32, 16, DT_INT8,
                                               DT_INT8);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_NT), MM2(IS_L_CONST, 1), MM2(ZP_ADDR, MB)}},
      {"int8_pc_zp_mm_L_const_all_trans",
       [] {
         // Checks that the constant flag and the TT mode survive together when the zero point is a
         // tensor.
         tpu_bdc_int8_pc_zp_mm_L_const_all_trans(MY, MR, MB, scalar32_t{1}, 32, 8, 16, DT_INT8,
                                                 DT_INT8, false);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(IS_L_CONST, 1)}},
      {"int8_pc_zp_mm_R_const_all_trans",
       [] {
         // The constant 1 takes the place of R's address, and the left tensor is at 0x0.
         tpu_bdc_int8_pc_zp_mm_R_const_all_trans(MY, 0x0, MB, scalar32_t{1}, 32, 8, 16, DT_INT8,
                                                 DT_INT8, false);
       },
       8,
       false,
       {HDR(EU_TYPE, MM_TT), MM2(IS_R_CONST, 1), MM2(R_ADDR, 1)}},
  };
}

// Requantise and dequantise operands, 64-byte aligned on one lane.
constexpr uint32_t QA = 0x1000, QR = 0x2000, QB = 0x3000;
// Four different sizes, so N, C, H and W cannot be mixed up unnoticed.
const dim4 kQ{2, 3, 4, 5};
// The dense strides of kQ: width 1, height 5, channel 4 x 5 = 20, batch 3 x 20 = 60. The divide
// cases expect a short_str code of 3 for an operand given these strides and 0 for one given a null
// pointer.
const dim4 kDivStride{60, 20, 5, 1};

// Requantise, dequantise and divide cases. A divide stores its iteration count less one in
// round_mode: 2 iterations give 1 and 4 give 3, and the forms without a count are expected to
// store 2, for three. With a constant dividend the source tensor moves to operand B, so its stride
// is checked there.
std::vector<MapCase> rqdq_cases() {
  // These locals are captured by value; they point to namespace-scope objects, so the copies stay
  // valid when the lambdas run after this function returns.
  const dim4* q = &kQ;
  const dim4* ds = &kDivStride;
  return {
      {"int_requant: UINT32 source taken as signed INT32; constants packed",
       [q] {
         // 3 goes whole into B_ADDR. The other two share B_CONST: -4 as the byte 0xFC at the
         // bottom and -5 as 0xFFFB in the upper half, giving 0xFFFB00FC. Bits 8 to 15 must stay 0,
         // so -4 may not be sign-extended beyond its byte. A_SIGN is 1 even for the UINT32 source.
         tpu_bdc_int_requant(QR, QA, q, 3, -4, -5, DT_INT8, DT_UINT32, RM_HALF_AWAY_FROM_ZERO);
       },
       8,
       false,
       {HDR(EU_TYPE, 1), RQ_ADDR(A_ADDR, QA), RQ_ADDR(R_ADDR, QR), RQ(N, 2), RQ(C, 3), RQ(H, 4),
        RQ(W, 5), RQ(B_IS_CONST, 1), RQ(B_ADDR, 3), RQ(B_CONST, 0xFFFB00FC), RQ(A_SIGN, 1),
        RQ(A_PREC, 4), RQ(R_SIGN, 1), RQ(R_PREC, 0), RQ(ROUND_MODES, RM_HALF_AWAY_FROM_ZERO)}},
      {"int_pc_requant: parameter tensor, zero constants",
       [q] { tpu_bdc_int_pc_requant(QR, QA, QB, q, DT_UINT16, DT_INT16, RM_DOWN); },
       8,
       false,
       {RQ(B_IS_CONST, 0), RQ(B_ADDR, QB), RQ(B_CONST, 0), RQ(R_SIGN, 0), RQ(R_PREC, 3),
        RQ(A_PREC, 3)}},
      {"fp32_requant: scale and offset, i2f low, f2i high (long form)",
       [q] {
         // Two round modes share one field, in the reverse of argument order: the second,
         // RM_TOWARDS_ZERO, takes the low three bits and the first, RM_UP, is shifted up by 3. The
         // floats travel as bits, 0x3F000000 and 0xC0000000.
         tpu_bdc_fp32_requant(QR, QA, q, 0.5f, -2.0f, DT_UINT8, DT_INT32, RM_UP, RM_TOWARDS_ZERO);
       },
       32,
       true,
       {HDR(EU_TYPE, 0), RQ(B_IS_CONST, 1), RQ(B_ADDR, fbits(0.5f)), RQ(B_CONST, fbits(-2.0f)),
        RQ(ROUND_MODES, RM_TOWARDS_ZERO | (RM_UP << 3)), RQ(R_SIGN, 0), RQ(A_PREC, 4)}},
      {"fp32_pc_requant",
       [q] {
         // Only RM_DOWN << 3 is expected in ROUND_MODES, so this relies on RM_HALF_TO_EVEN
         // contributing 0 in the low bits. UINT16 as source gives A_SIGN 0.
         tpu_bdc_fp32_pc_requant(QR, QA, QB, q, DT_INT16, DT_UINT16, RM_DOWN, RM_HALF_TO_EVEN);
       },
       32,
       true,
       {RQ(B_IS_CONST, 0), RQ(B_ADDR, QB), RQ(ROUND_MODES, RM_DOWN << 3), RQ(A_SIGN, 0)}},
      {"int_dequant: offset, multiplier, shift",
       [q] { tpu_bdc_int_dequant(QR, QA, q, -3, 1000, -2, DT_INT32, DT_INT8, RM_DOWN); },
       8,
       false,
       {HDR(EU_TYPE, 4), RQ(B_ADDR, 0xFFFEFFFD), RQ(B_CONST, 1000), RQ(B_IS_CONST, 1),
        RQ(A_SIGN, 1), RQ(A_PREC, 0), RQ(R_PREC, 4), RQ(ROUND_MODES, RM_DOWN)}},
      {"int_pc_dequant",
       [q] { tpu_bdc_int_pc_dequant(QR, QA, QB, q, DT_UINT16, DT_UINT8, RM_UP); },
       8,
       false,
       {RQ(B_IS_CONST, 0), RQ(B_ADDR, QB), RQ(A_SIGN, 0), RQ(R_SIGN, 0), RQ(R_PREC, 3)}},
      {"fp32_dequant: result sign 1, round mode as i2f",
       [q] { tpu_bdc_fp32_dequant(QR, QA, q, 0.25f, -3, DT_UINT16, RM_DOWN); },
       8,
       false,
       {HDR(EU_TYPE, 3), RQ(B_ADDR, 0xFFFD), RQ(B_CONST, fbits(0.25f)), RQ(R_SIGN, 1),
        RQ(R_PREC, 2), RQ(A_SIGN, 0), RQ(A_PREC, 3), RQ(ROUND_MODES, RM_DOWN)}},
      {"fp32_pc_dequant",
       [q] { tpu_bdc_fp32_pc_dequant(QR, QA, QB, q, DT_INT8, RM_UP); },
       8,
       false,
       {RQ(B_IS_CONST, 0), RQ(B_ADDR, QB), RQ(R_SIGN, 1), RQ(ROUND_MODES, RM_UP)}},
      {"fp32_tunable_div: strides where given, iterations - 1",
       [q, ds] { tpu_bdc_fp32_tunable_div(QR, QA, QB, q, nullptr, ds, nullptr, 2); },
       16,
       false,
       {AR(A_addr, QA), AR(B_addr, QB), AR(R_addr, QR), AR(A_short_str, 3), AR(B_short_str, 0),
        AR(R_short_str, 0), AR(A_is_const, 0), AR(B_is_const, 0), AR(round_mode, 1)}},
      {"fp32_div: three iterations",
       [q, ds] { tpu_bdc_fp32_div(QR, QA, QB, q, ds, nullptr, ds); },
       16,
       false,
       {AR(round_mode, 2), AR(R_short_str, 3), AR(B_short_str, 3)}},
      {"fp32_tunable_div_C: constant divisor",
       [q, ds] { tpu_bdc_fp32_tunable_div_C(QR, QA, q, nullptr, ds, 4, 3.0f); },
       16,
       false,
       {AR(A_addr, QA), AR(B_addr, fbits(3.0f)), AR(B_is_const, 1), AR(A_short_str, 3),
        AR(round_mode, 3)}},
      {"fp32_div_C",
       [q] { tpu_bdc_fp32_div_C(QR, QA, q, nullptr, nullptr, 3.0f); },
       16,
       false,
       {AR(B_is_const, 1), AR(round_mode, 2)}},
      {"fp32_tunable_C_div: constant dividend",
       [q, ds] { tpu_bdc_fp32_tunable_C_div(QR, QA, q, nullptr, ds, 1, 1.0f); },
       16,
       false,
       {AR(A_addr, fbits(1.0f)), AR(A_is_const, 1), AR(A_short_str, 0), AR(B_addr, QA),
        AR(B_short_str, 3), AR(round_mode, 0)}},
      {"fp32_C_div",
       [q] { tpu_bdc_fp32_C_div(QR, QA, q, nullptr, nullptr, 2.0f); },
       16,
       false,
       {AR(A_is_const, 1), AR(A_addr, fbits(2.0f)), AR(round_mode, 2)}},
  };
}

// Runs each case against its own capture and compares the listed fields. It must return void
// because the gtest ASSERT macros leave the function with a plain return; a failed ASSERT
// therefore also skips the cases after it.
void check_cases(const std::vector<MapCase>& cases) {
  for (const auto& tc : cases) {
    // Adds the case name to any failure below, which would otherwise show only the shared line.
    SCOPED_TRACE(tc.name);
    // Created before the call so that the command is recorded, and anew in each pass so that no
    // words carry over from an earlier case.
    Capture cap;
    tc.call();
    const auto cmds = cap.bdc(tc.words);
    // Guards the use of cmds[0] below. A wrapper that emitted nothing stops here instead of
    // indexing an empty list.
    ASSERT_EQ(1u, cmds.size()) << "one command of " << tc.words << " words";
    // Asking for one-word commands makes the size a count of stored words, so extra words that do
    // not fill a whole command are noticed too.
    ASSERT_EQ(tc.words, cap.bdc(1).size()) << "nothing else stored";
    // EXPECT rather than ASSERT, so that one run reports each wrong field of a command by name.
    for (const Want& w : tc.want)
      EXPECT_EQ(w.value, bits_at(cmds[0], tc.long_form ? w.long_bit : w.short_bit, w.len))
          << w.name;
  }
}

TEST(KernelWindowMmCommands, WindowWrappersHandTheirFlagsToTheEncoder) {
  check_cases(window_cases());
}

TEST(KernelWindowMmCommands, MatrixWrappersFillSizesModesAndConstants) {
  check_cases(matrix_cases());
}

TEST(KernelWindowMmCommands, RequantDequantAndDivideWrappers) { check_cases(rqdq_cases()); }

// ---- Type checks ----

struct DeathCase {
  const char* name;
  std::function<void()> call;
  // Tells the two layers apart: 233 for the wrappers' own type checks and kAssertStatus for
  // refusals in the encoder beneath them.
  int status;
  // A regular expression, not plain text, so parentheses and vertical bars of the asserted
  // condition are escaped, with the backslash doubled for the C++ string.
  const char* text;
};

// The first group breaks the wrappers' type rules; others pass those rules and are stopped by the
// encoder. Many reuse the arguments of an accepted case and change only a type or flag, so the
// message points at that one rule.
TEST(KernelWindowMmDeathTest, TypeChecksAndEncoderRefusals) {
  const std::vector<DeathCase> cases = {
      {"fp conv with FP16 input and BFP16 output",
       [] {
         // The output type must equal the input type or be FP32. BFP16 from FP16 is neither, even
         // though both are 16 bits wide.
         tpu_bdc_fp_conv2d(OUT, IN, WT, BIAS, S, nullptr, 4, K, P, STR, DIL, DT_BFP16, DT_FP16,
                           false, false);
       },
       233,
       "tpu_bdc_fp_conv2d: Assertion \"output_dtype == input_dtype \\|\\| output_dtype == "
       "DT_FP32\" failed"},
      {"asym conv, all unsigned, kzp 0, signed output",
       [] {
         // With input, weight and zero-point types all unsigned and a zero point of 0, the result
         // cannot be negative and an unsigned output is demanded. The value 0x100 counts as 0
         // because its low byte is 0, the part an 8-bit zero point can hold.
         tpu_bdc_int8_asym_quant_conv2d(OUT, IN, WT, scalar32_t{0x100}, scalar32_t{0}, S, nullptr,
                                        4, K, P, STR, DIL, DT_INT32, DT_UINT8, DT_UINT8, DT_UINT8,
                                        false);
       },
       233, "Assertion \"tpu_is_data_type_unsigned_int\\(output_dtype\\)\" failed"},
      {"per-channel asym conv with an unsigned output",
       [] {
         // These are the types the transposed per-channel form accepts. The plain form demands a
         // signed output even when all operands are unsigned.
         tpu_bdc_int8_asym_pc_quant_conv2d(OUT, IN, WT, BIAS, PADINS, S, nullptr, 4, K, P, STR, DIL,
                                           DT_UINT32, DT_UINT8, DT_UINT8, DT_UINT8, false);
       },
       233, "Assertion \"tpu_is_data_type_signed_int\\(output_dtype\\)\" failed"},
      {"transposed per-channel asym conv: signed operand, unsigned output",
       [] {
         // One signed operand, the INT8 input, is enough to make the transposed form demand a
         // signed output too.
         tpu_bdc_int8_asym_pc_quant_conv2d_for_deconv2d(OUT, IN, WT, BIAS, PADINS, S, nullptr, 4, K,
                                                        INS, P, DIL, DT_UINT32, DT_INT8, DT_UINT8,
                                                        DT_UINT8, false);
       },
       233, "Assertion \"tpu_is_data_type_signed_int\\(output_dtype\\)\" failed"},
      {"sym conv relu into a signed output",
       [] {
         // Relu is the last flag. It requires an unsigned output, so DT_INT8 is refused although
         // all other types are consistent.
         tpu_bdc_int8_sym_quant_conv2d(OUT, IN, WT, BIAS, S, nullptr, 4, K, P, STR, DIL, DT_INT8,
                                       DT_INT8, DT_INT8, DT_INT16, 0, true, true);
       },
       233, "tpu_bdc_int8_sym_quant_conv2d: Assertion \"!SIGN\\(output_dtype\\)\" failed"},
      {"sym conv with an INT32 bias",
       [] {
         // The bias of this convolution must be 16 bits wide. The int8 depthwise forms want 32, so
         // a type list cannot be carried over between them.
         tpu_bdc_int8_sym_quant_conv2d(OUT, IN, WT, BIAS, S, nullptr, 4, K, P, STR, DIL, DT_INT8,
                                       DT_INT8, DT_INT8, DT_INT32, 0, true, false);
       },
       233, "Assertion \"PRECISION\\(bias_dtype\\) == INT16\" failed"},
      {"int8 average pool changing sign",
       [] { tpu_bdc_int8_avg_pool2d(OUT, IN, S, K, P, STR, DIL, DT_INT16, DT_UINT8, 1, 0); }, 233,
       "Assertion \"SIGN\\(output_dtype\\) == SIGN\\(input_dtype\\)\" failed"},
      {"float max pool of INT8",
       [] { tpu_bdc_fp_max_pool2d(OUT, IN, S, K, P, STR, DIL, DT_INT8, scalar32_t{0}); }, 233,
       "tpu_bdc_fp_max_pool2d: Assertion \"tpu_is_data_type_fp\\(dtype\\)\" failed"},
      {"int8 depthwise without bias: signed input, unsigned output",
       [] {
         // Without bias and relu the output sign must be the OR of the operand signs: 1 | 0 is 1,
         // but UINT8 has sign 0. The same types pass in the int8_depthwise2d command case, where
         // both flags are on.
         tpu_bdc_int8_depthwise2d(OUT, IN, WT, BIAS, scalar32_t{0}, S, K, P, STR, DIL, DT_UINT8,
                                  DT_INT8, DT_UINT8, DT_INT32, 0, false, false, RM_UP);
       },
       233,
       "Assertion \"SIGN\\(output_dtype\\) == \\(SIGN\\(input_dtype\\) \\| "
       "SIGN\\(weight_dtype\\)\\)\" failed"},
      {"transposed int8 depthwise with an INT16 bias",
       [] {
         // The reverse of the convolution rule: this bias must be 32 bits wide, so INT16 is
         // refused.
         tpu_bdc_int8_depthwise_for_deconv2d(OUT, IN, WT, BIAS, scalar32_t{0}, S, K, P, INS, DIL,
                                             DT_INT8, DT_INT8, DT_INT8, DT_INT16, 0, true, false,
                                             RM_UP);
       },
       233, "Assertion \"PRECISION\\(bias_dtype\\) == INT32\" failed"},
      {"int8 ROI average pool into INT8 fails in the wrapper",
       [] {
         // The output must be a 16-bit or 32-bit integer. The function name in the expected text
         // makes sure that the wrapper stopped the call, not something below it.
         tpu_bdc_int8_roi_avg_pool2d(OUT, IN, ROI, S, 5, K, DT_INT8, DT_INT8, scalar32_t{0},
                                     scalar32_t{1});
       },
       233,
       "tpu_bdc_int8_roi_avg_pool2d: Assertion \"PRECISION\\(output_dtype\\) == INT16 \\|\\| "
       "PRECISION\\(output_dtype\\) == INT32\" failed"},
      {"int8 ROI depthwise sign rule",
       [] {
         // UINT8 input and INT8 weight give 0 | 1 = 1, while UINT16 has sign 0. With DT_INT16 the
         // same call is one of the accepted cases.
         tpu_bdc_int8_roi_depthwise2d(OUT, IN, WT, ROI, S, 5, K, DT_UINT16, DT_UINT8, DT_INT8,
                                      scalar32_t{0});
       },
       233,
       "Assertion \"SIGN\\(output_dtype\\) == \\(SIGN\\(input_dtype\\) \\| "
       "SIGN\\(weight_dtype\\)\\)\" failed"},
      {"int_mm_L_const names C_dtype",
       [] {
         // The first type is the constant's and must be an integer type. The message spells the
         // parameter C_dtype here, so the text is specific to the constant forms.
         tpu_bdc_int_mm_L_const(MY, MR, scalar32_t{1}, 2, 8, 16, 16, DT_FP32, DT_INT32, 0, RM_UP);
       },
       233, "tpu_bdc_int_mm_L_const: Assertion \"tpu_is_data_type_int\\(C_dtype\\)\" failed"},
      {"int_mm with operands of two widths",
       [] { tpu_bdc_int_mm(MY, ML, MR, 2, 8, 16, 8, 16, DT_INT8, DT_INT16, 0, RM_UP); }, 233,
       "Assertion \"PRECISION\\(left_dtype\\) == PRECISION\\(right_dtype\\)\" failed"},
      {"int8_mm relu into a signed output",
       [] {
         // Relu on with a signed output. The switch-off test at the end repeats exactly this call
         // and expects it to go through.
         tpu_bdc_int8_mm(MY, ML, MR, MB, 2, 64, 64, 64, 64, DT_INT8, DT_INT8, DT_INT8, DT_INT16, 0,
                         0, false, false, true);
       },
       233, "Assertion \"!SIGN\\(output_dtype\\)\" failed"},
      {"int8_mm INT8 x UINT8 into UINT8 without bias",
       [] {
         // The sign rule for products without bias or relu: INT8 with UINT8 counts as signed, 1 |
         // 0 = 1, so UINT8 cannot be the output. The accepted int8_mm case uses the same types
         // with both flags on.
         tpu_bdc_int8_mm(MY, ML, MR, MB, 2, 64, 64, 64, 64, DT_UINT8, DT_INT8, DT_UINT8, DT_INT16,
                         0, 0, false, false, false);
       },
       233,
       "Assertion \"SIGN\\(output_dtype\\) == \\(SIGN\\(left_dtype\\) \\| "
       "SIGN\\(right_dtype\\)\\)\" failed"},
      {"int8_mm_L_const names C_dtype in the precision check",
       [] {
         // The constant's type is the second one, after the output type; INT16 there breaks the
         // 8-bit rule.
         tpu_bdc_int8_mm_L_const(MY, MR, MB, scalar32_t{1}, 2, 64, 64, 64, DT_INT16, DT_INT16,
                                 DT_INT8, DT_INT16, 0, 0, false, false, false);
       },
       233, "Assertion \"PRECISION\\(C_dtype\\) == INT8\" failed"},
      {"fp_mm with FP16 operands and a BFP16 output",
       [] { tpu_bdc_fp_mm(MY, 0, MR, 4, 32, 16, DT_BFP16, DT_FP16, false); }, 233,
       "tpu_bdc_fp_mm: Assertion \"output_dtype == DT_FP32 \\|\\| output_dtype == "
       "left_right_dtype\" failed"},
      {"fp_mm_R_const names left_C_dtype",
       [] { tpu_bdc_fp_mm_R_const(MY, 0, scalar32_t{0}, 4, 32, 16, DT_FP32, DT_FP32, false); }, 233,
       "Assertion \"left_C_dtype == DT_FP16 \\|\\| left_C_dtype == DT_BFP16\" failed"},
      {"zero-point mm with an INT16 zero point (R constant names C_zp_dtype)",
       [] {
         // One type argument covers both the constant and the zero point, and its name in the
         // message reflects that.
         tpu_bdc_int8_zp_mm_R_const(MY, 0, scalar32_t{0}, scalar32_t{0}, 4, 32, 16, DT_INT8,
                                    DT_INT16, false);
       },
       233,
       "tpu_bdc_int8_zp_mm_R_const: Assertion \"C_zp_dtype == DT_INT8 \\|\\| C_zp_dtype == "
       "DT_UINT8\" failed"},
      {"zero-point mm with an FP16 constant left (names C_dtype)",
       [] {
         // A float type for the constant in an 8-bit product; the check names C_dtype because the
         // constant stands on the left.
         tpu_bdc_int8_pc_zp_mm_L_const(MY, MR, MB, scalar32_t{0}, 4, 32, 16, DT_FP16, DT_INT8,
                                       false);
       },
       233, "Assertion \"C_dtype == DT_INT8 \\|\\| C_dtype == DT_UINT8\" failed"},
      {"accumulating into an FP16 MM2 result is refused",
       [] { tpu_bdc_fp_mm(MY, 0, MR, 4, 32, 16, DT_FP16, DT_FP16, true); }, kAssertStatus,
       "add_result needs an FP32 result"},
      {"accumulating into an INT8 result of the 8-bit MM is refused",
       [] {
         // The types satisfy the wrapper's checks, so the call gets as far as the encoder, which
         // accumulates in this operation only for an INT16 result. That is why the status is
         // kAssertStatus.
         tpu_bdc_int8_mm(MY, ML, MR, MB, 2, 64, 64, 64, 64, DT_INT8, DT_INT8, DT_INT8, DT_INT16, 0,
                         0, false, true, false);
       },
       kAssertStatus, "add_result needs an INT16 result"},
      {"requant into INT32",
       [] { tpu_bdc_int_requant(QR, QA, &kQ, 1, 0, 0, DT_INT32, DT_INT32, RM_UP); }, 233,
       "tpu_bdc_int_requant: Assertion \"PRECISION\\(dst_dtype\\) == INT8 \\|\\| "
       "PRECISION\\(dst_dtype\\) == INT16\" failed"},
      {"requant of INT8",
       [] { tpu_bdc_fp32_requant(QR, QA, &kQ, 1.0f, 0.0f, DT_INT8, DT_INT8, RM_UP, RM_UP); }, 233,
       "Assertion \"src_dtype == DT_INT32 \\|\\| src_dtype == DT_INT16 \\|\\| src_dtype == "
       "DT_UINT16\" failed"},
      {"integer dequant into UINT32",
       [] { tpu_bdc_int_pc_dequant(QR, QA, QB, &kQ, DT_UINT32, DT_INT8, RM_UP); }, 233,
       "Assertion \"dst_dtype == DT_INT32 \\|\\| dst_dtype == DT_INT16 \\|\\| dst_dtype == "
       "DT_UINT16\" failed"},
      {"float dequant of INT32",
       [] { tpu_bdc_fp32_dequant(QR, QA, &kQ, 1.0f, 0, DT_INT32, RM_UP); }, 233,
       "tpu_bdc_fp32_dequant: Assertion \"PRECISION\\(src_dtype\\) == INT8 \\|\\| "
       "PRECISION\\(src_dtype\\) == INT16\" failed"},
      {"a zero piece width gives no pieces (no division by zero); the encoder refuses",
       [] { tpu_bdc_fp32_mm(MY, ML, MR, MB, 3, 20, 40, 16, 0, false, false); }, kAssertStatus,
       "R_tensor_C < \\(1 << 16\\) && R_tensor_C > 0"},
      {"no columns give no pieces; the encoder refuses",
       [] {
         // Zero columns round up to zero pieces, since (0 + 63) / 64 is 0. The wrapper lets that
         // through, and the encoder's L_tensor_C > 0 condition stops it.
         tpu_bdc_int8_mm_L_const(MY, MR, MB, scalar32_t{1}, 2, 0, 64, 64, DT_INT8, DT_INT8, DT_INT8,
                                 DT_INT16, 0, 0, false, false, false);
       },
       kAssertStatus, "L_tensor_C < \\(1 << 16\\) && L_tensor_C > 0"},
      {"divide with five iterations is refused by the encoder",
       [] { tpu_bdc_fp32_tunable_div(QR, QA, QB, &kQ, nullptr, nullptr, nullptr, 5); },
       kAssertStatus,
       "\\(iter == 1\\) \\|\\| \\(iter == 2\\) \\|\\| \\(iter == 3\\) \\|\\| \\(iter == 4\\)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Wrapper messages begin with a file tag and a line number, matched as digits so that moving
    // code does not break the test. The .* lets text start at the function name or directly at
    // "Assertion". Encoder messages are matched by their text alone.
    const std::string re =
        tc.status == 233 ? std::string("firmware_core/src/atomic/tpu_kernel:[0-9]+: .*") + tc.text
                         : std::string(tc.text);
    // The call runs in a child process, because a failed check ends the process. The capture is
    // created inside the statement so that it belongs to the child. Both the exit code and the
    // message on stderr must match.
    EXPECT_EXIT(IN_CHILD({
                  Capture cap;
                  tc.call();
                }),
                testing::ExitedWithCode(tc.status), re);
  }
}

// With the switch off the wrapper checks nothing and the command is emitted.
TEST(KernelWindowMmCommands, ChecksOffLetAWrongTypeThrough) {
  // Declared outside the inner block so that it is still alive when the command is counted, after
  // the switch guard has gone.
  Capture cap;
  {
    // The block limits the guard to this one call, so that the tests that follow run with checks
    // on.
    AssertSwitchOff off;
    // The arguments are those of the death case "int8_mm relu into a signed output", so the switch
    // is the only difference between being refused and being emitted.
    tpu_bdc_int8_mm(MY, ML, MR, MB, 2, 64, 64, 64, 64, DT_INT8, DT_INT8, DT_INT8, DT_INT16, 0, 0,
                    false, false, true);
  }
  // Counts 12-word commands only; the contents are not compared, since the types in the call break
  // the wrapper's rule.
  EXPECT_EQ(1u, cap.bdc(12).size());
}

}  // namespace
