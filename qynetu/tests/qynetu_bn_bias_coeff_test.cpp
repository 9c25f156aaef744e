// The BatchNorm, BN, Bias, Coeff, Coeff2Neuron and ConstantFill converters:
// their 8-bit roads on the graph language's host reference and libjfw's
// fixed-point forward against an int64 numpy model, their float roads
// against numpy, the core calls they make, refusals, generated test layers,
// and small networks compiled for the QY7104X with the result check.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qycompiler.h"
#include "qycompiler_net.h"
#include "qynetu/base_op.h"
#include "layer_rows.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using qynetu_test::blob_values;
using qynetu_test::deploy_row_layer;
using qynetu_test::fill_seeded;
using qynetu_test::load_row_net;
using qynetu_test::RowNet;
using qynetu_test::json_list;
using qynetu_test::NetCase;
using qynetu_test::read_numbers;
using qynetu_test::values;
using ::testing::ExitedWithCode;

const char kOut[] = "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n";

std::string int8_input(int c, const char* dtype = "INT8") {
  return "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 1 dim: " +
         std::to_string(c) + " dim: 5 dim: 6 } dtype: " + dtype + " } }\n";
}

std::string zero_shifts(int c) {
  std::string s;
  for (int i = 0; i < c; ++i) s += "\\000";
  return s;
}

// A rectifier "r" ahead of the layer under test puts it in a layer group
// with the rectifier (the rows below it run alone on the global kernels).
const char kRelu[] =
    "layer { name: \"r\" type: \"ReLU\" bottom: \"data\" top: \"r\" mul_branch: 1 "
    "rshift_branch: 0 }\n";

std::string batchnorm_int8(const std::string& bottom, uint32_t seed, int c = 4,
                           const std::string& shifts = "", int scale_range = 2) {
  const std::string dim = "dim: " + std::to_string(c);
  return "layer { name: \"L\" type: \"BatchNorm\" bottom: \"" + bottom +
         "\" top: \"L\" batch_norm_param { rshift_per_layer: \"" +
         (shifts.empty() ? zero_shifts(c) : shifts) + "\" }\n  blobs { shape { " + dim +
         " } dtype: INT16" + values(seed, c, -300, 300) + " }\n  blobs { shape { " + dim +
         " } dtype: INT8" + values(seed + 1, c, -scale_range, scale_range) + " } }\n";
}

// Float layers between 8-bit tensors: converted, computed in float, and
// requantised.
const char kFloatFields[] =
    "forward_with_float: true input_tensor_is_float: false "
    "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 0.04";

std::string floats(uint32_t seed, int count, int lo, int hi) {
  std::string v = values(seed, count, lo, hi), out;
  for (size_t at = 0; (at = v.find("int32_data", at)) != std::string::npos;)
    v.replace(at, 10, "data");
  return v;
}

struct CompileRow {
  const char* name;
  std::string text;
  std::vector<const char*> entries;
  int compared;
};

TEST(QynetuBnBiasCoeff, SmallNetworksCompileWithTheResultCheck) {
  const std::vector<CompileRow> rows = {
      {"batchnorm_int8",
       "name: \"a\"\n" + int8_input(4) + kRelu + batchnorm_int8("r", 3) + kOut,
       {"qynetu: BatchNorm::add_layer_fix8b(): layer-name=L"},
       2},
      {"batchnorm_float",
       "name: \"a2\"\n" + int8_input(4) +
           "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" "
           "top: \"L\" " +
           kFloatFields + " batch_norm_param { eps: 0.001 }\n  blobs { shape { dim: 4 }" +
           floats(7, 4, -3, 3) + " }\n  blobs { shape { dim: 4 }" + floats(8, 4, 1, 9) +
           " }\n  blobs { shape { dim: 1 } data: 2 } }\n" + kOut,
       {"qynetu: BatchNorm::add_layer_fp32(): layer-name=L"},
       1},
      {"bn_float_mode0",
       "name: \"c\"\n" + int8_input(4) +
           "layer { name: \"L\" type: \"BN\" bottom: \"data\" "
           "top: \"L\" " +
           kFloatFields + "\n  blobs { shape { dim: 4 }" + floats(9, 4, -3, 3) +
           " }\n  blobs { shape { dim: 4 }" + floats(10, 4, -2, 2) + " } }\n" + kOut,
       {"qynetu: BN::add_layer_fp32(): layer-name=L"},
       1},
      {"bn_float_mode2",
       "name: \"c2\"\n" + int8_input(4) +
           "layer { name: \"L\" type: \"BN\" bottom: \"data\" "
           "top: \"L\" " +
           kFloatFields + " bn_param { bn_mode: 2 eps: 0.01 }\n  blobs { shape { dim: 4 }" +
           floats(11, 4, -3, 3) + " }\n  blobs { shape { dim: 4 }" + floats(12, 4, -2, 2) +
           " }\n  blobs { shape { dim: 4 }" + floats(13, 4, -2, 2) +
           " }\n  blobs { shape { dim: 4 }" + floats(14, 4, 1, 5) + " } }\n" + kOut,
       {"qynetu: BN::add_layer_fp32(): layer-name=L"},
       1},
      {"bias_int8",
       "name: \"b\"\n" + int8_input(4) +
           "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" mul_branch: 37 "
           "rshift_branch: 5\n  blobs { shape { dim: 4 } dtype: INT16" +
           values(5, 4, -900, 900) + " } }\n" + kOut,
       {"qynetu: Bias::add_layer_fix8b(): layer-name=L"},
       1},
      {"bias_int8_negative_multiplier_unsigned",
       "name: \"b2\"\n" + int8_input(4, "UINT8") +
           "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" mul_branch: 4294967293 "
           "rshift_branch: 2\n  blobs { shape { dim: 4 } dtype: INT16" +
           values(6, 4, -90, 90) + " } }\n" + kOut,
       {"qynetu: Bias::add_layer_fix8b(): layer-name=L"},
       1},
      {"bias_float",
       "name: \"b3\"\n" + int8_input(4) +
           "layer { name: \"L\" type: \"Bias\" bottom: \"data\" "
           "top: \"L\" " +
           kFloatFields + "\n  blobs { shape { dim: 4 }" + floats(15, 4, -3, 3) + " } }\n" + kOut,
       {"qynetu: Bias::add_layer_fp32(): layer-name=L"},
       1},
      {"coeff_into_eltwise",
       "name: \"k\"\n" + int8_input(4) +
           "layer { name: \"k\" type: \"Coeff\" top: \"k\"\n  blobs { shape { dim: 1 dim: 4 dim: 5 "
           "dim: 6 } dtype: INT8" +
           values(16, 120, -60, 60) +
           " } }\n"
           "layer { name: \"L\" type: \"Eltwise\" bottom: \"data\" bottom: \"k\" top: \"L\" "
           "mul_branch: 1 mul_branch: 1 rshift_branch: 1 rshift_branch: 1 }\n" +
           kOut,
       {"qynetu: Coeff::add_layer_fix8b(): layer-name=k, top[0] name=k"},
       1},
      // The core's 8-bit SCALE alone on its global kernel, its merged
      // coefficients a row a lane: one, three and four channels a lane.
      {"batchnorm_int8_on_the_input",
       "name: \"a\"\n" + int8_input(4) + batchnorm_int8("data", 3) + kOut, {}, 1},
      {"batchnorm_int8_on_the_input_130",
       "name: \"a3\"\n" + int8_input(130) + batchnorm_int8("data", 7, 130) + kOut, {}, 1},
      {"batchnorm_int8_on_the_input_200",
       "name: \"a4\"\n" + int8_input(200) + batchnorm_int8("data", 9, 200) + kOut, {}, 1},
      // Past 8192 channels the kernel runs pieces of 8192 channels, each
      // reading its rows out of the whole layer's merged coefficients.
      {"batchnorm_int8_on_the_input_8191",
       "name: \"a5\"\n" + int8_input(8191) + batchnorm_int8("data", 11, 8191) + kOut, {}, 1},
      {"batchnorm_int8_on_the_input_8192",
       "name: \"a6\"\n" + int8_input(8192) + batchnorm_int8("data", 12, 8192) + kOut, {}, 1},
      {"batchnorm_int8_on_the_input_8193",
       "name: \"a7\"\n" + int8_input(8193) + batchnorm_int8("data", 13, 8193) + kOut, {}, 1},
      {"batchnorm_int8_on_the_input_8200",
       "name: \"a8\"\n" + int8_input(8200) + batchnorm_int8("data", 14, 8200) + kOut, {}, 1},
      {"batchnorm_int8_on_the_input_16385",
       "name: \"a9\"\n" + int8_input(16385) + batchnorm_int8("data", 15, 16385) + kOut, {},
       1},
      // Right shifts (half up in the layer) up to 8 and left shifts, per
      // channel, with sums large enough that every shift changes the codes.
      {"batchnorm_int8_shifts",
       "name: \"a10\"\n" + int8_input(8) +
           batchnorm_int8("data", 21, 8, "\\001\\002\\003\\005\\007\\010\\377\\000", 120) +
           kOut,
       {}, 1},
      {"batchnorm_int8_shifts_grouped",
       "name: \"a11\"\n" + int8_input(8) + kRelu +
           batchnorm_int8("r", 23, 8, "\\010\\007\\004\\001\\000\\377\\006\\002", 90) + kOut,
       {}, 2},
      // BN's multiplier is blob 0, its addend blob 1: the same 8-bit SCALE.
      {"bn_int8",
       "name: \"c\"\n" + int8_input(4) + kRelu +
           "layer { name: \"L\" type: \"BN\" bottom: \"r\" top: \"L\" bn_param { "
           "rshift_per_layer: \"\\002\\000\\005\\001\" }\n  blobs { shape { dim: 4 } dtype: INT8" +
           values(18, 4, -100, 100) + " }\n  blobs { shape { dim: 4 } dtype: INT16" +
           values(19, 4, -90, 90) + " } }\n" + kOut,
       {"qynetu: BN::add_layer_fix8b(): layer-name=L"},
       2},
      {"bn_int8_alone",
       "name: \"c3\"\n" + int8_input(4) +
           "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" bn_param { "
           "rshift_per_layer: \"\\007\\003\\000\\010\" }\n  blobs { shape { dim: 4 } dtype: INT8" +
           values(20, 4, -100, 100) + " }\n  blobs { shape { dim: 4 } dtype: INT16" +
           values(21, 4, -90, 90) + " } }\n" + kOut,
       {}, 1},
      {"coeff2neuron_into_eltwise",
       "name: \"k2\"\n" + int8_input(4) +
           "layer { name: \"k\" type: \"Coeff2Neuron\" top: \"k\"\n  blobs { shape { dim: 1 dim: 4 "
           "dim: 5 dim: 6 } dtype: INT8" +
           values(17, 120, -60, 60) +
           " } }\n"
           "layer { name: \"L\" type: \"Eltwise\" bottom: \"data\" bottom: \"k\" top: \"L\" "
           "mul_branch: 1 mul_branch: 1 rshift_branch: 1 rshift_branch: 1 }\n" +
           kOut,
       {"qynetu: Eltwise::add_layer_fix8b(): layer-name=L"},
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("bbc_") + row.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", row.text));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, row.entries, row.compared),
                ExitedWithCode(0), "");
  }
}

// Roads the QY7104X cannot take yet: the compile stops, and says why.
TEST(QynetuBnBiasCoeff, CompilesTheChipCannotTakeStop) {
  const std::vector<CompileRow> rows = {
      // A CONSTANT_FILL of a shape input makes the net dynamic; the chip
      // fills only 4-byte elements, and this one is INT8: refused by the
      // layer (the firmware stopped without naming it).
      {"constant_fill",
       std::string("name: \"f\"\n") +
           "layer { name: \"ConstantFill_input_1\" type: \"Input\" top: "
           "\"ConstantFill_input_1\" input_param { shape { dim: 3 } dtype: INT32 } }\n"
           "layer { name: \"L\" type: \"ConstantFill\" bottom: \"ConstantFill_input_1\" top: \"L\" "
           "constant_fill_param { type_val: 2 value: -3 type_len: 1 } }\n" +
           kOut,
       {"name=L: a constant fill of 1-byte elements has no QY7104X global or dynamic kernel; the "
        "chip fills 32-bit elements only"},
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("bbc_") + row.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", row.text));
    qynetu_test::start_core_trace(dir, true);
    // The chip's messages go to the standard output.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          qynetu_test::compile_checked_and_exit(dir, {}, row.compared);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); },
        row.entries[0]);
  }
}

// ---------------------------------------------------------------------------
// Values: libjfw's forward (8-bit or float) and, for Bias, the emitted
// graph-language operations on the host, against the numpy models.

struct ValueRow {
  const char* label;
  std::string input;  // the input layer "data"
  std::string layer;  // the layer "L" under test
  const char* kind;   // the oracle's model
  bool host;          // the emitted operations compute on the host
  int deploy;         // 8: add_layer_fix8b, 32: add_layer_fp32
};

std::string input_of(const char* dtype, const std::string& dims = "dim: 2 dim: 4 dim: 5 dim: 6") {
  return "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { " + dims +
         " } dtype: " + dtype + " } }\n";
}

std::string shift_bytes(const std::vector<int>& shifts) {
  std::string s;
  for (int v : shifts) {
    char octal[8];
    snprintf(octal, sizeof(octal), "\\%03o", static_cast<unsigned>(static_cast<uint8_t>(v)));
    s += octal;
  }
  return s;
}

std::string blob(const std::string& dims, const char* dtype, const std::string& data) {
  return "  blobs { shape { " + dims + " } " + (dtype ? std::string("dtype: ") + dtype : "") +
         data + " }\n";
}

const std::string kC = "dim: 4";

std::vector<ValueRow> value_rows() {
  const std::string f32 = input_of("FP32");
  return {
      {"BatchNorm 8-bit: saturating products and sums, shifts right 3 and 7, left 2",
       input_of("INT8"),
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" batch_norm_param { "
       "rshift_per_layer: \"" +
           shift_bytes({3, 0, -2, 7}) + "\" }\n" +
           blob(kC, "INT16",
                " int32_data: 32000 int32_data: -90 int32_data: 20 int32_data: -32000") +
           blob(kC, "INT8", " int32_data: 127 int32_data: -3 int32_data: 1 int32_data: -128") +
           "}\n",
       "scale_bias", false, 8},
      {"BatchNorm 8-bit: unsigned input into an unsigned top", input_of("UINT8"),
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" followedbyrelu: true "
       "batch_norm_param { rshift_per_layer: \"" +
           shift_bytes({1, 2, 3, 4}) + "\" }\n" + blob(kC, "INT16", values(21, 4, -200, 200)) +
           blob(kC, "INT8", values(22, 4, -9, 9)) + "}\n",
       "scale_bias", false, 8},
      {"BN 8-bit: mean as multiplier, variance as addend", input_of("INT8"),
       "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" bn_param { "
       "rshift_per_layer: \"" +
           shift_bytes({0, 5, -1, 2}) + "\" }\n" + blob(kC, "INT8", values(23, 4, -128, 127)) +
           blob(kC, "INT16", values(24, 4, -3000, 3000)) + "}\n",
       "scale_bias", false, 8},
      {"BN 8-bit: unsigned input", input_of("UINT8"),
       "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" bn_param { "
       "rshift_per_layer: \"" +
           shift_bytes({4, 4, 6, 1}) + "\" }\n" + blob(kC, "INT8", values(25, 4, -128, 127)) +
           blob(kC, "INT16", values(26, 4, -3000, 3000)) + "}\n",
       "scale_bias", false, 8},
      {"Bias 8-bit: signed input, multiplier 37, shift 5", input_of("INT8"),
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" mul_branch: 37 "
       "rshift_branch: 5\n" +
           blob(kC, "INT16", values(27, 4, -3000, 3000)) + "}\n",
       "bias8", true, 8},
      {"Bias 8-bit: negative multiplier, unsigned input: signed 16 bits", input_of("UINT8"),
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" mul_branch: 4294967293 "
       "rshift_branch: 2\n" +
           blob(kC, "INT16", values(28, 4, -300, 300)) + "}\n",
       "bias8", true, 8},
      {"Bias 8-bit: multiplier 200 (an unsigned scalar), unsigned 16 bits, saturation",
       input_of("UINT8"),
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" followedbyrelu: true "
       "mul_branch: 200 rshift_branch: 7\n" +
           blob(kC, "UINT16", values(29, 4, 0, 100)) + "}\n",
       "bias8", true, 8},
      {"Bias 8-bit: a bias of the input's rank, element-wise",
       input_of("INT8", "dim: 1 dim: 2 dim: 3 dim: 4"),
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" mul_branch: 3 "
       "rshift_branch: 3\n" +
           blob("dim: 1 dim: 2 dim: 3 dim: 4", "INT16", values(30, 24, -500, 500)) + "}\n",
       "bias8", true, 8},
      {"Bias 8-bit: a bias along axis 2", input_of("INT8"),
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" mul_branch: 5 "
       "rshift_branch: 1 bias_param { axis: 2 }\n" +
           blob("dim: 5", "INT16", values(31, 5, -500, 500)) + "}\n",
       "bias8", true, 8},
      {"BatchNorm float: statistics scaled by the factor 2", f32,
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" batch_norm_param { "
       "eps: 0.001 }\n" +
           blob(kC, nullptr, floats(32, 4, -3, 3)) + blob(kC, nullptr, floats(33, 4, 1, 9)) +
           blob("dim: 1", nullptr, " data: 2") + "}\n",
       "batchnorm_float", false, 32},
      {"BatchNorm float: factor 0, addend 0 and multiplier 1/sqrt(eps)", f32,
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" batch_norm_param { "
       "eps: 0.25 }\n" +
           blob(kC, nullptr, floats(34, 4, -3, 3)) + blob(kC, nullptr, floats(35, 4, 1, 9)) +
           blob("dim: 1", nullptr, " data: 0") + "}\n",
       "batchnorm_float", false, 32},
      {"BN float mode 0: scale and shift, eps ignored", f32,
       "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" bn_param { eps: 7 }\n" +
           blob(kC, nullptr, floats(36, 4, -3, 3)) + blob(kC, nullptr, floats(37, 4, -2, 2)) +
           "}\n",
       "bn_float", false, 32},
      {"BN float mode 1", f32,
       "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" bn_param { bn_mode: 1 }\n" +
           blob(kC, nullptr, floats(38, 4, -3, 3)) + blob(kC, nullptr, floats(39, 4, -2, 2)) +
           "}\n",
       "bn_float", false, 32},
      {"BN float mode 2: normalised by mean and variance first", f32,
       "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" bn_param { bn_mode: 2 "
       "eps: 0.01 }\n" +
           blob(kC, nullptr, floats(40, 4, -3, 3)) + blob(kC, nullptr, floats(41, 4, -2, 2)) +
           blob(kC, nullptr, floats(42, 4, -2, 2)) + blob(kC, nullptr, floats(43, 4, 1, 5)) + "}\n",
       "bn_float", false, 32},
      {"Bias float: a bias per channel", f32,
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\"\n" +
           blob(kC, nullptr, " data: 0.5 data: -1.25 data: 3 data: 0.125") + "}\n",
       "bias_float", true, 32},
      {"Bias float: a bias of the input's rank", input_of("FP32", "dim: 1 dim: 2 dim: 3 dim: 4"),
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\"\n" +
           blob("dim: 1 dim: 2 dim: 3 dim: 4", nullptr, floats(44, 24, -5, 5)) + "}\n",
       "bias_float", true, 32},
  };
}

// The oracle's fields of a row, read from the loaded net.
std::string oracle_case(const ValueRow& row, jfw::Net<float>& net) {
  const size_t i = net.layers().size() - 1;
  jfw::Layer<float>& l = *net.layers()[i];
  const jfw::LayerParameter& lp = l.layer_param();
  const jfw::Blob<float>& x = *net.bottom_vecs()[i][0];
  const jfw::Blob<float>& y = *net.top_vecs()[i][0];
  const auto blob_json = [&](size_t k) { return json_list(blob_values(*l.blobs()[k])); };
  std::vector<double> shape(x.shape().begin(), x.shape().end());
  std::string c = std::string("{\"kind\":\"") + row.kind + "\",\"x\":" + json_list(blob_values(x)) +
                  ",\"xshape\":" + json_list(shape);
  c += y.get_blob_dtype() == jfw::DTYPE_UINT8 ? ",\"out\":[0,255]" : ",\"out\":[-128,127]";
  const std::string kind = row.kind;
  if (kind == "scale_bias") {
    const bool bn = lp.type() == "BN";
    const std::string& bytes =
        bn ? lp.bn_param().rshift_per_layer() : lp.batch_norm_param().rshift_per_layer();
    std::vector<double> shifts;
    for (char ch : bytes) shifts.push_back(static_cast<signed char>(ch));
    c += ",\"m\":" + blob_json(bn ? 0 : 1) + ",\"a\":" + blob_json(bn ? 1 : 0) +
         ",\"shifts\":" + json_list(shifts);
  } else if (kind == "bias8" || kind == "bias_float") {
    std::vector<double> bshape(x.num_axes(), 1.0);
    const std::vector<int>& b = l.blobs()[0]->shape();
    if (static_cast<int>(b.size()) == x.num_axes()) {
      bshape = shape;
    } else {
      bshape[x.CanonicalAxisIndex(lp.bias_param().axis())] = b[0];
    }
    c += ",\"b\":" + blob_json(0) + ",\"bshape\":" + json_list(bshape);
    if (kind == "bias8") {
      const int32_t m = static_cast<int32_t>(lp.mul_branch(0));
      c += ",\"m\":" + std::to_string(m) + ",\"r\":" + std::to_string(lp.rshift_branch(0)) +
           ",\"wide\":" + (m < 0 || x.fixed_sign_type() ? "true" : "false");
    }
  } else if (kind == "batchnorm_float") {
    c += ",\"mean\":" + blob_json(0) + ",\"var\":" + blob_json(1) +
         ",\"factor\":" + std::to_string(l.blobs()[2]->cpu_data<float>()[0]) +
         ",\"eps\":" + std::to_string(lp.batch_norm_param().eps());
  } else {
    const bool two = lp.bn_param().bn_mode() == 2;
    c += ",\"scale\":" + blob_json(0) + ",\"shift\":" + blob_json(1) +
         ",\"mode\":" + std::to_string(lp.bn_param().bn_mode()) +
         ",\"eps\":" + std::to_string(lp.bn_param().eps()) +
         ",\"mean\":" + (two ? blob_json(2) : "null") + ",\"var\":" + (two ? blob_json(3) : "null");
  }
  return c + "}";
}

TEST(QynetuBnBiasCoeff, RoadsMatchTheNumpyModels) {
  const std::vector<ValueRow> rows = value_rows();
  std::vector<qynetu_test::OracleRow> table;
  for (const ValueRow& row : rows)
    table.push_back({row.label, row.input + row.layer, row.deploy == 32, row.host});
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("bbc_values"), "bn_bias_coeff_oracle.py", table, fill_seeded,
      [&](size_t k, const RowNet& r) { return oracle_case(rows[k], *r.net); },
      {1e-5, false, qynetu_test::more_distinct_than(8)});
}

// ---------------------------------------------------------------------------
// The graph-language operations of Bias, Coeff and Coeff2Neuron, as the
// core calls they make.

struct OpRow {
  const char* label;
  std::string input, layers;
  std::vector<std::string> entries;   // core calls, in order
  std::vector<std::string> in_trace;  // texts of the trace file
  int deploy;
};

TEST(QynetuBnBiasCoeff, EmittedOperations) {
  const std::string dir = qynetu_test::scratch_dir("bbc_ops");
  const std::vector<OpRow> rows = {
      {"Bias 8-bit: a 16-bit product, the bias at [1,C,1,1] added and shifted",
       input_of("INT8"),
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" mul_branch: 37 "
       "rshift_branch: 5\n" +
           blob(kC, "INT16", " int32_data: 1 int32_data: -2 int32_data: 3 int32_data: 4") + "}\n",
       {"add_const_binary_layer_unified", "add_binary_shift_layer_unified"},
       {"\"name\":\"L@coeff\",\"shape\":[1,4,1,1]", "\"0100feff03000400\""},
       8},
      {"Bias float: the bias at [1,C,1,1] added",
       input_of("FP32"),
       "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\"\n" +
           blob(kC, nullptr, " data: 0.5 data: -1.25 data: 3 data: 0.125") + "}\n",
       {"add_binary_layer_unified"},
       {"\"name\":\"L@coeff\",\"shape\":[1,4,1,1]"},
       32},
  };
  for (const OpRow& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"o\"\n" + row.input + row.layers));
    const std::string trace = qynetu_test::start_core_trace(dir, true);
    // In a child: the language's automatic tensor names count on there.
    const auto convert = [&] {
      RowNet r = load_row_net(dir, row.deploy == 32, fill_seeded);
      deploy_row_layer(dir, r, row.deploy == 32, qylang::COMPILE_TPU);
      exit(0);
    };
    EXPECT_EXIT(convert(), ExitedWithCode(0), "");
    EXPECT_EQ(qynetu_test::traced_layer_entries(trace), row.entries);
    const std::string traced = qynetu_test::read_file(trace);
    for (const auto& t : row.in_trace) EXPECT_NE(traced.find(t), std::string::npos) << t;
  }
}

// A Coeff layer through either entry, and a Coeff2Neuron layer of the same
// blob and top, make the same one constant-data operation; only Coeff logs.
TEST(QynetuBnBiasCoeff, CoeffLayersDeclareOneConstant) {
  const std::string dir = qynetu_test::scratch_dir("bbc_coeff");
  const std::string b = blob("dim: 1 dim: 16", "UINT8", values(45, 16, 0, 255));
  struct Row {
    const char* type;
    int deploy;
    const char* line;  // the log line, or none
  };
  const std::vector<Row> rows = {
      {"Coeff", 8, "qynetu: Coeff::add_layer_fix8b(): layer-name=L, top[0] name=k"},
      {"Coeff", 32, "qynetu: Coeff::add_layer_fp32(): layer-name=L, top[0] name=k"},
      {"Coeff2Neuron", 8, nullptr},
      {"Coeff2Neuron", 32, nullptr},
  };
  std::vector<std::string> traces;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.deploy));
    const std::string layer =
        std::string("layer { name: \"L\" type: \"") + row.type + "\" top: \"k\"\n" + b + "}\n";
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"o\"\n" + layer));
    RowNet r = load_row_net(dir, false, fill_seeded);
    jfw::Net<float>* net = r.net.get();
    const jfw::Blob<float>& top = *net->top_vecs().back()[0];
    // libjfw's top is the blob, bytes and type.
    net->Forward();
    EXPECT_EQ(top.get_blob_dtype(), jfw::DTYPE_UINT8);
    EXPECT_EQ(top.shape(), (std::vector<int>{1, 16}));
    EXPECT_EQ(blob_values(top), blob_values(*net->layers().back()->blobs()[0]));
    const std::string trace = qynetu_test::start_core_trace(dir, true);
    qynetu_test::LogCapture log;
    deploy_row_layer(dir, r, row.deploy == 32, qylang::COMPILE_TPU);
    EXPECT_EQ(log.count("qynetu: Coeff"), row.line ? 1 : 0);
    if (row.line) {
      EXPECT_EQ(log.count(row.line), 1);
    }
    traces.push_back(qynetu_test::read_file(trace));
    // One operation built, the constant's.
    size_t builds = 0;
    for (size_t at = 0;
         (at = traces.back().find("set_layer_qylang_flag\",\"args\":[1]", at)) != std::string::npos;
         ++at)
      ++builds;
    EXPECT_EQ(builds, 1u);
  }
  for (const auto& t : traces) EXPECT_EQ(t, traces[0]);
}

// ---------------------------------------------------------------------------
// Layers the converters refuse, each with one line naming the layer.

TEST(QynetuBnBiasCoeff, RefusedLayersEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("bbc_refusals");
  struct Refusal {
    const char* label;
    std::string input, layer, line;
    int deploy;
  };
  const std::string int16 = blob(kC, "INT16", values(50, 4, -9, 9));
  const std::string int8 = blob(kC, "INT8", values(51, 4, -9, 9));
  const std::string bias = "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\" ";
  const std::string k8Axes = "dim: 1 dim: 2 dim: 1 dim: 1 dim: 1 dim: 1 dim: 1 dim: 2";
  const std::vector<Refusal> rows = {
      {"BatchNorm 8-bit: fewer shift bytes than channels", input_of("INT8"),
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" batch_norm_param { "
       "rshift_per_layer: \"\\000\\000\" }\n" +
           int16 + int8 + "}\n",
       "layer 'L' \\(BatchNorm\\): rshift_per_layer holds 2 bytes for 4 channels", 8},
      {"BN 8-bit: fewer shift bytes than channels", input_of("INT8"),
       "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" bn_param { "
       "rshift_per_layer: \"\\001\\001\\001\" }\n" +
           int8 + int16 + "}\n",
       "layer 'L' \\(BN\\): rshift_per_layer holds 3 bytes for 4 channels", 8},
      {"BN 8-bit: no shift bytes", input_of("INT8"),
       "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\"\n" + int8 + int16 + "}\n",
       "layer 'L' \\(BN\\): rshift_per_layer holds 0 bytes for 4 channels", 8},
      {"BatchNorm 8-bit: a right shift past 8", input_of("INT8"),
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" batch_norm_param { "
       "rshift_per_layer: \"" +
           shift_bytes({0, 9, 0, 0}) + "\" }\n" + int16 + int8 + "}\n",
       "layer 'L' \\(BatchNorm\\): right shift 9 of element 1: the chip's 8-bit scale keeps the "
       "layer's half-up rounding up to 8",
       8},
      {"BatchNorm 8-bit: a left shift whose sums may wrap 16 bits", input_of("INT8"),
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" batch_norm_param { "
       "rshift_per_layer: \"" +
           shift_bytes({0, 0, -15, 0}) + "\" }\n" + int16 + int8 + "}\n",
       "layer 'L' \\(BatchNorm\\): left shift 15 of element 2: sums up to [0-9]+ would wrap the "
       "chip's 16-bit shift",
       8},
      {"BatchNorm 8-bit into an unsigned top", input_of("INT8"),
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" followedbyrelu: true "
       "batch_norm_param { rshift_per_layer: \"" +
           zero_shifts(4) + "\" }\n" + int16 + int8 + "}\n",
       "layer 'L' \\(BatchNorm\\): an unsigned top: the chip's 8-bit scale writes signed values",
       8},
      {"BatchNorm float with 8-bit blobs", input_of("INT8"),
       "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" batch_norm_param { "
       "rshift_per_layer: \"" +
           zero_shifts(4) + "\" }\n" + int16 + int8 + "}\n",
       "layer 'L' \\(BatchNorm\\): blob 0 holds 4 values of type 4 where 4 of type 0 are needed",
       32},
      {"Bias 8-bit: multiplier 300", input_of("INT8"),
       bias + "mul_branch: 300 rshift_branch: 1\n" + int16 + "}\n",
       "layer 'L' \\(Bias\\): multiplier 300 fits no 8-bit scalar", 8},
      {"Bias 8-bit: multiplier -129", input_of("INT8"),
       bias + "mul_branch: 4294967167 rshift_branch: 1\n" + int16 + "}\n",
       "layer 'L' \\(Bias\\): multiplier -129 fits no 8-bit scalar", 8},
      {"Bias 8-bit without rshift_branch", input_of("INT8"),
       bias + "mul_branch: 3\n" + int16 + "}\n",
       "layer 'L' \\(Bias\\): no mul_branch or no rshift_branch entry", 8},
      {"Bias 8-bit: right shift 40", input_of("INT8"),
       bias + "mul_branch: 3 rshift_branch: 40\n" + int16 + "}\n",
       "layer 'L' \\(Bias\\): right shift 40 beyond 31", 8},
      {"Bias float with a 16-bit bias", input_of("INT8"), bias + "\n" + int16 + "}\n",
       "layer 'L' \\(Bias\\): a bias of element type 4", 32},
      // The core compiler's tensors hold seven axes at most.
      {"Coeff of eight axes", input_of("INT8"),
       "layer { name: \"L\" type: \"Coeff\" top: \"L\"\n" +
           blob(k8Axes, "INT8", values(53, 4, -9, 9)) + "}\n",
       "layer 'L' \\(Coeff\\): a constant of 8 axes \\(at most 7\\)", 8},
      {"Coeff2Neuron of eight axes", input_of("INT8"),
       "layer { name: \"L\" type: \"Coeff2Neuron\" top: \"L\"\n" +
           blob(k8Axes, "INT8", values(54, 4, -9, 9)) + "}\n",
       "layer 'L' \\(Coeff2Neuron\\): a constant of 8 axes \\(at most 7\\)", 8},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"r\"\n" + row.input + row.layer));
    EXPECT_EXIT(
        {
          RowNet r = load_row_net(dir, false, fill_seeded);
          deploy_row_layer(dir, r, row.deploy == 32, qylang::COMPILE_TPU);
          exit(0);
        },
        ExitedWithCode(255), row.line);
  }
  // Layers made directly, which libjfw's own shaping would stop first: a
  // constant without its blob, a bias that fits no axis, an unknown fill
  // type; and each converter given a layer of another class.
  jfw::Blob<float> bottom({1, 4, 2, 2}), top({1, 4, 2, 2});
  bottom.set_blob_name("b");
  top.set_blob_name("t");
  bottom.set_blob_dtype(jfw::DTYPE_INT8);
  top.set_blob_dtype(jfw::DTYPE_INT8);
  const auto direct = [](const std::string& type, const std::string& text) {
    jfw::LayerParameter p;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &p)) << text;
    p.set_name("bare");
    p.set_type(type);
    p.add_bottom("b");
    p.add_top("t");
    return jfw::LayerRegistry<float>::CreateLayer(p);
  };
  struct Direct {
    const char* type;
    std::string text, line;
  };
  const std::vector<Direct> directs = {
      {"Coeff", "", "layer 'bare' \\(Coeff\\): no blob to declare as a constant"},
      {"Coeff2Neuron", "", "layer 'bare' \\(Coeff2Neuron\\): no blob to declare as a constant"},
      {"Bias",
       "mul_branch: 1 rshift_branch: 0 blobs { shape { dim: 3 } dtype: INT16 " +
           values(52, 3, -9, 9) + " }",
       "Check failed: coeff_input.shape\\(\\).size\\(\\) == 1 && bias_param.num_axes\\(\\) > 0 && "
       "dequantized.shape\\(\\)\\[bias_param.num_axes\\(\\)\\] == coeff_input.shape\\(\\)\\[0\\]"},
      {"ConstantFill", "constant_fill_param { type_val: 9 value: 1 }",
       "layer 'bare' \\(ConstantFill\\): type_val 9 is no element type"},
  };
  for (const Direct& d : directs) {
    SCOPED_TRACE(d.type);
    EXPECT_EXIT(
        {
          auto layer = direct(d.type, d.text);
          const std::string trace = qynetu_test::start_core_trace(dir, false);
          void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
          qylang::set_qycompiler(handle);
          qylang::set_mode(qylang::COMPILE_TPU);
          qynetu::create_op(layer)->add_layer_fix8b(handle, {&bottom}, {&top});
          exit(0);
        },
        ExitedWithCode(255), d.line);
  }
  for (const char* type : {"BatchNorm", "BN", "Bias", "Coeff", "Coeff2Neuron", "ConstantFill"}) {
    SCOPED_TRACE(type);
    // The constant layers read only their blob, which the placeholder lacks.
    const bool constant = std::string(type).rfind("Coeff", 0) == 0;
    for (int how : {8, 32}) {
      EXPECT_EXIT(
          {
            auto op = qynetu::create_op_by_name(type);
            if (how == 8) op->add_layer_fix8b(nullptr, {&bottom}, {&top});
            if (how == 32) op->add_layer_fp32(nullptr, {&bottom}, {&top});
            exit(0);
          },
          ExitedWithCode(255),
          constant ? "no blob to declare as a constant" : "Check failed: p dynamic_cast fail");
    }
  }
}

// ---------------------------------------------------------------------------
// Generated test layers after srand(seed): the draws replayed in the order
// the generators make them, and the one-line descriptions.

using qynetu_test::Generated;

std::vector<int> proto_shape(const jfw::BlobProto& b) {
  std::vector<int> v;
  for (int i = 0; i < b.shape().dim_size(); ++i) v.push_back(static_cast<int>(b.shape().dim(i)));
  return v;
}

TEST(QynetuBnBiasCoeff, TestLayersAfterSrandAndBriefTexts) {
  const std::vector<std::string> tops = {"y"}, bottoms = {"x"};
  const std::string name = "n";
  for (unsigned seed : {3u, 8u, 21u}) {
    SCOPED_TRACE(seed);
    // BatchNorm: dtype, blob 1's shift, fraction, C shift bytes.
    {
      auto op = qynetu::create_op_by_name("BatchNorm");
      Generated g;
      g.shapes = {{2, 5, 3, 3}};
      srand(seed);
      op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, &name, &bottoms, &tops,
                               true);
      srand(seed);
      const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
      const int shift = rand() % 8;
      const float fraction = static_cast<float>(rand() % 50 + 50) / 100;
      std::string bytes;
      for (int i = 0; i < 5; ++i) bytes.push_back(static_cast<char>(rand() % 16 - 8));
      EXPECT_EQ(g.p.type(), "BatchNorm");
      EXPECT_EQ(g.p.phase(), jfw::TEST);
      EXPECT_EQ(g.p.name(), "n");
      EXPECT_EQ(g.p.bottom(0), "x");
      EXPECT_EQ(g.p.top(0), "y");
      EXPECT_EQ(g.dtypes, std::vector<jfw::blob_data_type>{dtype});
      EXPECT_EQ(g.types, std::vector<jfw::blob_type>{jfw::BLOB_NEURON});
      ASSERT_EQ(g.data.size(), 1u);
      EXPECT_EQ(g.data[0], nullptr);
      ASSERT_EQ(g.p.blobs_size(), 2);
      EXPECT_EQ(g.p.blobs(0).dtype(), jfw::BlobProto::INT16);
      EXPECT_EQ(g.p.blobs(0).right_shift_num(), 0);
      EXPECT_EQ(g.p.blobs(1).dtype(), jfw::BlobProto::INT8);
      EXPECT_EQ(g.p.blobs(1).right_shift_num(), shift);
      EXPECT_EQ(proto_shape(g.p.blobs(1)), std::vector<int>{5});
      const jfw::BatchNormParameter& bp = g.p.batch_norm_param();
      EXPECT_TRUE(bp.use_global_stats());
      EXPECT_FALSE(bp.has_scale_ma());
      EXPECT_EQ(bp.moving_average_fraction(), fraction);
      EXPECT_EQ(bp.eps(), 1e-5f);
      EXPECT_EQ(bp.rshift_per_layer(), bytes);
      char fr[16];
      snprintf(fr, sizeof(fr), "%.6f", fraction);
      EXPECT_EQ(op->layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types),
                std::string("bottom[0]: shape=[2,5,3,3],") +
                    (dtype == jfw::DTYPE_INT8 ? "i8" : "u8") +
                    ", use_global_stats=1, moving_average_fraction=" + fr + ", eps=0.000010");
    }
    // BN: dtype, blob 0's shift, momentum, one shift byte per channel.
    {
      auto op = qynetu::create_op_by_name("BN");
      Generated g;
      g.shapes = {{1, 3, 2, 2}};
      g.dtypes = {jfw::DTYPE_UINT8};
      srand(seed);
      op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, &bottoms, &tops,
                               true);
      srand(seed);
      const int shift = rand() % 32;
      const float momentum = static_cast<float>(rand() % 50 + 50) / 100;
      std::string bytes;
      for (int i = 0; i < 3; ++i) bytes.push_back(static_cast<char>(rand() % 16 - 8));
      EXPECT_EQ(g.p.type(), "BN");
      EXPECT_EQ(g.p.name(), "y");
      ASSERT_EQ(g.p.blobs_size(), 2);
      EXPECT_EQ(g.p.blobs(0).dtype(), jfw::BlobProto::INT8);
      EXPECT_EQ(g.p.blobs(0).right_shift_num(), shift);
      EXPECT_EQ(g.p.blobs(1).dtype(), jfw::BlobProto::INT16);
      EXPECT_EQ(proto_shape(g.p.blobs(0)), std::vector<int>{3});
      EXPECT_EQ(g.p.param_size(), 2);
      EXPECT_TRUE(g.p.bn_param().frozen());
      EXPECT_EQ(g.p.bn_param().momentum(), momentum);
      EXPECT_EQ(g.p.bn_param().rshift_per_layer(), bytes);
      char m[16];
      snprintf(m, sizeof(m), "%.6f", momentum);
      EXPECT_EQ(op->layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types),
                std::string("bottom[0]: shape=[1,3,2,2],u8, momentum=") + m + ", eps=0.000010");
    }
    // Bias: dtype, multiplier 1..64, shift 0..7.
    {
      auto op = qynetu::create_op_by_name("Bias");
      Generated g;
      g.shapes = {{1, 6, 2, 3}};
      srand(seed);
      op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, nullptr, &tops,
                               false);
      srand(seed);
      const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
      const unsigned mul = rand() % 64 + 1, shift = rand() % 8;
      EXPECT_EQ(g.p.type(), "Bias");
      EXPECT_EQ(g.p.bottom(0).rfind("Bias_input_", 0), 0u);
      EXPECT_EQ(g.dtypes, std::vector<jfw::blob_data_type>{dtype});
      ASSERT_EQ(g.p.blobs_size(), 1);
      EXPECT_EQ(g.p.blobs(0).dtype(), jfw::BlobProto::INT16);
      EXPECT_EQ(proto_shape(g.p.blobs(0)), std::vector<int>{6});
      ASSERT_EQ(g.p.mul_branch_size(), 1);
      EXPECT_EQ(g.p.mul_branch(0), mul);
      EXPECT_EQ(g.p.rshift_branch(0), shift);
      EXPECT_FALSE(g.p.bias_param().has_axis());
      EXPECT_FALSE(g.p.bias_param().has_num_axes());
      EXPECT_EQ(
          op->layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types),
          std::string("bottom[0]: shape=[1,6,2,3],") + (dtype == jfw::DTYPE_INT8 ? "i8" : "u8") +
              ", mul_branch=" + std::to_string(mul) + ", rshift_branch=" + std::to_string(shift));
    }
    // ConstantFill: rank 1..4, type, value.
    {
      auto op = qynetu::create_op_by_name("ConstantFill");
      Generated g;
      srand(seed);
      op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, &bottoms, &tops,
                               false);
      srand(seed);
      const int rank = rand() % 4 + 1;
      const bool s8 = rand() % 2 == 1;
      const int value = rand() % 256 - (s8 ? 128 : 0);
      EXPECT_EQ(g.shapes, std::vector<std::vector<int>>{{rank}});
      EXPECT_EQ(g.dtypes, std::vector<jfw::blob_data_type>{jfw::DTYPE_INT32});
      EXPECT_EQ(g.types, std::vector<jfw::blob_type>{jfw::BLOB_NEURON_SHAPE});
      EXPECT_EQ(g.p.blobs_size(), 0);
      EXPECT_EQ(g.p.constant_fill_param().type_val(), s8 ? 2 : 3);
      EXPECT_EQ(g.p.constant_fill_param().value(), value);
      EXPECT_EQ(g.p.constant_fill_param().type_len(), 1);
      EXPECT_EQ(op->layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types),
                "bottom_shape=[" + std::to_string(rank) + "],i32, type_val=" + (s8 ? "i8" : "u8") +
                    ", value=" + std::to_string(value) + ", type_len=1");
    }
  }
  // Drawn shapes: rank 4 within the fast limits; a Coeff layer of rank 1 to
  // 8 with one random blob, named after its top.
  srand(5);
  for (const char* type : {"BatchNorm", "BN", "Bias"}) {
    auto op = qynetu::create_op_by_name(type);
    Generated g;
    op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, nullptr, nullptr,
                             true);
    ASSERT_EQ(g.shapes.size(), 1u);
    ASSERT_EQ(g.shapes[0].size(), 4u) << type;
    for (int d : g.shapes[0]) EXPECT_TRUE(d >= 1 && d <= 8) << type;
    EXPECT_EQ(g.p.blobs(0).shape().dim(0), g.shapes[0][1]);
    const int n = std::stoi(g.p.bottom(0).substr(g.p.bottom(0).rfind('_') + 1));
    EXPECT_EQ(g.p.top(0), std::string(type) + "_output_" + std::to_string(n + 1));
  }
  auto coeff = qynetu::create_op_by_name("Coeff");
  for (int round = 0; round < 6; ++round) {
    Generated g;
    coeff->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, &name, nullptr,
                                round % 2 ? &tops : nullptr, true);
    const std::string top = round % 2 ? "y" : "Coeff_output_";
    EXPECT_EQ(g.p.type(), "Coeff");
    EXPECT_EQ(g.p.name(), top);
    EXPECT_EQ(g.p.top_size(), 1);
    EXPECT_EQ(g.p.top(0), top);
    EXPECT_EQ(g.p.bottom_size(), 0);
    EXPECT_TRUE(g.shapes.empty() && g.dtypes.empty() && g.types.empty() && g.data.empty());
    ASSERT_EQ(g.p.blobs_size(), 1);
    const std::vector<int> shape = proto_shape(g.p.blobs(0));
    EXPECT_TRUE(shape.size() >= 1 && shape.size() <= 8);
    int64_t count = 1;
    for (int d : shape) count *= d;
    EXPECT_EQ(g.p.blobs(0).int32_data_size(), count);
    const bool s8 = g.p.blobs(0).dtype() == jfw::BlobProto::INT8;
    EXPECT_TRUE(s8 || g.p.blobs(0).dtype() == jfw::BlobProto::UINT8);
    std::string dims;
    for (size_t i = 0; i < shape.size(); ++i) dims += (i ? "," : "") + std::to_string(shape[i]);
    EXPECT_EQ(coeff->layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types),
              "coeff shape=[" + dims + "]," + (s8 ? "i8" : "u8"));
  }
  // The brief texts of the examples, and the checks on what is handed in.
  jfw::LayerParameter fill;
  fill.mutable_constant_fill_param()->set_type_val(jfw::DTYPE_UINT8);
  fill.mutable_constant_fill_param()->set_value(200);
  fill.mutable_constant_fill_param()->set_type_len(1);
  auto cf = qynetu::create_op_by_name("ConstantFill");
  EXPECT_EQ(cf->layer_param_brief_info(fill, {{4}}, {jfw::DTYPE_INT32}, {}),
            "bottom_shape=[4],i32, type_val=u8, value=200, type_len=1");
  fill.mutable_constant_fill_param()->set_type_val(jfw::DTYPE_INT8);
  fill.mutable_constant_fill_param()->set_value(-128);
  EXPECT_EQ(cf->layer_param_brief_info(fill, {{4}}, {jfw::DTYPE_INT32}, {}),
            "bottom_shape=[4],i32, type_val=i8, value=-128, type_len=1");
  fill.mutable_constant_fill_param()->set_type_len(2);
  EXPECT_EXIT(cf->layer_param_brief_info(fill, {{4}}, {jfw::DTYPE_INT32}, {}), ExitedWithCode(255),
              "Check failed: type_len == 1 ");
  fill.mutable_constant_fill_param()->set_type_val(jfw::DTYPE_INT16);
  EXPECT_EXIT(cf->layer_param_brief_info(fill, {{4}}, {jfw::DTYPE_INT32}, {}), ExitedWithCode(255),
              "Check failed: dtype == jfw::DTYPE_INT8 \\|\\| dtype == jfw::DTYPE_UINT8 ");
  struct Given {
    const char* type;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    bool data;
    bool two_tops;
    std::string line;
  };
  const std::vector<Given> givens = {
      {"BatchNorm",
       {{1, 2, 2, 2}},
       {jfw::DTYPE_INT16},
       {},
       false,
       false,
       "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
       "jfw::DTYPE_UINT8 "},
      {"BN",
       {{1, 2, 2, 2}},
       {},
       {jfw::BLOB_COEFF},
       false,
       false,
       "Check failed: bottom_types\\[0\\] == jfw::BLOB_NEURON "},
      {"Bias", {{1, 2, 2, 2}}, {}, {}, true, false, "Check failed: bottom_data.empty\\(\\) "},
      {"Bias", {{1, 2, 2, 2}, {1, 2, 2, 2}}, {}, {}, false, false, "bottom_shapes.size\\(\\) == 1"},
      {"BN", {}, {}, {}, false, true, "top_names->size\\(\\) == 1"},
      {"Coeff", {}, {}, {}, false, true, "top_names->size\\(\\) == 1"},
      {"Coeff", {{4}}, {}, {}, false, false, "Check failed: bottom_shapes.empty\\(\\) "},
      {"ConstantFill",
       {{4}},
       {jfw::DTYPE_INT8},
       {},
       false,
       false,
       "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT32 "},
      {"ConstantFill",
       {{4}},
       {},
       {jfw::BLOB_NEURON},
       false,
       false,
       "bottom_types\\[0\\] == jfw::BLOB_NEURON_SHAPE"},
  };
  for (const Given& g : givens) {
    SCOPED_TRACE(g.line);
    const auto generate = [&g] {
      Generated out;
      out.shapes = g.shapes;
      out.dtypes = g.dtypes;
      out.types = g.types;
      if (g.data) out.data.emplace_back();
      const std::vector<std::string> two = {"a", "b"};
      qynetu::create_op_by_name(g.type)->gen_test_layer_param(out.p, out.shapes, out.dtypes,
                                                              out.types, out.data, nullptr, nullptr,
                                                              g.two_tops ? &two : nullptr, true);
      exit(0);
    };
    EXPECT_EXIT(generate(), ExitedWithCode(255), g.line);
  }
}

// libjfw's ConstantFill reads its top's shape from the bottom's values: a
// dim of 2^31 is refused even after a zero dim (which keeps the element count
// at 0), instead of being cast to int.
TEST(QynetuBnBiasCoeff, ConstantFillRefusesADimBeyondInt) {
  jfw::LayerParameter p;
  p.set_name("fill");
  p.set_type("ConstantFill");
  p.add_bottom("s");
  p.add_top("t");
  p.mutable_constant_fill_param()->set_type_val(0);
  auto layer = jfw::LayerRegistry<float>::CreateLayer(p);
  jfw::Blob<float> shape({2}), top({1});
  shape.set_blob_dtype(jfw::DTYPE_FP32);
  shape.mutable_cpu_data<float>()[0] = 0.0f;
  shape.mutable_cpu_data<float>()[1] = 2147483648.0f;
  EXPECT_EXIT(
      {
        layer->Reshape({&shape}, {&top});
        exit(0);
      },
      ExitedWithCode(255), "dim 1 of the shape is 2.14748e\\+09");
}

// The ConstantFill generator numbers its names with one counter from the
// start of the process: bottom 1 and top 2, then 3 and 4.
TEST(QynetuBnBiasCoeff, ConstantFillNamesCountFromOne) {
  EXPECT_EXIT(
      {
        auto op = qynetu::create_op_by_name("ConstantFill");
        std::string names;
        for (int round = 0; round < 2; ++round) {
          Generated g;
          op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, nullptr,
                                   nullptr, false);
          names += g.p.bottom(0) + " " + g.p.top(0) + " " + g.p.name() + " ";
        }
        std::cerr << names << "\n";
        exit(names == "ConstantFill_input_1 ConstantFill_output_2 ConstantFill_output_2 "
                      "ConstantFill_input_3 ConstantFill_output_4 ConstantFill_output_4 "
                 ? 0
                 : 1);
      },
      ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// What BatchNorm and BN hand the core: its layers, their tensors and the
// coefficients they hold.

// A BatchNorm layer of a model kind that stores final coefficients.
class FinalStatsBatchNorm : public jfw::BatchNormLayer<float> {
 public:
  explicit FinalStatsBatchNorm(const jfw::LayerParameter& p) : jfw::BatchNormLayer<float>(p) {}
  int model_type() const override { return 5; }
};

template <typename T>
std::vector<double> coeff_values(qycompiler::NetGraph* g, const std::string& name) {
  qycompiler::GraphEdge* t = g->get_tensor_by_name(name);
  EXPECT_NE(t, nullptr) << name;
  if (t == nullptr) return {};
  const std::vector<T> v = t->get_param().host_mem.to_vector<T>();
  return std::vector<double>(v.begin(), v.end());
}

TEST(QynetuBnBiasCoeff, CoreLayersAndCoefficients) {
  const std::string dir = qynetu_test::scratch_dir("bbc_core");
  // Converts the last layer of `text` (or `layer` in its place) and hands
  // the core's graph to `look`.
  const auto convert = [&](const std::string& text, int how,
                           const std::function<void(qycompiler::NetGraph*)>& look,
                           std::shared_ptr<jfw::Layer<float>> layer = nullptr) {
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"g\"\n" + text));
    RowNet r = load_row_net(dir, how == 32, fill_seeded);
    jfw::Net<float>* net = r.net.get();
    qynetu_test::start_core_trace(dir, true);
    void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
    qylang::set_qycompiler(handle);
    qylang::set_mode(qylang::COMPUTE_CPU);
    qylang::set_mode(qylang::COMPILE_TPU);
    // The input layer first: the core's layers read named tensors.
    for (size_t i = 0; i < net->layers().size(); ++i) {
      const bool last = i + 1 == net->layers().size();
      auto op = qynetu::create_op(last && layer ? layer : net->layers()[i]);
      const qynetu::Blobs& bottoms = net->bottom_vecs()[i];
      const qynetu::Blobs& tops = net->top_vecs()[i];
      EXPECT_EQ(how == 8 || !last ? op->add_layer_fix8b(handle, bottoms, tops)
                                  : op->add_layer_fp32(handle, bottoms, tops),
                0);
    }
    look(static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph());
    qylang::set_qycompiler(nullptr);
    delete_qycompiler(handle);
  };
  const std::string shifts = "batch_norm_param { rshift_per_layer: \"" + zero_shifts(4) + "\" }";
  // BatchNorm in 8 bits: one SCALE, scale blob 1 and bias blob 0.
  convert(
      input_of("INT8") + "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" " +
          shifts + "\n" +
          blob(kC, "INT16", " int32_data: 300 int32_data: -2 int32_data: 0 int32_data: 7") +
          blob(kC, "INT8", " int32_data: -5 int32_data: 9 int32_data: 1 int32_data: 0") + "}\n",
      8, [](qycompiler::NetGraph* g) {
        qycompiler::GraphEdge* top = g->get_tensor_by_name("L");
        ASSERT_NE(top, nullptr);
        EXPECT_TRUE(top->get_src_layer()->is(qycompiler::QYNET_SCALE));
        EXPECT_EQ(coeff_values<int8_t>(g, "L_scale_factor"), (std::vector<double>{-5, 9, 1, 0}));
        EXPECT_EQ(coeff_values<int16_t>(g, "L_bias_factor"), (std::vector<double>{300, -2, 0, 7}));
        EXPECT_EQ(coeff_values<int8_t>(g, "L_rshift"), (std::vector<double>{0, 0, 0, 0}));
      });
  // BN in 8 bits: one SCALE, its multiplier blob 0, its addend blob 1
  // plus half of each right shift's unit, a shift byte per channel.
  convert(
      input_of("INT8") +
          "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" "
          "bn_param { rshift_per_layer: \"" +
          shift_bytes({1, -2, 3, 0}) + "\" }\n" +
          blob(kC, "INT8", " int32_data: 4 int32_data: -3 int32_data: 2 int32_data: 1") +
          blob(kC, "INT16", " int32_data: -900 int32_data: 5 int32_data: 6 int32_data: 7") + "}\n",
      8, [](qycompiler::NetGraph* g) {
        EXPECT_TRUE(g->get_tensor_by_name("L")->get_src_layer()->is(qycompiler::QYNET_SCALE));
        EXPECT_EQ(coeff_values<int8_t>(g, "L_scale_factor"), (std::vector<double>{4, -3, 2, 1}));
        EXPECT_EQ(coeff_values<int16_t>(g, "L_bias_factor"),
                  (std::vector<double>{-899, 5, 10, 7}));
        EXPECT_EQ(coeff_values<int8_t>(g, "L_rshift"), (std::vector<double>{1, -2, 3, 0}));
      });
  // BatchNorm in float: raw statistics folded by the factor, or, for the
  // model kinds 3 to 7, taken as they are.
  const std::string stats = blob(kC, nullptr, " data: 1 data: -2 data: 0.5 data: 4") +
                            blob(kC, nullptr, " data: 3 data: 8 data: 1 data: 0.25") +
                            blob("dim: 1", nullptr, " data: 2");
  const std::string bn_float =
      input_of("FP32") +
      "layer { name: \"L\" type: \"BatchNorm\" bottom: \"data\" top: \"L\" "
      "batch_norm_param { eps: 0.5 }\n" +
      stats + "}\n";
  convert(bn_float, 32, [](qycompiler::NetGraph* g) {
    EXPECT_TRUE(g->get_tensor_by_name("L")->get_src_layer()->is(qycompiler::QYNET_BATCHNORM));
    const std::vector<double> add = coeff_values<float>(g, "L_mean_param");
    const std::vector<double> mul = coeff_values<float>(g, "L_variance_param");
    const double mean[] = {1, -2, 0.5, 4}, var[] = {3, 8, 1, 0.25};
    ASSERT_EQ(add.size(), 4u);
    ASSERT_EQ(mul.size(), 4u);
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(add[c], -mean[c] / 2, 1e-6);
      EXPECT_NEAR(mul[c], 1 / std::sqrt(var[c] / 2 + 0.5), 1e-6);
    }
  });
  {
    jfw::NetParameter np;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString("name: \"g\"\n" + bn_float, &np));
    auto final_stats = std::make_shared<FinalStatsBatchNorm>(np.layer(1));
    convert(
        bn_float, 32,
        [](qycompiler::NetGraph* g) {
          EXPECT_EQ(coeff_values<float>(g, "L_mean_param"), (std::vector<double>{1, -2, 0.5, 4}));
          EXPECT_EQ(coeff_values<float>(g, "L_variance_param"),
                    (std::vector<double>{3, 8, 1, 0.25}));
        },
        final_stats);
  }
  // BN in float: a scale layer from the bottom, or in mode 2 a batch
  // normalisation into "data_scale" first, its coefficients named after the
  // layer.
  for (int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    const std::string extra = mode == 2 ? stats.substr(0, stats.rfind("  blobs")) +
                                              blob(kC, nullptr, " data: 1 data: 1 data: 1 data: 1")
                                        : "";
    convert(
        input_of("FP32") +
            "layer { name: \"L\" type: \"BN\" bottom: \"data\" top: \"L\" "
            "bn_param { bn_mode: " +
            std::to_string(mode) + " eps: 0.5 }\n" +
            blob(kC, nullptr, " data: 2 data: 3 data: 4 data: 5") +
            blob(kC, nullptr, " data: -1 data: 0 data: 1 data: 2") + extra + "}\n",
        32, [mode](qycompiler::NetGraph* g) {
          qycompiler::GraphNode* scale = g->get_tensor_by_name("L")->get_src_layer();
          EXPECT_TRUE(scale->is(qycompiler::QYNET_SCALE));
          qycompiler::GraphEdge* mid = g->get_tensor_by_name("data_scale");
          if (mode != 2) {
            EXPECT_EQ(mid, nullptr);
            return;
          }
          ASSERT_NE(mid, nullptr);
          EXPECT_TRUE(mid->get_src_layer()->is(qycompiler::QYNET_BATCHNORM));
          // The intermediate keeps the top's shape and feeds the scale.
          EXPECT_EQ(mid->get_dst_layers(), std::vector<qycompiler::GraphNode*>{scale});
          EXPECT_EQ(mid->get_param().dims, 4);
          const std::vector<double> mul = coeff_values<float>(g, "L_variance_param");
          const double var[] = {3, 8, 1, 0.25};
          ASSERT_EQ(mul.size(), 4u);
          for (int c = 0; c < 4; ++c) EXPECT_NEAR(mul[c], 1 / std::sqrt(var[c] + 0.5), 1e-6);
          EXPECT_EQ(coeff_values<float>(g, "L_mean_param"), (std::vector<double>{-1, 2, -0.5, -4}));
        });
  }
}

// ---------------------------------------------------------------------------
// The 8-bit form calibration gives a Bias layer: a multiplier and shift of
// the input's scale to the top's, the bias in the top's units; it follows
// the float model and compiles for the QY7104X with the check.

TEST(QynetuBnBiasCoeff, CalibratedBiasIsEightBit) {
  struct Row {
    const char* name;
    std::string after;  // layers after the bias
    bool unsigned_top;
  };
  const std::vector<Row> rows = {
      {"signed", "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n", false},
      {"relu_after",
       "layer { name: \"r\" type: \"ReLU\" bottom: \"L\" top: \"r\" }\n"
       "layer { name: \"out\" type: \"Output\" bottom: \"r\" }\n",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("bbc_calibrated_") + row.name);
    const std::string text =
        "name: \"c\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { "
        "dim: 1 dim: 4 dim: 6 dim: 6 } } }\n"
        "layer { name: \"L\" type: \"Bias\" bottom: \"data\" top: \"L\"\n" +
        blob(kC, nullptr, " data: 0.5 data: -0.25 data: 0.125 data: -0.75") + "}\n" + row.after;
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    std::filesystem::copy_file(dir + "/net.int8jmodel", dir + "/net.fp32jmodel",
                               std::filesystem::copy_options::overwrite_existing);
    jfw::QuantParam quant;
    quant.iterations = 2;
    jfw::TransformerParam transformer;
    transformer.graph_transform_mode = 1;
    transformer.output_postfix = "_optimized";
    ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0,
                                    quant, transformer),
              0);
    jfw::NetParameter text8, binary8;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text8));
    ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.int8jmodel", &binary8));
    const jfw::LayerParameter& t = text8.layer(1);
    const jfw::LayerParameter& b = binary8.layer(1);
    ASSERT_EQ(t.name(), "L");
    EXPECT_FALSE(t.forward_with_float());
    EXPECT_EQ(t.followedbyrelu(), row.unsigned_top);
    ASSERT_EQ(t.mul_branch_size(), 1);
    ASSERT_EQ(t.rshift_branch_size(), 1);
    // The multiplier uses its 8 bits: the next shift would not fit.
    EXPECT_GT(t.mul_branch(0), 127u);
    EXPECT_LE(t.mul_branch(0), 255u);
    const double s_in = t.scaleconvertbacktofloat_input_mul(0);
    const double s_out = t.scaleconvertbacktofloat_output_mul(0);
    EXPECT_NEAR(t.mul_branch(0), std::ldexp(s_in / s_out, t.rshift_branch(0)), 0.5);
    ASSERT_EQ(b.blobs_size(), 1);
    EXPECT_EQ(b.blobs(0).dtype(), jfw::BlobProto::INT16);
    const double want[] = {0.5, -0.25, 0.125, -0.75};
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(b.blobs(0).int32_data(c), std::ldexp(want[c] / s_out, t.rshift_branch(0)), 0.5)
          << c;
    }
    qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                      dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(
        qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                              dir + "/net.int8jmodel", "[1,4,6,6]", dir + "/u", 1),
        ExitedWithCode(0), "");
  }
}

}  // namespace
