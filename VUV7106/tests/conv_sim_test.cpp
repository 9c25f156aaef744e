// Convolution commands run on the C model: window extraction, the integer
// and float cores, and whole commands against an independent numpy model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "atomic_conv_gen_cmd.h"
#include "atomic_utils.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"
#include "conv_mm_test_util.h"
#include "conv_oracle_py.h"

namespace {

// ---------------------------------------------------------------- img2col

// One row of 4 samples, padding 2 on both sides, 1x1 kernel: the source
// column each output takes (-1 for the pad value).
TEST(Img2col, PaddingModesOnOneRow) {
  struct Case {
    PAD_MODE mode;
    std::vector<int> want;
  };
  // The left pad positions are -2 and -1. Reflect mirrors them to columns 2 and 1 without
  // repeating the edge, replicate clamps both to 0, and circular adds the width 4 to reach 2 and
  // 3.
  const Case cases[] = {
      {PAD_CONSTANT, {-1, -1, 0, 1, 2, 3, -1, -1}},
      {PAD_REFLECT, {2, 1, 0, 1, 2, 3, 2, 1}},
      {PAD_REPLICATE, {0, 0, 0, 1, 2, 3, 3, 3}},
      {PAD_CIRCULAR, {2, 3, 0, 1, 2, 3, 0, 1}},
  };
  // Each sample equals its own column index, so the output reads directly as the list of source
  // columns.
  const int src[4] = {0, 1, 2, 3};
  const int pad_ins[2] = {-1, -2};
  for (const Case& c : cases) {
    // The width is 4 + 2 + 2 = 8, and a 1x1 kernel at stride 1 gives one output per column. The 99
    // fill makes an element that was not written show up in the comparison.
    std::vector<int> out(8, 99);
    img2col<int>(src, 1, 1, 4, 0, 0, 2, 2, 0, 0, pad_ins, 1, 1, 1, 1, 1, 1, c.mode, out.data());
    EXPECT_EQ(c.want, out) << "mode " << c.mode;
  }
}

TEST(Img2col, InsertionAndReflectIntoInsertedPositions) {
  // 3x3 input, one insert between samples, 3x3 kernel: window (0, 0) holds
  // samples (0,0), (0,1), (1,0), (1,1) at kernel corners.
  const int src[9] = {0, 1, 2, 10, 11, 12, 20, 21, 22};
  // The first entry is the pad value and the second the insert value; distinct negatives tell the
  // two apart from each other and from samples.
  const int pad_ins[2] = {-1, -7};
  // One insert between samples stretches 3x3 to 5x5, where a 3x3 kernel has 3x3 positions of 9
  // values each, 81 in all. The output is stored window by window, so the first nine values are
  // window (0, 0).
  std::vector<int> out(9 * 9);
  img2col<int>(src, 1, 3, 3, 0, 0, 0, 0, 1, 1, pad_ins, 1, 1, 1, 1, 3, 3, PAD_CONSTANT, out.data());
  const std::vector<int> w0(out.begin(), out.begin() + 9);
  EXPECT_EQ((std::vector<int>{0, -7, 1, -7, -7, -7, 10, -7, 11}), w0);

  // Reflect by one into a 2-sample row with an insert: the mirrored position
  // lands between samples and takes the insert value.
  const int row[2] = {5, 6};
  // The row stretches to 5, -7, 6, and one pad column on each side makes five. Column -1 mirrors
  // to column 1, which holds the insert, so padding has to work on the stretched row and not on
  // the samples.
  std::vector<int> r(5);
  img2col<int>(row, 1, 1, 2, 0, 0, 1, 1, 0, 1, pad_ins, 1, 1, 1, 1, 1, 1, PAD_REFLECT, r.data());
  EXPECT_EQ((std::vector<int>{-7, 5, -7, 6, -7}), r);
}

TEST(Img2colDeath, UnknownPadModeOnlyWhenPaddingIsRead) {
  const int src[4] = {0, 1, 2, 3};
  const int pad_ins[2] = {-1, -2};
  // Eight slots are enough for both calls: the first yields 4 columns and the second, with one pad
  // column, 5.
  std::vector<int> out(8);
  // No padding: the mode is never consulted.
  img2col<int>(src, 1, 1, 4, 0, 0, 0, 0, 0, 0, pad_ins, 1, 1, 1, 1, 1, 1, static_cast<PAD_MODE>(5),
               out.data());
  // A single left pad column makes the first output come from padding, which is what brings the
  // unknown mode into play.
  EXPECT_EXIT(IN_CHILD(img2col<int>(src, 1, 1, 4, 0, 0, 1, 0, 0, 0, pad_ins, 1, 1, 1, 1, 1, 1,
                                    static_cast<PAD_MODE>(5), out.data())),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/include/atomic_utils: img2col: 235: 0\nASSERT info: none.");
}

// ---------------------------------------------------------- conv_core_quant

TEST(ConvCoreQuant, ShiftSaturationReluAndAccumulation) {
  struct Case {
    int acc;  // the single product window x kernel
    PREC prec;
    int relu, rshift, result_sign, result_add;
    uint32_t old, want;
  };
  // Rounding adds half before the final shift: -3 by 1 becomes (-3 + 1) >> 1 = -1, and -4 becomes
  // -3 >> 1 = -2. For count 32, 2^30 >> 31 is 0 and (0 + 1) >> 1 is 0 again. Splitting the shift
  // matters because C++ does not define a 32-bit shift by 32.
  const Case cases[] = {
      {3, INT8, 0, 1, 1, 0, 0, 2},             // 1.5 rounds half up
      {-3, INT8, 0, 1, 1, 0, 0, 0xFF},         // -1.5 -> -1
      {-4, INT8, 0, 1, 1, 0, 0, 0xFE},         // -2
      {200, INT8, 0, 0, 1, 0, 0, 127},         // saturates
      {300, INT8, 0, 0, 0, 0, 0, 255},         // unsigned bound
      {-7, INT8, 1, 0, 1, 0, 0, 0},            // relu gives an unsigned 0
      {200, INT8, 1, 0, 1, 0, 0, 200},         // relu output is unsigned: 200 fits
      {-2, INT32, 0, 0, 1, 1, 1, 0xFFFFFFFF},  // old + value, no saturation
      {-2, INT32, 0, 0, 1, 0, 1, 0xFFFFFFFE},  // old ignored without result_add
      {70000, INT16, 0, 0, 1, 0, 0, 0x7FFF},
      {(1 << 30), INT8, 0, 32, 1, 0, 0, 0},  // count 32: shift 31 then 1 more
  };
  for (const Case& c : cases) {
    // window 1 x kernel acc, signed 8-bit window.
    const uint8_t win[1] = {1};
    // The kernel is passed as int32, so with a window of 1 and a zero bias the accumulator equals
    // acc exactly, even for values such as 70000 that no 8-bit product could reach.
    const int32_t ker[1] = {c.acc};
    const int16_t bias[1] = {0};
    // The buffer holds four bytes whatever the precision, because the accumulating row reads its
    // old 32-bit value from here.
    uint8_t out[4];
    std::memcpy(out, &c.old, 4);
    conv_core_quant(win, ker, out, bias, c.prec, 1, 1, 1, 1, 1, 1, 0, c.result_add, c.relu,
                    c.rshift, 1, 1, c.result_sign);
    uint32_t got = 0;
    // Only the bytes of the output precision are copied into a zeroed word. An INT8 result of -1
    // therefore compares as 0xFF, and leftover bytes of old cannot leak into the check.
    std::memcpy(&got, out, get_bytesize(c.prec));
    EXPECT_EQ(c.want, got) << "acc " << c.acc << " prec " << c.prec;
  }
}

TEST(ConvCoreFloat, TwoAccumulatorsOrder) {
  cmodel_fp_mode_guard fp_mode;
  // From 2^24 on, neighbouring float32 values are 2 apart. Adding 1 is a tie that rounds back to
  // 2^24, while adding 2 is exact, so the result reveals which terms were summed together first.
  const float big = 16777216.0f;  // 2^24
  const float win[2] = {big, 1.0f}, ker[2] = {1.0f, 1.0f}, bias[1] = {0.0f};
  float out = 1.0f;  // old output
  // With result_add the first product joins the bias in A and the second joins the old output in
  // B, so the two ones meet before they are added to 2^24.
  conv_core_float(win, ker, &out, bias, 2, 1, 1, 1, 1, 1, 1, FP32, FP32);
  EXPECT_EQ(big + 2.0f, out) << "A = 2^24, B = 1 + 1";
  // The previous call overwrote out, so it is set again; this time the old value must have no
  // influence.
  out = 1.0f;
  conv_core_float(win, ker, &out, bias, 2, 1, 1, 1, 1, 1, 0, FP32, FP32);
  EXPECT_EQ(big, out) << "B = 2^24, A = 1: the 1 is lost in the final addition";
}

// ------------------------------------------------------- whole commands

struct ConvCase {
  const char* name;
  int form;  // 0 float, 1 symmetric int8, 2 zero-point int8
  // The int8 commands take no input precision, yet ip still sets the element size and the constant
  // codes here, so forms 1 and 2 need INT8.
  int ip, op;
  int n, c, h, w, oc, kh, kw, sh, sw, ins_h, ins_w, dh, dw, pt, pb, pl, pr;
  // pad_mode follows the numpy model: 0 constant, 1 reflect, 2 edge, 3 wrap. The symmetric command
  // has no result_add argument, so form 1 rows must keep it 0, or the model could accumulate where
  // the command does not.
  int pad_mode, rotate, result_add;
  // These flags put the value itself into the field that otherwise holds an address. The symmetric
  // command takes no pad or insert values, and the model uses zeros for that form.
  int kconst, bconst, pconst;
  uint32_t bias_const_val;  // bias or kernel zero point when bconst
  // Only the symmetric command receives relu and rshift, and the float command receives none of
  // these five, so they matter only in the forms that pass them.
  int relu, rshift, isign, wsign, bsign;
  bool strided;
};

// Dilation, stride, insertion and padding vary across the table.
// clang-format off
const ConvCase kConvCases[] = {
    // name                   form ip     op     n  c   h  w  oc kh kw sh sw ih iw dh dw pt pb pl pr mode rot add kc bc pc bias        relu rs is ws bs strided
    {"fp32_const_pad",          0, FP32,  FP32,  2, 3,  5, 6, 4, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,          0, 0, 0, 0, 0, false},
    {"fp32_add_reflect_ins",    0, FP32,  FP32,  1, 4,  4, 5, 3, 3, 2, 2, 1, 1, 0, 2, 1, 2, 1, 1, 2, 1, 1, 1, 0, 1, 0, 0x3E800000, 0, 0, 0, 0, 0, false},
    {"fp32_strided_edge",       0, FP32,  FP32,  2, 3,  5, 6, 2, 2, 3, 1, 2, 0, 1, 1, 1, 2, 0, 3, 1, 2, 0, 0, 0, 0, 1, 0,          0, 0, 0, 0, 0, true},
    {"fp16_40ch_replicate",     0, FP16,  FP32,  1, 40, 4, 4, 3, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 1, 0, 0x3F000000, 0, 0, 0, 0, 0, false},
    {"fp16_circular_rotate",    0, FP16,  FP16,  2, 5,  5, 4, 2, 3, 2, 2, 1, 1, 0, 1, 2, 2, 2, 1, 1, 3, 1, 0, 0, 0, 0, 0,          0, 0, 0, 0, 0, false},
    {"bf16_33ch",               0, BFP16, BFP16, 1, 33, 3, 3, 2, 2, 2, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,          0, 0, 0, 0, 0, false},
    {"bf16_const_kernel_ins_add", 0, BFP16, FP32,  1, 2,  3, 3, 2, 3, 3, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 0,          0, 0, 0, 0, 0, false},
    {"sym_int8_signed",         1, INT8,  INT8,  2, 3,  5, 5, 4, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,          0, 6, 1, 1, 1, false},
    {"sym_int16_relu_70ch",     1, INT8,  INT16, 1, 70, 6, 6, 3, 3, 3, 2, 2, 0, 0, 2, 2, 2, 2, 2, 2, 0, 1, 0, 0, 0, 0, 0,          1, 0, 0, 1, 1, false},
    {"sym_unsigned_no_bias",    1, INT8,  INT8,  1, 4,  4, 4, 2, 2, 2, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,          0, 3, 0, 0, 0, true},
    {"sym_const_weight_bias",   1, INT8,  INT16, 1, 2,  3, 3, 2, 2, 2, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0xFFFF1234, 0, 2, 1, 0, 1, false},
    {"asym_int32_reflect_add",  2, INT8,  INT32, 2, 3,  4, 4, 3, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2, 1, 2, 1, 0, 1, 0, 0, 0, 0,          0, 0, 1, 1, 1, false},
    {"asym_int16_unsigned_sat", 2, INT8,  INT16, 1, 8,  4, 4, 2, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0,          0, 0, 0, 0, 0, false},
    {"asym_const_kernel_edge",  2, INT8,  INT32, 1, 2,  3, 3, 2, 3, 3, 1, 2, 1, 2, 2, 1, 1, 1, 2, 2, 2, 1, 0, 1, 1, 1, 0x103,      0, 0, 1, 0, 1, false},
};
// clang-format on

constexpr uint32_t kInAddr = 0x0, kOutAddr = 0x10000, kWeightAddr = 0x20000, kBiasAddr = 0x30000,
                   kPadInsAddr = 0x38000;

// This must agree with the extent the numpy model derives. For the height of fp32_add_reflect_ins,
// 4 rows with one insert become 7, padding 2 + 1 makes 10, and a kernel of 3 dilated by 2 spans 5.
// That gives (10 - 5) / 2 + 1 = 3, with the division dropping the remainder.
int out_dim(int in, int ins, int p0, int p1, int d, int k, int s) {
  return ((in - 1) * (ins + 1) + 1 + p0 + p1 - ((k - 1) * d + 1)) / s + 1;
}

// Constants carried in address fields: the simulator must use only the low
// bits that the precision names.
struct const_codes {
  uint32_t fp32, fp16, bf16, other;
  uint32_t operator()(int prec) const {
    return prec == FP32 ? fp32 : prec == FP16 ? fp16 : prec == BFP16 ? bf16 : other;
  }
};
// The 16-bit and 8-bit entries carry extra high bits on purpose: 0xABCD3800 has to act as 0x3800
// and 0x12FF as 0xFF. The model's files get the masked value while the command gets the full word.
const const_codes const_kernel = {0x3F000000, 0xABCD3800, 0xABCD3F00, 0x12FF};
const const_codes const_pad = {0x3F000000, 0xABCD3800, 0xABCD3F00, 0x1281};
const const_codes const_ins = {0xBE800000, 0x1234B400, 0x1234BE80, 0x33};

struct RunResult {
  std::vector<uint32_t> got;  // output elements, zero-extended
  // Number of products summed into one output element, c * kh * kw, handed to the comparison with
  // the model.
  int K;
};

template <typename T>
std::vector<T> narrow_vec(const std::vector<uint32_t>& v) {
  // Conversion to an unsigned type keeps the low bits, so raw encodings pass through unchanged as
  // long as they fit in T.
  return std::vector<T>(v.begin(), v.end());
}

void write_raw(const OracleDir& dir, const std::string& name, const std::vector<uint32_t>& v,
               int size) {
  // Files hold tightly packed elements of the case's precision, because the model reads them with
  // that element type and reshapes by count. Sizes other than 1 and 2 are written as 32-bit words.
  if (size == 1)
    dir.write(name, narrow_vec<uint8_t>(v));
  else if (size == 2)
    dir.write(name, narrow_vec<uint16_t>(v));
  else
    dir.write(name, v);
}

// Places the operands, runs the command and writes the oracle's case files.
RunResult run_conv_case(const ConvCase& k, const OracleDir& dir, int index, std::mt19937& rng) {
  // This string is joined directly to the file names below, so it has to bring its own trailing
  // separator.
  const std::string cd = oracle_case_dir(index);
  mkdir(dir.path(cd).c_str(), 0755);
  const int esz = get_bytesize(static_cast<PREC>(k.ip)),
            osz = get_bytesize(static_cast<PREC>(k.op));
  const int oh = out_dim(k.h, k.ins_h, k.pt, k.pb, k.dh, k.kh, k.sh);
  const int ow = out_dim(k.w, k.ins_w, k.pl, k.pr, k.dw, k.kw, k.sw);
  const int khw = k.kh * k.kw;
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  // Integers use the full byte range as raw bits, while floats are drawn between -1 and 1 and then
  // encoded. All cases share one generator, so adding or removing a draw changes the data of
  // everything that follows.
  auto rand_elem = [&](int prec) { return prec == INT8 ? byte(rng) : raw_of(unit(rng), prec); };

  // Input, NCHW.
  std::vector<uint32_t> input(static_cast<size_t>(k.n) * k.c * k.h * k.w);
  for (auto& v : input) v = rand_elem(k.ip);
  uint32_t stride[4] = {0, 0, 0, 0};
  if (k.strided) {
    // Three spare elements per row and five per batch make the strided layout differ from a packed
    // one. The batch stride covers a single channel plane, which is enough only while each lane
    // holds at most one channel; the strided cases have 3 and 4 channels.
    const uint32_t hs = static_cast<uint32_t>(k.w) + 3;
    stride[3] = 1, stride[2] = hs, stride[1] = hs * k.h, stride[0] = hs * k.h + 5;
  }
  {
    std::vector<uint8_t> bytes(input.size() * esz);
    // Elements sit in the low bytes of 32-bit words, so copying the first esz bytes relies on a
    // little-endian host.
    for (size_t i = 0; i < input.size(); ++i) std::memcpy(&bytes[i * esz], &input[i], esz);
    set_local_mem_tensor_data(bytes.data(), 0, k.n, k.c, k.h, k.w, kInAddr, k.strided ? 3 : 0,
                              k.strided ? stride : nullptr, k.ip, ~0ull, false, false);
  }

  // Kernel [oc][ic][kh][kw] and its local layout.
  std::vector<uint32_t> kernel(static_cast<size_t>(k.oc) * k.c * khw);
  // Four-byte elements need their own branch because shifting a 32-bit one by 32 is undefined. Two
  // bytes give 0xFFFF and one byte 0xFF.
  const uint32_t kmask = esz == 4 ? 0xFFFFFFFFu : (1u << (8 * esz)) - 1;
  // A constant kernel is still expanded to full size, since the model always reads a complete
  // kernel.bin and is not told about kconst.
  for (auto& v : kernel) v = k.kconst ? (const_kernel(k.ip) & kmask) : rand_elem(k.ip);
  if (!k.kconst) {
    if (k.ip == FP32) {
      set_local_mem_tensor_data(kernel.data(), 0, 1, k.oc, k.c, khw, kWeightAddr, 1, nullptr, FP32,
                                ~0ull, false, false);
    } else {
      // Outside FP32, input channels are packed side by side in groups of 64 for INT8 or 32 for
      // the 16-bit floats. 70 INT8 channels need 2 groups, the second with 6 used lanes.
      const int lanes = k.ip == INT8 ? 64 : 32, groups = (k.c + lanes - 1) / lanes;
      // Unused lanes of the last group stay zero. Order is output channel, group, kernel position,
      // lane: with 2 groups and a 3x3 kernel, channel 69 at position 2 of output 0 lands at ((0 +
      // 1) * 9 + 2) * 64 + 5 = 709.
      std::vector<uint8_t> raw(static_cast<size_t>(k.oc) * groups * khw * lanes * esz, 0);
      for (int o = 0; o < k.oc; ++o)
        for (int c = 0; c < k.c; ++c)
          for (int q = 0; q < khw; ++q)
            std::memcpy(&raw[(((static_cast<size_t>(o) * groups + c / lanes) * khw + q) * lanes +
                              c % lanes) *
                             esz],
                        &kernel[(static_cast<size_t>(o) * k.c + c) * khw + q], esz);
      set_local_mem_tensor_data(raw.data(), 0, 1, k.oc, groups * khw, lanes, kWeightAddr, 0,
                                nullptr, k.ip, ~0ull, false, false);
    }
  }

  // Bias (float: FP32, symmetric: INT16) or kernel zero points (INT8).
  std::vector<uint32_t> bias(k.oc);
  if (k.form == 0) {
    for (auto& v : bias) v = k.bconst ? k.bias_const_val : raw_of(unit(rng), FP32);
    if (!k.bconst)
      set_local_mem_tensor_data(bias.data(), 0, 1, k.oc, 1, 1, kBiasAddr, 1, nullptr, FP32, ~0ull,
                                false, false);
    // The file is written for constant and stored biases alike, one entry per output channel, so
    // the model needs no separate path to fetch them.
    dir.write(cd + "bias.bin", bias);
  } else if (k.form == 1) {
    std::uniform_int_distribution<int> b16(-3000, 3000);
    // Masking keeps the two's complement pattern, for example -3000 as 0xF448. Whether it is read
    // back as negative depends on bsign.
    for (auto& v : bias) v = k.bconst ? (k.bias_const_val & 0xFFFF) : (b16(rng) & 0xFFFF);
    const std::vector<uint16_t> b = narrow_vec<uint16_t>(bias);
    if (!k.bconst)
      set_local_mem_tensor_data(b.data(), 0, 1, k.oc, 1, 1, kBiasAddr, 1, nullptr, INT16, ~0ull,
                                false, false);
    dir.write(cd + "bias.bin", b);
  } else {
    // Only the low byte of a constant zero point counts, so 0x103 acts as 3.
    for (auto& v : bias) v = k.bconst ? (k.bias_const_val & 0xFF) : byte(rng);
    const std::vector<uint8_t> z = narrow_vec<uint8_t>(bias);
    if (!k.bconst)
      set_local_mem_tensor_data(z.data(), 0, 1, k.oc, 1, 1, kBiasAddr, 1, nullptr, INT8, ~0ull,
                                false, false);
    dir.write(cd + "zp.bin", z);
  }

  // Pad and insert values per channel.
  std::vector<uint32_t> pad_ins(static_cast<size_t>(k.c) * 2);
  for (int c = 0; c < k.c; ++c) {
    // Pad and insert values alternate per channel, matching the two columns the model takes from
    // padins.bin.
    pad_ins[2 * c] = k.pconst ? (const_pad(k.ip) & kmask) : rand_elem(k.ip);
    pad_ins[2 * c + 1] = k.pconst ? (const_ins(k.ip) & kmask) : rand_elem(k.ip);
  }
  if (!k.pconst && k.form != 1) {
    std::vector<uint8_t> bytes(pad_ins.size() * esz);
    for (size_t i = 0; i < pad_ins.size(); ++i) std::memcpy(&bytes[i * esz], &pad_ins[i], esz);
    set_local_mem_tensor_data(bytes.data(), 0, 1, k.c, 1, 2, kPadInsAddr, 1, nullptr, k.ip, ~0ull,
                              false, false);
  }

  // Old output for accumulation.
  const size_t out_count = static_cast<size_t>(k.n) * k.oc * oh * ow;
  std::vector<uint32_t> old(out_count);
  // Old output is placed even when result_add is 0, so a command that wrongly accumulates gives a
  // wrong result. FP32 values are drawn as real floats because random bits could form NaN. The
  // data is handed over as 32-bit words, so rows with result_add need a 4-byte output precision.
  for (auto& v : old) v = k.op == FP32 ? raw_of(unit(rng), FP32) : static_cast<uint32_t>(rng());
  set_local_mem_tensor_data(old.data(), 0, k.n, k.oc, oh, ow, kOutAddr, 0, nullptr, k.op, ~0ull,
                            false, false);

  cmd_id_node* node = create_cmd_id_node();
  const uint32_t weight = k.kconst ? const_kernel(k.ip) : kWeightAddr;
  // The same word goes into params.txt, where the model needs it: a constant 0 means no bias in
  // the symmetric form, and in the zero-point form it lets an all-unsigned result stay unsigned.
  const uint32_t bias_addr = k.bconst ? k.bias_const_val : kBiasAddr;
  const uint32_t pad_addr = k.pconst ? const_pad(k.ip) : kPadInsAddr;
  const uint32_t* str = k.strided ? stride : nullptr;
  // The generator call also executes the command on the model, so the operands must be in local
  // memory before this point and the output can be read right after it.
  if (k.form == 0)
    atomic_conv_gen_cmd(kInAddr, weight, bias_addr, pad_addr, kOutAddr, k.n, k.c, k.h, k.w, k.oc,
                        k.kh, k.kw, k.sh, k.sw, k.ins_h, k.ins_w, k.dh, k.dw, k.pt, k.pb, k.pl,
                        k.pr, k.kconst, k.bconst, k.pconst, k.rotate, k.result_add, const_ins(k.ip),
                        str, k.ip, k.op, k.pad_mode, node);
  else if (k.form == 1)
    atomic_conv_quant_sym_gen_cmd(kInAddr, weight, bias_addr, kOutAddr, k.n, k.c, k.h, k.w, k.oc,
                                  k.kh, k.kw, k.sh, k.sw, k.ins_h, k.ins_w, k.dh, k.dw, k.pt, k.pb,
                                  k.pl, k.pr, k.kconst, k.bconst, k.rotate, k.relu, k.rshift,
                                  k.isign, k.wsign, k.bsign, str, k.op, k.pad_mode, node);
  else
    atomic_conv_quant_asym_gen_cmd(kInAddr, weight, bias_addr, pad_addr, kOutAddr, k.n, k.c, k.h,
                                   k.w, k.oc, k.kh, k.kw, k.sh, k.sw, k.ins_h, k.ins_w, k.dh, k.dw,
                                   k.pt, k.pb, k.pl, k.pr, k.kconst, k.bconst, k.pconst, k.rotate,
                                   k.result_add, const_ins(k.ip), k.isign, k.wsign, k.bsign, str,
                                   k.op, k.pad_mode, node);
  destroy_cmd_id_node(node);

  std::vector<uint8_t> out_bytes(out_count * osz);
  get_local_mem_tensor_data(out_bytes.data(), 0, k.n, k.oc, oh, ow, kOutAddr, 0, nullptr, k.op,
                            false);
  RunResult r;
  r.got.assign(out_count, 0);
  // Zero extension matches expected.bin, where narrow results are stored as unsigned 32-bit words.
  for (size_t i = 0; i < out_count; ++i) std::memcpy(&r.got[i], &out_bytes[i * osz], osz);
  r.K = k.c * khw;

  char text[1024];
  // The names are the keys the model looks up, and the arguments must stay in the same order as
  // the text. Input strides are left out because input.bin is always packed.
  std::snprintf(text, sizeof(text),
                "form %d\ninput_prec %d\noutput_prec %d\nn %d\nc %d\nh %d\nw %d\noc %d\nkh %d\n"
                "kw %d\nsh %d\nsw %d\nins_h %d\nins_w %d\ndh %d\ndw %d\npt %d\npb %d\npl %d\n"
                "pr %d\npad_mode %d\nkernel_rotate %d\nresult_add %d\nbias_const %d\n"
                "bias_addr %u\ndo_relu %d\nrshift %d\ninput_sign %d\nweight_sign %d\n"
                "bias_sign %d\n",
                k.form, k.ip, k.op, k.n, k.c, k.h, k.w, k.oc, k.kh, k.kw, k.sh, k.sw, k.ins_h,
                k.ins_w, k.dh, k.dw, k.pt, k.pb, k.pl, k.pr, k.pad_mode, k.rotate, k.result_add,
                k.bconst, bias_addr, k.relu, k.rshift, k.isign, k.wsign, k.bsign);
  dir.write_text(cd + "params.txt", text);
  write_raw(dir, cd + "input.bin", input, esz);
  write_raw(dir, cd + "kernel.bin", kernel, esz);
  write_raw(dir, cd + "padins.bin", pad_ins, esz);
  dir.write(cd + "old.bin", old);
  return r;
}

TEST(ConvSim, CommandsMatchNumpyModel) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // A fixed seed keeps the data the same from run to run.
  std::mt19937 rng(20261216);
  std::vector<RunResult> results;
  const int count = static_cast<int>(sizeof(kConvCases) / sizeof(kConvCases[0]));
  // All commands run first, so that a single Python run can then process every case directory.
  for (int i = 0; i < count; ++i) results.push_back(run_conv_case(kConvCases[i], dir, i, rng));
  ASSERT_TRUE(dir.run(kConvOracle)) << "the numpy model failed";

  // Each case equals the model; float forms also lie near an order-free
  // float64 convolution.
  for (int i = 0; i < count; ++i) {
    const ConvCase& k = kConvCases[i];
    ASSERT_NO_FATAL_FAILURE(
        check_against_oracle(dir, i, k.name, results[i].got, k.form == 0, k.op, results[i].K));
  }
}

// Constant int8 kernels use only the low byte, signed or not by weight_sign.
TEST(ConvSim, ConstantKernelByteAndSign) {
  ensure_cmodel();
  const uint8_t one = 1;
  set_local_mem_tensor_data(&one, 0, 1, 1, 1, 1, kInAddr, 0, nullptr, INT8, ~0ull, false, false);
  for (int wsign = 0; wsign < 2; ++wsign) {
    cmd_id_node* node = create_cmd_id_node();
    // With an input of 1, no bias and no shift, the output is the kernel byte itself: 0xFF of
    // 0xAAFF is -1 when signed, stored as 0xFFFF in INT16, and 255 when unsigned.
    atomic_conv_quant_sym_gen_cmd(kInAddr, 0xAAFF, 0, kOutAddr, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1,
                                  1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, wsign, 0, nullptr, INT16, 0,
                                  node);
    destroy_cmd_id_node(node);
    uint16_t got = 0;
    get_local_mem_tensor_data(&got, 0, 1, 1, 1, 1, kOutAddr, 0, nullptr, INT16, false);
    EXPECT_EQ(wsign ? 0xFFFFu : 255u, got) << "weight_sign " << wsign;
  }
}

// A cleared lane keeps its memory: output channels 5 and 69 live on NPU 5.
TEST(ConvSim, LaneMaskLeavesMaskedNpuUnwritten) {
  ensure_cmodel();
  // More than 64 channels wrap around the lanes, so the masked NPU holds two of them and both must
  // stay untouched.
  const int oc = 70;
  const float x = 2.0f;
  set_local_mem_tensor_data(&x, 0, 1, 1, 1, 1, kInAddr, 0, nullptr, FP32, ~0ull, false, false);
  const std::vector<float> sentinel(oc, -9.0f);
  set_local_mem_tensor_data(sentinel.data(), 0, 1, oc, 1, 1, kOutAddr, 0, nullptr, FP32, ~0ull,
                            false, false);
  // The mask is set only after the input and the sentinels are in place, directly before the
  // command it is meant for.
  set_lane_mask(~(1ull << 5));
  set_sterm_valid(1);
  cmd_id_node* node = create_cmd_id_node();
  atomic_conv_gen_cmd(kInAddr, 0x3F800000, 0, 0, kOutAddr, 1, 1, 1, 1, oc, 1, 1, 1, 1, 0, 0, 1, 1,
                      0, 0, 0, 0, 1, 1, 1, 0, 0, 0, nullptr, FP32, FP32, 0, node);
  destroy_cmd_id_node(node);
  std::vector<float> got(oc);
  get_local_mem_tensor_data(got.data(), 0, 1, oc, 1, 1, kOutAddr, 0, nullptr, FP32, false);
  for (int o = 0; o < oc; ++o) EXPECT_EQ(o % 64 == 5 ? -9.0f : 2.0f, got[o]) << "channel " << o;
  EXPECT_EQ(0, get_sterm_valid()) << "the short-term mask ends with the command";
}

// A hand-made command whose output extent disagrees with its geometry (or
// whose stride is 0) would make the windows overrun: a clear error instead,
// whatever the assertion switch says.
TEST(ConvSimDeath, GeometryMismatchIsRefused) {
  ensure_cmodel();
  // Fields that are not set below stay 0, which is how the first check gets its zero strides.
  std::vector<uint32_t> cmd(33, 0);
  auto set = [&cmd](conv_f::id f, uint64_t v) {
    set_reg_id_val(cmd.data(), bdc_long_reg(conv_f::kFields[f]), v);
  };
  set(conv_f::INPUT_PREC, FP32), set(conv_f::OUTPUT_PREC, FP32);
  for (conv_f::id f : {conv_f::INPUT_N, conv_f::INPUT_C, conv_f::OUTPUT_C, conv_f::KH, conv_f::KW})
    set(f, 1);
  set(conv_f::INPUT_H, 4), set(conv_f::INPUT_W, 4);
  set(conv_f::OUTPUT_H, 4), set(conv_f::OUTPUT_W, 4);
  // This stays in scope for both expectations, so each error must appear with ordinary assertions
  // switched off.
  AssertSwitchOff off;
  EXPECT_EXIT(IN_CHILD(atomic_conv(0, cmd.data())), testing::ExitedWithCode(kAssertStatus),
              "convolution stride 0 x 0");
  set(conv_f::STRIDE_H, 1), set(conv_f::STRIDE_W, 1);
  set(conv_f::OUTPUT_H, 5);
  // With stride 1 the 4x4 input and 1x1 kernel yield 4 x 4, so only the height of 5 is wrong. The
  // parentheses are escaped because the expected text is a regular expression.
  EXPECT_EXIT(IN_CHILD(atomic_conv(0, cmd.data())), testing::ExitedWithCode(kAssertStatus),
              "convolution output 5 x 4 does not match its geometry \\(4 x 4\\)");
}

// QYCOMPILER_SAVE_ATOMIC_IO is read once per process: checked in a fresh child.
TEST(ConvSimDeath, SaveAtomicIoWritesInputAndOutput) {
  const std::string saved_style = GTEST_FLAG_GET(death_test_style);
  // This style starts the test program anew for the child, which reruns this test up to the death
  // statement. The child thus has its own process state and also builds its own dir.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  auto child = [&dir]() {
    setenv("QYCOMPILER_SAVE_ATOMIC_IO", "1", 1);
    // The dump files are looked up by relative name, so the child has to be in its own directory
    // before the command runs.
    if (chdir(dir.path("").c_str()) != 0) std::exit(2);
    ensure_cmodel();
    cmd_id_node* node = create_cmd_id_node();
    atomic_conv_quant_sym_gen_cmd(kInAddr, 1, 0, kOutAddr, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0,
                                  0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, nullptr, INT8, 0, node);
    // Existence is checked before the child leaves and deletes the directory. Input memory is
    // never filled because the contents of the files do not matter here.
    const bool ok = access("BD_1_CONV8_i", F_OK) == 0 && access("BD_1_CONV8_o", F_OK) == 0;
    destroy_cmd_id_node(node);
    // std::exit does not run destructors of local objects, so the child removes its directory by
    // hand, after stepping out of it. Exit codes 2 and 3 separate a failed chdir from missing
    // files, which give 1.
    if (chdir("/") != 0) std::exit(3);
    (void)!system(("rm -rf '" + dir.path("") + "'").c_str());
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  // The flag is global to the process, so the earlier style is put back for the tests that follow.
  GTEST_FLAG_SET(death_test_style, saved_style);
}

}  // namespace
