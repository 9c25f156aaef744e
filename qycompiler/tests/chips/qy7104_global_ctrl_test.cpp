// QY7104 global generators of the weight-carrying layers against the
// recording stand-in backend: every case of the table, built as a small
// graph and generated through its layer class, records exactly the kernel,
// the argument bits and the array contents that a Python transcription of
// the kernel-selection rules computes from the same table. The refusals end
// the compile with their lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/index/qycompiler_arglayer.h"
#include "layers/movement/qycompiler_concatlayer.h"
#include "port_layer_graph.h"
#include "qycompiler_context.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "stub_record_checks.h"
#include "test_util.h"

namespace qytest {
namespace {

using port_graph::add_port_layer;
using port_graph::addr_of;
using port_graph::dtype_name;
using port_graph::hex_bytes;
using port_graph::json_ints;
using port_graph::Port;
using port_graph::ports_json;
using port_graph::record_hex;

// NONE doubles as the mark for an absent tensor. World adds a bias or an extra input just where
// the type differs from NONE, and the kernel model compares the printed name with "NONE" to get
// has_bias 0 and a bias address of 0. The short names also appear in the tables of the later
// tests.
constexpr DATA_TYPE_T F32 = DTYPE_FP32, I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I16 = DTYPE_INT16,
                      U16 = DTYPE_UINT16, NONE = DTYPE_UNKNOWN;

// One row serves twice: World turns it into tensors and a layer, and the first test prints it as a
// JSON line for the Python model, so both sides start from the same numbers. Rows are
// brace-initialised in member order, so a new member belongs at the end with a default. Because
// set is a plain function pointer, the lambdas in the table cannot capture.
struct Case {
  const char* what;
  layer_type kind;
  DATA_TYPE_T in, weight, bias, out;
  std::vector<int> x, y, wshape;  // input, output and weight shapes
  void (*set)(layer_param&);
  // The slot follows the bias: with a bias at slot 2 this tensor lands at slot 3, without one it
  // lands at slot 2. The model picks between the two by have_bias, not by the bias type, so a
  // fully connected row that has a bias type must also set have_bias.
  DATA_TYPE_T extra = NONE;  // an input behind the bias (slope or scale)
  // Store modes of x and y; weight, bias and extra get mode 0 in World. The 8-bit fully connected
  // model boils them down to two flags: the input flag is 1 for mode 2 alone, the output flag is 1
  // for a mode other than 0. Modes 0 and 1 thus give 0 and 1, modes 2 and 2 give 1 and 1.
  int in_mode = 0, out_mode = 0;
};

// Header flags and record fields every case starts from; the cases change
// a few of them.
void conv_base(layer_param& p, int g, int k, int s) {
  // This fills the convolution member of the record's union, so it suits QYNET_CONV rows; used on
  // another kind it would write over that kind's own fields. The caller's lambda runs it first and
  // then changes single fields, because a change made before it could be overwritten.
  conv_layer_param& c = p.layer_param_u.conv_param;
  // The group count decides the depthwise branch: it is taken where groups equals both channel
  // counts and is above 1. With 32 groups on 32 channels the depthwise kernel is expected, while
  // the row with one group and one channel in and out must stay an ordinary convolution.
  c.groups = g;
  c.kh = c.kw = k;
  c.dh = c.dw = 1;
  // Four different pads make a swapped or dropped side visible in the record, where equal pads
  // would hide it. For the 3-channel form the model adds top and bottom to the height and passes 0
  // for both: the 224 row becomes 224 + 1 + 2 = 227, with left 3 and right 4 kept.
  c.pad_h = 1;
  c.pad_h_after = 2;
  c.pad_w = 3;
  c.pad_w_after = 4;
  // Height and width strides differ by one, so that an exchange of the two shows up. The table
  // does not need the output shape to follow from these numbers: the convolution model takes just
  // the channel count from y and passes the input geometry on.
  c.stride_h = s;
  c.stride_w = s + 1;
  // There are two shifts in play. This one, 5, belongs to the convolution record and is the
  // model's rec_rshift in the 8-bit and 16-bit calls. The header's shift, 9 below, reaches the
  // call together with mul_val just where if_mulshift is set; otherwise four zeros stand in those
  // places or the kernel has no such arguments.
  c.rshift_num = 5;
  // A limit with a fraction tells two paths apart. FP32 kernels of the global convolution get the
  // bits of 6.75 unchanged, while integer kernels get the truncated 6. Rows that override it probe
  // the edges: 3.0e12 must saturate to 2147483647 and NaN must become 0.
  p.relu_upper_limit = 6.75f;
  p.mul_val = 77;
  p.rshift_num = 9;
}

// The global and the local deconvolution rows share this helper. The local calls take their pads
// from the LocalCase row instead of from here, but read the strides and, through the record,
// kernel, groups, shift and limit. A changed number therefore moves the expectations of both
// tests.
void deconv_base(layer_param& p, int g, int k, int s) {
  deconv_layer_param& d = p.layer_param_u.deconv_param;
  d.groups = g;
  d.kh = d.kw = k;
  d.dh = d.dw = 1;
  // In the depthwise case the pads are turned around the kernel extent, as the model writes it:
  // extent - pad - 1. With kernel height 3 and width 5 and no dilation, the pads 0, 1, 1, 2 become
  // 3-0-1 = 2, 3-1-1 = 1, 5-1-1 = 3 and 5-2-1 = 2.
  d.pad_h = 0;
  d.pad_h_after = 1;
  d.pad_w = 1;
  d.pad_w_after = 2;
  // The depthwise form runs with stride 1 over inserted zeros, stride minus one of them per
  // direction. For s = 2 that is 1 row and 2 columns. The global model lists the width's count
  // before the height's, the local one lists height first, and the unequal strides are what makes
  // that order testable.
  d.stride_h = s;
  d.stride_w = s + 1;
  d.rshift_num = 4;
  // Unequal output paddings show up as two separate arguments of the global kernels that are not
  // depthwise. The global depthwise call has no place for them, and the local deconvolution calls
  // have none either.
  d.output_padding_h = 1;
  d.output_padding_w = 0;
  // A negative limit with a fraction checks truncation toward zero: -2.5 must arrive as -2, not
  // -3. It reaches the global 16-bit and depthwise calls; the FP32 deconvolution call carries no
  // limit, and neither does the ordinary 8-bit one.
  p.relu_upper_limit = -2.5f;
}

// Common start of the fully connected rows. Shapes alone settle the lane argument: it is 32 when
// the row count M is below 128 or the width N is above 1024, otherwise 16. So 100x64 gives 32,
// 256x512 gives 16 and 128x1025 gives 32 again, although M is large enough.
void fc_base(layer_param& p) {
  fc_layer_param& f = p.layer_param_u.fc_param;
  // With K taken from the first weight dim, the batch is the whole input count divided by K. The
  // row with input 2x3x4x5 and weight 60x10 gives 120 / 60 = 2 rows, so the input need not be
  // two-dimensional for the expected call to be right.
  f.transpose = 1;
  f.rshift_num = 3;
  f.weight_is_datatensor = 0;
  // A scale that is not zero makes the quantisation mode 1. The row that sets it to 0.0 must yield
  // mode 0, for which the model also accepts the bit pattern of minus zero, and perchannel
  // overrides both with mode 2.
  f.scale = 0.125f;
  f.asymmetric = 1;
  // The sign of this zero point flips on the way: the model packs -17 into the structure handed to
  // the 8-bit kernel, while the output's -9 goes in as it is. Different magnitudes and signs keep
  // the two from being confused.
  f.right_zero_point = 17;
  f.out_zero_point = -9;
  f.fp_scale = 1.5f;
  // The slope counts where the activation in force is type 11. There the FP32 call carries the
  // bits of 0.25; with another activation, or none, the model expects 0 in its place.
  f.shared_slope = 0.25f;
  // By itself this type has no effect: the model looks at it when if_activated is set and if_relu
  // is not. With neither flag the call is made without an activation even though 11 stays in the
  // record, and with if_relu set the relu wins over it.
  f.active_layer_type = 11;
}

// clang-format off
const Case kCases[] = {
    // convolution: the output type picks the family
    {"conv fp32 plain", QYNET_CONV, F32, F32, F32, F32, {2, 16, 20, 22}, {2, 32, 18, 12}, {32, 16, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); p.if_relu = 1; p.result_add = 1; }},
    {"conv fp32 plain no bias", QYNET_CONV, F32, F32, NONE, F32, {1, 3, 9, 9}, {1, 8, 9, 9}, {8, 3, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 2); p.layer_param_u.conv_param.dh = 2; }},
    {"conv fp32 groups=ic=oc=1 is not depthwise", QYNET_CONV, F32, F32, F32, F32, {1, 1, 8, 8}, {1, 1, 8, 8}, {1, 1, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); }},
    {"conv fp32 depthwise", QYNET_CONV, F32, F32, F32, F32, {1, 32, 8, 8}, {1, 32, 8, 8}, {32, 1, 3, 3},
     [](layer_param& p) { conv_base(p, 32, 3, 1); p.if_relu = 1; p.layer_param_u.conv_param.dw = 2; }},
    {"conv fp32 winograd", QYNET_CONV, F32, F32, F32, F32, {1, 64, 14, 14}, {1, 128, 14, 14}, {128, 64, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); p.layer_param_u.conv_param.use_winograd = 2; }},
    {"conv fp32 input int8 output decides", QYNET_CONV, I8, I8, I8, F32, {1, 4, 8, 8}, {1, 4, 8, 8}, {4, 4, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); }},
    {"conv fp32 input, int8 output", QYNET_CONV, F32, I8, I8, I8, {1, 4, 8, 8}, {1, 8, 8, 8}, {8, 4, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); }},
    {"conv int8 separate bias", QYNET_CONV, I8, I8, I8, I8, {4, 16, 10, 12}, {4, 24, 10, 12}, {24, 16, 3, 3},
     [](layer_param& p) { conv_base(p, 2, 3, 1); p.if_relu = 1; p.result_add = 1; }},
    {"conv uint8 no bias", QYNET_CONV, U8, I8, NONE, U8, {1, 5, 7, 7}, {1, 9, 7, 7}, {9, 5, 1, 1},
     [](layer_param& p) { conv_base(p, 1, 1, 1); }},
    {"conv int8 merged bias", QYNET_CONV, U8, I8, I8, U8, {1, 10, 7, 7}, {1, 12, 7, 7}, {12, 10, 3, 3},
     [](layer_param& p) { conv_base(p, 2, 3, 1); p.layer_param_u.conv_param.merge_weight_bias = 1;
                          // With the bias merged into the weights, its address is computed from
                          // the weight address and the bias tensor's own slot is left out. Here 10
                          // channels in 2 groups give 5 per group, rounded up to 8, so the offset
                          // is 3 * 8 * 3 = 72 bytes. The bias sign then comes from bias_sign, not
                          // from the tensor's type.
                          p.layer_param_u.conv_param.bias_sign = 1; }},
    {"conv int8 merged mulshift", QYNET_CONV, I8, I8, I8, U8, {1, 8, 6, 6}, {1, 8, 6, 6}, {8, 8, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); p.if_mulshift = 1; }},
    {"conv int8 3ic", QYNET_CONV, U8, I8, I8, I8, {1, 3, 224, 224}, {1, 64, 112, 112}, {64, 3, 7, 7},
     [](layer_param& p) { conv_base(p, 1, 7, 2); p.layer_param_u.conv_param.use_3ic_optimize = 1; }},
    {"conv int8 depthwise asymmetric pads", QYNET_CONV, I8, I8, U8, I8, {1, 32, 9, 9}, {1, 32, 9, 9}, {32, 1, 3, 3},
     [](layer_param& p) { conv_base(p, 32, 3, 1); p.if_relu = 1; p.relu_upper_limit = 6.5f; }},
    {"conv int8 depthwise no bias limit saturates", QYNET_CONV, U8, U8, NONE, U8, {1, 16, 9, 9}, {1, 16, 9, 9}, {16, 1, 3, 3},
     [](layer_param& p) { conv_base(p, 16, 3, 1); p.relu_upper_limit = 3.0e12f; }},
    {"conv int8 winograd merged bias", QYNET_CONV, I8, I8, I8, I8, {1, 64, 14, 14}, {1, 128, 14, 14}, {128, 64, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); p.layer_param_u.conv_param.use_winograd = 1;
                          // Winograd places a merged bias by another formula than the plain
                          // kernel: output channels over 64 lanes, times input channels over 4,
                          // times 64. For 64 channels in and 128 out that is 2 * 16 * 64 = 2048
                          // bytes behind the weights, against the 3 * 64 * 3 = 576 of the plain
                          // form.
                          p.layer_param_u.conv_param.merge_weight_bias = 1; }},
    {"conv int8 winograd separate bias mulshift", QYNET_CONV, U8, I8, U8, I8, {1, 20, 14, 14}, {1, 40, 14, 14}, {40, 20, 3, 3},
     [](layer_param& p) { conv_base(p, 2, 3, 1); p.layer_param_u.conv_param.use_winograd = 2; p.if_mulshift = 1; }},
    {"conv int8 winograd no bias", QYNET_CONV, I8, I8, NONE, U8, {1, 8, 14, 14}, {1, 8, 14, 14}, {8, 8, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); p.layer_param_u.conv_param.use_winograd = 1; }},
    {"conv int16 out", QYNET_CONV, I8, I8, I8, I16, {1, 8, 6, 6}, {1, 8, 6, 6}, {8, 8, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); p.relu_upper_limit = std::nanf(""); }},
    {"conv uint16 out relu flag", QYNET_CONV, U8, I8, NONE, U16, {1, 8, 6, 6}, {1, 8, 6, 6}, {8, 8, 3, 3},
     [](layer_param& p) { conv_base(p, 1, 3, 1); p.layer_param_u.conv_param.merge_weight_bias = 1;
                          // The 16-bit family is chosen before the 3-channel flag is looked at, so
                          // the height must stay 6 and the pads must stay as set. The merged-bias
                          // mode does apply, even with no bias tensor, and the unsigned output
                          // alone turns the relu argument on.
                          p.layer_param_u.conv_param.use_3ic_optimize = 1; }},
    // deconvolution: the input type picks the family
    {"deconv fp32", QYNET_DECONV, F32, F32, F32, F32, {1, 8, 5, 5}, {1, 4, 10, 10}, {8, 4, 4, 4},
     [](layer_param& p) { deconv_base(p, 1, 4, 2); p.if_relu = 1; p.result_add = 1; }},
    {"deconv int8", QYNET_DECONV, I8, I8, I8, U8, {1, 8, 5, 5}, {1, 4, 10, 10}, {8, 4, 4, 4},
     [](layer_param& p) { deconv_base(p, 2, 4, 2); p.if_relu = 1; }},
    {"deconv uint8 int16 output", QYNET_DECONV, U8, I8, NONE, I16, {1, 8, 5, 5}, {1, 4, 10, 10}, {8, 4, 4, 4},
     [](layer_param& p) { deconv_base(p, 1, 4, 2); p.relu_upper_limit = 9.99f; }},
    {"deconv int8 depthwise over inserted zeros", QYNET_DECONV, I8, I8, I8, U8, {2, 16, 5, 5}, {2, 16, 11, 13}, {16, 1, 3, 3},
     [](layer_param& p) { deconv_base(p, 16, 3, 2); p.layer_param_u.deconv_param.kw = 5; p.if_relu = 1; p.relu_upper_limit = 100.9f; }},
    // fully connected
    {"fc fp32 small M full lanes, relu over prelu type", QYNET_FC, F32, F32, F32, F32, {100, 256}, {100, 64}, {256, 64},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.have_bias = 1; p.if_relu = 1; }},
    {"fc fp32 half lanes", QYNET_FC, F32, F32, NONE, F32, {256, 512}, {256, 512}, {512, 512},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.active_layer_type = 6; }},
    {"fc fp32 wide N full lanes", QYNET_FC, F32, F32, NONE, F32, {128, 64}, {128, 1025}, {64, 1025},
     [](layer_param& p) { fc_base(p); }},
    {"fc fp32 prelu slope tensor", QYNET_FC, F32, F32, F32, F32, {2, 3, 4, 5}, {2, 10}, {60, 10},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.have_bias = 1;
                          // Here the slope comes from a tensor: the extra input sits behind the
                          // bias at slot 3, and its address is expected because the slope is not
                          // shared. The kernel still gets the shared slope's bits as well, since
                          // they depend on the activation type alone.
                          p.layer_param_u.fc_param.if_activated = 1; }, F32},
    {"fc fp32 prelu shared slope", QYNET_FC, F32, F32, NONE, F32, {3, 40}, {3, 10}, {40, 10},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.if_activated = 1;
                          // A shared slope leaves the slope address 0 although the activation is
                          // the same type. The value travels as the bits of 0.25 together with a
                          // sharing flag of 1, so address and flag must change together.
                          p.layer_param_u.fc_param.channel_shared = 1; }},
    {"fc fp32 other activation", QYNET_FC, F32, F32, NONE, F32, {3, 40}, {3, 10}, {40, 10},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.if_activated = 1;
                          // An activation that is neither of the two types the model maps falls to
                          // mode 0, and slope address, slope bits and sharing flag all have to be
                          // 0, even though fc_base left a slope in the record.
                          p.layer_param_u.fc_param.active_layer_type = 30; }},
    {"fc int8 unsigned out forces relu, 4N", QYNET_FC, I8, I8, I8, U8, {8, 32}, {8, 16}, {32, 16},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.have_bias = 1; }, NONE, 2, 2},
    {"fc uint8 int16 out fp32 bias", QYNET_FC, U8, U8, F32, I16, {4, 32}, {4, 16}, {32, 16},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.have_bias = 1; p.if_relu = 1;
                          // Three rules meet in this row: the zero scale gives quantisation mode
                          // 0, the FP32 bias sets the last word of the packed structure to 1, and
                          // the INT16 output sets the 16-bit flag. The bias counts as signed,
                          // because the model takes every type but the unsigned integers as
                          // signed.
                          p.layer_param_u.fc_param.scale = 0.0f; }, NONE, 0, 1},
    {"fc int8 fp32 out with bias", QYNET_FC, I8, I8, I8, F32, {4, 32}, {4, 16}, {32, 16},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.have_bias = 1; }},
    {"fc int8 per channel behind bias", QYNET_FC, U8, U8, U8, U8, {4, 32}, {4, 16}, {32, 16},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.have_bias = 1;
                          // Per-channel scaling takes its scales from the extra input at slot 3
                          // and sets mode 2, whatever the scalar scale says. Input, weight and
                          // bias are unsigned here, so the unsigned output does not force the relu
                          // argument; in the signed rows with a U8 output it does.
                          p.layer_param_u.fc_param.perchannel = 1; p.layer_param_u.fc_param.weight_is_datatensor = 1; }, F32},
    {"fc int8 per channel without bias", QYNET_FC, I8, I8, NONE, I8, {4, 32}, {4, 16}, {32, 16},
     [](layer_param& p) { fc_base(p); p.layer_param_u.fc_param.perchannel = 1; }, F32},
};
// clang-format on

std::string float_bits(float f) {
  // The float goes to the model as its 32-bit pattern, which JSON can carry for NaN and infinity
  // too and which loses no digits. For example 0.25f prints as 1048576000. The Python side unpacks
  // the number again or compares it directly with the recorded argument.
  uint32_t u;
  // Copying the bytes is the defined way to see a float's bits in C++; reading it through a
  // uint32_t pointer would break the aliasing rules and could be optimised wrongly.
  memcpy(&u, &f, 4);
  return std::to_string(u);
}

// The record fields the transcription reads, as JSON.
std::string param_json(const layer_param& p) {
  // The header fields are printed for every kind, and behind them the union's first eleven words
  // as "geo". The convolution view is used to read them whatever the kind is, because the local
  // model takes groups, kernel, dilation and strides from geo for deconvolution as well, at
  // indices 0 to 4 and 9 to 10.
  std::string s = "{\"if_relu\": " + std::to_string(p.if_relu) +
                  ", \"result_add\": " + std::to_string(p.result_add) +
                  ", \"relu_upper_limit\": " + float_bits(p.relu_upper_limit) +
                  ", \"if_mulshift\": " + std::to_string(p.if_mulshift) +
                  ", \"mul_val\": " + std::to_string(p.mul_val) +
                  ", \"rshift_num\": " + std::to_string(p.rshift_num) + ", \"geo\": [" +
                  std::to_string(p.layer_param_u.conv_param.geometry[0]);
  // Index 0 was written with the opening bracket, so the loop starts at 1 and can put a comma
  // before each element. The bound 11 is tied to the local model, which reads up to index 10 for
  // the horizontal stride.
  for (int i = 1; i < 11; ++i) s += ", " + std::to_string(p.layer_param_u.conv_param.geometry[i]);
  s += "]";
  const conv_layer_param& c = p.layer_param_u.conv_param;
  const deconv_layer_param& d = p.layer_param_u.deconv_param;
  const fc_layer_param& f = p.layer_param_u.fc_param;
  // Each entry begins with its comma, so it can be called just after something has been written
  // and before the closing brace. The value is a long long since float patterns pass through here:
  // a set sign bit gives a number above 2147483647.
  auto add = [&](const char* k, long long v) {
    s += std::string(", \"") + k + "\": " + std::to_string(v);
  };
  if (p.layer_type == QYNET_CONV) {
    // Values and names are two arrays matched by position, so an entry has to be added to both at
    // the same place and the count of 16 in the loop raised. A shift by one would give the model
    // plausible but wrong numbers.
    const int v[] = {c.groups,      c.kh,
                     c.kw,          c.dh,
                     c.dw,          c.pad_h,
                     c.pad_h_after, c.pad_w,
                     c.pad_w_after, c.stride_h,
                     c.stride_w,    c.use_winograd,
                     c.rshift_num,  c.merge_weight_bias,
                     c.bias_sign,   c.use_3ic_optimize};
    // The record's own shift is named rec_rshift because the header already wrote an "rshift_num".
    // Python's json keeps the last of two equal keys, so reusing the name would silently replace
    // the header's shift in the multiply-shift arguments.
    const char* k[] = {"groups",      "kh",
                       "kw",          "dh",
                       "dw",          "pad_h",
                       "pad_h_after", "pad_w",
                       "pad_w_after", "stride_h",
                       "stride_w",    "use_winograd",
                       "rec_rshift",  "merge_weight_bias",
                       "bias_sign",   "use_3ic_optimize"};
    for (int i = 0; i < 16; ++i) add(k[i], v[i]);
  } else if (p.layer_type == QYNET_DECONV) {
    // The deconvolution fields need their own list, even though the geometry lines up with the
    // convolution's, because the shift and the two output paddings follow it. As above, values and
    // names pair up by position, here 14 of them.
    const int v[] = {d.groups,
                     d.kh,
                     d.kw,
                     d.dh,
                     d.dw,
                     d.pad_h,
                     d.pad_h_after,
                     d.pad_w,
                     d.pad_w_after,
                     d.stride_h,
                     d.stride_w,
                     d.rshift_num,
                     d.output_padding_h,
                     d.output_padding_w};
    // The names oph and opw are what the model looks up for the output paddings. The
    // convolution-specific flags are absent on purpose: the deconvolution branches of the models
    // do not ask for them.
    const char* k[] = {"groups",   "kh",          "kw",    "dh",          "dw",
                       "pad_h",    "pad_h_after", "pad_w", "pad_w_after", "stride_h",
                       "stride_w", "rec_rshift",  "oph",   "opw"};
    for (int i = 0; i < 14; ++i) add(k[i], v[i]);
  } else {
    // The last branch also catches pooling, upsampling and the element-wise kinds, whose tests
    // print the record for its header fields. The fully connected values are then just other bytes
    // of the union, and the models of those kinds leave them alone.
    add("transpose", f.transpose);
    add("have_bias", f.have_bias);
    add("if_activated", f.if_activated);
    add("active_layer_type", f.active_layer_type);
    add("channel_shared", f.channel_shared);
    // float_bits gives text and add wants a number, so the text is parsed back. stoll is needed
    // rather than stoi, since a negative float's pattern is beyond the range of int.
    add("shared_slope", std::stoll(float_bits(f.shared_slope)));
    add("rec_rshift", f.rshift_num);
    add("weight_is_datatensor", f.weight_is_datatensor);
    add("perchannel", f.perchannel);
    add("scale", std::stoll(float_bits(f.scale)));
    add("asymmetric", f.asymmetric);
    add("right_zero_point", f.right_zero_point);
    add("out_zero_point", f.out_zero_point);
    add("fp_scale", std::stoll(float_bits(f.fp_scale)));
  }
  return s + "}";
}

// Being a base class, this runs before the members of World and KindWorld are built. The chip
// description is therefore in place when their NetGraph and Context are constructed; as an
// ordinary member it would depend on the order of declaration.
struct ChipFirst {
  ChipFirst() { new TPUInfo("QY7104"); }
};

// One case's graph: inputs x, w, [b], [extra]; output y.
struct World : ChipFirst {
  // Builds the layer in the same steps the test uses for the JSON line: a fresh record of the
  // kind, then the row's set function. The lambda t gives each tensor a fixed address derived from
  // its slot, so the model can name the addresses without asking the graph.
  explicit World(const Case& c) {
    lp = layer_param(c.kind);
    // The record has to be complete before add_layer gets it below, because that is where the
    // layer is made from it. The same lp stays in the object for code that calls a generator
    // directly.
    c.set(lp);
    Graph* g = net.get_basic_graph();
    auto t = [](TENSOR_TYPE_T type, DATA_TYPE_T dt, const std::vector<int>& shape, int mode,
                int slot) {
      // The shape goes into both the plain and the dynamic shape array, and dims says how many
      // entries count. A fully connected tensor of two dims thus leaves the remaining entries as
      // the tensor's constructor set them.
      tensor_param p(type, dt);
      p.dims = static_cast<int>(shape.size());
      std::copy(shape.begin(), shape.end(), p.shape);
      std::copy(shape.begin(), shape.end(), p.shape_dyn);
      p.global_store_mode = mode;
      // Slot numbers turn into addresses 0x10000 apart, and the model's addr() repeats the
      // formula: slot 0 is 0x100010000, slot 1 is 0x100020000. If the C++ helper changes its
      // spacing, the scripts have to change with it.
      p.global_mem.address = addr_of(slot);
      return p;
    };
    // x is a neuron and w a coefficient, and the order matters: the layer identifies its inputs by
    // position. Slots 0 and 1 are fixed for these two, and the optional inputs count on from 2.
    Named in{{"x", t(QYNET_NEURON, c.in, c.x, c.in_mode, 0)},
             {"w", t(QYNET_COEFF, c.weight, c.wshape, 0, 1)}};
    // The counter moves on just when an optional input is really added. With a bias, the extra
    // input gets 3; without one it gets 2, which is the rule the model applies when it computes
    // the address of slopes and scales.
    int slot = 2;
    // Bias and extra tensor hold one value per output channel, which is the second entry of y for
    // both the four-dimensional and the two-dimensional shapes in the table. A row with a
    // one-dimensional y would read past the vector here.
    if (c.bias != NONE) in.push_back({"b", t(QYNET_COEFF, c.bias, {c.y[1]}, 0, slot++)});
    if (c.extra != NONE) in.push_back({"e", t(QYNET_COEFF, c.extra, {c.y[1]}, 0, slot++)});
    // The output takes slot 9, well away from the inputs, which gives 0x1000a0000. A generator
    // that passed an input address in the output's place is then easy to spot in a failure
    // message.
    Named out{{"y", t(QYNET_NEURON, c.out, c.y, c.out_mode, 9)}};
    id = g->add_layer(lp, in, out)->get_id();
  }
  // The call goes through the layer object the graph made for this kind, so the class's choice of
  // generator is tested along with the generator. The backend must be bound first with
  // QYFunc::init, as the tests do in the child before a World is built.
  void run() { net.get_qycompiler_layer(id)->global_layer_proc_with_param(&ctx, id); }

  NetGraph net;
  Context ctx;
  layer_param lp;
  int id = -1;
};

// The kernel-selection rules, written out from the chip's documentation.
const char* kModel = R"PY(
import json, struct
NPU, EU = 64, 32
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fbits(b): return "4:%d" % b
def addr(slot): return 0x100000000 + 0x10000 * (slot + 1)
def ceil(a, b): return (a + b - 1) // b
def tdiv(a, b): return int(a / b)
def sign(t): return 0 if t in ("UINT8", "UINT16") else 1
def to_int(bits):
    f = struct.unpack("<f", struct.pack("<I", bits))[0]
    if f != f: return 0
    if f >= 2**31: return 2**31 - 1
    if f <= -2**31: return -2**31
    return int(f)

def conv(c, p):
    n, ic, ih, iw = c["x"]; oc = c["y"][1]
    has_bias = 1 if c["bias"] != "NONE" else 0
    X, Y, W = addr(0), addr(9), addr(1)
    B = addr(2) if has_bias else 0
    g = p["groups"]
    dw = g == ic and g == oc and g > 1
    pads = [p["pad_h"], p["pad_h_after"], p["pad_w"], p["pad_w_after"]]
    out = c["out"]
    if out == "FP32":
        lim = fbits(p["relu_upper_limit"])
        if dw:
            return "nodechip_depthwise_forward_parallel_with_dilation", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, p["kh"], p["kw"]] + pads + [p["stride_h"], p["stride_w"], p["dh"], p["dw"], has_bias, p["if_relu"]]] + [lim]
        if p["use_winograd"]:
            return "nodechip_winograd_forward_parallel_with_data_split", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, g, oc] + pads + [has_bias, p["result_add"], p["if_relu"]]] + [lim, u32(p["use_winograd"])]
        return "nodechip_conv_forward_parallel_with_data_split", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, g, oc, p["kh"], p["kw"], p["dh"], p["dw"]] + pads + [p["stride_h"], p["stride_w"], has_bias, p["result_add"], p["if_relu"]]] + [lim]
    lim = to_int(p["relu_upper_limit"])
    si, sw, so = sign(c["in"]), sign(c["weight"]), sign(out)
    sb = sign(c["bias"]) if has_bias else 0
    mode = 2 if p["merge_weight_bias"] else (1 if has_bias else 0)
    bsign = p["bias_sign"] if mode == 2 else sb
    merged = W + p["kw"] * (ceil(tdiv(ic, g), 4) * 4) * p["kh"] if p["merge_weight_bias"] else B
    if out in ("INT16", "UINT16"):
        relu = 1 if (p["if_relu"] or out == "UINT16") else 0
        return "nodechip_conv_forward_parallel_fix16b_with_data_split", [u64(X), u64(Y), u64(W), u64(merged)] + [u32(v) for v in [n, ic, ih, iw, g, oc, p["kh"], p["kw"], p["dh"], p["dw"]] + pads + [p["stride_h"], p["stride_w"], mode, p["result_add"], relu, lim, 1, 0, 0, p["rec_rshift"], si, sw, bsign, 3]]
    ms = [1, p["mul_val"], p["rshift_num"], so] if p["if_mulshift"] else [0, 0, 0, 0]
    if dw:
        return "nodechip_depthwise_fix8b_forward_parallel", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, p["kh"], p["kw"]] + pads + [p["stride_h"], p["stride_w"], 0, 0, p["rec_rshift"], has_bias, 0, si, sw, sb, so, p["if_relu"], lim]]
    if p["use_winograd"]:
        wb = W + ceil(tdiv(oc, g), NPU) * ceil(tdiv(ic, g), 4) * 64 if mode == 2 else B
        return "nodechip_winograd_forward_parallel_fix8b_with_data_split", [u64(X), u64(Y), u64(W), u64(wb)] + [u32(v) for v in [n, ic, ih, iw, g, oc] + pads + [mode, p["if_relu"], lim, p["use_winograd"], 0, 0, p["rec_rshift"], si, sw, bsign, 3] + ms]
    h3 = p["use_3ic_optimize"]
    height = ih + p["pad_h"] + p["pad_h_after"] if h3 else ih
    hp = [0, 0] if h3 else pads[:2]
    return "nodechip_conv_forward_parallel_fix8b_with_data_split", [u64(X), u64(Y), u64(W), u64(merged)] + [u32(v) for v in [n, ic, height, iw, g, oc, p["kh"], p["kw"], p["dh"], p["dw"]] + hp + pads[2:] + [p["stride_h"], p["stride_w"], mode, p["result_add"], p["if_relu"], lim, 1, 0, 0, p["rec_rshift"], si, sw, bsign, 3] + ms + [h3]]

def deconv(c, p):
    n, ic, ih, iw = c["x"]; oc = c["y"][1]
    has_bias = 1 if c["bias"] != "NONE" else 0
    X, Y, W = addr(0), addr(9), addr(1)
    B = addr(2) if has_bias else 0
    g = p["groups"]
    pads = [p["pad_h"], p["pad_h_after"], p["pad_w"], p["pad_w_after"]]
    geo = [p["kh"], p["kw"], p["dh"], p["dw"]] + pads + [p["stride_h"], p["stride_w"]]
    if c["in"] == "FP32":
        return "nodechip_deconv_forward_parallel_with_data_split_v2", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, g, oc] + geo + [p["oph"], p["opw"], has_bias, p["result_add"], p["if_relu"], 1, 1]]
    lim = to_int(p["relu_upper_limit"])
    si, sw = sign(c["in"]), sign(c["weight"])
    sb = sign(c["bias"]) if has_bias else 0
    if not (g == ic and g == oc and g > 1):
        if c["out"] in ("INT16", "UINT16"):
            return "nodechip_deconv_fix16b_forward_parallel", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, oc, g] + geo + [p["oph"], p["opw"], has_bias, p["if_relu"], lim, p["rec_rshift"], si, sw, sb]]
        return "nodechip_deconv_fix8b_forward_parallel", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, oc, g] + geo + [p["oph"], p["opw"], has_bias, p["if_relu"], p["rec_rshift"], 1, si, sw, sb]]
    ekh = (p["kh"] - 1) * p["dh"] + 1; ekw = (p["kw"] - 1) * p["dw"] + 1
    return "nodechip_depthwise_fix8b_forward_parallel", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, p["kh"], p["kw"], ekh - p["pad_h"] - 1, ekh - p["pad_h_after"] - 1, ekw - p["pad_w"] - 1, ekw - p["pad_w_after"] - 1, 1, 1, p["stride_w"] - 1, p["stride_h"] - 1, p["rec_rshift"], has_bias, 0, si, sw, sb, sign(c["out"]), p["if_relu"], lim]]

def fc(c, p):
    K = c["w"][0]; N = 1
    for v in c["w"][1:]: N *= v
    cnt = 1
    for v in c["x"]: cnt *= v
    M = cnt // K
    hb = p["have_bias"]
    X, W, Y = addr(0), addr(1), addr(9)
    B = addr(2) if hb else 0
    E = addr(3 if hb else 2)
    if c["in"] == "FP32":
        act = p["if_activated"] or p["if_relu"]
        t = 158 if not act else (6 if p["if_relu"] else p["active_layer_type"])
        mode = {6: 1, 11: 2}.get(t, 0)
        pr = t == 11
        slope = E if pr and p["channel_shared"] != 1 else 0
        lw = EU if (M < 128 or EU // 2 * NPU < N) else EU // 2
        return "nodechip_fc_forward_parallel", [u64(X), u64(W), u64(B), u64(Y), u64(slope)] + [u32(v) for v in [M, K, N, p["transpose"], hb, mode, p["channel_shared"] if pr else 0]] + [fbits(p["shared_slope"] if pr else 0), u32(lw)], ""
    out = c["out"]
    out16 = 1 if out in ("INT16", "UINT16") else 0
    bf = hb
    if out == "FP32": out16 = bf = 2
    si, sw = sign(c["in"]), sign(c["weight"])
    sb = sign(c["bias"]) if hb else 0
    relu = 1 if p["if_relu"] else 0
    if sign(out) == 0 and (si or sw or (bf and sb)): relu = 1
    sbits = p["scale"]
    qm = 2 if p["perchannel"] else (0 if sbits in (0, 0x80000000) else 1)
    sc = E if p["perchannel"] else 0
    rec = struct.pack("<Iiiii", sbits, p["asymmetric"], -p["right_zero_point"], p["out_zero_point"], 1 if hb and c["bias"] == "FP32" else 0)
    args = [u64(X), u64(W), u64(B if bf == 1 else 0), u64(Y), u64(sc)] + [u32(v) for v in [M, K, N, p["transpose"], bf, si, sw, sb, p["rec_rshift"], out16, relu, 1 if c["in_mode"] == 2 else 0, p["weight_is_datatensor"], 1 if c["out_mode"] != 0 else 0]] + [fbits(p["fp_scale"]), u32(qm), "8:PTR"]
    return "nodechip_fc_fix8b_forward_parallel", args, rec.hex()

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip()
    p = c["param"]
    blob = ""
    if c["kind"] == "conv": sym, args = conv(c, p)
    elif c["kind"] == "deconv": sym, args = deconv(c, p)
    else: sym, args, blob = fc(c, p)
    want = " ".join([sym] + args) + (" |" + blob if blob else "")
    if "8:PTR" in want:
        # the record's address is the caller's: compare all but its bits
        g = got.split(" ")
        idx = want.split(" ").index("8:PTR")
        if len(g) > idx and g[idx].startswith("8:"): g[idx] = "8:PTR"
        got = " ".join(g)
    if got != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// Three steps joined by files: the parent writes the rows to cases.txt, a child runs them and
// writes got<k>.txt, and the Python model recomputes the expected calls and compares. The index k
// ties the files together, so both loops must walk the table in the same order.
TEST(Qy7104GlobalCtrl, WeightLayersRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_GLOBAL_CTRL_TEST_DIR";
  // Both the C++ side and the script work in this directory: the script opens cases.txt and the
  // got files by bare name and writes fails.txt beside them. The variable's name differs from test
  // to test, which keeps their files apart.
  const std::string dir = shared_dir(kDirVar);
  {
    // The stream lives in its own block so that it is closed, and the file complete, before the
    // child starts and before the script reads it. Without the braces the last lines could still
    // sit in the buffer.
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const Case& c : kCases) {
      // The record is built anew from the row, with the same constructor and set function as in
      // World. The model thus sees the fields the layer was given, and not what a generator may
      // have left in its copy.
      layer_param p(c.kind);
      c.set(p);
      // The names pick the model's function. What is neither convolution nor deconvolution is
      // labelled "fc", which is right for the three kinds this table holds; a row of a further
      // kind would need its own name here and a branch in the script.
      const char* kind = c.kind == QYNET_CONV ? "conv" : c.kind == QYNET_DECONV ? "deconv" : "fc";
      // One JSON object per line, since the script parses the file line by line. The
      // post-increment gives the line the number that the child's loop will later use in the file
      // name of the same row.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"kind\": \"" << kind
          << "\", \"in\": \"" << dtype_name(c.in) << "\", \"weight\": \"" << dtype_name(c.weight)
          << "\", \"bias\": \"" << dtype_name(c.bias) << "\", \"out\": \"" << dtype_name(c.out)
          << "\", \"x\": " << json_ints(c.x) << ", \"y\": " << json_ints(c.y)
          << ", \"w\": " << json_ints(c.wshape) << ", \"in_mode\": " << c.in_mode
          << ", \"out_mode\": " << c.out_mode << ", \"param\": " << param_json(p) << "}\n";
    }
  }
  // One child runs every case: the binding is process-wide.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    int k = 0;
    for (const Case& c : kCases) {
      // The log gathers calls over the whole process, and the child runs the rows one after
      // another. Clearing it first makes the file of this row hold this row's call alone.
      StubLog::reset();
      World w(c);
      w.run();
      // The temporary stream is closed at the end of the statement, so a row's file is complete
      // before the next row begins. If a later row ended the child, the earlier results would
      // still be there to look at.
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded();
    }
  });
  // The model replaces the pointer argument of the 8-bit fully connected call by a marker on both
  // sides, because the structure lives at an address that differs between runs. Its content is
  // compared all the same, through the hex text behind the bar.
  expect_model_agrees(kDirVar, dir, kModel);
}

// The other kinds: any inputs and outputs, their records dumped as bytes
// for the model to read with its own layout.
struct KindCase {
  // Inputs and outputs are lists here because these kinds differ in their number of tensors. Input
  // i gets slot i and output j slot 9 + j in the model, so the second output of mask pooling is
  // expected at slot 10. A port without a third entry leaves its store mode at the default.
  const char* what;
  layer_type kind;
  std::vector<Port> ins, outs;
  void (*set)(layer_param&);
};

// Square kernel and stride for the plain rows; pads and modes stay at the record's defaults until
// a lambda sets them. It writes the pool member of the union and is shared with the local pooling
// rows and the refusals.
void pool_base(layer_param& p, int k, int s) {
  pool_layer_param& q = p.layer_param_u.pool_param;
  q.kh = q.kw = k;
  q.stride_h = q.stride_w = s;
  // In the global pooling calls the limit shows up in one place, the kernel that also writes a
  // mask, which takes it as float bits. The other pooling kernels get the relu flag but no limit,
  // so the value must not appear there.
  p.relu_upper_limit = 4.25f;
}

// clang-format off
const KindCase kKindCases[] = {
    {"pool fp32 asymmetric pads pass top and left", QYNET_POOL, {{F32, {2, 8, 9, 9}}}, {{F32, {2, 8, 5, 5}}},
     [](layer_param& p) { pool_base(p, 3, 2); auto& q = p.layer_param_u.pool_param; q.pad_h = 1; q.pad_h_after = 2;
                          // The FP32 kernel has room for the leading pads alone, so 1 and 2 are
                          // expected and the trailing 2 and 0 are dropped. Average flag and
                          // average mode are passed as 0 or 1.
                          q.pad_w = 2; q.pad_w_after = 0; q.is_avg_pool = 1; q.avg_pooling_mode = 1; p.if_relu = 1; }},
    {"pool fp32 mask", QYNET_POOL, {{F32, {1, 8, 8, 8}}}, {{F32, {1, 8, 4, 4}}, {F32, {1, 8, 4, 4}}},
     [](layer_param& p) { pool_base(p, 2, 2); p.layer_param_u.pool_param.pad_w_after = 1; }},
    {"pool int8 ceil 1 widens", QYNET_POOL, {{I8, {1, 8, 7, 7}}}, {{I8, {1, 8, 4, 4}}},
     [](layer_param& p) { pool_base(p, 2, 2); p.layer_param_u.pool_param.out_ceil_mode = 1; }},
    {"pool uint8 floor keeps", QYNET_POOL, {{U8, {1, 8, 7, 7}}}, {{U8, {1, 8, 3, 3}}},
     [](layer_param& p) { pool_base(p, 2, 2); p.if_relu = 1; p.layer_param_u.pool_param.is_avg_pool = 1; }},
    {"pool int8 ceil 2 window starts in the data", QYNET_POOL, {{I8, {1, 8, 8, 6}}}, {{U8, {1, 8, 4, 3}}},
     [](layer_param& p) { pool_base(p, 3, 2); auto& q = p.layer_param_u.pool_param; q.out_ceil_mode = 2; q.pad_h = 1; q.pad_w = 1; }},
    {"pool int8 ceil 2 window only in the pad", QYNET_POOL, {{I8, {1, 8, 5, 5}}}, {{I8, {1, 8, 3, 3}}},
     [](layer_param& p) { pool_base(p, 2, 3); auto& q = p.layer_param_u.pool_param; q.out_ceil_mode = 2; q.pad_h = 1; q.pad_w = 0; }},
    {"pool int8 kernel above the padded input", QYNET_POOL, {{I8, {1, 8, 2, 2}}}, {{I8, {1, 8, 1, 1}}},
     [](layer_param& p) { pool_base(p, 5, 1); p.layer_param_u.pool_param.out_ceil_mode = 1; }},
    {"pool tf int8", QYNET_POOLTF, {{I8, {1, 8, 7, 7}}}, {{U8, {1, 8, 4, 4}}},
     [](layer_param& p) { auto& q = p.layer_param_u.pooltf_param; q.kh = 3; q.kw = 2; q.stride_h = 2; q.stride_w = 1;
                          // TensorFlow pooling has its own record with pads named by side.
                          // Different values for kernel, stride and most sides check the order up,
                          // down, left, right in the call, which matches the record's order but
                          // not that of the ordinary pooling record.
                          q.is_avg_pool = 1; q.up_pad_h = 1; q.down_pad_h = 2; q.left_pad_w = 0; q.right_pad_w = 1; p.if_relu = 1; }},
    {"adaptive fp32", QYNET_ADAPTIVEPOOLING, {{F32, {2, 8, 13, 11}}}, {{F32, {2, 8, 3, 4}}},
     [](layer_param& p) { auto& q = p.layer_param_u.adaptivepooling_param; q.pool_kind = 7; q.pooled_h = 3; q.pooled_w = 4; }},
    {"roi pooling fp32", QYNET_ROIPOOLING, {{F32, {1, 16, 20, 30}}, {F32, {5, 5}}}, {{F32, {5, 16, 6, 7}}},
     [](layer_param& p) { auto& q = p.layer_param_u.roipooling_param; q.pooled_h = 6; q.pooled_w = 7; q.spatial_scale = 0.0625f; q.roi_num = 5; }},
    {"roi pooling uint8", QYNET_ROIPOOLING, {{U8, {1, 16, 20, 30}}, {F32, {3, 5}}}, {{U8, {3, 16, 2, 2}}},
     [](layer_param& p) { auto& q = p.layer_param_u.roipooling_param; q.pooled_h = 2; q.pooled_w = 2; q.spatial_scale = 0.3f; q.roi_num = 3; }},
    {"psroi pooling fp32", QYNET_PSROIPOOLING, {{F32, {1, 98, 20, 30}}, {F32, {4, 5}}}, {{F32, {4, 2, 7, 7}}},
     [](layer_param& p) { auto& q = p.layer_param_u.psroipooling_param; q.pooled_h = q.pooled_w = q.group_size = 7;
                          // The channel count fits the grouping: 2 output channels times 7 * 7
                          // bins make the 98 input channels. The kernel is given output_dim,
                          // group_size and the ROI count; the pooled sizes are in the record but
                          // the model does not pass them.
                          q.output_dim = 2; q.spatial_scale = 0.125f; q.roi_num = 4; }},
    {"psroi pooling int8", QYNET_PSROIPOOLING, {{I8, {1, 18, 20, 30}}, {F32, {4, 5}}}, {{U8, {4, 2, 3, 3}}},
     [](layer_param& p) { auto& q = p.layer_param_u.psroipooling_param; q.pooled_h = q.pooled_w = q.group_size = 3;
                          // Again 2 * 3 * 3 = 18 channels. The 8-bit kernel takes the same
                          // arguments as the FP32 one and two more at the end, the signs of input
                          // and output, here 1 for INT8 and 0 for UINT8.
                          q.output_dim = 2; q.spatial_scale = 0.5f; q.roi_num = 4; }},
    {"scale fp32 axis 1", QYNET_SCALE, {{F32, {2, 3, 4, 5}}, {F32, {3}}, {F32, {3}}}, {{F32, {2, 3, 4, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.scale_param; q.shape_axis = 1; q.shape_axis_num = 1; p.if_relu = 1; }},
    {"scale fp32 axis -3 no bias", QYNET_SCALE, {{F32, {2, 3, 4, 5}}, {F32, {3}}}, {{F32, {2, 3, 4, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.scale_param; q.shape_axis = -3; q.shape_axis_num = 1; }},
    {"scale fp32 5 dims two axes", QYNET_SCALE, {{F32, {2, 3, 4, 5, 6}}, {F32, {12}}}, {{F32, {2, 3, 4, 5, 6}}},
     [](layer_param& p) { auto& q = p.layer_param_u.scale_param; q.shape_axis = 1; q.shape_axis_num = 2; }},
    {"scale int8 4N", QYNET_SCALE, {{I8, {5, 3, 4, 5}, 2}, {U8, {3}}, {I8, {3}}, {I8, {3}}}, {{I8, {5, 3, 4, 5}, 2}},
     [](layer_param& p) { auto& q = p.layer_param_u.scale_param; q.shape_axis = 1; q.shape_axis_num = 1; p.if_relu = 1; p.relu_upper_limit = 6.9f; }},
    {"batchnorm fp32", QYNET_BATCHNORM, {{F32, {2, 16, 5, 6}}, {F32, {16}}, {F32, {16}}}, {{F32, {2, 16, 5, 6}}},
     [](layer_param& p) { auto& q = p.layer_param_u.batchnorm_param; q.scale_ma = 0.999f; q.eps = 1e-5f; p.if_relu = 1; p.relu_upper_limit = 6.0f; }},
    {"batchnorm uint8", QYNET_BATCHNORM, {{U8, {2, 16, 5, 6}}, {I8, {16}}, {U8, {16}}, {I8, {16}}}, {{I8, {2, 16, 5, 6}}},
     [](layer_param& p) { p.layer_param_u.batchnorm_param.eps = 1e-3f; p.relu_upper_limit = -1.0f; }},
    {"eltwise fp32 two inputs broadcast shape", QYNET_ELTWISE, {{F32, {2, 8, 5, 6}}, {F32, {2, 8, 1, 1}}}, {{F32, {2, 8, 5, 6}}},
     [](layer_param& p) { auto& q = p.layer_param_u.eltwise_param; q.op_code = 1; q.bottom_coeff[0] = 0.5f; q.bottom_coeff[1] = -2.0f;
                          // An address with no regular pattern stands for the scratch buffer, so
                          // that it is recognisable as an argument of the FP32 kernel. The second
                          // input of 2x8x1x1 must be passed with its own shape, as the model does
                          // for two inputs; with three it repeats the first shape.
                          p.global_buffer_addr = 0x123456789ull; }},
    {"eltwise fp32 three inputs shape B is A", QYNET_ELTWISE, {{F32, {1, 4, 3, 3}}, {F32, {1, 4, 3, 3}}, {F32, {1, 4, 3, 3}}}, {{F32, {1, 4, 3, 3}}},
     [](layer_param& p) { auto& q = p.layer_param_u.eltwise_param; q.op_code = 2; for (int i = 0; i < 3; ++i) q.bottom_coeff[i] = 1.0f + i; p.if_relu = 1; }},
    // The 8-bit weighted sum's multipliers are the words of the record's
    // coefficients (as the flat interface and the local entry take them).
    {"eltwise int8", QYNET_ELTWISE, {{I8, {1, 4, 3, 3}}, {U8, {1, 4, 3, 3}}}, {{I8, {1, 4, 3, 3}}},
     [](layer_param& p) { auto& q = p.layer_param_u.eltwise_param; q.op_code = 1; const int32_t m[2] = {3, -2};
                          // The integers are copied byte for byte into the float array, since the
                          // 8-bit kernel reads words from it; an assignment would store the bits
                          // of 3.0 instead. The shifts are narrowed to a signed byte: 0x102 must
                          // arrive as 2 and 255 as -1.
                          std::memcpy(q.bottom_coeff, m, sizeof(m)); q.in_rshift_num[0] = 0x102; q.in_rshift_num[1] = 255; }},
    {"eltwise uint8 multipliers past a float's integers", QYNET_ELTWISE, {{U8, {2, 4, 3, 3}}, {U8, {2, 4, 3, 3}}}, {{U8, {2, 4, 3, 3}}},
     [](layer_param& p) { auto& q = p.layer_param_u.eltwise_param; q.op_code = 1; const int32_t m[2] = {127, 1};
                          // The word 127 put into the float array is a tiny number when read as a
                          // float, so a conversion from float to int on the way would turn it into
                          // 0. Finding 127 in the call shows that the word was passed unconverted.
                          std::memcpy(q.bottom_coeff, m, sizeof(m)); q.in_rshift_num[0] = 7; p.if_relu = 1; }},
    {"mulshift", QYNET_MULSHIFT, {{U8, {3, 5, 7, 9}}}, {{I8, {3, 5, 7, 9}}},
     [](layer_param& p) { p.mul_val = 300; p.rshift_num = 7; }},
    {"prelu fp32 per channel", QYNET_PRELU, {{F32, {1, 6, 4, 4}}, {F32, {6}}}, {{F32, {1, 6, 4, 4}}},
     [](layer_param& p) { p.layer_param_u.prelu_param.shared_slope = 0.1f; }},
    {"prelu int8 per channel 4N", QYNET_PRELU, {{I8, {5, 6, 4, 4}, 2}, {I8, {6}}}, {{U8, {5, 6, 4, 4}, 2}},
     [](layer_param& p) { p.layer_param_u.prelu_param.rshift_bit = 6; }},
    {"prelu uint8 shared", QYNET_PRELU, {{U8, {1, 6, 4, 4}}}, {{I8, {1, 6, 4, 4}}},
     [](layer_param& p) { auto& q = p.layer_param_u.prelu_param; q.channel_shared = 1; q.shared_slope = 0.25f; q.rshift_bit = 2; }},
    {"relu fp32", QYNET_RELU, {{F32, {1, 6, 4, 4}}}, {{F32, {1, 6, 4, 4}}}, [](layer_param& p) { p.relu_upper_limit = 6.0f; }},
    {"relu int8 4N", QYNET_RELU, {{I8, {4, 6, 4, 4}, 2}}, {{U8, {4, 6, 4, 4}, 2}}, [](layer_param&) {}},
    {"relu uint16 2N", QYNET_RELU, {{U16, {2, 6, 4, 4}, 1}}, {{I16, {2, 6, 4, 4}, 1}}, [](layer_param&) {}},
    {"relu int16", QYNET_RELU, {{I16, {2, 6, 4, 4}}}, {{U16, {2, 6, 4, 4}}}, [](layer_param&) {}},
    {"active fp32", QYNET_ACTIVE, {{F32, {2, 3, 4, 5}}}, {{F32, {2, 3, 4, 5}}},
     [](layer_param& p) { p.layer_param_u.active_param.active_type = 14; }},
    {"active int8 4N count of whole groups", QYNET_ACTIVE, {{I8, {5, 3, 4, 5}, 2}}, {{U8, {5, 3, 4, 5}, 2}},
     [](layer_param& p) { auto& q = p.layer_param_u.active_param; q.active_type = 1; q.input_scale_back2float = 0.03f;
                          // Batch 5 stored four to a group takes 8 places, so the element count
                          // must be 8 * 3 * 4 * 5 = 480 and not 300. The FP32 kernel in the row
                          // before uses the plain product. The two scales reach the 8-bit kernel
                          // as float bits.
                          q.output_scale_back2float = 0.007f; }},
    {"active int32 takes the float kernel", QYNET_ACTIVE, {{DTYPE_INT32, {2, 3, 4, 5}}}, {{DTYPE_INT32, {2, 3, 4, 5}}},
     [](layer_param& p) { p.layer_param_u.active_param.active_type = 8; }},
    {"normalize fp32 with scale", QYNET_NORMALIZE, {{F32, {1, 16, 5, 5}}, {F32, {16}}}, {{F32, {1, 16, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.normalize_param; q.eps = 1e-10f; q.scale_val = 20.0f; q.across_spatial = 1; p.if_relu = 1; }},
    {"normalize int16 takes the 8-bit kernel unchecked", QYNET_NORMALIZE, {{I16, {1, 16, 5, 5}}}, {{I16, {1, 16, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.normalize_param; q.eps = 1e-6f; q.scale_val = 3.0f; }},
    {"normalize int8 shared", QYNET_NORMALIZE, {{I8, {1, 16, 5, 5}}}, {{U8, {1, 16, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.normalize_param; q.eps = 1e-6f; q.scale_val = 3.0f; q.channel_shared = 1; }},
    {"lrn fp32", QYNET_LRN, {{F32, {1, 16, 5, 5}}}, {{F32, {1, 16, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.lrn_param; q.alpha = 1e-4f; q.size = 5; q.beta = 0.75f; q.k = 2.0f; }},
    {"lrn uint8", QYNET_LRN, {{U8, {1, 16, 5, 5}}}, {{U8, {1, 16, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.lrn_param; q.alpha = 1e-4f; q.size = 3; q.beta = 0.5f; q.k = 1.0f;
                          // The input and output scales exist for the 8-bit kernel; the FP32 row
                          // leaves them unset because its call has no place for them. They follow
                          // the four LRN parameters at the end of the argument list.
                          q.scale_in = 0.02f; q.scale_out = 0.05f; }},
};
// clang-format on

struct KindWorld : ChipFirst {
  // The counterpart of World for rows given as port lists. The helper builds the tensors and
  // returns the layer's id; record and context stay in the object because some tests reach into
  // them after the run, for instance to read the device blocks a generator took.
  explicit KindWorld(const KindCase& c) {
    lp = layer_param(c.kind);
    c.set(lp);
    id = add_port_layer(net.get_basic_graph(), lp, c.ins, c.outs);
  }
  // As in World, the layer class picks the generator from the kind. Tests that ask for sizes or
  // placement use the same object without calling this.
  void run() { net.get_qycompiler_layer(id)->global_layer_proc_with_param(&ctx, id); }

  NetGraph net;
  Context ctx;
  layer_param lp;
  int id = -1;
};

// The script unpacks the raw record with offsets of its own, so a changed field layout shows up as
// a mismatch. Trailing pads follow the ceil mode: 7 long, kernel 2, stride 2 leaves a rest of (7 -
// 2) % 2 = 1, so mode 1 widens the pad to 0 + 2 - 1 = 1. Mode 2 does so just if the added window
// starts inside the data: 5 + 1 long, stride 3 gives a start of 6, which is outside, and the pad
// stays.
const char* kKindModel = R"PY(
import json, struct
K = json.load(open("kinds.json"))
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fb(bits): return "4:%d" % bits
def b1(v): return "1:%d" % (1 if v else 0)
PTR = "8:PTR"
def addr(slot): return 0x100000000 + 0x10000 * (slot + 1)
def ceil(a, b): return (a + b - 1) // b
def sign(t): return 0 if t in ("UINT8", "UINT16") else 1
def f2i(bits):
    f = struct.unpack("<f", struct.pack("<I", bits))[0]
    if f != f: return 0
    return max(-2**31, min(2**31 - 1, int(f)))
def fbits(f): return struct.unpack("<I", struct.pack("<f", f))[0]
def i8(v): v &= 0xff; return v - 256 if v > 127 else v

def pad_after(i, pad, after, k, s, mode):
    H = i + pad
    if H + after < k: return after
    q = (H + after - k) // s + 1; r = (H + after - k) % s
    if (mode == 1 and r) or (mode == 2 and r and q * s < H): return s + after - r
    return after

def model(c, rec, h):
    ins, outs, kind = c["ins"], c["outs"], c["kind"]
    x = ins[0]; dt = x["dt"]; sh = x["shape"]
    n, ch, ih, iw = (sh + [1, 1, 1, 1])[:4]
    X, Y = addr(0), addr(9)
    relu, lim = h["if_relu"], h["relu_upper_limit"]
    so = sign(outs[0]["dt"]); si = sign(dt)
    if kind == K["POOL"]:  # pooling
        kh, kw, ph, pha, pw, pwa, sh_, sw, avg, amode, glob, ceilm = struct.unpack_from("<8iBBBxi", rec)
        oh, ow = outs[0]["shape"][2], outs[0]["shape"][3]
        if dt == "FP32" and len(outs) == 2:
            return "nodechip_max_pooling_with_mask_forward_v2", [u64(X), u64(Y), u64(addr(10))] + [u32(v) for v in [n, ch, ih, iw, oh, ow, kh, kw, sh_, sw, relu]] + [fb(lim)] + [u32(v) for v in [ph, pha, pw, pwa]]
        if dt == "FP32":
            return "nodechip_pooling_forward_parallel_with_data_split", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, oh, ow, kh, kw, ph, pw, sh_, sw, 1 if avg else 0, 1 if amode else 0, relu]]
        pha = pad_after(ih, ph, pha, kh, sh_, ceilm); pwa = pad_after(iw, pw, pwa, kw, sw, ceilm)
        return "nodechip_pooling_fix8b_forward_parallel_with_data_split", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, kh, kw, ph, pha, pw, pwa, sh_, sw, 0, 0, 1 if avg else 0, 0, 0, 0, 0, si, 0, 0, so, relu]]
    if kind == K["POOLTF"]:  # TF pooling
        kh, kw, sh_, sw, avg, glob, up, down, left, right = struct.unpack_from("<4iBBxx4i", rec)
        return "nodechip_pooling_tf_fix8b_forward_parallel_with_data_split", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, kh, kw, up, down, left, right, sh_, sw, 0, 0, 1 if avg else 0, 0, 0, 0, si, 0, 0, so, relu]]
    if kind == K["ADAPTIVEPOOLING"]:  # adaptive
        _, ph, pw = struct.unpack_from("<3i", rec)
        return "nodechip_adaptive_pooling_forward", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, ph, pw, 1]]
    if kind == K["ROIPOOLING"]:  # ROI
        ph, pw, scale, num = struct.unpack_from("<iiIi", rec)
        oh, ow = outs[0]["shape"][2], outs[0]["shape"][3]
        a = [u64(X), u64(Y), u64(addr(1)), u64(c["arm"])] + [u32(v) for v in [n, ch, ih, iw, oh, ow, num]] + [fb(scale)]
        if dt == "FP32": return "nodechip_roi_pooling_forward", a
        return "nodechip_roi_pooling_forward_fix8b", a + [u32(si)]
    if kind == K["PSROIPOOLING"]:  # PS-ROI
        ph, pw, scale, _, odim, gs, num = struct.unpack_from("<iiIiiii", rec)
        a = [u32(0), u64(X), u64(Y), u64(addr(1)), u64(c["arm"])] + [u32(v) for v in [n, ch, ih, iw, odim, gs, num]] + [fb(scale)]
        if dt == "FP32": return "nodechip_psroipooling_forward_with_datasplit", a
        return "nodechip_psroipooling_fix8b_forward_with_datasplit", a + [u32(si), u32(so)]
    if kind == K["SCALE"]:  # scale
        axis, cnt = struct.unpack_from("<2i", rec)
        if axis < 0: axis += len(sh)
        outer = mid = inner = 1
        for i, v in enumerate(sh):
            if i < axis: outer *= v
            elif i < axis + cnt: mid *= v
            else: inner *= v
        if dt == "FP32":
            hb = len(ins) > 2
            return "nodechip_scale_forward", [u64(X), u64(addr(1)), u64(addr(2) if hb else 0), u64(Y)] + [u32(v) for v in [outer, mid, 1, inner, 1, 1, 1 if hb else 0, relu]]
        return "nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode", [u64(X), u64(Y), u64(addr(1)), u64(addr(2)), u64(addr(3))] + [u32(v) for v in [outer, mid, 1, inner, si, sign(ins[1]["dt"]), sign(ins[2]["dt"]), x["mode"], relu, f2i(lim)]]
    if kind == K["BATCHNORM"]:  # batch norm
        ma, eps = struct.unpack_from("<II", rec)
        if dt == "FP32":
            return "nodechip_batchnorm_forward_inference_parallel_v2", [u64(X), u64(addr(1)), u64(addr(2)), fb(ma), u64(0), u64(Y), fb(eps)] + [u32(v) for v in [n, ch, ih, iw, 0, 0, relu]] + [fb(lim)]
        return "nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode", [u64(X), u64(Y), u64(addr(1)), u64(addr(2)), u64(addr(3))] + [u32(v) for v in [n, ch, ih, iw, si, sign(ins[1]["dt"]), sign(ins[2]["dt"]), x["mode"], relu, f2i(lim)]]
    if kind == K["ELTWISE"]:  # eltwise
        f = struct.unpack_from("<8I i 8i", rec)
        coeff, op, shifts = f[:8], f[8], f[9:]
        k = len(ins)
        if dt == "FP32":
            A = (sh + [1] * 4)[:4]
            B = (ins[1]["shape"] + [1] * 4)[:4] if k == 2 else A
            blob = b"".join(struct.pack("<Q", addr(i)) for i in range(k)) + struct.pack("<4i", *A) + struct.pack("<4i", *B)
            blob += b"".join(struct.pack("<I", coeff[i]) for i in range(k)) + b"".join(struct.pack("<f", float(i)) for i in range(k))
            return "nodechip_eltwise_forward", [PTR, u64(Y), u64(0), u64(h["buffer"]), PTR, PTR] + [u32(v) for v in [k, 4, op]] + [PTR, u32(0), PTR, u32(relu)], blob.hex()
        return "nodechip_eltwise_fix8b_forward_parallel", [u64(X), u64(addr(1)), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, op, coeff[0], coeff[1], si, sign(ins[1]["dt"]), i8(shifts[0]), i8(shifts[1]), relu]]
    if kind == K["MULSHIFT"]:  # mulshift
        return "nodechip_mulshift_fix8b_forward", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, h["mul_val"], h["rshift_num"], si, 0, so]]
    if kind == K["PRELU"]:  # PReLU
        shared, slope, rbit = struct.unpack_from("<BxxxIi", rec)
        S = 0 if shared else addr(1)
        if dt == "FP32":
            return "nodechip_prelu_forward", [u64(X), u64(S), u64(Y), fb(slope)] + [u32(v) for v in [1 if shared else 0, n, ch, ih, iw]]
        per = 1 if (not shared and ins[1]["dt"] == "INT8") else 0
        return "nodechip_prelu_forward_fix8b", [u64(X), u64(S), u64(Y), fb(slope)] + [u32(v) for v in [1 if shared else 0, n, ch, ih, iw, 1 if dt == "INT8" else 0, per, 1 if outs[0]["dt"] == "INT8" else 0, rbit, 1 if x["mode"] == 2 else 0]]
    if kind == K["RELU"]:  # ReLU
        if dt == "FP32":
            return "nodechip_relu_forward_32bit_parallel", [u64(X), u64(Y), fb(0), fb(lim)] + [u32(v) for v in [n, ch, ih, iw]]
        if dt in ("INT8", "UINT8"):
            return "nodechip_prelu_forward_fix8b", [u64(X), u64(0), u64(Y), fb(0)] + [u32(v) for v in [1, n, ch, ih, iw, 1 if dt == "INT8" else 0, 1, 1 if outs[0]["dt"] == "INT8" else 0, 0, 1 if x["mode"] == 2 else 0]]
        return "nodechip_relu_forward_fix16b", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, 1 if dt == "INT16" else 0, 1 if outs[0]["dt"] == "INT16" else 0, 1 if x["mode"] == 1 else 0]]
    if kind == K["ACTIVE"]:  # active
        t, isc, osc = struct.unpack_from("<iII", rec)
        zero = struct.pack("<f", 0.0).hex()
        if dt in ("FP32", "INT32"):
            return "nodechip_active_forward_parallel", [u64(X), u64(Y), u64(n * ch * ih * iw), u32(t), PTR], zero
        return "nodechip_active_forward_parallel_fix8b", [u64(X), u64(Y), u64(ceil(n, 4) * 4 * ch * ih * iw), u32(t), fb(isc), fb(osc), u32(si), u32(so), PTR], zero
    if kind == K["NORMALIZE"]:  # normalize
        eps, sv, across, shared = struct.unpack_from("<IIBB", rec)
        a = [u64(X), u64(Y), u64(addr(1) if len(ins) >= 2 else 0), b1(across), b1(shared)] + [u32(v) for v in [n, ch, ih, iw]] + [fb(eps), fb(sv), u32(relu)]
        if dt == "FP32": return "nodechip_normalize_forward", a
        return "nodechip_normalize_fix8b_forward", a + [u32(si), u32(so)]
    if kind == K["LRN"]:  # LRN
        alpha, size, beta, k, sin_, sout = struct.unpack_from("<IiIIII", rec)
        if dt == "FP32":
            return "nodechip_lrn_forward_parallel", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw]] + [fb(alpha), u32(size), fb(beta), fb(k)]
        return "nodechip_lrn_fix8b_forward_parallel", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, si]] + [fb(alpha), u32(size), fb(beta), fb(k), fb(sin_), fb(sout)]
    raise SystemExit("no model of kind %d" % kind)

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip()
    r = model(c, bytes.fromhex(c["rec"]), c["h"])
    sym, args, blob = (r + ("",))[:3] if len(r) == 2 else r
    want = " ".join([sym] + args) + (" |" + blob if blob else "")
    g = got.split(" ")
    for i, a in enumerate(want.split(" ")):
        if a == PTR and i < len(g) and g[i].startswith("8:"): g[i] = PTR
    got = " ".join(g)
    if got != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// The layer type values the model branches on.
void write_kinds(const std::string& path) {
  // The script compares kinds by name and looks the numbers up in this table, so the enum can be
  // renumbered without touching Python. A kind added to the model needs an entry here, or the
  // lookup by name fails for the first row that reaches it.
  const std::pair<const char*, int> kinds[] = {{"POOL", QYNET_POOL},
                                               {"POOLTF", QYNET_POOLTF},
                                               {"ADAPTIVEPOOLING", QYNET_ADAPTIVEPOOLING},
                                               {"ROIPOOLING", QYNET_ROIPOOLING},
                                               {"PSROIPOOLING", QYNET_PSROIPOOLING},
                                               {"SCALE", QYNET_SCALE},
                                               {"BATCHNORM", QYNET_BATCHNORM},
                                               {"ELTWISE", QYNET_ELTWISE},
                                               {"MULSHIFT", QYNET_MULSHIFT},
                                               {"PRELU", QYNET_PRELU},
                                               {"RELU", QYNET_RELU},
                                               {"ACTIVE", QYNET_ACTIVE},
                                               {"NORMALIZE", QYNET_NORMALIZE},
                                               {"LRN", QYNET_LRN}};
  // The path is that of kinds.json in the test's directory; the script loads it before it reads a
  // single row.
  std::ofstream out(path);
  out << "{";
  // The comma goes in front of every entry but the first, since JSON allows none after the last.
  // The count comes from the array's size, so entries can be added without a second change.
  for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); ++i) {
    out << (i ? ", " : "") << "\"" << kinds[i].first << "\": " << kinds[i].second;
  }
  out << "}";
}

// Same flow as the first test with two differences: the record travels as hex bytes instead of
// named fields, and the model needs the table of kind numbers. The header fields it uses are
// printed separately under "h", because they lie outside the bytes it unpacks.
TEST(Qy7104GlobalCtrl, PoolingNormalisationAndActivationsRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_GLOBAL_KIND_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    // The parent needs a chip description too, since it writes the reserved ARM address into every
    // row and TPUInfo::current() is where it comes from. The ROI kernels are expected to receive
    // that address. In the child the KindWorld constructor sets the chip up again.
    new TPUInfo("QY7104");
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const KindCase& c : kKindCases) {
      layer_param p(c.kind);
      c.set(p);
      // The kind is printed as the enum's number, without quotes, to be matched with kinds.json.
      // if_relu goes through int so that it is printed as a number whatever integer type the
      // header uses for it.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"kind\": " << c.kind
          << ", \"ins\": " << ports_json(c.ins) << ", \"outs\": " << ports_json(c.outs)
          << ", \"arm\": " << TPUInfo::current().get_arm_reserved_addr() << ", \"rec\": \""
          << record_hex(p) << "\", \"h\": {\"if_relu\": " << int(p.if_relu)
          << ", \"relu_upper_limit\": " << float_bits(p.relu_upper_limit)
          << ", \"mul_val\": " << p.mul_val << ", \"rshift_num\": " << p.rshift_num
          << ", \"buffer\": " << p.global_buffer_addr << "}}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    int k = 0;
    for (const KindCase& c : kKindCases) {
      // Needed per row, as the log would otherwise still hold the call of the row before and the
      // file would start with the wrong kernel.
      StubLog::reset();
      KindWorld w(c);
      w.run();
      // The file name uses the same running number as the JSON line. Both loops go over kKindCases
      // from its start, so nothing else is needed to pair them.
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded();
    }
  });
  // This must come before the model runs, which loads the table at start. It does not depend on
  // the child and could as well be written earlier.
  write_kinds(dir + "/kinds.json");
  expect_model_agrees(kDirVar, dir, kKindModel);
}

// Local forms: one slice in local memory, called as the layer classes call
// them. Addresses and nodes are fixed markers; the shapes are the slice's.
enum LocalOp { kConvLocal, kDeconvLocal, kPoolLocal, kUpsampleLocal };

// A row describes one slice, with shapes, pads and unused borders given directly and not derived
// from the record. The op is printed as its number and indexes the script's list of conv, deconv,
// pool and upsample, so the order of the enum and of that list must agree. The signs are plain
// inputs here and need not match the types.
struct LocalCase {
  const char* what;
  LocalOp op;
  DATA_TYPE_T dt, out_dt;  // conv: dt is the output's
  std::vector<int> in_shape, out_shape;
  std::vector<int> pads;    // top, bottom, left, right
  std::vector<int> unused;  // ht, hb, wl, wr
  // The bias mode is passed through as it is: 0 for none, and in the convolution rows 1 or 2 for
  // the other two modes. dbuf selects the double-buffered winograd form and is looked at by the
  // 8-bit winograd branch of the model alone.
  int bias_mode, dbuf;
  std::vector<int> signs;  // input, weight, bias, output
  void (*set)(layer_param&);
};

// Gives the local convolution rows unequal kernel sides and strides. The pads are left out since
// the local form gets them as arguments.
void local_conv(layer_param& p, int g, int k) {
  conv_layer_param& c = p.layer_param_u.conv_param;
  c.groups = g;
  c.kh = k;
  // Kernel 3x4 and stride 1x2 let the test tell height from width. In the 3-channel row the kernel
  // height is folded into the channels and passed as 1, while the width 4 must stay.
  c.kw = k + 1;
  c.dh = c.dw = 1;
  c.stride_h = 1;
  c.stride_w = 2;
  c.rshift_num = 6;
  p.mul_val = 91;
  p.rshift_num = 4;
  // The local convolution truncates the limit for FP32 as well: 6.7 is expected as the float 6.0,
  // where the global FP32 kernel would get the bits of 6.7. The integer kernels get the int 6.
  p.relu_upper_limit = 6.7f;
}

// clang-format off
const LocalCase kLocalCases[] = {
    {"conv fp32", kConvLocal, F32, F32, {2, 16, 10, 12}, {2, 32, 8, 5}, {1, 0, 1, 1}, {0, 1, 2, 0}, 1, 0, {1, 1, 1, 1},
     [](layer_param& p) { local_conv(p, 1, 3); p.if_relu = 1; p.result_add = 1; }},
    {"conv fp32 winograd", kConvLocal, F32, F32, {1, 16, 10, 12}, {1, 32, 10, 12}, {1, 1, 1, 1}, {0, 0, 0, 0}, 2, 0, {1, 1, 1, 1},
     [](layer_param& p) { local_conv(p, 1, 3); p.layer_param_u.conv_param.use_winograd = 1; }},
    {"conv int8 winograd double buffered", kConvLocal, I8, I8, {1, 16, 10, 12}, {1, 32, 10, 12}, {1, 1, 1, 1}, {1, 0, 0, 0}, 2, 1, {1, 1, 0, 0},
     [](layer_param& p) { local_conv(p, 1, 3); p.layer_param_u.conv_param.use_winograd = 2; p.if_mulshift = 1; p.if_relu = 1; }},
    {"conv uint8 winograd single buffer", kConvLocal, U8, U8, {1, 16, 10, 12}, {1, 32, 10, 12}, {1, 1, 1, 1}, {0, 0, 0, 0}, 1, 0, {0, 1, 1, 0},
     [](layer_param& p) { local_conv(p, 1, 3); p.layer_param_u.conv_param.use_winograd = 1; }},
    {"conv int8 plain mulshift", kConvLocal, I8, U8, {2, 16, 10, 12}, {2, 32, 8, 5}, {0, 0, 1, 1}, {0, 0, 0, 0}, 0, 0, {1, 1, 0, 0},
     [](layer_param& p) { local_conv(p, 2, 3); p.if_mulshift = 1; }},
    {"conv int8 3ic rewrites the shape", kConvLocal, I8, I8, {1, 3, 10, 20}, {1, 16, 8, 10}, {1, 2, 1, 1}, {0, 0, 0, 0}, 2, 0, {0, 1, 1, 1},
     [](layer_param& p) { local_conv(p, 1, 3); p.layer_param_u.conv_param.use_3ic_optimize = 1; }},
    {"conv int8 depthwise clamp 6.5 passes 6", kConvLocal, I8, I8, {1, 32, 9, 9}, {1, 32, 9, 9}, {1, 1, 1, 1}, {0, 0, 0, 0}, 1, 0, {1, 1, 1, 0},
     [](layer_param& p) { local_conv(p, 32, 3); p.relu_upper_limit = 6.5f; p.if_relu = 1; }},
    {"conv uint8 depthwise no clamp", kConvLocal, U8, U8, {1, 32, 9, 9}, {1, 32, 9, 9}, {1, 1, 1, 1}, {0, 0, 0, 0}, 0, 0, {0, 1, 0, 0},
     [](layer_param& p) { local_conv(p, 32, 3); p.relu_upper_limit = 0.0f; }},
    {"conv int16 out", kConvLocal, I16, I16, {1, 8, 9, 9}, {1, 8, 7, 4}, {0, 0, 0, 0}, {1, 2, 0, 0}, 1, 0, {1, 1, 1, 1},
     [](layer_param& p) { local_conv(p, 1, 3); }},
    {"conv uint16 out relu flag", kConvLocal, U16, U16, {1, 8, 9, 9}, {1, 8, 7, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {0, 1, 0, 0},
     [](layer_param& p) { local_conv(p, 1, 3); }},
    {"deconv fp32", kDeconvLocal, F32, F32, {1, 8, 5, 5}, {1, 4, 10, 10}, {2, 1, 2, 2}, {0, 0, 0, 0}, 1, 0, {1, 1, 1, 1},
     [](layer_param& p) { deconv_base(p, 1, 4, 2); p.if_relu = 1; p.result_add = 1; }},
    {"deconv int8 int16 out", kDeconvLocal, I8, I16, {1, 8, 5, 5}, {1, 4, 10, 10}, {2, 1, 2, 2}, {0, 0, 0, 0}, 0, 0, {1, 1, 0, 1},
     [](layer_param& p) { deconv_base(p, 1, 4, 2); p.relu_upper_limit = 6.7f; }},
    {"deconv uint8", kDeconvLocal, U8, I8, {1, 8, 5, 5}, {1, 4, 10, 10}, {2, 1, 2, 2}, {0, 0, 0, 0}, 1, 0, {0, 1, 1, 1},
     [](layer_param& p) { deconv_base(p, 2, 4, 2); p.if_relu = 1; }},
    {"deconv int8 depthwise", kDeconvLocal, I8, U8, {1, 16, 5, 5}, {1, 16, 10, 10}, {2, 1, 2, 2}, {0, 0, 0, 0}, 1, 0, {1, 1, 1, 0},
     [](layer_param& p) { deconv_base(p, 16, 3, 2); }},
    {"pool fp32 avg mode 3 passes 1", kPoolLocal, F32, F32, {2, 8, 9, 9}, {2, 8, 5, 4}, {1, 0, 2, 1}, {0, 0, 0, 0}, 0, 0, {1, 1, 1, 1},
     [](layer_param& p) { pool_base(p, 3, 2); p.layer_param_u.pool_param.is_avg_pool = 1;
                          // The average mode is a number in the record but a flag in the FP32
                          // call, so 3 must be passed as 1. The 8-bit local kernel has no argument
                          // for it.
                          p.layer_param_u.pool_param.avg_pooling_mode = 3; p.if_relu = 1; }},
    {"pool int8 max", kPoolLocal, I8, I8, {2, 8, 9, 9}, {2, 8, 5, 4}, {1, 0, 2, 1}, {0, 0, 0, 0}, 0, 0, {1, 1, 1, 1},
     [](layer_param& p) { pool_base(p, 3, 2); }},
    {"pool uint8 avg", kPoolLocal, U8, U8, {2, 8, 9, 9}, {2, 8, 5, 4}, {0, 1, 0, 0}, {0, 0, 0, 0}, 0, 0, {0, 1, 1, 1},
     [](layer_param& p) { pool_base(p, 2, 2); p.layer_param_u.pool_param.is_avg_pool = 1; p.if_relu = 1; }},
    {"upsample fp32", kUpsampleLocal, F32, F32, {1, 8, 4, 5}, {1, 8, 8, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {1, 1, 1, 1},
     [](layer_param& p) { p.layer_param_u.upsample_param.size = 2; p.if_relu = 1; }},
    {"upsample int16 takes the 8-bit kernel", kUpsampleLocal, I16, I16, {1, 8, 4, 5}, {1, 8, 12, 15}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {1, 1, 1, 1},
     [](layer_param& p) { p.layer_param_u.upsample_param.size = 3; }},
    {"upsample uint8", kUpsampleLocal, U8, U8, {1, 8, 4, 5}, {1, 8, 8, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {0, 1, 1, 1},
     [](layer_param& p) { p.layer_param_u.upsample_param.size = 2; }},
};
// clang-format on

constexpr int kIn = 0x100, kWeight = 0x200, kBias = 0x300, kOut = 0x400, kImm = 0x500,
              kReload = 0x600;
// The weights' place in global memory matters for one kernel, the double-buffered winograd, which
// gets it as a 64-bit argument. In the other calls it must not show up, although it is handed to
// the local form each time.
constexpr uint64_t kWeightGlobal = 0x100004000ull;
// The node pointers are mere numbers that the test never follows. They are recorded as 8:17 and
// 8:34, and being different they show whether compute node and DMA node were passed in the right
// order.
void* const kComputeNode = reinterpret_cast<void*>(0x11);
void* const kDmaNode = reinterpret_cast<void*>(0x22);

// Calls the local form; returns the caller's input shape afterwards.
layer_type local_kind(LocalOp op) {
  // The kind has to fit the op because param_json looks at the record's type to decide which
  // fields to print. A wrong kind would give the model, say, fully connected fields for a
  // convolution row.
  return op == kConvLocal     ? QYNET_CONV
         : op == kDeconvLocal ? QYNET_DECONV
         : op == kPoolLocal   ? QYNET_POOL
                              : QYNET_UPSAMPLE;
}

// Builds the record, calls the form that belongs to the op and gives back the input shape as the
// call left it. The table row is const and is used again for the JSON line, so the call works on
// copies.
std::vector<int> run_local(const LocalCase& c) {
  layer_param p(local_kind(c.op));
  c.set(p);
  // The forms take plain int pointers and may write through them. The 3-channel convolution does:
  // 1x3x10x20 becomes 1x9x8x20, the channels times the kernel height 3 and the height replaced by
  // the output's 8.
  std::vector<int> in = c.in_shape, out = c.out_shape;
  const std::vector<int>& pd = c.pads;
  const std::vector<int>& u = c.unused;
  const std::vector<int>& sg = c.signs;
  if (c.op == kPoolLocal) {
    // Pooling gets the input's sign alone, and the model uses it for the output argument of the
    // 8-bit kernel too. The other signs of the row are not passed.
    qy7104_pooling_forward_local(c.dt, &p, kIn, kOut, in.data(), out.data(), pd[0], pd[1], pd[2],
                                 pd[3], sg[0], kComputeNode);
  } else if (c.op == kUpsampleLocal) {
    qy7104_upsample_forward_local(c.dt, &p, kIn, kOut, in.data(), out.data(), sg[0], kComputeNode);
  } else if (c.op == kDeconvLocal) {
    // The deconvolution form takes the number of zeros between rows and columns and not the
    // strides, hence the minus one: strides 2 and 3 from deconv_base become 1 and 2. The output's
    // sign has no parameter here; the model expects 0 in its place in the depthwise call.
    const deconv_layer_param& d = p.layer_param_u.deconv_param;
    qy7104_deconv_forward_local(c.dt, c.out_dt, &p, kIn, kWeight, kBias, kOut, kImm, in.data(),
                                out.data(), pd[0], pd[1], pd[2], pd[3], d.stride_h - 1,
                                d.stride_w - 1, c.bias_mode, sg[0], sg[1], sg[2], kComputeNode);
  } else {
    // The convolution form has the widest interface since it covers plain, winograd,
    // double-buffered and depthwise kernels. The reload address is 0 unless the row asks for
    // double buffering, so a marker address cannot hide a wrong choice of kernel.
    qy7104_conv_forward_local(c.dt, &p, kIn, kWeight, kWeightGlobal, kBias, kOut, kImm, c.dbuf,
                              c.dbuf ? kReload : 0, in.data(), out.data(), pd[0], pd[1], pd[2],
                              pd[3], c.bias_mode, u[0], u[1], u[2], u[3], sg[0], sg[1], sg[2],
                              sg[3], kComputeNode, kDmaNode);
  }
  // The shape is returned rather than compared here, because the expected value comes from the
  // model. For every row but the 3-channel one the model expects the row's own input shape.
  return in;
}

// A row may lead to more than one call: the 8-bit depthwise form adds a clamp on its own output
// when the limit is above 0, so 6.5 gives a second line with the limit 6 and 0.0 gives one line.
// Surplus recorded lines are appended to the comparison, so an unexpected extra call is a mismatch
// as well. The shape after the call is compared as a last line.
const char* kLocalModel = R"PY(
import json, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fl(f): return "4:%d" % struct.unpack("<I", struct.pack("<f", f))[0]
def fb(bits): return "4:%d" % bits
def b1(v): return "1:%d" % (1 if v else 0)
PTR = "8:PTR"
IN, W, B, OUT, IMM, RELOAD, WG, CN, DN = 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x100004000, 0x11, 0x22
def trunc(bits):
    f = struct.unpack("<f", struct.pack("<I", bits))[0]
    return 0 if f != f else max(-2**31, min(2**31 - 1, int(f)))
def shapes(*a): return b"".join(struct.pack("<4i", *s) for s in a).hex()

def conv(c, p, h):
    geo = p["geo"]; g, kh, kw, dh, dw = geo[:5]; sh, sw = geo[9], geo[10]
    wino, rs, three = p["use_winograd"], p["rec_rshift"], p["use_3ic_optimize"]
    ins, outs = list(c["in_shape"]), c["out_shape"]
    pt, pb, pl, pr = c["pads"]; un = c["unused"]; si, sw_, sb, so = c["signs"]
    dt, bm = c["dt"], c["bias_mode"]
    lim = trunc(h["relu_upper_limit"]); ra, relu = h["result_add"], h["if_relu"]
    ms = [1, h["mul_val"], h["rshift_num"], so] if h["if_mulshift"] else [0, 0, 0, 0]
    calls = []
    if dt == "FP32":
        if wino:
            calls.append(("nodechip_winograd_forward_local", [u32(v) for v in [IN, W, B, OUT, IMM]] + [PTR, PTR] + [u32(v) for v in [g, pt, pb, pl, pr, bm, ra, relu]] + [fl(float(lim))] + [u32(v) for v in [wino] + un] + [u64(CN)], shapes(ins, outs)))
        else:
            calls.append(("nodechip_conv_forward_local", [u32(v) for v in [IN, W, B, OUT, IMM]] + [PTR, PTR] + [u32(v) for v in [g, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, bm, ra, relu]] + [fl(float(lim))] + [u32(v) for v in un] + [u64(CN)], shapes(ins, outs)))
        return calls, ins
    if dt in ("INT8", "UINT8"):
        dwise = g == ins[1] and g == outs[1] and g >= 2
        if not dwise and wino:
            if c["dbuf"]:
                calls.append(("nodechip_winograd_double_buffer_forward_local_fix8b", [u32(IN), u64(WG)] + [u32(v) for v in [W, B, OUT, IMM, RELOAD]] + [PTR, PTR] + [u32(v) for v in [g, pt, pb, pl, pr, bm, 0, relu, lim, wino] + un + [rs, si, sw_, sb, 3] + ms] + [u64(CN), u64(DN)], shapes(ins, outs)))
            else:
                calls.append(("nodechip_winograd_forward_local_fix8b", [u32(v) for v in [IN, W, B, OUT, IMM]] + [PTR, PTR] + [u32(v) for v in [g, pt, pb, pl, pr, bm, 0, relu, lim, wino] + un + [rs, si, sw_, sb, 3] + ms] + [u64(CN)], shapes(ins, outs)))
            return calls, ins
        if not dwise:
            k, s_, t, b = kh, sh, pt, pb
            if three:
                ins[1] *= kh; ins[2] = outs[2]; k = 1; s_ = 1; t = b = 0
            calls.append(("nodechip_conv_forward_local_fix8b", [u32(v) for v in [IN, W, B, OUT, IMM]] + [PTR, PTR] + [u32(v) for v in [g, k, kw, dh, dw, t, b, pl, pr, s_, sw, bm, 0, relu, lim] + un + [0, 0, rs, si, sw_, sb]] + [b1(1)] + [u32(v) for v in ms] + [u64(CN)], shapes(ins, outs)))
            return calls, ins
        calls.append(("nodechip_pooling_fix8b_forward_local", [u32(v) for v in [IN, W, B, OUT]] + [PTR, PTR] + [u32(v) for v in [kh, kw, pt, pb, pl, pr, sh, sw, 0, 0, 2, 0, rs, bm, 1, si, sw_, sb, so, relu]] + [u64(CN)], shapes(ins, outs)))
        if struct.unpack("<f", struct.pack("<I", h["relu_upper_limit"]))[0] > 0:
            calls.append(("nodechip_prelu_forward_local_fix8b_v3", [u32(v) for v in [OUT, OUT, 0, OUT, 1, 0]] + [PTR] + [u32(v) for v in [0, so, 1, so, 0, lim]] + [u64(CN)], struct.pack("<4I", *outs).hex()))
        return calls, ins
    relu16 = 1 if (relu or so == 0) else 0
    calls.append(("nodechip_conv_forward_local_fix16b", [u32(v) for v in [IN, W, B, OUT, IMM]] + [PTR, PTR] + [u32(v) for v in [g, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, bm, 0, relu16, lim, un[0], un[1], 0, 0, rs, si, sw_, sb]] + [b1(1), u64(CN)], shapes(ins, outs)))
    return calls, ins

def deconv(c, p, h):
    g, kh, kw, dh, dw = p["geo"][:5]; sh, sw = p["geo"][9], p["geo"][10]; rs = p["rec_rshift"]
    ins, outs = c["in_shape"], c["out_shape"]
    pt, pb, pl, pr = c["pads"]; si, sw_, sb, so = c["signs"]
    hb, relu, ra = c["bias_mode"], h["if_relu"], h["result_add"]
    ih, iw = sh - 1, sw - 1
    sb = sb if hb else 0
    if c["dt"] == "FP32":
        return [("nodechip_deconv_forward_local_v2", [u32(v) for v in [IN, W, B, OUT]] + [PTR, PTR] + [u32(v) for v in [g, kh, kw, dh, dw, pt, pb, pl, pr, ih, iw, hb, ra, relu, 1]] + [u64(CN)], shapes(ins, outs))], ins
    if c["out_dt"] in ("INT16", "UINT16"):
        return [("nodechip_deconv_fix16b_forward_local", [u32(v) for v in [IN, W, B, OUT, IMM]] + [PTR, PTR] + [u32(v) for v in [g, kh, kw, dh, dw, ih, iw, pt, pb, pl, pr, hb, relu]] + [fb(h["relu_upper_limit"])] + [u32(v) for v in [rs, si, sw_, sb]] + [u64(CN)], shapes(ins, outs))], ins
    if not (g == ins[1] and g == outs[1] and g >= 2):
        return [("nodechip_deconv_fix8b_forward_local", [u32(v) for v in [IN, W, B, OUT]] + [PTR, PTR] + [u32(v) for v in [g, kh, kw, dh, dw, pt, pb, pl, pr, ih, iw, hb, relu, rs, si, sw_, sb]] + [u64(CN)], shapes(ins, outs))], ins
    return [("nodechip_pooling_fix8b_forward_local", [u32(v) for v in [IN, W, B, OUT]] + [PTR, PTR] + [u32(v) for v in [kh, kw, pt, pb, pl, pr, 1, 1, ih, iw, 2, 0, rs, hb, 1, si, sw_, sb, 0, relu]] + [u64(CN)], shapes(ins, outs))], ins

def pool(c, p, h):
    kh, kw, sh, sw, avg, mode = c["pool"]
    ins, outs = c["in_shape"], c["out_shape"]
    pt, pb, pl, pr = c["pads"]; si = c["signs"][0]; relu = h["if_relu"]
    if c["dt"] == "FP32":
        return [("nodechip_pooling_forward_local", [u32(IN), u32(OUT), PTR, PTR] + [u32(v) for v in [kh, kw, pt, pb, pl, pr, sh, sw, 1 if avg else 0, 1 if mode else 0]] + [u64(CN), u32(relu)], shapes(ins, outs))], ins
    return [("nodechip_pooling_fix8b_forward_local", [u32(v) for v in [IN, 0, 0, OUT]] + [PTR, PTR] + [u32(v) for v in [kh, kw, pt, pb, pl, pr, sh, sw, 0, 0, 1 if avg else 0, 0, 0, 0, 0, si, 0, 0, si, relu]] + [u64(CN)], shapes(ins, outs))], ins

def upsample(c, p, h):
    ins, outs = c["in_shape"], c["out_shape"]; si = c["signs"][0]; relu = h["if_relu"]; size = c["size"]
    if c["dt"] == "FP32":
        return [("nodechip_upsample_forward_local", [u32(IN), u32(OUT), PTR, PTR, u32(size), u64(CN), u32(relu)], shapes(ins, outs))], ins
    return [("nodechip_upsample_fix8b_forward_local", [u32(IN), u32(OUT), PTR, PTR] + [u32(v) for v in [size, 0, si, 0, 0, si]] + [u64(CN), u32(relu)], shapes(ins, outs))], ins

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got_lines = open("got%d.txt" % c["k"]).read().strip().split("\n")
    calls, after = [conv, deconv, pool, upsample][c["op"]](c, c["param"], c["h"])
    wants = []
    for sym, args, blob in calls:
        wants.append(" ".join([sym] + args) + (" |" + blob if blob else ""))
    gots = []
    for gl, wl in zip(got_lines, wants):
        g = gl.split(" ")
        for i, a in enumerate(wl.split(" ")):
            if a == PTR and i < len(g) and g[i].startswith("8:"): g[i] = PTR
        gots.append(" ".join(g))
    gots += got_lines[len(wants):]
    gots.append("shape after " + json.dumps(c["after"]))
    wants.append("shape after " + json.dumps(after))
    if gots != wants:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], "\n      ".join(gots), "\n      ".join(wants)))
open("fails.txt", "w").write("".join(fails))
)PY";

// Runs every local case in one child bound to the stand-in: its recorded
// calls (nodes included) go to "got<k>.txt", its description, the caller's
// shape after the call among it, to "cases.txt".
template <typename Case, size_t N, typename Run, typename Describe>
void record_local_cases(const std::string& dir, const Case (&cases)[N], Run run,
                        Describe describe) {
  // The child writes cases.txt itself, unlike in the global tests, because the shape after the
  // call becomes known there. The stream is local to the child's block and is closed when the
  // block ends, before the parent starts the model.
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const Case& c : cases) {
      StubLog::reset();
      // The form must run before anything is written: the record of its call and the changed shape
      // are both results of this line. run is run_local or run_elt, and both return a vector of
      // four ints.
      const std::vector<int> after = run(c);
      std::ofstream(dir + "/got" + std::to_string(k) + ".txt") << recorded(true);
      // k is used for the got file first and raised here, so file and JSON line carry the same
      // number. describe adds the fields that are particular to the table, without braces and
      // without a leading comma.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what
          << "\", \"after\": " << json_ints(after) << ", " << describe(c) << "}\n";
    }
  });
}

// The description is assembled from the row and a newly built record, while the recorded calls
// come from the child's run. Since describe runs in the child too, it must not disturb the log; it
// builds a record and formats text, nothing more.
TEST(Qy7104LocalForward, ConvolutionDeconvolutionPoolingAndUpsamplingRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_LOCAL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  record_local_cases(dir, kLocalCases, run_local, [](const LocalCase& c) {
    layer_param p(local_kind(c.op));
    c.set(p);
    // The pool fields are read for every row, whatever its op. For a convolution they are other
    // bytes of the union, which does no harm because the script's pool function is the one place
    // that reads the "pool" list.
    const pool_layer_param& pp = p.layer_param_u.pool_param;
    std::ostringstream d;
    // The op prints as an integer since the enum is unscoped. The average flags are turned into
    // int because a byte-sized field would otherwise be written as a character and break the JSON.
    // The record is printed twice, as "param" for the layer's fields and as "h" for the header, to
    // suit the signature of the model's functions.
    d << "\"op\": " << c.op << ", \"pool\": [" << pp.kh << ", " << pp.kw << ", " << pp.stride_h
      << ", " << pp.stride_w << ", " << int(pp.is_avg_pool) << ", " << int(pp.avg_pooling_mode)
      << "], \"size\": " << p.layer_param_u.upsample_param.size << ", \"dt\": \""
      << dtype_name(c.dt) << "\", \"out_dt\": \"" << dtype_name(c.out_dt)
      << "\", \"in_shape\": " << json_ints(c.in_shape)
      << ", \"out_shape\": " << json_ints(c.out_shape) << ", \"pads\": " << json_ints(c.pads)
      << ", \"unused\": " << json_ints(c.unused) << ", \"bias_mode\": " << c.bias_mode
      << ", \"dbuf\": " << c.dbuf << ", \"signs\": " << json_ints(c.signs)
      << ", \"param\": " << param_json(p) << ", \"h\": " << param_json(p);
    return d.str();
  });
  expect_model_agrees(kDirVar, dir, kLocalModel);
}

// Local element-wise and normalisation forms over one slice, depth folded.
enum EltOp {
  // The script tests these values as the literal numbers 0 to 10. Inserting an entry anywhere but
  // at the end would shift the numbers and make the model compute the wrong form, so a new op
  // belongs after the last one and needs a branch of its own there.
  kBnLocal,
  kScaleLocal,
  kEltLocal,
  kFcLocal,
  kPreluLocal,
  kReluLocal,
  kActiveLocal,
  kMulshiftLocal,
  kNormalizeLocal,
  kLrnLocal,
  kGroupNormLocal
};

// Op and kind are separate because one local form can serve two layer kinds: the relu form is
// called with a relu record and with a PReLU record, and the model takes slope and shift from the
// record in the second case alone. depth is the number of slices along the folded dimension, and
// count is looked at for eltwise rows.
struct EltCase {
  const char* what;
  EltOp op;
  layer_type kind;
  DATA_TYPE_T dt;
  std::vector<int> shape;
  int depth;
  int count;  // eltwise inputs
  void (*set)(layer_param&);
};

// clang-format off
const EltCase kEltCases[] = {
    {"batchnorm fp32 depth into n", kBnLocal, QYNET_BATCHNORM, F32, {2, 16, 8, 8}, 3, 0,
     [](layer_param& p) { p.layer_param_u.batchnorm_param.eps = 1e-5f; p.layer_param_u.batchnorm_param.scale_ma = 0.5f; p.if_relu = 1; p.relu_upper_limit = 6.5f; }},
    {"batchnorm int8 depth into c", kBnLocal, QYNET_BATCHNORM, I8, {2, 16, 8, 8}, 3, 0,
     [](layer_param& p) { p.relu_upper_limit = 6.5f; }},
    {"scale fp32 writes n times depth", kScaleLocal, QYNET_SCALE, F32, {2, 16, 8, 8}, 4, 0,
     [](layer_param& p) { p.layer_param_u.scale_param.scale_is_coeff = 1; p.layer_param_u.scale_param.bias_is_coeff = 0; p.relu_upper_limit = 2.5f; }},
    {"scale uint8 writes c times depth", kScaleLocal, QYNET_SCALE, U8, {2, 16, 8, 8}, 4, 0,
     [](layer_param& p) { p.if_relu = 1; p.relu_upper_limit = 127.9f; }},
    {"eltwise fp32 three inputs", kEltLocal, QYNET_ELTWISE, F32, {2, 16, 8, 8}, 2, 3,
     [](layer_param& p) { auto& q = p.layer_param_u.eltwise_param; q.op_code = 1; q.bottom_coeff[0] = 0.5f; q.bottom_coeff[2] = -1.0f; p.if_relu = 1; }},
    {"eltwise int8 two inputs", kEltLocal, QYNET_ELTWISE, I8, {2, 16, 8, 8}, 2, 2,
     [](layer_param& p) { auto& q = p.layer_param_u.eltwise_param; q.op_code = 2; q.bottom_coeff[0] = 3.0f; q.in_rshift_num[0] = 3; q.in_rshift_num[1] = 1; }},
    {"fc fp32", kFcLocal, QYNET_FC, F32, {4, 32, 1, 1}, 1, 0, [](layer_param&) {}},
    {"prelu fp32 depth into n", kPreluLocal, QYNET_PRELU, F32, {2, 16, 8, 8}, 2, 0,
     [](layer_param& p) { p.layer_param_u.prelu_param.shared_slope = 0.25f; }},
    {"prelu int8 slope truncated", kPreluLocal, QYNET_PRELU, I8, {2, 16, 8, 8}, 2, 0,
     [](layer_param& p) { auto& q = p.layer_param_u.prelu_param; q.channel_shared = 1; q.shared_slope = -3.9f; q.rshift_bit = 5; }},
    {"relu fp32", kReluLocal, QYNET_RELU, F32, {2, 16, 8, 8}, 2, 0, [](layer_param& p) { p.relu_upper_limit = 6.0f; }},
    {"relu int8 clamp 6", kReluLocal, QYNET_RELU, I8, {2, 16, 8, 8}, 2, 0, [](layer_param& p) { p.relu_upper_limit = 6.0f; }},
    {"leaky relu uint8 slope and shift", kReluLocal, QYNET_PRELU, U8, {2, 16, 8, 8}, 2, 0,
     [](layer_param& p) { p.relu_upper_limit = 6.0f; p.layer_param_u.prelu_param.shared_slope = 13.0f; p.layer_param_u.prelu_param.rshift_bit = 7; }},
    {"relu int16 keeps the shape", kReluLocal, QYNET_RELU, I16, {2, 16, 8, 8}, 4, 0, [](layer_param&) {}},
    {"active fp32 always a zero", kActiveLocal, QYNET_ACTIVE, F32, {2, 16, 8, 8}, 3, 0,
     [](layer_param& p) { p.layer_param_u.active_param.active_type = 13; }},
    {"mulshift int8", kMulshiftLocal, QYNET_MULSHIFT, I8, {2, 16, 8, 8}, 3, 0, [](layer_param& p) { p.mul_val = 201; p.rshift_num = 9; }},
    {"normalize fp32", kNormalizeLocal, QYNET_NORMALIZE, F32, {1, 16, 8, 8}, 1, 0,
     [](layer_param& p) { auto& q = p.layer_param_u.normalize_param; q.eps = 1e-6f; q.scale_val = 2.0f; q.across_spatial = 1; p.if_relu = 1; }},
    {"normalize int16 takes the 8-bit kernel", kNormalizeLocal, QYNET_NORMALIZE, I16, {1, 16, 8, 8}, 1, 0,
     [](layer_param& p) { auto& q = p.layer_param_u.normalize_param; q.eps = 1e-3f; q.channel_shared = 1; }},
    {"lrn fp32", kLrnLocal, QYNET_LRN, F32, {1, 16, 8, 8}, 1, 0,
     [](layer_param& p) { auto& q = p.layer_param_u.lrn_param; q.alpha = 1e-4f; q.size = 5; q.beta = 0.75f; q.k = 2.0f; }},
    {"lrn int8", kLrnLocal, QYNET_LRN, I8, {1, 16, 8, 8}, 1, 0,
     [](layer_param& p) { auto& q = p.layer_param_u.lrn_param; q.alpha = 1e-4f; q.size = 3; q.beta = 0.5f; q.k = 1.0f;
                          // The 8-bit LRN call carries three values more than the FP32 one: the
                          // shift before the nodes, the two scales at the very end. Powers of two
                          // as scales are exact in float, so the expected bits leave no rounding
                          // question.
                          q.scale_in = 0.25f; q.scale_out = 0.125f; q.shift_fix8b = 4; }},
    {"group norm fp32 depth apart", kGroupNormLocal, QYNET_GROUP_NORM, F32, {2, 16, 8, 8}, 3, 0,
     [](layer_param& p) { auto& q = p.layer_param_u.group_norm_param; q.group_num = 4; q.affine = 3; q.eps = 1e-5f; }},
};
// clang-format on

constexpr int kC0 = 0x200, kC1 = 0x300, kC2 = 0x600;

// Every form is called with literal markers for addresses, signs and flags, and the script repeats
// the same literals. A number changed here has to be changed there as well. The shape is copied
// first because several forms fold the depth into the caller's array.
std::vector<int> run_elt(const EltCase& c) {
  layer_param p(c.kind);
  c.set(p);
  std::vector<int> shape = c.shape;
  // One coefficient per channel, which is the shape the scale form expects beside the data's. The
  // call records it as a pointer, so its content is not part of the comparison.
  int coeff_shape[4] = {1, shape[1], 1, 1};
  // Three addresses, signs and stride entries are prepared even for two inputs. The kernel is told
  // the count, and the model cuts its expected bytes to 4 * count, so a two-input row must record
  // eight bytes of addresses and eight of signs.
  int addrs[3] = {kIn, 0x180, 0x1c0}, signs[3] = {1, 0, 1}, strides[6] = {1, 2, 3, 4, 5, 6};
  switch (c.op) {
    case kBnLocal:
      // The trailing 1, 0, 1 are the three signs. The 8-bit kernel must show them right behind the
      // shape, while the FP32 kernel has no arguments for them and shows the epsilon and the
      // moving-average scale instead.
      qy7104_batchnorm_forward_local(c.dt, &p, kIn, kC0, kC1, kOut, kImm, kC2, shape.data(),
                                     c.depth, 1, 0, 1, kComputeNode);
      break;
    case kScaleLocal:
      // The literals 7, 1, 8 and 0 go to different kernels: the FP32 call records the 7, the 8-bit
      // call records 1, 8 and 0. Distinct values show which of them a branch has picked.
      qy7104_scale_forward_local(c.dt, &p, kIn, kC0, kC1, kOut, kImm, kC2, shape.data(),
                                 coeff_shape, c.depth, 7, 1, 8, 0, kComputeNode);
      break;
    case kEltLocal:
      // The immediate buffer is an argument of the 8-bit kernel alone, and so are the signs. In
      // the FP32 call the model expects the pointers to addresses and strides, the count and the
      // relu flag.
      qy7104_eltwise_forward_local(c.dt, &p, addrs, kOut, kImm, shape.data(), c.count, c.depth,
                                   signs, strides, 1, kComputeNode);
      break;
    case kFcLocal:
      // The fully connected form has no depth, and the order of its two scratch addresses differs
      // from the other forms: kC2 stands before kImm and has to be recorded in that order. The
      // 0.75 travels as float bits.
      qy7104_fc_forward_local(c.dt, &p, kIn, kC0, kC1, kOut, kC2, kImm, shape.data(), 16, 1, 2, 0,
                              0.75f, kComputeNode);
      break;
    case kPreluLocal:
      // The 8-bit PReLU kernel takes the input address a second time where the FP32 kernel takes
      // the immediate buffer. A slope of -3.9 is passed as the int -3 by the 8-bit path, and as
      // float bits by the FP32 one.
      qy7104_prelu_forward_local(c.dt, &p, kIn, kOut, kC0, kImm, shape.data(), c.depth,
                                 kComputeNode);
      break;
    case kReluLocal:
      // The relu form covers three families. FP32 folds the depth into the batch, 8-bit folds it
      // into the channels and goes through the PReLU kernel, and 16-bit leaves the shape alone
      // even with depth 4.
      qy7104_relu_forward_local(c.dt, &p, kIn, kOut, shape.data(), c.depth, 1, 0, kComputeNode);
      break;
    case kActiveLocal:
      // The depth is multiplied into the batch in the arguments, 2 * 3 = 6, while the caller's
      // shape array must remain as it was. The kernel also gets a pointer to a float 0, whose
      // bytes are compared.
      qy7104_active_forward_local(c.dt, &p, kIn, kOut, kImm, shape.data(), c.depth, kComputeNode);
      break;
    case kMulshiftLocal:
      // Multiply-shift folds the depth into the channel argument, 16 * 3 = 48, without writing to
      // the caller's array. The 1 and 0 are the signs of input and output.
      qy7104_mulshift_forward_local(c.dt, &p, kIn, kOut, kImm, shape.data(), c.depth, 1, 0,
                                    kComputeNode);
      break;
    case kNormalizeLocal:
      // The two signs at the end are used by the 8-bit kernel. A row with INT16 data takes that
      // kernel too, since the form treats everything but FP32 alike.
      qy7104_normalize_forward_local(c.dt, &p, kIn, kOut, kImm, kC0, shape.data(), 1, 0,
                                     kComputeNode);
      break;
    case kLrnLocal:
      // LRN is the one form in this switch that needs the DMA node beside the compute node. Both
      // kernels record the flag given as true; the 8-bit one also records the sign, behind the
      // nodes.
      qy7104_lrn_forward_local(c.dt, &p, kIn, kOut, kImm, shape.data(), 1, true, kComputeNode,
                               kDmaNode);
      break;
    case kGroupNormLocal:
      // Group normalisation keeps the depth as an argument of its own, because folding it into
      // another dimension would change which values are normalised together. Depth and group count
      // therefore follow the unfolded shape.
      qy7104_groupnorm_forward_local(c.dt, &p, kIn, kC0, kC1, kImm, kOut, c.depth, shape.data(),
                                     kComputeNode);
      break;
  }
  // The caller compares this with the model's expected shape. It differs from the row's in the
  // forms that fold in place: scale with depth 4 turns 2x16x8x8 into 8x16x8x8 for FP32 and into
  // 2x64x8x8 for UINT8.
  return shape;
}

// The folding rule is at the heart of this script: FP32 data multiplies the depth into n, 8-bit
// data into c. Some forms write the product back to the caller's array and some just pass it by
// value, so the script tracks "after" separately from the arguments. The record is unpacked from
// raw bytes with the script's own layout.
const char* kEltModel = R"PY(
import json, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fb(bits): return "4:%d" % bits
def fl(f): return "4:%d" % struct.unpack("<I", struct.pack("<f", f))[0]
def u8(v): return "1:%d" % v
PTR = "8:PTR"
IN, C0, C1, OUT, IMM, C2, CN, DN = 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x11, 0x22
def f2i(bits):
    f = struct.unpack("<f", struct.pack("<I", bits))[0]
    return 0 if f != f else max(-2**31, min(2**31 - 1, int(f)))
def i4(s): return struct.pack("<4i", *s).hex()

def model(c):
    op, dt, d = c["op"], c["dt"], c["depth"]
    n, ch, h, w = c["shape"]; after = list(c["shape"])
    r = bytes.fromhex(c["rec"]); hd = c["h"]
    relu, lim = hd["if_relu"], hd["relu_upper_limit"]
    fx = dt in ("INT8", "UINT8")
    if op == 0:
        ma, eps = struct.unpack_from("<II", r)
        if dt == "FP32":
            return "nodechip_batchnorm_layer_local", [u32(v) for v in [IN, OUT, C0, C1, n * d, ch, h, w]] + [fb(eps), fb(ma), u32(relu), fb(lim), u64(CN)], "", after
        return "nodechip_bnscale_fix8b_forward_local", [u32(v) for v in [IN, IMM, C0, C1, C2, OUT, n, ch * d, h, w, 1, 0, 1, 3, 3, 3, relu, f2i(lim)]] + [u64(CN)], "", after
    if op == 1:
        sc, bc = struct.unpack_from("<8xii", r)
        if dt == "FP32":
            after[0] *= d
            return "nodechip_scale_forward_local", [u32(v) for v in [IN, C0, C1, OUT]] + [PTR, PTR, u32(7), u32(relu), fb(lim), u32(sc), u32(bc), u64(CN)], i4(after), after
        after[1] *= d
        return "nodechip_bnscale_fix8b_forward_local", [u32(v) for v in [IN, IMM, C0, C1, C2, OUT] + after + [1, 8, 0, 3, 3, 3, relu, f2i(lim)]] + [u64(CN)], "", after
    if op == 2:
        k = c["count"]
        coeff = r[:32]; opc = struct.unpack_from("<i", r, 32)[0]
        addrs = struct.pack("<3i", IN, 0x180, 0x1c0)[:4 * k]
        strides = struct.pack("<6i", 1, 2, 3, 4, 5, 6)
        if dt == "FP32":
            return "nodechip_eltwise_forward_local", [PTR, u32(OUT)] + [u32(v) for v in [n * d, ch, h, w]] + [PTR, u32(1), u32(opc), PTR, u32(k), u32(relu), u64(CN)], addrs.hex(), after
        signs = struct.pack("<3i", 1, 0, 1)[:4 * k]
        return "nodechip_eltwise_fix8b_forward_local", [PTR, u32(OUT), u32(IMM)] + [u32(v) for v in [n, ch * d, h, w]] + [PTR, u32(1), u32(opc), PTR, PTR, PTR, u32(k), u32(relu), u64(CN)], (addrs + signs).hex(), after
    if op == 3:
        return "nodechip_fc_forward_local", [u32(v) for v in [IN, C0, C1, OUT, C2, IMM]] + [PTR] + [u32(v) for v in [16, 1, 2, 0]] + [fl(0.75), u64(CN)], "", after
    if op == 4:
        shared, slope, rb = struct.unpack_from("<BxxxIi", r)
        after[0] *= d
        if dt == "FP32":
            return "nodechip_prelu_forward_local_v2", [u32(v) for v in [IN, OUT, C0, IMM, 1 if shared else 0]] + [fb(slope), PTR, u32(0), u64(CN)], i4(after), after
        return "nodechip_prelu_forward_local_fix8b_v3", [u32(v) for v in [IN, OUT, C0, IN, 1 if shared else 0, f2i(slope)]] + [PTR] + [u32(v) for v in [0, 1, 1, 1, rb, 0]] + [u64(CN)], i4(after), after
    if op == 5:
        if dt == "FP32":
            after[0] *= d
            return "nodechip_relu_forward_local", [u32(IN), u32(OUT), PTR, fb(lim), u64(CN)], i4(after), after
        if fx:
            after[1] *= d
            isrelu = c["kind"] == c["relu_kind"]
            shared, slope, rb = struct.unpack_from("<BxxxIi", r)
            S = 0 if isrelu else f2i(slope); R = 0 if isrelu else rb; L = f2i(lim) if isrelu else 0
            return "nodechip_prelu_forward_local_fix8b_v3", [u32(v) for v in [IN, OUT, 0, IN, 1, S]] + [PTR] + [u32(v) for v in [0, 1, 1, 0, R, L]] + [u64(CN)], i4(after), after
        return "nodechip_relu_forward_local_fix16b", [u32(IN), u32(OUT), PTR, u32(1), u32(0), u64(CN)], i4(after), after
    if op == 6:
        t = struct.unpack_from("<i", r)[0]
        return "nodechip_active_forward_local", [u32(v) for v in [IN, OUT, IMM, n * d, ch, h, w, t]] + [PTR, u64(CN)], struct.pack("<f", 0.0).hex(), after
    if op == 7:
        return "nodechip_mulshift_fix8b_forward_local", [u32(v) for v in [IN, OUT, IMM, n, ch * d, h, w, hd["mul_val"], hd["rshift_num"], 1, 0, 0]] + [u64(CN)], "", after
    if op == 8:
        eps, sv, across, shared = struct.unpack_from("<IIBB", r)
        a = [u32(v) for v in [IN, OUT, IMM, C0]] + [PTR, u32(across), u32(shared), fb(eps), fb(sv), u32(relu)]
        if dt == "FP32": return "nodechip_normalize_forward_local", a + [u64(CN)], i4(after), after
        return "nodechip_normalize_fix8b_forward_local", a + [u32(1), u32(0), u64(CN)], i4(after), after
    if op == 9:
        alpha, size, beta, k, sin_, sout, shift = struct.unpack_from("<IiIIIIB", r)
        a = [u32(IN), u32(OUT), u32(IMM), PTR, fb(alpha), u32(size), fb(beta), fb(k), u32(1)]
        if dt == "FP32": return "nodechip_lrn_forward_local", a + [u64(CN), u64(DN)], i4(after), after
        return "nodechip_lrn_fix8b_forward_local", a + [u32(shift), u64(CN), u64(DN), u32(1), fb(sin_), fb(sout)], i4(after), after
    if op == 10:
        gn, affine, eps = struct.unpack_from("<iiI", r)
        return "nodechip_group_norm_local", [u32(v) for v in [IN, C0, C1, IMM, OUT, n, ch, h, w, d, gn]] + [fb(eps), u32(affine), u64(CN)], "", after
    raise SystemExit("no model of op %d" % op)

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip()
    sym, args, blob, after = model(c)
    want = " ".join([sym] + args) + (" |" + blob if blob else "")
    g = got.split(" ")
    for i, a in enumerate(want.split(" ")):
        if a == PTR and i < len(g) and g[i].startswith("8:"): g[i] = PTR
    got = " ".join(g) + " after " + json.dumps(c["after"])
    want = want + " after " + json.dumps(after)
    if got != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// Same helper and flow as the convolution forms, with another table, runner and model. The
// recorded text includes the nodes, so the model writes 8:17 and 8:34 where they belong.
TEST(Qy7104LocalForward, ElementwiseAndNormalisationFormsRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_ELT_LOCAL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  record_local_cases(dir, kEltCases, run_elt, [](const EltCase& c) {
    layer_param p(c.kind);
    c.set(p);
    std::ostringstream d;
    // The number of QYNET_RELU is printed in every row so that the script can tell a relu record
    // from a PReLU record without a copy of the enum. For the first it expects slope and shift 0
    // and the limit, for the second the slope and shift and no limit.
    d << "\"op\": " << c.op << ", \"kind\": " << c.kind << ", \"relu_kind\": " << QYNET_RELU
      << ", \"dt\": \"" << dtype_name(c.dt) << "\", \"shape\": " << json_ints(c.shape)
      << ", \"depth\": " << c.depth << ", \"count\": " << c.count << ", \"rec\": \""
      << record_hex(p) << "\", \"h\": " << param_json(p);
    return d.str();
  });
  expect_model_agrees(kDirVar, dir, kEltModel);
}

// Each row runs in a child of its own, as a refusal ends the process. The pattern must match what
// the child writes, and the numbers in it come from the row: a dilation of 2x1 has to be reported
// as dh:2 and dw:1.
TEST(Qy7104LocalForward, RefusalsEndTheCompile) {
  struct Fatal {
    // The full case structure is reused so that run_local can be called as in the passing test.
    // Just the fields that lead to the refusal differ from a valid row; the others should stay
    // valid, or an earlier check could answer first.
    LocalCase c;
    const char* pattern;
  };
  // clang-format off
  const Fatal kFatal[] = {
      {{"depthwise dilated", kConvLocal, I8, I8, {1, 8, 9, 9}, {1, 8, 9, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {1, 1, 0, 1},
        [](layer_param& p) { local_conv(p, 8, 3); p.layer_param_u.conv_param.dh = 2; }},
       "p_layer_param->layer_param_u.conv_param.dh == 1 && p_layer_param->layer_param_u.conv_param.dw == 1.*\n"
       ".*ASSERT info: conv_param.dh:2 and dw:1 should be 1"},
      {{"depthwise unused rows", kConvLocal, I8, I8, {1, 8, 9, 9}, {1, 8, 9, 9}, {0, 0, 0, 0}, {0, 3, 0, 0}, 0, 0, {1, 1, 0, 1},
        [](layer_param& p) { local_conv(p, 8, 3); }},
       "unused_ht_for_input_tensor == 0 && unused_hb_for_input_tensor == 0.*\n"
       ".*ASSERT info: unused_ht_for_input_tensor:0 and unused_hb_for_input_tensor:3 should be 0"},
      {{"depthwise unused columns", kConvLocal, U8, U8, {1, 8, 9, 9}, {1, 8, 9, 9}, {0, 0, 0, 0}, {0, 0, 1, 0}, 0, 0, {0, 1, 0, 0},
        [](layer_param& p) { local_conv(p, 8, 3); }},
       "ASSERT info: unused_wl_for_input_tensor:1 and unused_wr_for_input_tensor:0 should be 0"},
      {{"16-bit winograd", kConvLocal, I16, I16, {1, 8, 9, 9}, {1, 8, 9, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {1, 1, 0, 1},
        [](layer_param& p) { local_conv(p, 1, 3); p.layer_param_u.conv_param.use_winograd = 1; }},
       "ASSERT info: conv_param.use_winograd:1 should be 0"},
      {{"16-bit unused columns", kConvLocal, I16, I16, {1, 8, 9, 9}, {1, 8, 9, 9}, {0, 0, 0, 0}, {0, 0, 0, 2}, 0, 0, {1, 1, 0, 1},
        [](layer_param& p) { local_conv(p, 1, 3); }},
       "ASSERT info: unused_wl_for_input_tensor:0 and unused_wr_for_input_tensor:2 should be 0"},
      {{"conv fp16", kConvLocal, DTYPE_FP16, DTYPE_FP16, {1, 8, 9, 9}, {1, 8, 9, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {1, 1, 0, 1},
        [](layer_param& p) { local_conv(p, 1, 3); }},
       "unsupported global conv data type"},
      {{"deconv depthwise dilated", kDeconvLocal, I8, I8, {1, 8, 5, 5}, {1, 8, 10, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {1, 1, 0, 1},
        [](layer_param& p) { deconv_base(p, 8, 3, 2); p.layer_param_u.deconv_param.dw = 2; }},
       "ASSERT info: deconv_param.dh:1 and dw:2 should be 1"},
      {{"deconv fp32 output of int8", kDeconvLocal, I8, F32, {1, 8, 5, 5}, {1, 4, 10, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {1, 1, 0, 1},
        [](layer_param& p) { deconv_base(p, 1, 3, 2); }},
       "\\] 0\n.*ASSERT info: not supported output_dtype=0"},
      {{"pool int16", kPoolLocal, I16, I16, {1, 8, 4, 4}, {1, 8, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {1, 1, 0, 1},
        [](layer_param& p) { pool_base(p, 2, 2); }},
       "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n"
       ".*ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
  };
  // clang-format on
  for (const Fatal& f : kFatal) {
    // The row's name is attached to a failure message, since the macro line is the same for all of
    // them.
    SCOPED_TRACE(f.c.what);
    // Chip description and backend binding are set up inside the child because each is
    // process-wide state that must not leak into the next row. Status 255 is the exit code of an
    // assertion, and refusal() wraps the pattern into what the output has to match.
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(3);
      new TPUInfo("QY7104");
      QYFunc::init(QY7104);
      run_local(f.c);
    });
  }
  // A second structure is needed because the element-wise rows have another case type and runner.
  // The checks are the same: the form gets a data type it has no kernel for, and the child must
  // end with the line that says so.
  struct EltFatal {
    EltCase c;
    const char* pattern;
  };
  // clang-format off
  const EltFatal kEltFatal[] = {
      {{"fc int8", kFcLocal, QYNET_FC, I8, {4, 32, 1, 1}, 1, 0, [](layer_param&) {}}, "cannot support local fc fix8b layer"},
      {{"active int8", kActiveLocal, QYNET_ACTIVE, I8, {1, 4, 2, 2}, 1, 0, [](layer_param&) {}}, "cannot support local active fix8b layer"},
      {{"relu fp16", kReluLocal, QYNET_RELU, DTYPE_FP16, {1, 4, 2, 2}, 1, 0, [](layer_param&) {}}, "not supported data type"},
      {{"eltwise int16", kEltLocal, QYNET_ELTWISE, I16, {1, 4, 2, 2}, 1, 2, [](layer_param&) {}},
       "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"mulshift fp32", kMulshiftLocal, QYNET_MULSHIFT, F32, {1, 4, 2, 2}, 1, 0, [](layer_param&) {}},
       "ASSERT info: data_type:0 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"lrn uint16", kLrnLocal, QYNET_LRN, U16, {1, 4, 2, 2}, 1, 0, [](layer_param&) {}},
       "ASSERT info: data_type:5 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"batchnorm int16", kBnLocal, QYNET_BATCHNORM, I16, {1, 4, 2, 2}, 1, 0, [](layer_param&) {}},
       "ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"scale int16", kScaleLocal, QYNET_SCALE, I16, {1, 4, 2, 2}, 1, 0, [](layer_param&) {}},
       "ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"group norm int8", kGroupNormLocal, QYNET_GROUP_NORM, I8, {1, 4, 2, 2}, 1, 0, [](layer_param&) {}},
       "\\] 0\n.*ASSERT info: none."},
  };
  // clang-format on
  for (const EltFatal& f : kEltFatal) {
    // The shapes are kept small and the parameters at their defaults, as the type check is
    // expected to end the process before they matter.
    SCOPED_TRACE(f.c.what);
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(3);
      new TPUInfo("QY7104");
      QYFunc::init(QY7104);
      run_elt(f.c);
    });
  }
  // A binding of another chip cannot serve the QY7104 kernels.
  const LocalCase& pool = *std::find_if(std::begin(kLocalCases), std::end(kLocalCases),
                                        [](const LocalCase& c) { return c.op == kPoolLocal; });
  // The chip description says QY7104 while the binding is made for QY7102, so the two disagree on
  // purpose. The arguments are those of a pooling row that passes elsewhere, which leaves the
  // binding as the one reason to end.
  QY_CHILD_DIES(true, 255,
                refusal("qy7104_pooling_forward_local: the backend binding is not the QY7104's"), {
                  qylog::set_v(3);
                  new TPUInfo("QY7104");
                  QYFunc::init(QY7102);
                  run_local(pool);
                });
}

// Refusals: assertions write the condition and the message and end with
// status 255 after a trace; the plain refusals write one line.
TEST(Qy7104GlobalCtrl, RefusalsEndTheCompile) {
  // Global refusals use World, so the message may come from the layer class or from the generator
  // behind it. The convolution and deconvolution rows show that the deciding type differs: output
  // FP16 is refused for the first, input INT16 for the second.
  struct Fatal {
    Case c;
    const char* pattern;
  };
  // clang-format off
  const Fatal kFatal[] = {
      {{"conv fp16 output", QYNET_CONV, F32, F32, NONE, DTYPE_FP16, {1, 4, 8, 8}, {1, 4, 8, 8}, {4, 4, 3, 3},
        [](layer_param& p) { conv_base(p, 1, 3, 1); }},
       "unsupported global conv data type"},
      {{"conv int8 depthwise dilated", QYNET_CONV, I8, I8, NONE, I8, {1, 8, 8, 8}, {1, 8, 8, 8}, {8, 1, 3, 3},
        [](layer_param& p) { conv_base(p, 8, 3, 1); p.layer_param_u.conv_param.dw = 2; }},
       "layer_param->layer_param_u.conv_param.dh == 1 && layer_param->layer_param_u.conv_param.dw == 1.*\n"
       ".*ASSERT info: conv_param.dh:1 and dw:2 should be 1"},
      {{"deconv int16 input", QYNET_DECONV, I16, I8, NONE, I16, {1, 8, 5, 5}, {1, 4, 10, 10}, {8, 4, 4, 4},
        [](layer_param& p) { deconv_base(p, 1, 4, 2); }},
       "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n"
       ".*ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"deconv int8 depthwise dilated", QYNET_DECONV, I8, I8, NONE, I8, {1, 8, 5, 5}, {1, 8, 10, 10}, {8, 1, 3, 3},
        [](layer_param& p) { deconv_base(p, 8, 3, 2); p.layer_param_u.deconv_param.dh = 3; }},
       "deconv_param.dh == 1 && layer_param->layer_param_u.deconv_param.dw == 1.*\n"
       ".*ASSERT info: deconv_param.dh:3 and dw:1 should be 1"},
      {{"deconv int8 depthwise int16 output", QYNET_DECONV, I8, I8, NONE, U16, {1, 8, 5, 5}, {1, 8, 10, 10}, {8, 1, 3, 3},
        [](layer_param& p) { deconv_base(p, 8, 3, 2); }},
       "output_dtype == DTYPE_INT8 \\|\\| output_dtype == DTYPE_UINT8.*\n"
       ".*ASSERT info: output_dtype:5 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"fc uint16 input", QYNET_FC, U16, I8, NONE, I8, {4, 32}, {4, 16}, {32, 16}, [](layer_param& p) { fc_base(p); }},
       "ASSERT info: data_type:5 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
  };
  // clang-format on
  for (const Fatal& f : kFatal) {
    // Names the row in a failure; many of the patterns are alike and would not tell the rows
    // apart.
    SCOPED_TRACE(f.c.what);
    // The binding is made before World is built, and World's base class creates the chip
    // description, so no TPUInfo is made here, unlike in the local refusals.
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(3);
      QYFunc::init(QY7104);
      World w(f.c);
      w.run();
    });
  }
  // The expected exit status is stored per row, although the rows in the table share 255. The
  // patterns that name the layer leave its id and name open with a regular expression, since the
  // graph assigns them.
  struct KindFatal {
    KindCase c;
    int status;
    const char* pattern;
  };
  // clang-format off
  const KindFatal kKindFatal[] = {
      {{"mask pooling avg", QYNET_POOL, {{F32, {1, 8, 8, 8}}}, {{F32, {1, 8, 4, 4}}, {F32, {1, 8, 4, 4}}},
        [](layer_param& p) { pool_base(p, 2, 2); p.layer_param_u.pool_param.is_avg_pool = 1; }},
       255, "layer_id=[0-9]+ type=QYNET_POOL name=[^ :]+: only max pooling support outputing mask, avg not."},
      {{"mask pooling stride 16", QYNET_POOL, {{F32, {1, 8, 32, 32}}}, {{F32, {1, 8, 2, 2}}, {F32, {1, 8, 2, 2}}},
        [](layer_param& p) { pool_base(p, 16, 16); }},
       255, "layer_id=[0-9]+ type=QYNET_POOL name=[^ :]+: max stride h or w is 15. stide_h = 16 stride_w = 16"},
      {{"mask pooling overlapping", QYNET_POOL, {{F32, {1, 8, 8, 8}}}, {{F32, {1, 8, 3, 3}}, {F32, {1, 8, 3, 3}}},
        [](layer_param& p) { pool_base(p, 3, 2); }},
       255, "layer_id=[0-9]+ type=QYNET_POOL name=[^ :]+: stride must be same as kernel \\(kernel 3x3, stride 2x2\\)"},
      {{"pooling int16", QYNET_POOL, {{I16, {1, 8, 8, 8}}}, {{I16, {1, 8, 4, 4}}}, [](layer_param& p) { pool_base(p, 2, 2); }},
       255, "ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"tf pooling fp32", QYNET_POOLTF, {{F32, {1, 8, 8, 8}}}, {{F32, {1, 8, 4, 4}}}, [](layer_param&) {}},
       255, "Pooling TF FP32 should use pooling with avg_mode = 1(.|\n)*\\] 0\n.*ASSERT info: none."},
      {{"tf pooling int16", QYNET_POOLTF, {{I16, {1, 8, 8, 8}}}, {{I16, {1, 8, 4, 4}}}, [](layer_param&) {}},
       255, "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"psroi pooling uint16", QYNET_PSROIPOOLING, {{U16, {1, 18, 20, 30}}, {F32, {4, 5}}}, {{U16, {4, 2, 3, 3}}}, [](layer_param&) {}},
       255, "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:5 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"scale int16", QYNET_SCALE, {{I16, {2, 3, 4, 5}}, {I16, {3}}, {I16, {3}}, {I16, {3}}}, {{I16, {2, 3, 4, 5}}},
        [](layer_param& p) { p.layer_param_u.scale_param.shape_axis = 1; p.layer_param_u.scale_param.shape_axis_num = 1; }},
       255, "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"batchnorm uint16", QYNET_BATCHNORM, {{U16, {1, 4, 3, 3}}, {I8, {4}}, {I8, {4}}, {I8, {4}}}, {{U16, {1, 4, 3, 3}}}, [](layer_param&) {}},
       255, "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:5 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"eltwise int16", QYNET_ELTWISE, {{I16, {1, 4, 3, 3}}, {I16, {1, 4, 3, 3}}}, {{I16, {1, 4, 3, 3}}}, [](layer_param&) {}},
       255, "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"fc weight without rows", QYNET_FC, {{F32, {4, 32}}, {F32, {0, 16}}}, {{F32, {4, 16}}}, [](layer_param&) {}},
       255, "K > 0.*\n.*ASSERT info: fc weight rows:0 should be positive"},
      {{"adaptive int8", QYNET_ADAPTIVEPOOLING, {{I8, {1, 8, 8, 8}}}, {{I8, {1, 8, 4, 4}}}, [](layer_param&) {}},
       255, "does not support global adaptive pooling fix8b"},
      {{"eltwise int8 three inputs", QYNET_ELTWISE, {{I8, {1, 4, 3, 3}}, {I8, {1, 4, 3, 3}}, {I8, {1, 4, 3, 3}}}, {{I8, {1, 4, 3, 3}}},
        [](layer_param&) {}},
       255, "8-bit eltwise layer of output \"o0\" has 3 inputs, the kernel takes 2"},
      {{"relu fp16", QYNET_RELU, {{DTYPE_FP16, {1, 4, 3, 3}}}, {{DTYPE_FP16, {1, 4, 3, 3}}}, [](layer_param&) {}},
       255, "\\] 0\n.*ASSERT info: none."},
      {{"active int8 input 1N", QYNET_ACTIVE, {{I8, {1, 4, 3, 3}, 0}}, {{I8, {1, 4, 3, 3}, 2}}, [](layer_param&) {}},
       255, "in_tensor_global_store_mode == STORE_MODE_4N.*\n.*ASSERT info: in_tensor_global_store_mode: 0 should be STORE_MODE_4N: 2"},
      {{"active int8 output 1N", QYNET_ACTIVE, {{I8, {1, 4, 3, 3}, 2}}, {{I8, {1, 4, 3, 3}, 0}}, [](layer_param&) {}},
       255, "out_tensor_global_store_mode == STORE_MODE_4N.*\n.*ASSERT info: out_tensor_global_store_mode: 0 should be STORE_MODE_4N: 2"},
      {{"scale axis beyond the dims", QYNET_SCALE, {{F32, {2, 3}}, {F32, {3}}}, {{F32, {2, 3}}},
        [](layer_param& p) { p.layer_param_u.scale_param.shape_axis = 1; p.layer_param_u.scale_param.shape_axis_num = 2; }},
       255, "ASSERT info: scale axis:1 and count:2 outside the 2 dims of the data"},
  };
  // clang-format on
  for (const KindFatal& f : kKindFatal) {
    // Needed for the same reason as above: the loop body gives no hint of the row.
    SCOPED_TRACE(f.c.what);
    // A row passes just if building the layer succeeds and running it ends the child with the
    // expected line. The shapes are chosen to get past the earlier checks: the stride row has
    // stride and kernel equal at 16, so that the limit of 15 is what answers.
    QY_CHILD_DIES(true, f.status, refusal(f.pattern), {
      qylog::set_v(3);
      QYFunc::init(QY7104);
      KindWorld w(f.c);
      w.run();
    });
  }
  // A binding of another chip cannot serve the QY7104 kernels.
  QY_CHILD_DIES(true, 255,
                refusal("qy7104_global_conv_ctrl: the backend binding is not the QY7104's"), {
                  qylog::set_v(3);
                  QYFunc::init(QY7102);
                  World w(kCases[0]);
                  w.run();
                });
}

// This helper turns limits and pad values into kernel integers, and the Python models repeat its
// rule as to_int and f2i. Keeping a direct test of the edges makes a mismatch in the model tests
// easier to place.
TEST(Qy7104GlobalCtrl, KernelIntTruncatesAndSaturates) {
  // The rows cover truncation toward zero on both sides, NaN as 0 and saturation at both ends.
  // 2147483520 is the largest float below 2 to the 31 and must pass unchanged. The smallest int is
  // written as -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
  const struct {
    float in;
    int out;
  } kRows[] = {{6.5f, 6},
               {-6.5f, -6},
               {0.99f, 0},
               {std::nanf(""), 0},
               {3.0e9f, 2147483647},
               {-3.0e9f, -2147483647 - 1},
               {2147483520.0f, 2147483520}};
  // The input is appended to the failure text, which prints the rounded float and so identifies
  // the row.
  for (const auto& r : kRows) EXPECT_EQ(qy7104_kernel_int(r.in), r.out) << r.in;
}

// Data movement generators, called directly: the size slice's starts and
// sizes are host data of inputs 1 and 2, and the strided slice takes the
// arrays its layer class resolved.
struct MoveCase {
  // The ctrl string selects the generator and the branch of the model, and one kind may appear
  // under two names: squeeze_same is squeeze with output and input at one address. The vectors
  // have empty defaults so that rows for simple generators can stop after the set function.
  const char* what;
  const char* ctrl;
  std::vector<Port> ins, outs;
  void (*set)(layer_param&);
  // These become host data of inputs 1 and 2, so a slice row must also list two INT32 ports. In
  // the rules a start below 0 counts from the end and a size of -1 runs to the end: dim 5 with
  // start -2 and size -1 gives 3 to 5.
  std::vector<int> starts = {}, sizes = {};  // size slice
  // Handed to the strided-slice generator as arrays, one entry per input dim. They are already
  // resolved, so no masks and no negative positions are interpreted on the way.
  std::vector<int> begin = {}, end = {}, stride = {};
  // A bit mask of dims to drop. The scratch rule looks at bit 0: dropping the batch dim of a 4N
  // input needs a scratch buffer even where the batch is not otherwise cut.
  int shrink = 0;  // strided slice
};

constexpr DATA_TYPE_T I32 = DTYPE_INT32;
// The two scratch bases lie 0x100000000 apart. An address computed as the first base plus an
// offset, such as kBuf + 384 for a batch cut, can therefore not be mistaken for the second buffer.
constexpr uint64_t kBuf = 0x2400000000ull, kBuf2 = 0x2500000000ull;

// Has the signature of a set function, so rows with no other parameters name it directly. The rows
// that leave the addresses unset get 0 in the JSON, and the model must then expect no scratch
// address.
void scratch(layer_param& p) {
  p.global_buffer_addr = kBuf;
  p.global_buffer_addr2 = kBuf2;
}
// The eight numbers are pairs of before and after for the four dims. It sets the scratch addresses
// as well, because a padded 4N batch makes the generator use both of them.
void pads(layer_param& p, std::vector<int> v, float value, int mode) {
  scratch(p);
  // Index i maps to dim i / 2 and side i % 2, so entry 5 is the trailing pad of dim 2. The list
  // must have eight entries; a shorter one would be read past its end.
  for (int i = 0; i < 8; ++i) p.layer_param_u.pad_param.paddings[i / 2][i % 2] = v[i];
  p.layer_param_u.pad_param.pad_val = value;
  p.layer_param_u.pad_param.pad_mode = mode;
}
// One size and several sizes mean different things. A single entry is the number of equal parts:
// {3} on a dim of 6 makes three parts of 2. With more entries they are the part sizes, and -1
// takes the rest: {1, -1} on a dim of 5 makes 1 and 4.
void split(layer_param& p, int axis, std::vector<int> sizes) {
  scratch(p);
  auto& q = p.layer_param_u.split_tf_layer_param;
  q.axis = axis;
  // The count is what tells the two meanings apart, so it has to follow the list's length. The
  // scripts read eight sizes from the record, which bounds the list.
  q.split_num = static_cast<int>(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) q.split_size[i] = sizes[i];
}

// clang-format off
const MoveCase kMoveCases[] = {
    {"crop fp32", "crop", {{F32, {2, 8, 9, 7}}}, {{F32, {1, 5, 4, 3}}},
     [](layer_param& p) { int o[4] = {1, 2, 3, 4}; std::copy(o, o + 4, p.layer_param_u.crop_param.crop_offsets); }},
    {"crop int32 takes the 32-bit kernel", "crop", {{I32, {2, 8, 9, 7}}}, {{I32, {2, 8, 5, 5}}},
     [](layer_param& p) { p.layer_param_u.crop_param.crop_offsets[2] = 4; }},
    {"crop uint8", "crop", {{U8, {4, 8, 9, 7}, 2}}, {{U8, {4, 6, 9, 7}, 2}},
     [](layer_param& p) { p.layer_param_u.crop_param.crop_offsets[1] = 2; }},
    {"upsample fp32 relu", "upsample", {{F32, {2, 3, 4, 5}}}, {{F32, {2, 3, 8, 10}}},
     [](layer_param& p) { p.layer_param_u.upsample_param.size = 2; p.if_relu = 1; }},
    {"upsample int8", "upsample", {{I8, {1, 3, 4, 5}}}, {{I8, {1, 3, 12, 15}}},
     [](layer_param& p) { p.layer_param_u.upsample_param.size = 3; }},
    {"upsample with mask", "upsamplemask", {{F32, {1, 6, 4, 5}}, {F32, {1, 6, 4, 5}}}, {{F32, {1, 6, 8, 9}}},
     [](layer_param&) {}},
    {"permute fp32", "permute", {{F32, {2, 3, 4, 5}}}, {{F32, {2, 5, 3, 4}}},
     [](layer_param& p) { int o[4] = {0, 3, 1, 2}; std::copy(o, o + 4, p.layer_param_u.permute_param.permute_order); }},
    {"permute int8", "permute", {{I8, {2, 3, 4, 5}}}, {{I8, {5, 4, 3, 2}}},
     [](layer_param& p) { int o[4] = {3, 2, 1, 0}; std::copy(o, o + 4, p.layer_param_u.permute_param.permute_order); }},
    {"slice fp32 negative start, size -1, an end past the dim is cut", "slice", {{F32, {4, 5, 6}}, {I32, {3}}, {I32, {3}}}, {{F32, {2, 2, 4}}},
     [](layer_param&) {}, {1, -2, 2}, {2, -1, 9}},
    {"slice int32 mask takes dims whole", "slice", {{I32, {4, 5, 6, 7}}, {I32, {4}}, {I32, {4}}}, {{I32, {4, 1, 6, 7}}},
     [](layer_param& p) { p.layer_param_u.slice_param.slice_mask = 0xd; }, {2, 3, -1, 5}, {1, 1, 1, 1}},
    {"slice int8 4N whole batch to 4N: no scratch", "slice", {{I8, {5, 3, 4, 4}, 2}, {I32, {4}}, {I32, {4}}}, {{I8, {5, 3, 2, 4}, 2}},
     scratch, {0, 0, 1, 0}, {-1, -1, 2, -1}},
    {"slice int8 4N batch cut to 4N", "slice", {{I8, {5, 3, 4, 4}, 2}, {I32, {4}}, {I32, {4}}}, {{I8, {2, 3, 4, 4}, 2}},
     scratch, {1, 0, 0, 0}, {2, -1, -1, -1}},
    {"slice uint8 4N batch cut to 1N", "slice", {{U8, {5, 3, 4, 4}, 2}, {I32, {4}}, {I32, {4}}}, {{U8, {2, 3, 4, 4}, 0}},
     scratch, {3, 0, 0, 0}, {-1, -1, -1, -1}},
    {"slice int8 1N to 4N", "slice", {{I8, {5, 3, 4}, 0}, {I32, {3}}, {I32, {3}}}, {{I8, {5, 3, 3}, 2}},
     scratch, {0, 0, 1}, {5, 3, 3}},
    {"pad fp32", "pad", {{F32, {1, 3, 4, 5}}}, {{F32, {1, 5, 7, 9}}},
     [](layer_param& p) { pads(p, {0, 0, 1, 1, 2, 1, 3, 1}, 1.5f, 1); }},
    {"pad int8 4N pads the batch: both scratch", "pad", {{I8, {3, 3, 4, 5}, 2}}, {{I8, {5, 3, 4, 5}, 2}},
     [](layer_param& p) { pads(p, {1, 1, 0, 0, 0, 0, 0, 0}, -3.7f, 0); }},
    {"pad int8 4N keeps the batch: no scratch", "pad", {{I8, {3, 3, 4, 5}, 2}}, {{I8, {3, 3, 6, 5}, 2}},
     [](layer_param& p) { pads(p, {0, 0, 0, 0, 1, 1, 0, 0}, 200.0f, 2); }},
    {"pad uint8 1N to 4N: the second only", "pad", {{U8, {3, 3, 4, 5}, 0}}, {{U8, {3, 3, 4, 7}, 2}},
     [](layer_param& p) { pads(p, {0, 0, 0, 0, 0, 0, 2, 0}, 7.0f, 0); }},
    {"strided slice int8 4N stride 1 keeps the batch", "strideslice", {{I8, {10, 3, 4, 4}, 2}}, {{I8, {10, 3, 2, 4}, 2}},
     scratch, {}, {}, {0, 0, 1, 0}, {10, 3, 3, 4}, {1, 1, 1, 1}},
    {"strided slice int8 4N stride 2", "strideslice", {{I8, {10, 3, 4, 4}, 2}}, {{I8, {5, 3, 4, 4}, 2}},
     scratch, {}, {}, {0, 0, 0, 0}, {10, 3, 4, 4}, {2, 1, 1, 1}},
    {"strided slice int8 4N shrink to 1N", "strideslice", {{I8, {10, 3, 4, 4}, 2}}, {{I8, {3, 4, 4}, 0}},
     scratch, {}, {}, {3, 0, 0, 0}, {4, 3, 4, 4}, {1, 1, 1, 1}, 1},
    {"strided slice uint8 1N to 4N", "strideslice", {{U8, {6, 8, 3}, 0}}, {{U8, {6, 4, 3}, 2}},
     scratch, {}, {}, {0, 1, 0}, {6, 8, 3}, {1, 2, 1}},
    {"strided slice fp32 5 dims", "strideslice", {{F32, {2, 3, 4, 5, 6}}}, {{F32, {1, 3, 2, 5, 2}}},
     scratch, {}, {}, {1, 0, 0, 0, 1}, {2, 3, 4, 5, 6}, {1, 1, 2, 1, 3}},
    {"slice-like fp32", "slicelike", {{F32, {2, 8, 6, 6}}, {F32, {2, 4, 6, 6}}}, {{F32, {2, 4, 6, 6}}},
     [](layer_param& p) { p.layer_param_u.slicelike_param.axis[0] = 1; p.layer_param_u.slicelike_param.axis[1] = 7;
                          // The count is 1, so just the first axis is meant. The 7 and 9 behind it
                          // lie outside the four dims and would spoil the call if the generator
                          // looked past the count.
                          p.layer_param_u.slicelike_param.axis[2] = 9; p.layer_param_u.slicelike_param.axis_num = 1; }},
    {"slice-like int8 passes no masks", "slicelike", {{I8, {4, 8, 6}, 2}, {I8, {4, 8, 3}}}, {{I8, {4, 8, 3}, 0}},
     [](layer_param& p) { p.layer_param_u.slicelike_param.axis[0] = 2; p.layer_param_u.slicelike_param.axis[1] = 7;
                          // The same trap for the 8-bit path, here with a 4N input and a 1N
                          // output. The model expects both modes in the call but no scratch
                          // address, unlike for a slice with the same change of mode.
                          p.layer_param_u.slicelike_param.axis[2] = 9; p.layer_param_u.slicelike_param.axis_num = 1; }},
    {"split fp32 axis -1 even", "split", {{F32, {2, 3, 4, 6}}}, {{F32, {2, 3, 4, 2}}, {F32, {2, 3, 4, 2}}, {F32, {2, 3, 4, 2}}},
     [](layer_param& p) { split(p, -1, {3}); }},
    {"split int32 axis -2 from the end, a -1 size", "split", {{I32, {2, 3, 5, 6}}}, {{I32, {2, 3, 1, 6}}, {I32, {2, 3, 4, 6}}},
     [](layer_param& p) { split(p, -2, {1, -1}); }},
    {"split int8 4N batch rounded up", "split", {{I8, {5, 4, 2, 2}, 2}}, {{I8, {5, 1, 2, 2}, 2}, {I8, {5, 3, 2, 2}, 2}},
     [](layer_param& p) { split(p, 1, {1, 3}); }},
    {"squeeze int8 4N to 1N", "squeeze", {{I8, {5, 3, 4, 4}, 2}}, {{I8, {5, 48, 1, 1}, 0}}, [](layer_param&) {}},
    {"squeeze in place emits nothing", "squeeze_same", {{U8, {5, 3, 4, 4}, 2}}, {{U8, {5, 48, 1, 1}, 0}},
     [](layer_param&) {}},
    {"split uint8 1N to 4N along the batch", "split", {{U8, {6, 2, 3}, 0}}, {{U8, {2, 2, 3}, 2}, {U8, {4, 2, 3}, 2}},
     [](layer_param& p) { split(p, 0, {2, 4}); }},
};
// clang-format on

// The kinds whose layer classes reach their generators: those cases run
// through the class, the others call the generator.
bool through_class(const std::string& ctrl, layer_type* kind) {
  // Rows whose name is in this table run through the layer class; the rest call their generator
  // directly in MoveWorld::run. The function answers both questions at once: whether there is such
  // a class, and which kind the layer in the graph should have.
  const std::pair<const char*, layer_type> kinds[] = {{"crop", QYNET_CROP},
                                                      {"permute", QYNET_PERMUTE},
                                                      {"pad", QYNET_PAD},
                                                      {"slice", QYNET_SLICE},
                                                      {"slicelike", QYNET_SLICELIKE}};
  *kind = QYNET_CROP;
  // kind already holds the fallback when the search starts, so names such as "split" or "upsample"
  // still give a defined type. Their record is filled through the union and handed to the
  // generator by pointer, so the type chosen for the graph does not select the generator.
  for (const auto& k : kinds) {
    if (ctrl == k.first) *kind = k.second;
    if (ctrl == k.first) return true;
  }
  return false;
}

// Used while the members of MoveWorld are being initialised, where just the kind is wanted and the
// yes or no answer is dropped.
layer_type move_kind(const std::string& ctrl) {
  layer_type kind;
  through_class(ctrl, &kind);
  return kind;
}

// Wraps a KindWorld and adds what the direct calls need: the tensor ids of the layer, and host
// data for the inputs that hold starts and sizes.
struct MoveWorld {
  explicit MoveWorld(const MoveCase& c)
      : w(KindCase{c.what, move_kind(c.ctrl), c.ins, c.outs, c.set}) {
    // The generators take lists of tensor ids, in the order of the ports. The ids are fetched from
    // the graph, which assigned them when the layer was added.
    ins = w.net.get_layer_input_tensors(w.id);
    outs = w.net.get_layer_output_tensors(w.id);
    // The first round attaches the starts to input 1 and the second the sizes to input 2. A kind
    // without such inputs leaves both vectors empty and is skipped, otherwise at() would throw for
    // a layer with one input.
    for (int k = 0; k < 2; ++k) {
      const std::vector<int>& v = k == 0 ? c.starts : c.sizes;
      if (v.empty()) continue;
      HostMem mem;
      // The host memory is filled from int32_t values, the type the ports declare. The number of
      // values may be smaller than the data's dims, which one of the refusals uses on purpose.
      mem.assign_vector(std::vector<int32_t>(v.begin(), v.end()));
      w.net.set_tensor_host_mem(ins.at(1 + k), mem);
    }
  }
  // Chooses between the class and the direct call. The direct calls get the same graph, context
  // and record that the class route would use, so the recorded text can be judged by one model for
  // both routes.
  void run(const MoveCase& c) {
    const std::string ctrl = c.ctrl;
    NetGraph* g = &w.net;
    Context* ctx = &w.ctx;
    const layer_param* p = &w.lp;
    layer_type kind;
    // For these kinds the layer class finds its inputs and parameters itself, so nothing but the
    // run is needed. The return keeps a row from being generated twice, which would put two calls
    // into the log.
    if (through_class(ctrl, &kind)) {
      w.run();
      return;
    }
    if (ctrl == "crop") qy7104_global_crop_ctrl(g, ctx, ins, outs, p);
    if (ctrl == "upsample") qy7104_global_upsample_ctrl(g, ctx, ins, outs, p);
    if (ctrl == "upsamplemask") qy7104_global_upsamplemask_ctrl(g, ctx, ins, outs, p);
    if (ctrl == "permute") qy7104_global_permute_ctrl(g, ctx, ins, outs, p);
    if (ctrl == "slice") qy7104_global_slice_v2_ctrl(g, ctx, ins, outs, p);
    if (ctrl == "pad") qy7104_global_pad_ctrl(g, ctx, ins, outs, p);
    if (ctrl == "slicelike") qy7104_global_slicelike_ctrl(g, ctx, ins, outs, p);
    if (ctrl == "split") qy7104_global_splittf_ctrl(g, ctx, ins, outs, p);
    // Moving the output to slot 0 gives it the input's address. The generator must then emit
    // nothing, and the model expects an empty record. The address has to be changed before the
    // call below.
    if (ctrl == "squeeze_same") {
      g->get_tensor_param(outs.at(0)).global_mem.address = addr_of(0);
    }
    if (ctrl == "squeeze" || ctrl == "squeeze_same") {
      qy7104_global_squeeze_fix8b_ctrl(g, ctx, ins, outs, p);
    }
    // The strided slice needs the input shape as an array beside the tensor ids. The row's begin,
    // end and stride vectors are passed by pointer and must have as many entries as the shape,
    // which the table has to ensure.
    if (ctrl == "strideslice") {
      const std::vector<int>& shape = c.ins[0].shape;
      qy7104_global_strideslice_ctrl(g, ctx, ins, outs, p, shape.data(),
                                     static_cast<int>(shape.size()), c.begin.data(), c.end.data(),
                                     c.stride.data(), c.shrink);
    }
  }
  // The world is built in the constructor's initialiser list, so the graph and its layer exist
  // when the constructor body asks for the tensor ids.
  KindWorld w;
  std::vector<int> ins, outs;
};

// The generators' rules written out: arrays the kernels read 8 entries of
// are padded with shape 1, begin 0, end 1, stride 1.
const char* kMoveModel = R"PY(
import json, math, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fb(f): return "4:%d" % struct.unpack("<I", struct.pack("<f", f))[0]
def b1(v): return "1:%d" % (1 if v else 0)
PTR, NUL = "8:PTR", "8:0"
def addr(slot): return 0x100000000 + 0x10000 * (slot + 1)
def ints(v): return struct.pack("<%di" % len(v), *v).hex()
def u64s(v): return struct.pack("<%dQ" % len(v), *v).hex()
def pad8(v, fill): return list(v) + [fill] * (8 - len(v))

def strided(c, X, Y, shape, b, e, st, shrink, A, B):
    d = len(shape); dt = c["ins"][0]["dt"]
    if dt in ("FP32", "INT32"):
        return "nodechip_stride_slice_md", [u64(X), u64(Y), PTR, u32(d), u32(0), u32(0), PTR, PTR, PTR], ints(shape + b + e + st)
    im, om = c["ins"][0]["mode"], c["outs"][0]["mode"]
    return "nodechip_stride_slice_fix8b", [u64(X), u64(Y), u64(A), u64(B), NUL, PTR] + [u32(v) for v in [d, im, om, 0, 0]] + [PTR, PTR, PTR, u32(shrink)], ints(pad8(shape, 1) + pad8(b, 0) + pad8(e, 1) + pad8(st, 1))

def model(c, rec, h):
    x = c["ins"][0]; dt = x["dt"]; shape = x["shape"]; d = len(shape)
    n, ch, ih, iw = (shape + [1, 1, 1, 1])[:4]
    X, Y = addr(0), addr(9)
    o = c["outs"][0]["shape"]
    im, om = x["mode"], c["outs"][0]["mode"]
    buf, buf2 = h["buffer"], h["buffer2"]
    wide = dt in ("FP32", "INT32")
    k = c["ctrl"]
    if k == "crop":
        sym = "nodechip_crop" if wide else "nodechip_crop_fix8b"
        return sym, [u64(X), u64(Y), PTR, PTR, PTR], ints(list(struct.unpack_from("<4i", rec)) + o + shape)
    if k == "upsample":
        size, = struct.unpack_from("<i", rec)
        sym = "nodechip_upsample_forward_parallel_with_data_split" if dt == "FP32" else "nodechip_upsample_forward_parallel_fix8b"
        return sym, [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, size, h["if_relu"]]], ""
    if k == "upsamplemask":
        return "nodechip_upsample_mask_forward", [u64(X), u64(addr(1)), u64(Y)] + [u32(v) for v in [n, ch, ih, iw] + o[1:4]], ""
    if k == "permute":
        sym = "nodechip_permute_forward" if wide else "nodechip_permute_fix8b_forward"
        return sym, [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw]] + [PTR], ints(struct.unpack_from("<4i", rec))
    if k == "slice":
        mask, = struct.unpack_from("<I", rec)
        b, e = [0] * d, list(shape)
        for j in range(d):
            if mask >> j & 1: continue
            s = c["starts"][j]; b[j] = s + shape[j] if s < 0 else s
            z = c["sizes"][j]; e[j] = min(shape[j], shape[j] if z == -1 else b[j] + z)
        size0 = e[0] - b[0] if c["sizes"][0] == -1 else c["sizes"][0]
        A = B = 0
        if im == 2 and size0 != shape[0]:
            A = buf
            if om == 2: B = buf + shape[3] * ((shape[0] + 3) // 4 * 4 * shape[1]) * shape[2]
        elif im != om: A = buf
        return strided(c, X, Y, shape, b, e, [1] * d, 0, A, B)
    if k == "strideslice":
        b, e, st = c["begin"], c["end"], c["stride"]
        nout = int(math.ceil((e[0] - b[0]) / st[0]))
        A = B = 0
        if im == 2 and (shape[0] != nout or c["shrink"] & 1):
            A = buf
            if om == 2: B = A + math.prod([(shape[0] + 3) // 4 * 4] + shape[1:])
        elif im != om: A = buf
        return strided(c, X, Y, shape, b, e, st, c["shrink"], A, B)
    if k == "slicelike":
        return strided(c, X, Y, shape, [0] * d, o[:d], [1] * d, 0, 0, 0)
    if k == "pad":
        p = list(struct.unpack_from("<8i", rec)); val, mode = struct.unpack_from("<fi", rec, 32)
        if wide:
            return "nodechip_pad", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw]] + [PTR, u32(mode), fb(val)], ints(p)
        i4, o4 = im == 2, om == 2
        A = buf if i4 and not (o4 and p[0] + p[1] == 0) else 0
        B = buf2 if o4 and not (i4 and p[0] + p[1] == 0) else 0
        return "nodechip_pad_fix8b", [u64(X), u64(Y), b1(i4), u64(A), b1(o4), u64(B)] + [u32(v) for v in [n, ch, ih, iw]] + [PTR, u32(mode), "1:%d" % (int(val) & 0xff)], ints(p)
    if k == "split":
        axis, = struct.unpack_from("<i", rec, 4); sizes = list(struct.unpack_from("<8i", rec, 8)); num, = struct.unpack_from("<i", rec, 40)
        if axis < 0: axis += d
        if num == 1: sizes = [shape[axis] // sizes[0]] * sizes[0]
        else:
            sizes = sizes[:num]
            if -1 in sizes: sizes[sizes.index(-1)] = shape[axis] - sum(v for v in sizes if v >= 0)
        K = len(sizes); outs = [addr(9 + i) for i in range(K)]
        if wide:
            return "nodechip_split_tf_md", [u64(X), PTR, u32(d), PTR, u32(axis), PTR, u32(K)], u64s(outs) + ints(shape) + ints(sizes)
        S = math.prod([(shape[0] + 3) // 4 * 4 if im == 2 else shape[0]] + shape[1:])
        return "nodechip_split_tf_fix8b_md", [u64(X), u64(buf), u64(buf + S), NUL, PTR] + [u32(v) for v in [d, im, c["outs"][0]["mode"], axis]] + [PTR, u32(K), PTR], ints(shape) + ints(sizes) + u64s(outs)
    if k == "squeeze":
        return "nodechip_reshape_fix8b", [u64(X), u64(Y)] + [u32(v) for v in (shape + o + [2, 0])], ""
    if k == "squeeze_same":
        return "", [], ""
    raise Exception(k)

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip()
    sym, args, blob = model(c, bytes.fromhex(c["rec"]), c["h"])
    want = " ".join([sym] + args) + (" |" + blob if blob else "")
    g = got.split(" ")
    for i, a in enumerate(want.split(" ")):
        if a == PTR and i < len(g) and g[i].startswith("8:") and g[i] != NUL: g[i] = PTR
    got = " ".join(g)
    if got != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// Beside the kernel, this test pins down the scratch addresses. Example: 5x3x4x4 in 4N cut to a
// batch of 2 in 4N uses kBuf and, for the second, kBuf + 4 * (8 * 3) * 4 = kBuf + 384, with the
// batch rounded up from 5 to 8. If the batch stays whole and both sides are 4N, both addresses are
// 0.
TEST(Qy7104GlobalCtrl, DataMovementRecordsTheKernelsAndScratchOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_GLOBAL_MOVE_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const MoveCase& c : kMoveCases) {
      // The kind given here does not matter to the model, which goes by ctrl. It has a record
      // built for its parameter bytes and for the header's relu flag and buffers, and set
      // functions write the same fields under any kind.
      layer_param p(QYNET_CROP);
      c.set(p);
      // A buffer address still at UINT64_MAX means that it was not set, and is printed as 0, the
      // value the model uses for no scratch. starts, sizes and the slice arrays are printed even
      // when empty, so the script can index the keys without a check.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"ctrl\": \"" << c.ctrl
          << "\", \"ins\": " << ports_json(c.ins) << ", \"outs\": " << ports_json(c.outs)
          << ", \"rec\": \"" << record_hex(p) << "\", \"starts\": " << json_ints(c.starts)
          << ", \"sizes\": " << json_ints(c.sizes) << ", \"begin\": " << json_ints(c.begin)
          << ", \"end\": " << json_ints(c.end) << ", \"stride\": " << json_ints(c.stride)
          << ", \"shrink\": " << c.shrink << ", \"h\": {\"if_relu\": " << int(p.if_relu)
          << ", \"buffer\": " << (p.global_buffer_addr == UINT64_MAX ? 0 : p.global_buffer_addr)
          << ", \"buffer2\": " << (p.global_buffer_addr2 == UINT64_MAX ? 0 : p.global_buffer_addr2)
          << "}}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    int k = 0;
    for (const MoveCase& c : kMoveCases) {
      // Clears the calls of the row before. It matters most for the in-place squeeze, whose
      // expected record is empty: a leftover call would look like an emitted one.
      StubLog::reset();
      MoveWorld w(c);
      w.run(c);
      // For the in-place squeeze this writes an empty file, which the script compares with an
      // empty expected line.
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded();
    }
  });
  expect_model_agrees(kDirVar, dir, kMoveModel);
}

// Covers types, store modes and record contents that the movement generators refuse. Rows that
// should fail on the type keep the other fields valid, and a name with a layer in quotes refers to
// the first output, "o0", of the graph built from the ports.
TEST(Qy7104GlobalCtrl, DataMovementRefusalsEndTheCompile) {
  // The message of the 8-bit type check, shared by the rows that feed INT16 data. Regex characters
  // are escaped because the condition's text contains a logical or.
  const std::string not8 =
      "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:4 "
      "should be DTYPE_INT8: 2 or DTYPE_UINT8: 3";
  const struct {
    MoveCase c;
    std::string pattern;
  } kFatal[] = {
      {{"crop int16", "crop", {{I16, {1, 2, 3, 4}}}, {{I16, {1, 2, 3, 4}}}, scratch}, not8},
      {{"upsample int16", "upsample", {{I16, {1, 2, 3, 4}}}, {{I16, {1, 2, 6, 8}}}, scratch}, not8},
      {{"pad int16", "pad", {{I16, {1, 2, 3, 4}}}, {{I16, {1, 2, 3, 4}}}, scratch}, not8},
      {{"slice int16",
        "slice",
        {{I16, {1, 2}}, {I32, {2}}, {I32, {2}}},
        {{I16, {1, 1}}},
        scratch,
        {0, 0},
        {1, 1}},
       not8},
      {{"strided slice int16",
        "strideslice",
        {{I16, {2, 2}}},
        {{I16, {1, 2}}},
        scratch,
        {},
        {},
        {0, 0},
        {1, 2},
        {1, 1}},
       not8},
      {{"split int16",
        "split",
        {{I16, {2, 4}}},
        {{I16, {2, 2}}, {I16, {2, 2}}},
        [](layer_param& p) { split(p, 1, {2}); }},
       not8},
      {{"slice-like int16", "slicelike", {{I16, {2, 4}}, {I16, {2, 2}}}, {{I16, {2, 2}}}, scratch},
       "ASSERT info: SliceLike: unsupported data type:4 !"},
      {{"slice int8 4N batch cut of 3 dims",
        "slice",
        {{I8, {5, 3, 4}, 2}, {I32, {3}}, {I32, {3}}},
        {{I8, {2, 3, 4}, 2}},
        scratch,
        {0, 0, 0},
        {2, -1, -1}},
       "input_dim == 4.*\n.*ASSERT info: input_dim:3 should be 4"},
      {{"slice with starts for fewer dims",
        "slice",
        {{F32, {5, 3, 4}}, {I32, {2}}, {I32, {3}}},
        {{F32, {2, 3, 4}}},
        scratch,
        {0, 0},
        {2, -1, -1}},
       "qy7104_global_slice_v2_ctrl: slice layer \"o0\" has starts for fewer than 3 dims"},
      {{"strided slice int8 stride 0",
        "strideslice",
        {{I8, {2, 2}}},
        {{I8, {1, 2}}},
        scratch,
        {},
        {},
        {0, 0},
        {1, 2},
        {0, 1}},
       "qy7104_global_strideslice_ctrl: strided slice layer \"o0\" has stride 0 in dim 0"},
      {{"squeeze of a 1N input",
        "squeeze",
        {{I8, {4, 2, 2, 2}, 0}},
        {{I8, {4, 8, 1, 1}, 0}},
        scratch},
       "2 == in_tensor_global_store_mode && 0 == out_tensor_global_store_mode.*\n.*ASSERT info: "
       "only "
       "support 4n->1n now. in_tensor_global_store_mode: 0 should be STORE_MODE_4N: 2 and "
       "out_tensor_global_store_mode: 0 should be STORE_MODE_1N: 0"},
      {{"squeeze int16", "squeeze", {{I16, {4, 2, 2, 2}, 2}}, {{I16, {4, 8, 1, 1}, 0}}, scratch},
       not8},
      {{"split axis beyond the dims",
        "split",
        {{F32, {2, 4}}},
        {{F32, {2, 2}}, {F32, {2, 2}}},
        [](layer_param& p) { split(p, -3, {2}); }},
       "qy7104_global_splittf_ctrl: split layer \"o0\" has axis -3 for 2 dims"},
      {{"split into more parts than outputs",
        "split",
        {{F32, {2, 4}}},
        {{F32, {2, 2}}},
        [](layer_param& p) { split(p, 1, {2}); }},
       "qy7104_global_splittf_ctrl: split layer \"o0\" makes 2 parts for 1 outputs"},
      {{"split with more sizes than the record holds",
        "split",
        {{F32, {2, 4}}},
        {{F32, {2, 2}}},
        [](layer_param& p) {
          // One valid size is stored and the count is then overwritten by itself. That gives a
          // record claiming nine sizes without writing a ninth one into it, and the generator has
          // to go by the count to refuse it.
          split(p, 1, {2});
          p.layer_param_u.split_tf_layer_param.split_num = 9;
        }},
       "qy7104_global_splittf_ctrl: split layer \"o0\" has 9 split sizes, 1 to 8 are read"},
  };
  for (const auto& f : kFatal) {
    SCOPED_TRACE(f.c.what);
    // Building the MoveWorld already attaches host data, so the child must get through that and
    // end in the run. The pattern is a std::string here, hence the c_str().
    QY_CHILD_DIES(true, 255, refusal(f.pattern.c_str()), {
      qylog::set_v(3);
      QYFunc::init(QY7104);
      MoveWorld w(f.c);
      w.run(f.c);
    });
  }
}

// Fills a strided-slice record the way a parsed layer would have it, with masks still unresolved.
// The three lists must be of equal length; that length may be below the number of data dims, and
// the dims behind it are then taken whole.
void strided(layer_param& p, std::vector<int> b, std::vector<int> e, std::vector<int> s,
             int bmask = 0, int emask = 0, int shrink = 0) {
  auto& q = p.layer_param_u.stride_slice_param;
  q.shape_size = static_cast<int>(b.size());
  for (size_t i = 0; i < b.size(); ++i) {
    q.begin_index[i] = b[i];
    q.end_index[i] = e[i];
    q.stride[i] = s[i];
  }
  // Bit i of each mask speaks for dim i. A set begin or end bit makes the number stored for that
  // side irrelevant, and a set shrink bit takes the single index begin[i] and drops the dim.
  q.begin_mask = bmask;
  q.end_mask = emask;
  q.shrink_axis_mask = shrink;
}

// Where the strided-slice class runs a layer (64 lanes, 32 FP32 lanes of
// one row): the cases at each rule's edge.
TEST(Qy7104StrideSliceClass, PlacementFollowsTheRules) {
  // The question asked is whether the class sends the layer to the global path or lets it run in a
  // group on local memory. The rows come in pairs around an edge, so each rule has a near
  // neighbour that falls on the other side. No backend is bound, since nothing is generated here.
  const struct {
    KindCase c;
    bool shape_input, global;
  } kRows[] = {
      {{"fp32 in a group",
        QYNET_STRIDESLICE,
        {{F32, {2, 128, 4, 4}}},
        {{F32, {2, 64, 4, 4}}},
        [](layer_param& p) {
          // The base row: channels 64 to 128 of 128. The begin is a whole multiple of the 64
          // lanes, so every channel stays in its lane and the layer can run locally.
          strided(p, {0, 64, 0, 0}, {2, 128, 4, 4}, {1, 1, 1, 1});
        }},
       false,
       false},
      {{"a shape input",
        QYNET_STRIDESLICE,
        {{F32, {2, 128, 4, 4}}, {I32, {4}}},
        {{F32, {2, 64, 4, 4}}},
        [](layer_param& p) {
          // The very same slice, now with a second input that the loop below marks as a shape.
          // That alone must move the layer to the global path.
          strided(p, {0, 64, 0, 0}, {2, 128, 4, 4}, {1, 1, 1, 1});
        }},
       true,
       true},
      {{"rank 3",
        QYNET_STRIDESLICE,
        {{F32, {2, 128, 4}}},
        {{F32, {2, 64, 4}}},
        [](layer_param& p) {
          // Same cut on three dims. The local path is expected for four dims, so rank 3 goes
          // global.
          strided(p, {0, 64, 0}, {2, 128, 4}, {1, 1, 1});
        }},
       false,
       true},
      {{"negative stride",
        QYNET_STRIDESLICE,
        {{F32, {2, 64, 4, 4}}},
        {{F32, {2, 64, 4, 4}}},
        [](layer_param& p) {
          // Height runs backward from 3 with an end of -5, which is before the first row. A
          // negative stride is enough for the global path.
          strided(p, {0, 0, 3, 0}, {2, 64, -5, 4}, {1, 1, -1, 1});
        }},
       false,
       true},
      {{"channel stride 2",
        QYNET_STRIDESLICE,
        {{F32, {2, 64, 4, 4}}},
        {{F32, {2, 32, 4, 4}}},
        [](layer_param& p) {
          // Taking every second channel would need data to change lanes, so the stride of 2 in the
          // channel dim goes global.
          strided(p, {0, 0, 0, 0}, {2, 64, 4, 4}, {1, 2, 1, 1});
        }},
       false,
       true},
      {{"channel begin off the lanes",
        QYNET_STRIDESLICE,
        {{F32, {2, 128, 4, 4}}},
        {{F32, {2, 96, 4, 4}}},
        [](layer_param& p) {
          // Channel 32 sits in lane 32 of the input but would have to become lane 0 of the output,
          // as 32 is no multiple of 64. The end at the full 128 does not help.
          strided(p, {0, 32, 0, 0}, {2, 128, 4, 4}, {1, 1, 1, 1});
        }},
       false,
       true},
      {{"lane walk beyond 19 bits",
        QYNET_STRIDESLICE,
        {{F32, {1, 2, 1024, 512}}},
        {{F32, {1, 2, 1024, 512}}},
        [](layer_param& p) {
          // One channel's data is 1024 * 512 = 524288 elements, exactly 2 to the 19, which no
          // longer fits in 19 bits. Nothing is cut in this row, so the size alone decides.
          strided(p, {0, 0, 0, 0}, {1, 2, 1024, 512}, {1, 1, 1, 1});
        }},
       false,
       true},
      {{"lane walk just inside",
        QYNET_STRIDESLICE,
        {{F32, {1, 2, 1023, 512}}},
        {{F32, {1, 2, 1023, 512}}},
        [](layer_param& p) {
          // One row less gives 1023 * 512 = 523776 elements, below 524288, and the layer may stay
          // local. Together with the row before it fixes the edge.
          strided(p, {0, 0, 0, 0}, {1, 2, 1023, 512}, {1, 1, 1, 1});
        }},
       false,
       false},
      {{"fp32 batch change stays",
        QYNET_STRIDESLICE,
        {{F32, {8, 64, 4, 4}}},
        {{F32, {4, 64, 4, 4}}},
        [](layer_param& p) {
          // For FP32 a cut of the batch, 8 to 4 here, is no reason to go global. The 8-bit row
          // below with a changed batch behaves differently.
          strided(p, {0, 0, 0, 0}, {4, 64, 4, 4}, {1, 1, 1, 1});
        }},
       false,
       false},
      {{"int8 4N whole batch by the end mask",
        QYNET_STRIDESLICE,
        {{I8, {8, 64, 4, 4}, 2}},
        {{I8, {8, 64, 2, 4}, 2}},
        [](layer_param& p) {
          // The stored end of the batch is 0, but bit 0 of the end mask is set, so the batch runs
          // to its full 8. The class must resolve the mask before it asks whether the batch
          // changes.
          strided(p, {0, 0, 0, 0}, {0, 64, 2, 4}, {1, 1, 1, 1}, 0, 1);
        }},
       false,
       false},
      {{"int8 4N batch change",
        QYNET_STRIDESLICE,
        {{I8, {8, 64, 4, 4}, 2}},
        {{I8, {4, 64, 4, 4}, 2}},
        [](layer_param& p) {
          // A stride of 2 halves the batch from 8 to 4. In 4N storage four batch entries share a
          // word, so the change of batch takes the 8-bit layer to the global path.
          strided(p, {0, 0, 0, 0}, {8, 64, 4, 4}, {2, 1, 1, 1});
        }},
       false,
       true},
      {{"uint8 1N input",
        QYNET_STRIDESLICE,
        {{U8, {8, 64, 4, 4}, 0}},
        {{U8, {8, 64, 2, 4}, 2}},
        [](layer_param& p) {
          // The batch stays whole, but the input is stored 1N. The local path for 8-bit data is
          // expected with 4N on both sides.
          strided(p, {0, 0, 0, 0}, {8, 64, 2, 4}, {1, 1, 1, 1});
        }},
       false,
       true},
      {{"int8 1N output",
        QYNET_STRIDESLICE,
        {{I8, {8, 64, 4, 4}, 2}},
        {{I8, {8, 64, 2, 4}, 0}},
        [](layer_param& p) {
          // The reverse of the row before: 4N in and 1N out. Each side alone is enough to send the
          // layer to the global path.
          strided(p, {0, 0, 0, 0}, {8, 64, 2, 4}, {1, 1, 1, 1});
        }},
       false,
       true},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.c.what);
    KindWorld w(r.c);
    // The ports create an ordinary second input; its type is changed afterwards, because a Port
    // has no field for it. It has to happen before the class is asked.
    if (r.shape_input) {
      w.net.set_tensor_type(w.net.get_layer_input_tensors(w.id).at(1), QYNET_NEURON_SHAPE);
    }
    std::shared_ptr<qycompiler_layer> obj = w.net.get_qycompiler_layer(w.id);
    EXPECT_EQ(obj->if_set_to_global_layer(w.id), r.global);
    // The store-mode answer must be 1 in each of the three fields for every row, whatever the
    // placement. They are packed into one decimal number, 1 + 10 + 100 = 111, so a failure shows
    // the digits at once.
    fix8b_store_mode_layer_info_t info;
    obj->get_fix8b_store_mode_info(w.id, &info);
    EXPECT_EQ(info.info0 + 10 * info.info1 + 100 * info.info2, 111);
  }
}

// The 8-bit size query: the stand-in's scripted answer lands in the
// request, and the bounds the class hands the kernel, applied as Python
// slices, cut what numpy's basic slicing cuts.
const char* kStrideQueryModel = R"PY(
import json, struct
import numpy as np
fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().split()
    what = c["what"]
    size, sym, blob = int(got[0]), got[1], bytes.fromhex(got[2])
    if size != c["answer"] or sym != "nodechip_stride_slice_fix8b":
        fails.append("%s: %d %s\n" % (what, size, sym)); continue
    v = struct.unpack("<32i", blob)
    shape, b, e, s = v[0:8], v[8:16], v[16:24], v[24:32]
    x = np.arange(int(np.prod(c["shape"]))).reshape(c["shape"])
    d = len(c["shape"])
    got_cut = x[tuple(slice(b[i], e[i] if e[i] >= 0 else None, s[i]) for i in range(d))]
    spec = []
    for i in range(len(c["b"])):
        if c["shrink"] >> i & 1: spec.append(c["b"][i]); continue
        spec.append(slice(None if c["bmask"] >> i & 1 else c["b"][i], None if c["emask"] >> i & 1 else c["e"][i], c["s"][i]))
    want = x[tuple(spec)]
    if list(shape[:d]) != c["shape"] or got_cut.size != want.size or not np.array_equal(got_cut.reshape(want.shape), want):
        fails.append("%s:\n got %s %s %s %s\n" % (what, shape, b, e, s))
open("fails.txt", "w").write("".join(fails))
)PY";

// The class resolves negative positions, masks and short lists before it calls the kernel. The
// check does not compare the bounds with fixed numbers; it applies them to a numbered array and
// compares the cut with what numpy gives for the unresolved slice, so different bounds for the
// same cut are accepted.
TEST(Qy7104StrideSliceClass, SizeQueryRebindsAndPassesNumpySlicing) {
  QY_REQUIRE_NUMPY();
  // One query: the data's type and shape, the raw begin, end and stride, and the three masks. The
  // lists may be shorter than the shape, as in the row with two entries for four dims.
  struct Q {
    const char* what;
    DATA_TYPE_T dt;
    std::vector<int> shape, b, e, s;
    int bmask, emask, shrink;
  };
  // In the mask row, 5 sets bits 0 and 2, so the stored 4, 2, 0 and 0 of those dims are ignored
  // and the cut is [:, 1:5:2, ::3], giving 6x2x2. In the shrink row the same bits take index 2 of
  // dim 0 and index 3 of dim 2 and drop both dims.
  const Q kQueries[] = {
      {"plain", I8, {6, 5, 4, 3}, {1, 0, 1, 0}, {5, 5, 3, 3}, {2, 1, 1, 2}, 0, 0, 0},
      {"negative begins and ends",
       U8,
       {6, 5, 4, 3},
       {-5, -4, 0, -3},
       {-1, 5, -1, 3},
       {1, 2, 1, 1},
       0,
       0,
       0},
      {"begin and end masks", I8, {6, 5, 4}, {4, 1, 2}, {0, 5, 0}, {1, 2, 3}, 5, 5, 0},
      {"shrink two axes", I8, {6, 5, 4, 3}, {2, 0, 3, 0}, {3, 5, 0, 3}, {1, 1, 1, 1}, 0, 0, 5},
      {"fewer entries than dims", U8, {6, 5, 4, 3}, {1, 2}, {4, -1}, {1, 1}, 0, 0, 0},
      {"ends past the extent", I8, {6, 5}, {0, 1}, {60, 50}, {4, 3}, 0, 0, 0},
  };
  const char* kDirVar = "QY7104_STRIDE_QUERY_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const Q& q : kQueries) {
      // The answer, 4096 + 16 * k, is different for each row and is what the child scripts into
      // the log for the same k. The formula stands in both places and must be changed in both.
      out << "{\"k\": " << k << ", \"what\": \"" << q.what << "\", \"answer\": " << 4096 + 16 * k
          << ", \"shape\": " << json_ints(q.shape) << ", \"b\": " << json_ints(q.b)
          << ", \"e\": " << json_ints(q.e) << ", \"s\": " << json_ints(q.s)
          << ", \"bmask\": " << q.bmask << ", \"emask\": " << q.emask
          << ", \"shrink\": " << q.shrink << "}\n";
      ++k;
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    new TPUInfo("QY7104");
    // Every layer in one graph; queried last to first, so each query must
    // bind its own layer.
    NetGraph net;
    Graph* g = net.get_basic_graph();
    std::vector<int> ids;
    for (const Q& q : kQueries) {
      // Layers are added in the order of the table, so ids[k] belongs to row k. Putting all of
      // them into one graph is the point: an object that kept the state of the layer added last
      // would answer wrongly for the others.
      layer_param lp(QYNET_STRIDESLICE);
      strided(lp, q.b, q.e, q.s, q.bmask, q.emask, q.shrink);
      tensor_param x(QYNET_NEURON, q.dt), y(QYNET_NEURON, q.dt);
      // The output gets the input's shape as a placeholder; the test judges the answer and the
      // bounds, and the model does not look at the output tensor.
      x.dims = y.dims = static_cast<int>(q.shape.size());
      std::copy(q.shape.begin(), q.shape.end(), x.shape);
      std::copy(q.shape.begin(), q.shape.end(), y.shape);
      // The 8-bit input is marked as 4N, the mode in which scratch is wanted. The output's mode is
      // left at its default.
      x.global_store_mode = STORE_MODE_4N;
      // The number of layers so far makes tensor names unique. Equal names would connect the
      // layers of the shared graph to each other.
      const std::string tag = std::to_string(ids.size());
      ids.push_back(g->add_layer(lp, Named{{"x" + tag, x}}, Named{{"y" + tag, y}})->get_id());
    }
    auto blob_of =
        reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
    for (int k = static_cast<int>(ids.size()) - 1; k >= 0; --k) {
      // Log and scripted answer are set up anew for each query. With the answer tied to k, a size
      // taken from another query would differ by a multiple of 16.
      StubLog::reset();
      StubLog::set_result(4096 + 16 * k);
      qycompiler_layer::intermedia_buf_info_st info;
      // A value that must not survive: the class is expected to write 0 to the second size. If it
      // leaves the field alone, the text gets a "!" and no longer parses as a number in the
      // script.
      info.size2 = 9;
      net.get_qycompiler_layer(ids[k])->get_global_buffer_size(ids[k], info);
      std::string text = std::to_string(info.size) + (info.size2 == 0 ? "" : "!");
      // The symbol and the bytes are added when exactly one call was logged. With none or more
      // than one the line stays short, and the script cannot find the fields it needs.
      if (StubLog::count() == 1) {
        const stub_call* call = StubLog::at(0);
        text += std::string(" ") + call->symbol + " ";
        int size = 0;
        // The blob holds the arrays handed to the kernel, which the script reads as 32 ints: eight
        // each for shape, begin, end and stride. A null result is taken as no bytes, so that
        // hex_bytes is not given a size without data.
        const void* blob = blob_of(0, &size);
        text += hex_bytes(blob, blob == nullptr ? 0 : static_cast<size_t>(size));
      }
      std::ofstream(dir + "/got" + std::to_string(k) + ".txt") << text;
    }
    // 32-bit data asks nothing and calls nothing.
    layer_param lp(QYNET_STRIDESLICE);
    strided(lp, {0}, {1}, {1});
    tensor_param x(QYNET_NEURON, DTYPE_INT32);
    x.dims = 2;
    x.shape[0] = 2;
    x.shape[1] = 3;
    const int id = g->add_layer(lp, Named{{"xi", x}}, Named{{"yi", x}})->get_id();
    StubLog::reset();
    qycompiler_layer::intermedia_buf_info_st info;
    info.size = 5;
    net.get_qycompiler_layer(id)->get_global_buffer_size(id, info);
    std::ofstream(dir + "/int32.txt") << info.size << " " << StubLog::count();
  });
  // The size starts at 5 in the child and has to come back as 0, with no call logged, for INT32
  // data. This part is compared here and not in the script, whose rows all expect a call.
  const std::vector<char> i32 = read_binary<char>(dir + "/int32.txt");
  EXPECT_EQ(std::string(i32.begin(), i32.end()), "0 0");
  expect_model_agrees(kDirVar, dir, kStrideQueryModel);
}

// The local strided slice and permute pass the class's arguments on; the
// type picks the kernel.
TEST(Qy7104LocalForward, StridedSliceAndPermutePassTheirArgumentsOn) {
  // Pointer arguments are compared by value here, which works because the arrays are alive in the
  // child when the expected text is built. The child writes "ok" or the recorded text per call,
  // and the parent compares the whole file.
  const char* kDirVar = "QY7104_MOVE_LOCAL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  // The two 32-bit types must lead to one kernel and the two 8-bit types to the other. The eight
  // expected "ok" lines are these four and the four permute types below.
  const DATA_TYPE_T kSliceTypes[] = {F32, I32, U8, I8};
  const DATA_TYPE_T kPermuteTypes[] = {F32, I32, I8, U8};
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    std::ofstream out(dir + "/local.txt");
    auto hex = [](const int* v, int n) { return hex_bytes(v, sizeof(int) * n); };
    auto ptr = [](const void* p) { return "8:" + std::to_string(reinterpret_cast<uintptr_t>(p)); };
    for (DATA_TYPE_T dt : kSliceTypes) {
      StubLog::reset();
      // The arrays are rebuilt for every type, so a form that wrote to them would not influence
      // the next round. None of the four equals another, which keeps their roles apart when the
      // pointers are looked at.
      int shape[4] = {2, 3, 4, 5}, begin[4] = {0, 1, 0, 2}, end[4] = {2, 3, 4, 5},
          stride[4] = {1, 1, 2, 1};
      layer_param p(QYNET_STRIDESLICE);
      // The two address markers come back in decimal, 0x140 as 320 and 0x2100 as 8448. 5 and 10
      // are the begin and end masks, passed on unresolved, and 4 is the number of dims.
      qy7104_stride_slice_forward_local(dt, &p, 0x140, 0x2100, shape, 4, begin, end, stride, 5, 10,
                                        nullptr);
      const char* sym = dt == F32 || dt == I32 ? "nodechip_stride_slice_forward_local"
                                               : "nodechip_stride_slice_forward_local_fix8b";
      // The expected text lists the pointers in call order and behind the bar the content of the
      // shape array, the one array whose content is recorded for this kernel. Where the text
      // differs, the recorded line itself is written, so the failure shows what was called.
      out << (recorded() == std::string(sym) + " 4:320 4:8448 " + ptr(shape) + " 4:4 4:5 4:10 " +
                                ptr(begin) + " " + ptr(end) + " " + ptr(stride) + " |" +
                                hex(shape, 4) + "\n"
                  ? "ok"
                  : recorded())
          << "\n";
    }
    for (DATA_TYPE_T dt : kPermuteTypes) {
      StubLog::reset();
      // The output shape is the input's with the order 0, 3, 1, 2 applied. It is passed by pointer
      // and just its address is compared; the input shape's content is compared too.
      int in_shape[4] = {2, 3, 4, 5}, out_shape[4] = {2, 5, 3, 4};
      layer_param p(QYNET_PERMUTE);
      // Both forms get a null node here, and the expected text has no node argument, as recorded()
      // without arguments leaves nodes out.
      qy7104_permute_forward_local(dt, &p, 0x40, 0x1000, in_shape, out_shape, nullptr);
      const char* sym = dt == F32 || dt == I32 ? "nodechip_permute_forward_local"
                                               : "nodechip_permute_fix8b_forward_local";
      out << (recorded() == std::string(sym) + " 4:64 4:4096 " + ptr(in_shape) + " " +
                                ptr(out_shape) + " |" + hex(in_shape, 4) + "\n"
                  ? "ok"
                  : recorded())
          << "\n";
    }
  });
  // Read back in the parent because checks on the text belong to the test's own process. One wrong
  // call replaces its "ok" by the record and leaves the others readable.
  const std::vector<char> got = read_binary<char>(dir + "/local.txt");
  EXPECT_EQ(std::string(got.begin(), got.end()), "ok\nok\nok\nok\nok\nok\nok\nok\n");
  // INT16 is neither of the two families. One array of ones serves as shape, begin, end and
  // stride, since the type check should answer before they are used.
  QY_CHILD_DIES(true, 255,
                refusal("data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: "
                        "data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"),
                {
                  qylog::set_v(3);
                  QYFunc::init(QY7104);
                  int a[4] = {1, 1, 1, 1};
                  layer_param p(QYNET_STRIDESLICE);
                  qy7104_stride_slice_forward_local(I16, &p, 0, 0, a, 4, a, a, a, 0, 0, nullptr);
                });
}

// The local pad picks the kernel by type and passes the record's bounds;
// the 8-bit value is the low byte of its truncation.
TEST(Qy7104LocalForward, PadPassesTheBoundsAndTheValue) {
  const char* kDirVar = "QY7104_PAD_LOCAL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  // The expected tail is written by hand per type. The 32-bit kernel takes float bits even for
  // INT32, so -1.0 is 3212836864. For 8 bits, -3.7 truncates to -3 and its low byte is 253, and
  // 300.9 truncates to 300, of which 300 - 256 = 44 remains.
  const struct {
    DATA_TYPE_T dt;
    float value;
    const char* tail;
  } kRows[] = {{F32, 2.5f, " 4:1075838976"},  // the float's bits
               {I32, -1.0f, " 4:3212836864"},
               {I8, -3.7f, " 1:253"},
               {U8, 300.9f, " 1:44"}};
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    std::ofstream out(dir + "/pad.txt");
    for (const auto& r : kRows) {
      StubLog::reset();
      // Pairs of before and after per dim, with the values 1 to 4 in different places. The
      // expected hex text holds these eight ints in little-endian order, so 1 appears as 01000000.
      int pads[4][2] = {{0, 0}, {1, 2}, {3, 0}, {0, 4}};
      layer_param p(QYNET_PAD);
      qy7104_pad_forward_local(r.dt, &p, 0x80, 0x3000, 2, 3, 4, 5, pads, 1, r.value, nullptr);
      // The type families are the same as for the strided slice: FP32 and INT32 share a kernel,
      // the 8-bit types share the other. The value's width in the record differs with them, 4
      // bytes against 1.
      const std::string sym =
          r.dt == F32 || r.dt == I32 ? "nodechip_pad_local" : "nodechip_pad_fix8b_local";
      // The fixed part spells out both addresses, the four sizes 2 to 5, the pointer to the pads
      // and the mode 1. The pointer is that of the live array, so the text has to be built here in
      // the child.
      std::string want = sym + " 4:128 4:12288 4:2 4:3 4:4 4:5 8:" +
                         std::to_string(reinterpret_cast<uintptr_t>(pads)) + " 4:1" + r.tail + " |";
      const char* kPads = "0000000000000000010000000200000003000000000000000000000004000000";
      want += std::string(kPads) + "\n";
      // recorded() already ends with a line break, so none is added in the second branch.
      out << (recorded() == want ? std::string("ok\n") : recorded());
    }
  });
  const std::vector<char> got = read_binary<char>(dir + "/pad.txt");
  EXPECT_EQ(std::string(got.begin(), got.end()), "ok\nok\nok\nok\n");
  // This form reports an unsupported type with a message of its own, different from the 8-bit
  // check used by the strided slice.
  QY_CHILD_DIES(true, 255, refusal("does not support datatype"), {
    qylog::set_v(3);
    QYFunc::init(QY7104);
    int pads[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    layer_param p(QYNET_PAD);
    qy7104_pad_forward_local(I16, &p, 0, 0, 1, 1, 1, 1, pads, 0, 0.0f, nullptr);
  });
}

// The slice class asks the 8-bit kernel with the bounds its generator then
// passes; each query binds its own layer, and the scripted answer lands in
// the request. 32-bit data asks nothing.
TEST(Qy7104SliceClass, SizeQueryPassesTheGeneratorsBounds) {
  // The link tested here is between two calls of one class: the size query and the later
  // generation must hand the kernel the same arrays, or the scratch asked for would not fit the
  // call. The bounds themselves are covered by the movement test.
  const char* kDirVar = "QY7104_SLICE_QUERY_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    new TPUInfo("QY7104");
    std::ofstream out(dir + "/slice.txt");
    NetGraph net;
    Graph* g = net.get_basic_graph();
    const struct {
      // The first row mixes the special cases: start -3 on a dim of 4 means 1, the size 9 behind
      // it is cut at the dim's end, and -1 means the rest. The FP32 row must cause no query.
      DATA_TYPE_T dt;
      std::vector<int> shape, starts, sizes;
      int in_mode;
    } kLayers[] = {{I8, {5, 3, 4, 4}, {1, 0, -3, 0}, {2, -1, 9, 4}, 2},
                   {U8, {6, 2, 3}, {0, 1, 1}, {-1, 1, -1}, 0},
                   {F32, {4, 4}, {1, 1}, {2, 2}, 0}};
    std::vector<int> ids;
    for (const auto& l : kLayers) {
      // Builds a tensor for the layer at hand. It captures l by reference for the store mode,
      // which is meant for the neurons; the starts and sizes tensors stay at mode 0.
      auto t = [&](TENSOR_TYPE_T type, DATA_TYPE_T dt, std::vector<int> shape) {
        tensor_param p(type, dt);
        p.dims = static_cast<int>(shape.size());
        std::copy(shape.begin(), shape.end(), p.shape);
        p.global_store_mode = type == QYNET_NEURON ? l.in_mode : 0;
        return p;
      };
      // As in the stride query, unique names keep the three layers of the graph apart.
      const std::string tag = std::to_string(ids.size());
      const int d = static_cast<int>(l.shape.size());
      layer_param lp(QYNET_SLICE);
      // Starts and sizes are coefficient tensors of one dim with d entries. The output borrows the
      // input's shape, since the test compares the two calls with each other and not with an
      // output.
      const int id = g->add_layer(lp,
                                  Named{{"x" + tag, t(QYNET_NEURON, l.dt, l.shape)},
                                        {"b" + tag, t(QYNET_COEFF, I32, {d})},
                                        {"s" + tag, t(QYNET_COEFF, I32, {d})}},
                                  Named{{"y" + tag, t(QYNET_NEURON, l.dt, l.shape)}})
                         ->get_id();
      const std::vector<int> ins = net.get_layer_input_tensors(id);
      // The class reads the values from host memory, so they have to be attached before the first
      // query. Input 1 gets the starts, input 2 the sizes.
      for (int k = 0; k < 2; ++k) {
        HostMem mem;
        const std::vector<int>& v = k == 0 ? l.starts : l.sizes;
        mem.assign_vector(std::vector<int32_t>(v.begin(), v.end()));
        net.set_tensor_host_mem(ins[1 + k], mem);
      }
      ids.push_back(id);
    }
    auto blob_of =
        reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
    auto blob = [&](int i) {
      // Returns the raw bytes of call i, which are compared and never printed. Two indices are
      // asked for: 0 is the size query and 1 the generator's call.
      int size = 0;
      const uint8_t* b = static_cast<const uint8_t*>(blob_of(i, &size));
      return std::string(reinterpret_cast<const char*>(b), b == nullptr ? 0 : size);
    };
    for (int k = static_cast<int>(ids.size()) - 1; k >= 0; --k) {
      // The order is last to first, so the lines in the file come out as row 2, 1, 0. The scripted
      // answers 777 + k make the expected sizes 778 and then 777.
      StubLog::reset();
      StubLog::set_result(777 + k);
      qycompiler_layer::intermedia_buf_info_st info;
      // Preset to 3 to see that the class really writes the second size; the expected lines all
      // show 0 for it.
      info.size2 = 3;
      std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(ids[k]);
      obj->get_global_buffer_size(ids[k], info);
      out << info.size << " " << info.size2 << " " << StubLog::count();
      // The FP32 layer makes no call and its line ends after the count. For the others the
      // generator is run now, while the query's record is still in the log.
      if (StubLog::count() == 1) {
        // The bytes are copied out before the second call, as the log's storage may move when a
        // call is added.
        const std::string query = blob(0);
        // the generator's own call, bound the way the compile binds it
        Context ctx;
        // The same object is used for the query and for the run, as in a compile. The call becomes
        // entry 1 of the log because the log was not cleared in between.
        obj->global_layer_proc_with_param(&ctx, ids[k]);
        out << " " << StubLog::at(1)->symbol << " " << (blob(1) == query ? "same" : "differ");
      }
      out << "\n";
    }
  });
  // The whole file is compared with one literal. Its first line belongs to the FP32 layer, which
  // was queried first, and shows no size and no call.
  const std::vector<char> got = read_binary<char>(dir + "/slice.txt");
  EXPECT_EQ(std::string(got.begin(), got.end()),
            "0 0 0\n778 0 1 nodechip_stride_slice_fix8b same\n777 0 1 nodechip_stride_slice_fix8b "
            "same\n");
}

// Selection and rearrangement generators, each reached through its layer
// class: arg, sort, index select, channel shuffle, reverse, reorg, channel
// shift, interleave and unfold. Besides the call, every case records the
// class's global scratch request and the device blocks the generator took.
void arg_rec(layer_param& p, int method, int axis) {
  // The axis may be negative or beyond the four dims of the kernel. For FP32 data of 2x3x4x5x6 and
  // axis 3, or -2, the model folds the view to 6x4x5x6 with axis 2. With 8-bit data the dims are
  // folded by other rules, depending on the axis.
  p.layer_param_u.arg_param.method = method;
  p.layer_param_u.arg_param.axis = axis;
}
// dim, stable, descending and argsort lie in the record as one int and three bytes, which is how
// the script unpacks them. Scratch is set because the sort's areas follow each other from kBuf:
// for ten UINT8 values they start at 0, 40 and 80 and end at 120, the size asked for.
void sort_rec(layer_param& p, int dim, int stable, int descending, int argsort) {
  scratch(p);
  auto& q = p.layer_param_u.sort_per_dim_param;
  q.dim = dim;
  q.stable = static_cast<uint8_t>(stable);
  q.descending = static_cast<uint8_t>(descending);
  q.is_argsort = static_cast<uint8_t>(argsort);
}
// Five pairs of pads for five dims; the first dim stays unpadded. It sets no scratch address,
// since the 3-D pad call has none.
void pad3d_rec(layer_param& p, float value, int mode) {
  auto& q = p.layer_param_u.pad3d_param;
  // With an input of 1x2x3x4x5 these pairs give 1, 2+1+2 = 5, 3+0+2 = 5, 4+1+1 = 6 and 5+3+0 = 8,
  // the output shape of the row. An input of four dims is filled up with a trailing 1.
  const int v[10] = {0, 0, 1, 2, 0, 2, 1, 1, 3, 0};
  for (int i = 0; i < 10; ++i) q.paddings[i / 2][i % 2] = v[i];
  q.pad_val = value;
  q.pad_mode = mode;
}
// Writes the ints over the start of the parameter union, for kinds whose record begins with int
// fields. It saves a helper per kind, but the meaning of each position is known to the kind's
// record and to the script alone, so a moved field has to be followed in the rows.
void ints_rec(layer_param& p, std::vector<int> v) {
  scratch(p);
  std::copy(v.begin(), v.end(), reinterpret_cast<int32_t*>(&p.layer_param_u));
}

// clang-format off
const KindCase kPickCases[] = {
    {"arg fp32 5 dims axis 3 folds the view", QYNET_ARG, {{F32, {2, 3, 4, 5, 6}}}, {{I32, {2, 3, 4, 1, 6}}},
     [](layer_param& p) { arg_rec(p, 1, 3); }},
    {"arg fp32 axis -2 the same, two outputs", QYNET_ARG, {{F32, {2, 3, 4, 5, 6}}}, {{F32, {2, 3, 4, 1, 6}}, {F32, {2, 3, 4, 1, 6}}},
     [](layer_param& p) { arg_rec(p, 0, -2); }},
    {"arg fp32 axis 1 takes the getters", QYNET_ARG, {{F32, {2, 3, 4, 5, 6}}}, {{I32, {2, 1, 4, 5, 6}}},
     [](layer_param& p) { arg_rec(p, 0, 1); }},
    {"arg int8 4N 5 dims axis 4: block C only", QYNET_ARG, {{I8, {4, 3, 8, 2, 5}, 2}}, {{F32, {4, 3, 8, 2, 1}}},
     [](layer_param& p) { arg_rec(p, 1, 4); }},
    {"arg uint8 4N 5 dims axis 0: blocks A, B and C", QYNET_ARG, {{U8, {5, 3, 8, 2, 5}, 2}}, {{I32, {1, 3, 8, 2, 5}}},
     [](layer_param& p) { arg_rec(p, 0, 0); }},
    {"arg uint8 4N 5 dims axis 3", QYNET_ARG, {{U8, {4, 3, 8, 2, 5}, 2}}, {{I32, {4, 3, 8, 1, 5}}},
     [](layer_param& p) { arg_rec(p, 0, 3); }},
    {"arg int8 4N axis -3 normalised: blocks A and C", QYNET_ARG, {{I8, {6, 3, 4, 5}, 2}}, {{I32, {6, 1, 4, 5}}},
     [](layer_param& p) { arg_rec(p, 1, -3); }},
    {"sort uint8 values after scratch 1", QYNET_SORT_PER_DIM, {{U8, {10}}}, {{U8, {10}}, {I32, {10}}},
     [](layer_param& p) { sort_rec(p, 0, 0, 0, 0); }},
    {"sort int8 argsort", QYNET_SORT_PER_DIM, {{I8, {2, 5}}}, {{I32, {2, 5}}},
     [](layer_param& p) { sort_rec(p, 1, 1, 1, 1); }},
    {"sort uint8 argsort", QYNET_SORT_PER_DIM, {{U8, {10}}}, {{I32, {10}}},
     [](layer_param& p) { sort_rec(p, 0, 0, 1, 1); }},
    {"sort fp32 argsort", QYNET_SORT_PER_DIM, {{F32, {2, 3, 4}}}, {{I32, {2, 3, 4}}},
     [](layer_param& p) { sort_rec(p, 2, 0, 1, 1); }},
    {"sort fp32 two outputs", QYNET_SORT_PER_DIM, {{F32, {10}}}, {{F32, {10}}, {I32, {10}}},
     [](layer_param& p) { sort_rec(p, 0, 1, 0, 0); }},
    {"index select uint8", QYNET_INDEX_SELECT, {{U8, {10}}, {I32, {3}}}, {{U8, {3}}},
     [](layer_param& p) { ints_rec(p, {0, 1, 3}); }},
    {"index select int8 2x3x4", QYNET_INDEX_SELECT, {{I8, {2, 3, 4}}, {I32, {2}}}, {{I8, {2, 2, 4}}},
     [](layer_param& p) { ints_rec(p, {1, 1, 2}); }},
    {"index select fp32 2x3x4", QYNET_INDEX_SELECT, {{F32, {2, 3, 4}}, {I32, {2}}}, {{F32, {2, 2, 4}}},
     [](layer_param& p) { ints_rec(p, {1, 1, 2}); }},
    {"index select int32, a 2-dim index", QYNET_INDEX_SELECT, {{I32, {4, 5}}, {I32, {2, 1}}}, {{I32, {2, 5}}},
     [](layer_param& p) { ints_rec(p, {0, 1, 2}); }},
    {"channel shuffle fp32", QYNET_SHUFFLECHANNEL, {{F32, {2, 8, 3, 3}}}, {{F32, {2, 8, 3, 3}}},
     [](layer_param& p) { ints_rec(p, {2}); }},
    {"channel shuffle int16 takes the 8-bit kernel", QYNET_SHUFFLECHANNEL, {{I16, {1, 6, 2, 2}}}, {{I16, {1, 6, 2, 2}}},
     [](layer_param& p) { ints_rec(p, {3}); }},
    {"reverse uint8 5 dims", QYNET_REVERSE, {{U8, {2, 3, 4, 5, 6}, 2}}, {{U8, {2, 3, 4, 5, 6}, 2}},
     [](layer_param& p) { ints_rec(p, {4}); }},
    {"reverse fp32", QYNET_REVERSE, {{F32, {3, 4}}}, {{F32, {3, 4}}},
     [](layer_param& p) { ints_rec(p, {0}); }},
    {"reorg fp32", QYNET_REORG, {{F32, {1, 64, 26, 26}}}, {{F32, {1, 256, 13, 13}}},
     [](layer_param& p) { ints_rec(p, {2, 0, 0, 0}); }},
    {"reorg int8 4N asks the rounded size", QYNET_REORG, {{I8, {5, 4, 4, 4}, 2}}, {{I8, {5, 16, 2, 2}, 2}},
     [](layer_param& p) { ints_rec(p, {2, 1, 0, 0}); }},
    {"reorg uint8 5 dims folded", QYNET_REORG, {{U8, {1, 4, 4, 2, 2}}}, {{U8, {1, 16, 2, 2, 2}}},
     [](layer_param& p) { ints_rec(p, {2, 0, 0, 0}); }},
    {"channel shift fp32 6 dims", QYNET_CHSHIFT, {{F32, {2, 8, 4, 4, 3, 5}}}, {{F32, {2, 8, 4, 4, 3, 5}}},
     [](layer_param& p) { ints_rec(p, {1, 3}); }},
    {"channel shift uint8 skips a full slot", QYNET_CHSHIFT, {{U8, {1, 2, 3, 40000, 2}}}, {{U8, {1, 2, 3, 40000, 2}}},
     [](layer_param& p) { ints_rec(p, {0, -1}); }},
    {"channel shift int32 3 dims", QYNET_CHSHIFT, {{I32, {2, 6, 5}}}, {{I32, {2, 6, 5}}},
     [](layer_param& p) { ints_rec(p, {1, 2}); }},
    {"interleave fp32 5 dims axis 2", QYNET_INTERLEAVE, {{F32, {2, 3, 4, 5, 6}}, {F32, {2, 3, 4, 5, 6}}}, {{F32, {2, 3, 8, 5, 6}}},
     [](layer_param& p) { ints_rec(p, {2, 1}); }},
    {"interleave int8 5 dims axis 0", QYNET_INTERLEAVE, {{I8, {2, 3, 4, 5, 6}}, {I8, {2, 3, 4, 5, 6}}}, {{I8, {4, 3, 4, 5, 6}}},
     [](layer_param& p) { ints_rec(p, {0, 2}); }},
    {"interleave uint8 3 dims", QYNET_INTERLEAVE, {{U8, {2, 3, 4}}, {U8, {2, 3, 4}}}, {{U8, {2, 3, 8}}},
     [](layer_param& p) { ints_rec(p, {2, 1}); }},
    {"interleave fp32 7 dims past 65535", QYNET_INTERLEAVE, {{F32, {300, 300, 2, 1, 3, 1, 5}}, {F32, {300, 300, 2, 1, 3, 1, 5}}}, {{F32, {300, 300, 2, 1, 3, 1, 10}}},
     [](layer_param& p) { ints_rec(p, {6, 1}); }},
    {"unfold fp32", QYNET_UNFOLD, {{F32, {2, 10}}}, {{F32, {2, 4, 3}}},
     [](layer_param& p) { ints_rec(p, {1, 3, 2}); }},
    {"3-D pad fp32", QYNET_PAD3D, {{F32, {1, 2, 3, 4, 5}}}, {{F32, {1, 5, 5, 6, 8}}},
     [](layer_param& p) { pad3d_rec(p, -1.5f, 1); }},
    {"3-D pad int32 of 4 dims", QYNET_PAD3D, {{I32, {2, 3, 4, 5}}}, {{I32, {2, 6, 6, 7, 8}}},
     [](layer_param& p) { pad3d_rec(p, 7.0f, 0); }},
};
// clang-format on

// The generators' rules and the classes' requests written out; block
// addresses come from the compile, their shapes and order from the rules.
const char* kPickModel = R"PY(
import json, math, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def b1(v): return "1:%d" % (1 if v else 0)
def fb(f): return "4:%d" % struct.unpack("<I", struct.pack("<f", f))[0]
PTR, NUL, NODE = "8:PTR", "8:0", "8:NODE"
NO2 = 0x7FFFFFFFFFFFFFFF
CODE = {"FP32": 0, "INT8": 2, "UINT8": 3, "INT16": 4, "UINT16": 5, "INT32": 6}
def addr(slot): return 0x100000000 + 0x10000 * (slot + 1)
def ints(v): return struct.pack("<%di" % len(v), *v).hex()
def al4(v): return (v + 3) // 4 * 4
def nchw(s): s = list(s) + [1, 1, 1, 1]; return [s[0], s[1], s[2], math.prod(s[3:])]
def fold(s, k): s = list(s) + [1] * 8; return s[:k - 1] + [math.prod(s[k - 1:])]

def model(c, rec, h, allocs):
    x = c["ins"][0]; dt = x["dt"]; shape = x["shape"]; d = len(shape); count = math.prod(shape)
    o = c["outs"][0]; X, Y = addr(0), addr(9); buf = h["buffer"]
    eight = dt in ("INT8", "UINT8"); wide = dt in ("FP32", "INT32")
    k = c["kind"]; size, size2 = 0, 0; blocks = []; bad = []
    w = struct.unpack_from("<8i", rec)
    if k == "arg":
        method, axis = w[0], w[1]
        second = addr(10) if len(c["outs"]) > 1 else NO2
        i32 = o["dt"] == "INT32"
        if axis < 0: axis += d
        if dt == "FP32":
            v = nchw(shape)
            if d > 4 and axis > 2:
                v = [math.prod(shape[:axis - 1]), shape[axis - 1], shape[axis], math.prod(shape[axis + 1:])]; axis = 2
            call = ["nodechip_arg", u64(X), u64(second), u64(Y)] + [u32(t) for t in v + [axis, method, i32]] + [NODE]
        else:
            v = nchw(shape)
            if d == 5:
                s = shape
                if axis <= 2: v = [s[0], s[1], s[2], s[3] * s[4]]
                elif axis == 3: v = [s[0], s[1] * s[2], s[3], s[4]]; axis = 2
                else: v = [s[0], s[1], s[2] * s[3], s[4]]; axis = 3
            on = nchw(o["shape"])
            if axis in (0, 1): blocks.append(("A", [al4(v[0])] + v[1:], dt))
            if axis == 0: blocks.append(("B", [al4(on[0])] + on[1:], dt))
            blocks.append(("C", [al4(on[0])] + on[1:], "FP32"))
            got = {}
            for i, (name, _, _) in enumerate(blocks): got[name] = allocs[i][5] if i < len(allocs) else -1
            call = ["nodechip_arg_fix8b_v2", u64(X), u64(got.get("A", 0)), u64(NO2), u64(got.get("B", 0)), u64(Y), u64(got["C"]),
                    u32(0 if dt == "UINT8" else 1)] + [u32(t) for t in v + [axis, method]] + [NODE, b1(i32)]
            size = al4(shape[0]) * math.prod(nchw(shape)[1:])
            size2 = al4(on[0]) * 4 * math.prod(on[1:])
        return call, "", size, size2, blocks, bad
    if k == "sort":
        dim = w[0]; stable, desc, argsort = rec[4], rec[5], rec[6]
        s0 = buf; s1 = buf + 4 * count; V = s1 + 4 * count if eight else s1
        idx = V + 4 * count if argsort == 1 else addr(10)
        size = 4 * count + 4 * count + (4 * count if eight else 0) + ((count if eight else 4 * count) if argsort else 0)
        ends = [s0 + 4 * count, V + 4 * count] + ([s1 + 4 * count] if eight else [])
        if argsort: ends.append(idx + (count if eight else 4 * count))
        if max(ends) > buf + size: bad.append("an area ends %d bytes past the request" % (max(ends) - buf - size))
        tail = [PTR] + [u32(t) for t in [d, dim, argsort, stable, desc]] + [NODE]
        if dt == "FP32": return ["nodechip_sort_per_dim"] + [u64(t) for t in [X, Y, idx, V, s0]] + tail, ints(shape), size, 0, [], bad
        return ["nodechip_sort_per_dim_fix8b"] + [u64(t) for t in [X, Y, idx, V, s1, s0]] + tail, ints(shape), size, 0, [], bad
    if k == "index_select":
        dim = w[0]; s1 = buf + (count if eight else 4 * count)
        size = 2 * count * (4 if wide else 1)
        sym = "nodechip_index_select" if wide else "nodechip_index_select_fix8b"
        return [sym, u64(X), u64(addr(1)), u32(math.prod(c["ins"][1]["shape"])), u64(Y), u64(buf), u64(s1), PTR, u32(d), u32(dim), NODE], ints(shape), size, 0, [], bad
    if k == "shufflechannel":
        sym = "nodechip_shuffle_channel_forward" if wide else "nodechip_shuffle_channel_fix8b_forward"
        return [sym, u64(X), u64(Y)] + [u32(t) for t in nchw(shape) + [w[0]]] + [NODE], "", 0, 0, [], bad
    if k == "reverse":
        return ["nodechip_reverse_forward_v2", u64(X), u64(Y), PTR, u32(d), u32(w[0]), NODE], ints(shape), 0, 0, [], bad
    if k == "reorg":
        size = (al4(shape[0]) if x["mode"] == 2 else shape[0]) * math.prod(shape[1:]) * (4 if wide else 1)
        if dt == "FP32":
            return ["nodechip_reorg_forward_v2", u64(X), u64(Y), u64(buf), PTR] + [u32(t) for t in [4, w[0], w[0], w[1]]] + [NODE], ints(fold(shape, 4)), size, 0, [], bad
        return ["nodechip_reorg_forward_fix8b", u64(X), u64(Y), PTR, PTR, u32(0), NODE], "", size, 0, [], bad
    if k == "chshift":
        s = list(shape) + [1] * 8; p = 4; j = 1
        while j <= 4 and p < d:
            if s[4 - j] * s[p] <= 65535: s[4 - j] *= s[p]; p += 1
            j += 1
        sym = "nodechip_channel_shift_forward" if wide else "nodechip_channel_shift_forward_fix8b"
        return [sym, u64(X), u64(Y)] + [u32(t) for t in s[:4] + [w[0], w[1]]] + [NODE], "", 0, 0, [], bad
    if k == "interleave":
        axis = w[0]; q = [1] * 18
        if d <= 4: q[:4] = fold(shape, 4)
        else:
            j = 0
            for p in range(d):
                if p == w[0]:
                    if w[0] != 0: j += 1
                    q[j] = shape[p]; axis = j; j += 1
                elif q[j] <= 65535: q[j] *= shape[p]
                else: j += 1; q[j] = shape[p]
        assert math.prod(q[:4]) == count
        sym = "nodechip_interleave" if wide else "nodechip_interleave_fix8b"
        return [sym, u64(X), u64(addr(1)), u64(Y)] + [u32(t) for t in q[:4] + [axis, w[1]]] + [NODE], "", 0, 0, [], bad
    if k == "unfold":
        # the generic class asks the kernel for its scratch first
        query = ["nodechip_unfold", u64(0), u32(d), PTR] + [u32(t) for t in w[:3]] + [u64(0), PTR, u64(0), NUL]
        call = ["nodechip_unfold", u64(X), u32(d), PTR] + [u32(t) for t in w[:3]] + [u64(buf), NUL, u64(Y), NODE]
        return [query, call], ints(shape), 0, 0, [], bad
    if k == "pad3d":
        pads = list(struct.unpack_from("<10i", rec)); val, mode = struct.unpack_from("<fi", rec, 40)
        s5 = (list(shape) + [1] * 5)[:5]
        return ["nodechip_pad3d", u64(X), u64(Y)] + [u32(t) for t in s5] + [PTR, u32(mode), fb(val), NODE], ints(pads), 0, 0, [], bad
    raise Exception(k)

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    lines = open("got%d.txt" % c["k"]).read().strip().split("\n")
    allocs = [[int(t) for t in l.split()[1:]] for l in lines if l.startswith("ALLOC")]
    calls, blob, size, size2, blocks, bad = model(c, bytes.fromhex(c["rec"]), c["h"], allocs)
    if isinstance(calls[0], str): calls = [calls]
    want = [" ".join(call) + (" |" + blob if blob else "") for call in calls] + ["SIZE %d %d" % (size, size2)]
    want += ["ALLOC %s %d" % (" ".join(str(t) for t in b[1] + [CODE[b[2]]]), allocs[i][5] if i < len(allocs) else -1) for i, b in enumerate(blocks)]
    got = []
    for j, line in enumerate(lines):
        g = line.split(" ")
        for i, a in enumerate(calls[j] if j < len(calls) else []):
            if i < len(g) and g[i].startswith("8:") and (a == NODE or (a == PTR and g[i] != NUL)): g[i] = a
        got.append(" ".join(g))
    if got != want or bad:
        fails.append("%s:\n got  %s\n want %s\n %s\n" % (c["what"], "\n      ".join(got), "\n      ".join(want), " ".join(bad)))
open("fails.txt", "w").write("".join(fails))
)PY";

// The names are the keys of the script's branches. What has no case of its own is reported as
// unfold, so a kind added to kPickCases needs a case here as well, or the model would check it by
// the unfold rules.
const char* pick_kind(layer_type t) {
  switch (t) {
    case QYNET_ARG:
      return "arg";
    case QYNET_SORT_PER_DIM:
      return "sort";
    case QYNET_INDEX_SELECT:
      return "index_select";
    case QYNET_SHUFFLECHANNEL:
      return "shufflechannel";
    case QYNET_REVERSE:
      return "reverse";
    case QYNET_REORG:
      return "reorg";
    case QYNET_CHSHIFT:
      return "chshift";
    case QYNET_INTERLEAVE:
      return "interleave";
    case QYNET_PAD3D:
      return "pad3d";
    default:
      return "unfold";
  }
}

// Three kinds of evidence go into one file: the calls, a SIZE line with the two scratch sizes and
// an ALLOC line per device block. For UINT8 arg over axis 0 of 5x3x8x2x5 the rules ask for blocks
// 8x3x8x10 and 4x3x8x10 in UINT8 and 4x3x8x10 in FP32, and sizes 8 * 240 = 1920 and 4 * 4 * 240 =
// 3840.
TEST(Qy7104GlobalCtrl, SelectionAndRearrangementRecordTheKernelsAndScratchOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_GLOBAL_PICK_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const KindCase& c : kPickCases) {
      layer_param p(c.kind);
      c.set(p);
      // The buffer address is the one header field these rules need. Kinds whose rows do not set
      // it get 0, as in the movement test.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"kind\": \""
          << pick_kind(c.kind) << "\", \"ins\": " << ports_json(c.ins)
          << ", \"outs\": " << ports_json(c.outs) << ", \"rec\": \"" << record_hex(p)
          << "\", \"h\": {\"buffer\": "
          << (p.global_buffer_addr == UINT64_MAX ? 0 : p.global_buffer_addr) << "}}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    int k = 0;
    for (const KindCase& c : kPickCases) {
      StubLog::reset();
      // The world is kept in a variable since its context is read after the run for the blocks
      // that the generator took.
      KindWorld w(c);
      qycompiler_layer::intermedia_buf_info_st info;
      // The second size is preset to 5, so a class that leaves it untouched is noticed; for most
      // kinds here the model expects 0.
      info.size2 = 5;
      // Asked before the run, as a compile does. For unfold the query itself calls the kernel with
      // null addresses, so the log then holds two calls in this order, and the model expects
      // exactly that pair.
      w.net.get_qycompiler_layer(w.id)->get_global_buffer_size(w.id, info);
      w.run();
      // Calls are recorded with their nodes. The script replaces node arguments by a marker,
      // because the pointers come from the context and are not known beforehand.
      std::string text = recorded(true) + "SIZE " + std::to_string(info.size) + " " +
                         std::to_string(info.size2) + "\n";
      // The blocks are listed in the order in which the generator took them. The script reads the
      // addresses from these lines and then requires them in the right places of the call, so the
      // order of allocation is part of what is tested.
      for (const device_mem_info& m : w.ctx.m_device_mem_info_vec) {
        // Four sizes, the type's number and the address. The address must stay last: the script
        // takes it from index 5 of the numbers behind the word ALLOC.
        text += "ALLOC " + std::to_string(m.n) + " " + std::to_string(m.c) + " " +
                std::to_string(m.h) + " " + std::to_string(m.w) + " " +
                std::to_string(static_cast<int>(m.dtype)) + " " + std::to_string(m.addr) + "\n";
      }
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << text;
    }
  });
  expect_model_agrees(kDirVar, dir, kPickModel);
}

// The rows fail in three different entry points, so each says how it is to be driven. The first
// row carries INT16 data of six dims and expects the message about the rank, which means the rank
// check has to come before the type check.
TEST(Qy7104GlobalCtrl, SelectionAndRearrangementRefusalsEndTheCompile) {
  const std::string not8 =
      "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:4 "
      "should be DTYPE_INT8: 2 or DTYPE_UINT8: 3";
  // kGlobal runs the layer, kBufferSize asks for its global scratch and kLocalArg calls the local
  // arg form directly. The first two go through the layer class.
  enum How { kGlobal, kBufferSize, kLocalArg };
  const struct {
    KindCase c;
    How how;
    std::string pattern;
  } kFatal[] = {
      {{"arg int8 of 6 dims",
        QYNET_ARG,
        {{I16, {1, 2, 2, 2, 2, 2}, 2}},
        {{I32, {1, 2, 2, 2, 2, 1}}},
        [](layer_param& p) { arg_rec(p, 0, 5); }},
       kGlobal,
       "shape_size <= 5.*\n.*ASSERT info: shape_size:6 shouldn't larger than 4"},
      {{"arg int16",
        QYNET_ARG,
        {{I16, {4, 2, 2, 2, 2}, 2}},
        {{I32, {4, 2, 2, 2, 1}}},
        [](layer_param& p) { arg_rec(p, 0, 4); }},
       kGlobal,
       not8},
      {{"arg int8 stored 1N",
        QYNET_ARG,
        {{I8, {4, 2, 3}, 0}},
        {{I32, {4, 2, 1}}},
        [](layer_param& p) { arg_rec(p, 0, 2); }},
       kGlobal,
       "in_tensor_global_store_mode == STORE_MODE_4N.*\n.*ASSERT info: "
       "in_tensor_global_store_mode: 0 should be STORE_MODE_4N: 2"},
      {{"arg int8 5 dims axis past the dims",
        QYNET_ARG,
        {{U8, {4, 2, 2, 2, 2}, 2}},
        {{I32, {4, 2, 2, 2, 2}}},
        [](layer_param& p) { arg_rec(p, 0, 7); }},
       kGlobal,
       "ASSERT info: Arg axis :7, error!!!"},
      {{"local arg int8",
        QYNET_ARG,
        {{I8, {4, 2, 3, 3}, 2}},
        {{I32, {4, 2, 1, 3}}},
        [](layer_param& p) { arg_rec(p, 0, 2); }},
       kLocalArg,
       "does not support datatype"},
      {{"sort with no index output",
        QYNET_SORT_PER_DIM,
        {{F32, {10}}},
        {{F32, {10}}},
        [](layer_param& p) { sort_rec(p, 0, 0, 0, 0); }},
       kGlobal,
       "qy7104_global_sort_ctrl: sort layer \"o0\" has no index output"},
      {{"index select uint16",
        QYNET_INDEX_SELECT,
        {{U16, {2, 3}}, {I32, {1}}},
        {{U16, {1, 3}}},
        [](layer_param& p) {
          // The index select refuses the type in its size query, so the row is driven through
          // kBufferSize. The message gives the type as 5, which is UINT16.
          ints_rec(p, {0, 1, 1});
        }},
       kBufferSize,
       "data_type == DTYPE_UINT8 \\|\\| data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_FP32 "
       "\\|\\| data_type == DTYPE_INT32.*\n.*ASSERT info: in_tensor_id:0 tensor data_type:5 only "
       "support DTYPE_UINT8:          3, DTYPE_INT8: 2, DTYPE_FP32: 0, DTYPE_INT32: 6"},
      {{"reorg int16",
        QYNET_REORG,
        {{I16, {1, 4, 4, 4}}},
        {{I16, {1, 16, 2, 2}}},
        [](layer_param& p) {
          // The stride of 2 matches the shapes, so the reorg row fails on INT16 alone.
          ints_rec(p, {2, 0});
        }},
       kGlobal,
       not8},
      {{"channel shift int16",
        QYNET_CHSHIFT,
        {{I16, {1, 4, 4, 4}}},
        {{I16, {1, 4, 4, 4}}},
        [](layer_param& p) {
          // The channel shift row has four dims and small sizes, so folding is no issue and the
          // type is left to be refused.
          ints_rec(p, {0, 1});
        }},
       kGlobal,
       "does not support datatype"},
      {{"channel shift dims left over",
        QYNET_CHSHIFT,
        {{F32, {2, 2, 40000, 40000, 40000, 40000}}},
        {{F32, {2, 2, 40000, 40000, 40000, 40000}}},
        [](layer_param& p) {
          // A trailing dim is folded into one of the first four as long as the product stays
          // within 65535. Here 40000 * 40000 and 2 * 40000 = 80000 both exceed it, so neither of
          // the last two dims finds a place.
          ints_rec(p, {0, 1});
        }},
       kGlobal,
       "Input shape is so large for channel shift"},
      {{"interleave past four slots",
        QYNET_INTERLEAVE,
        {{F32, {70000, 70000, 70000, 70000, 2}}, {F32, {70000, 70000, 70000, 70000, 2}}},
        {{F32, {140000, 70000, 70000, 70000, 2}}},
        [](layer_param& p) {
          // The axis takes slot 0. Each further dim of 70000 opens a new slot because the one
          // before is already above 65535, which fills slots 1 to 3, and the last dim would need a
          // fifth.
          ints_rec(p, {0, 1});
        }},
       kGlobal,
       "Input shape is so large for interleave"},
      {{"interleave with a slot past int",
        QYNET_INTERLEAVE,
        {{F32, {2, 65535, 40000, 1, 1}}, {F32, {2, 65535, 40000, 1, 1}}},
        {{F32, {4, 65535, 40000, 1, 1}}},
        [](layer_param& p) {
          // The slot holds 65535, which still counts as open, so the next dim is multiplied in:
          // 65535 * 40000 = 2621400000, more than an int can hold. The layer has to be refused
          // instead of passing a wrapped size.
          ints_rec(p, {0, 1});
        }},
       kGlobal,
       "Input shape is so large for interleave"},
      {{"interleave int16",
        QYNET_INTERLEAVE,
        {{I16, {2, 3}}, {I16, {2, 3}}},
        {{I16, {2, 6}}},
        [](layer_param& p) {
          // Small shapes again, so the type is the reason. Axis 1 and step 1 would be valid for
          // FP32.
          ints_rec(p, {1, 1});
        }},
       kGlobal,
       "interleave does not support this data type"},
      {{"unfold int8",
        QYNET_UNFOLD,
        {{I8, {2, 10}}},
        {{I8, {2, 4, 3}}},
        [](layer_param& p) {
          // The same parameters pass for FP32 in the table above; the 8-bit input is what ends
          // this one.
          ints_rec(p, {1, 3, 2});
        }},
       kGlobal,
       "0.*\n.*ASSERT info: none"},
      {{"3-D pad int8",
        QYNET_PAD3D,
        {{I8, {1, 2, 3, 4, 5}}},
        {{I8, {1, 5, 5, 6, 8}}},
        [](layer_param& p) { pad3d_rec(p, 0.0f, 0); }},
       kGlobal,
       "qy7104_global_pad3d_ctrl: 3-D pad layer \"o0\" of data type 2: only FP32 and INT32 are "
       "padded"},
  };
  for (const auto& f : kFatal) {
    SCOPED_TRACE(f.c.what);
    // One block serves the three ways: the conditions pick a single action per row. The size
    // request is declared in any case and used by kBufferSize alone.
    QY_CHILD_DIES(true, 255, refusal(f.pattern.c_str()), {
      qylog::set_v(3);
      QYFunc::init(QY7104);
      KindWorld w(f.c);
      if (f.how == kGlobal) w.run();
      qycompiler_layer::intermedia_buf_info_st info;
      if (f.how == kBufferSize) w.net.get_qycompiler_layer(w.id)->get_global_buffer_size(w.id, info);
      if (f.how == kLocalArg) {
        // The local form is called with INT8 and a literal shape; of the row's world it uses the
        // record. Both nodes are null, as the type check should end the child first.
        qy7104_arg_forward_local(I8, &w.lp, 0, 64, 64, 128, 4, 2, 1, 3, nullptr, nullptr);
      }
    });
  }
}

// Local forms of interleave, reorg, arg, concat, shifts, bitwise, lookup,
// the 8-bit-by-16-bit multiply and the stride-aware operations: each row
// calls one with fixed addresses and shapes; the model names the kernel,
// its scalar arguments and the shapes the call leaves in the caller's
// arrays (depths folded in place).
struct LocalMoveRow {
  // The name selects the branch in run_local_move and in the script. Most forms look at one type;
  // the stride calculation takes three, for its two inputs and its output, and a row that leaves
  // t1 and t2 out gets NONE.
  const char* kind;
  DATA_TYPE_T t0, t1 = NONE, t2 = NONE;
};

// Joins the ints with single blanks, the same text that Python's join gives for the expected
// shapes.
std::string ints_text(const int* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s;
}

// One function holds the fixed arguments of all the forms, and the script repeats them as
// literals. It returns the recorded calls together with the three shape arrays, so that both the
// arguments and the changes made to the caller's shapes are compared.
std::string run_local_move(const LocalMoveRow& r) {
  layer_param p(QYNET_CONCAT);
  // The record is filled through ints at the start of the union, as its kind is fixed to concat
  // while the forms read their own layout. The positions below are therefore those of each form's
  // record.
  int32_t* rec = reinterpret_cast<int32_t*>(&p.layer_param_u);
  const std::string k = r.kind;
  // Fresh arrays per call: a and b are the inputs and o the output of a joined channel dim, 2 + 3
  // = 5. A form that does not use one of them must leave it as it is, which the printed shapes
  // confirm.
  int a[4] = {1, 2, 3, 4}, b[4] = {1, 3, 3, 4}, o[4] = {1, 5, 3, 4};
  if (k == "interleave") {
    // Axis 2 and step 1. This form takes an unsigned shape of its own, so a, b and o must come
    // back unchanged. The call differs by size of the type: 1-byte and 2-byte data share a kernel
    // and are told apart by a flag.
    rec[0] = 2;
    rec[1] = 1;
    unsigned shape[4] = {2, 3, 4, 5};
    qy7104_interleave_forward_local(r.t0, &p, 0x40, 0x80, 0xc0, shape, nullptr);
  } else if (k == "reorg") {
    // Input and output shapes belong together for a stride of 2: 64 * 4 = 256 channels at half the
    // height and width. They are recorded as pointers.
    int in[4] = {1, 64, 4, 4}, out[4] = {1, 256, 2, 2};
    qy7104_reorg_forward_local(r.t0, &p, 0x100, 0x200, 0x300, in, out, 1, nullptr, nullptr);
  } else if (k == "arg") {
    // Method 1, axis 3 and a third field of 1. The kernel receives them behind the shape in the
    // order axis, method, third field, so the first two change places on the way.
    rec[0] = 1;
    rec[1] = 3;
    rec[2] = 1;
    qy7104_arg_forward_local(r.t0, &p, 0x10, 0x20, 0x20, 0x30, 2, 3, 4, 5, nullptr, nullptr);
  } else if (k == "concat") {
    // Depths 2 and 3 belong to the inputs and 4 to the output. For UINT8 they are multiplied into
    // the channels, so 2, 3 and 5 become 4, 9 and 20; for INT32 the batches of 1 become 2, 3 and
    // 4.
    uint32_t addrs[2] = {0x100, 0x200};
    int* shapes[2] = {a, b};
    int flags[2] = {0, 1}, depths[3] = {2, 3, 4};
    qy7104_concat_forward_local(r.t0, 1, addrs, 0x300, shapes, 2, flags, o, depths, nullptr,
                                nullptr);
  } else if (k == "arithshift") {
    // The fields are set by position, in another order than the kernel takes them. The last two
    // addresses also change places: 0x30 and 0x40 are passed here, and 0x40 comes before 0x30 in
    // the call.
    rec[4] = 1;  // shift_is_const
    rec[5] = 0;  // is_num_neuron
    rec[1] = 2;  // shift_type
    rec[2] = 3;  // shift_num
    // Three codes are meant for the two inputs and the output and are recorded as a pointer, so
    // their values do not enter the comparison. The depths 3 and 2 are folded into a and b, into
    // the batch for INT32 and into the channels for INT16.
    int codes[4] = {1, 2, 0, 1};
    qy7104_arithshift_forward_local(r.t0, &p, 0x10, 0x20, 0x30, 0x40, a, b, 4, 4, 3, 2, codes, 1, 0,
                                    nullptr);
  } else if (k == "bitwise") {
    // Operation, constant and constant flag must arrive in the reverse order 1, 5, 8, behind the 4
    // and the 6. The 2 and 3 in the call are depths, folded into a and b.
    rec[0] = 8;  // bitwise_op
    rec[1] = 5;  // b_value
    rec[2] = 1;  // if_const
    qy7104_bitwise_forward_local(r.t0, &p, 0x10, 0x20, 0x30, 0x40, a, b, 2, 3, 4, 6, nullptr);
  } else if (k == "lut") {
    // The lookup table is accepted for the two 32-bit types. Its arguments are passed on
    // unchanged, with the shape as a pointer that must not be written through.
    qy7104_lut_forward_local(r.t0, &p, 0x10, 0x20, 0x30, 0x40, a, 4, 1, 0, 1, nullptr);
  } else if (k == "binary_ex") {
    // The multiply of 8 by 16 bits has no type argument, which is why its row is given NONE. The
    // script looks the type's size up in a way that tolerates this.
    uint32_t shape[4] = {1, 2, 3, 4};
    qy7104_eltwise_binary_ex_forward_local(0x10, 0x20, 0x30, 0x40, 0x50, shape, 1, 0, 7, nullptr);
  } else if (k == "stridecalc") {
    // The constant -2.75 is passed as float bits by the FP32 form and as the int -2 by the 8-bit
    // form. The flags for constant and for existing data are chosen in opposite pairs, since the
    // two kernels list them in different order.
    auto& sp = p.layer_param_u.stridecalc_param;
    sp.op_code = 3;
    sp.a_is_const = 0;
    sp.b_is_const = 1;
    sp.const_val = -2.75f;
    sp.a_has_data = 1;
    sp.b_has_data = 0;
    p.result_add = 1;
    p.if_relu = 1;
    // Offsets and strides are all zero; they are recorded as pointers, and the script checks that
    // a pointer is passed and is not null.
    uint32_t off[8] = {}, as[8] = {}, bs[8] = {};
    qy7104_stride_calculate_forward_local(r.t0, r.t1, r.t2, &p, 0x10, 0x20, 0x30, 0x40, a, b, o, off,
                                          as, bs, nullptr);
  }
  // recorded is asked for the nodes but not for the array contents, so a call is one line without
  // a bar. The SHAPES line follows it and is compared as a whole.
  return recorded(true, false) + "SHAPES " + ints_text(a, 4) + " | " + ints_text(b, 4) + " | " +
         ints_text(o, 4) + "\n";
}

// The folding slot depends on the size of the type: 4-byte data multiplies the depth into entry 0
// and smaller data into entry 1. A pointer argument is replaced by the marker just when it is not
// null, so a null pointer in place of an array is reported as a difference.
const char* kLocalMoveModel = R"PY(
import json, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def b1(v): return "1:%d" % (1 if v else 0)
def fb(f): return "4:%d" % struct.unpack("<I", struct.pack("<f", f))[0]
PTR, NUL = "8:PTR", "8:0"
SIZE = {"FP32": 4, "INT32": 4, "INT16": 2, "UINT16": 2, "INT8": 1, "UINT8": 1}
def model(r):
    k, t0 = r["kind"], r["t0"]
    a, b, o = [1, 2, 3, 4], [1, 3, 3, 4], [1, 5, 3, 4]
    slot = 0 if SIZE.get(t0) == 4 else 1
    if k == "interleave":
        if SIZE[t0] == 4: call = ["nodechip_interleave_local"] + [u32(v) for v in (0x40, 0x80, 0xc0)] + [PTR, b1(0), b1(0), u32(2), u32(1), NUL]
        else: call = ["nodechip_interleave_fixpoint_local"] + [u32(v) for v in (0x40, 0x80, 0xc0)] + [PTR, b1(0), b1(0), u32(2), u32(1), u32(SIZE[t0] == 1), NUL]
    elif k == "reorg":
        sym = "nodechip_reorg_forward_local" if t0 == "FP32" else "nodechip_reorg_forward_fix8b_local"
        call = [sym, u32(0x100), u32(0x200), u32(0x300), PTR, PTR, u32(1), NUL, NUL]
    elif k == "arg":
        call = ["nodechip_arg_local"] + [u32(v) for v in (0x10, 0x20, 0x20, 0x30, 2, 3, 4, 5, 3, 1, 1)] + [NUL, NUL]
    elif k == "concat":
        a[slot] *= 2; b[slot] *= 3; o[slot] *= 4
        sym = "nodechip_concat_local_v2" if t0 in ("FP32", "INT32") else "nodechip_concat_fix8b_local_v2"
        call = [sym, PTR, u32(0x300), PTR, u32(2), PTR, PTR, u32(1), NUL, NUL]
    elif k == "arithshift":
        a[slot] *= 3; b[slot] *= 2
        call = ["nodechip_arith_shift_forward_local_v2"] + [u32(v) for v in (0x10, 0x20, 0x40, 0x30)] + [PTR, PTR, u32(4), u32(4), b1(1), b1(0), u32(2), u32(3), PTR, u32(1), u32(0), NUL]
    elif k == "bitwise":
        a[slot] *= 2; b[slot] *= 3
        call = ["nodechip_bitwise_forward_local"] + [u32(v) for v in (0x10, 0x20, 0x30, 0x40)] + [PTR, PTR] + [u32(v) for v in (4, 6, 1, 5, 8)] + [NUL]
    elif k == "lut":
        call = ["nodechip_lut_local_v2"] + [u32(v) for v in (0x10, 0x20, 0x30, 0x40)] + [PTR] + [u32(v) for v in (4, 1, 0, 1)] + [NUL]
    elif k == "binary_ex":
        call = ["nodechip_8bit_mul_16bit_local"] + [u32(v) for v in (0x10, 0x20, 0x30, 0x40, 0x50)] + [PTR, u32(1), u32(0), u32(7), NUL]
    elif k == "stridecalc":
        head = [u32(v) for v in (0x10, 0x20, 0x30, 0x40)] + [PTR] * 6 + [u32(3)]
        if t0 == "FP32":
            call = ["nodechip_stridecalc_forward_local"] + head + [b1(1), b1(1), b1(0), b1(0), b1(1), fb(-2.75), NUL]
        else:
            ts = [r["t0"], r["t1"], r["t2"]]
            call = ["nodechip_stridecalc_fix8b_forward_local"] + head + [b1(1), b1(0), b1(0), b1(1), u32(-2), PTR, PTR, b1(1), b1(1), NUL]
    return [" ".join(call), "SHAPES %s | %s | %s" % tuple(" ".join(map(str, v)) for v in (a, b, o))]
fails = []
for line in open("rows.txt"):
    r = json.loads(line)
    got = open("local%d.txt" % r["k"]).read().strip().split("\n")
    want = model(r)
    g = got[0].split(" ")
    w = want[0].split(" ")
    for i, t in enumerate(w):
        if t == PTR and i < len(g) and g[i].startswith("8:") and g[i] != NUL: g[i] = PTR
    got[0] = " ".join(g)
    if got != want: fails.append("%s %s:\n got  %s\n want %s\n" % (r["kind"], r["t0"], "\n      ".join(got), "\n      ".join(want)))
open("fails.txt", "w").write("".join(fails))
)PY";

// The rows are written by the parent and run by the child in the same order. Each form appears
// with the types that lead to different kernels or to a different folding slot.
TEST(Qy7104LocalForward, MovementShiftLookupAndStrideFormsRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  // INT32 and FP32 stand for the wide family, UINT8, INT8 and INT16 for the narrow one. The stride
  // calculation is listed twice with mixed types, because the first of them alone decides between
  // its FP32 and its 8-bit kernel.
  const LocalMoveRow kRows[] = {
      {"interleave", F32}, {"interleave", I32},   {"interleave", I16},  {"interleave", I8},
      {"reorg", F32},      {"reorg", U8},         {"arg", F32},         {"concat", I32},
      {"concat", U8},      {"arithshift", I16},   {"arithshift", I32},  {"bitwise", I32},
      {"bitwise", I16},    {"bitwise", U8},       {"lut", F32},         {"lut", I32},
      {"binary_ex", NONE}, {"stridecalc", F32, I8, F32}, {"stridecalc", I8, U16, I16},
  };
  const char* kDirVar = "QY7104_LOCAL_MOVE_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    std::ofstream out(dir + "/rows.txt");
    int k = 0;
    for (const LocalMoveRow& r : kRows) {
      // The three types are printed by name, and the script keeps its own table of their sizes.
      // The name of NONE is not in that table, which is fine for the one form that has no type.
      out << "{\"k\": " << k++ << ", \"kind\": \"" << r.kind << "\", \"t0\": \"" << dtype_name(r.t0)
          << "\", \"t1\": \"" << dtype_name(r.t1) << "\", \"t2\": \"" << dtype_name(r.t2)
          << "\"}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    new TPUInfo("QY7104");
    int k = 0;
    for (const LocalMoveRow& r : kRows) {
      StubLog::reset();
      // The text is taken before the next reset; it already holds the call and the shapes, so
      // nothing else has to be kept from the row.
      const std::string text = run_local_move(r);
      std::ofstream(dir + "/local" + std::to_string(k++) + ".txt") << text;
    }
  });
  expect_model_agrees(kDirVar, dir, kLocalMoveModel);
}

// The same runner is used with types that the forms have no kernel for. What is refused differs
// per form: the shift and bitwise forms take no FP32, the arg form no INT8, the lookup no 8-bit
// data, and the stride calculation no INT32.
TEST(Qy7104LocalForward, MovementShiftLookupAndStrideRefusalsEndTheCompile) {
  const struct {
    LocalMoveRow r;
    const char* pattern;
  } kFatal[] = {
      {{"arithshift", F32}, "does not support datatype"},
      {{"bitwise", F32}, "does not support datatype"},
      {{"arg", I8}, "does not support datatype"},
      {{"lut", I8},
       "data_type == DTYPE_FP32 \\|\\| data_type == DTYPE_INT32.*\n.*ASSERT info: lookup table "
       "data_type:2 should be DTYPE_FP32: 0 or DTYPE_INT32: 6"},
      {{"stridecalc", I32, I32, I32},
       "qy7104_stride_calculate_forward_local: local stride calculate of data type 6 is not "
       "supported"},
  };
  for (const auto& f : kFatal) {
    SCOPED_TRACE(f.r.kind);
    // run_local_move returns text in the passing case; here its result is dropped, because the
    // child must end inside the call.
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(3);
      QYFunc::init(QY7104);
      new TPUInfo("QY7104");
      run_local_move(f.r);
    });
  }
}

// The axes slice's 8-bit size query: each layer binds itself (queried
// last to first), the scripted answer lands in the request, the generator
// then passes the very bounds, and those bounds cut what numpy's slicing
// of the listed axes cuts. 32-bit data asks nothing.
const char* kAxesQueryModel = R"PY(
import json, struct
import numpy as np
fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().split()
    what = c["what"]
    if got[:3] != [str(c["answer"]), "nodechip_stride_slice_fix8b", "same"]:
        fails.append("%s: %s\n" % (what, " ".join(got[:3]))); continue
    v = struct.unpack("<32i", bytes.fromhex(got[3]))
    shape, b, e, s = v[0:8], v[8:16], v[16:24], v[24:32]
    d = len(c["shape"])
    x = np.arange(int(np.prod(c["shape"]))).reshape(c["shape"])
    cut = x[tuple(slice(b[i], e[i], s[i]) for i in range(d))]
    cuts = [slice(None)] * d
    for a, st, en in zip(c["axes"], c["starts"], c["ends"]): cuts[a] = slice(st, en)
    want = x[tuple(cuts)]
    if list(shape[:d]) != c["shape"] or min(b[:d]) < 0 or cut.shape != want.shape or not np.array_equal(cut, want):
        fails.append("%s:\n got %s %s %s %s\n" % (what, shape, b, e, s))
open("fails.txt", "w").write("".join(fails))
)PY";

// The axes slice names just the dims it cuts, so the class has to build full bounds for every dim
// before it calls the kernel. As with the strided slice, the script applies these bounds to a
// numbered array, and here it also requires them to be free of negative begins.
TEST(Qy7104AxesSliceClass, SizeQueryRebindsAndPassesNumpySlicing) {
  QY_REQUIRE_NUMPY();
  // Three lists of equal length: the axes, and a start and an end for each. There is no stride, so
  // the bounds must carry 1 for it.
  struct Q {
    const char* what;
    DATA_TYPE_T dt;
    std::vector<int> shape, axes, starts, ends;
  };
  // Examples: axis -1 with end -1 on a last dim of 3 cuts 0 to 2. Starts of -4 and -3 on dims of 6
  // and 4 cut from 2 and from 1. In the last row the axes are not in ascending order, so starts
  // and ends must be followed by position in the list.
  const Q kQueries[] = {
      {"one axis", I8, {6, 5, 4, 3}, {1}, {1}, {4}},
      {"axis -1 of 4 dims, end -1", U8, {6, 5, 4, 3}, {-1}, {0}, {-1}},
      {"negative starts", I8, {6, 5, 4}, {0, 2}, {-4, -3}, {5, 4}},
      {"three axes of 5 dims", U8, {2, 3, 4, 5, 6}, {4, 1, 3}, {1, 0, -4}, {-2, 2, 5}},
  };
  const char* kDirVar = "QY7104_AXES_QUERY_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const Q& q : kQueries) {
      // The script gets the axes counted from the front, on a copy. The layer below is given the
      // row's own list with its negative entry, so resolving it is left to the class.
      std::vector<int> axes = q.axes;
      for (int& a : axes) a = a < 0 ? a + static_cast<int>(q.shape.size()) : a;
      // The answers 8192 + 32 * k must match the scripted results in the child. They are spread
      // further than one apart, so an answer from another query stands out.
      out << "{\"k\": " << k << ", \"what\": \"" << q.what << "\", \"answer\": " << 8192 + 32 * k
          << ", \"shape\": " << json_ints(q.shape) << ", \"axes\": " << json_ints(axes)
          << ", \"starts\": " << json_ints(q.starts) << ", \"ends\": " << json_ints(q.ends)
          << "}\n";
      ++k;
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    new TPUInfo("QY7104");
    NetGraph net;
    Graph* g = net.get_basic_graph();
    auto add = [&](const Q& q, const std::string& tag) {
      // The lambda adds one layer to the shared graph and returns its id; it also serves the FP32
      // layer after the loop. The tag must be unique, since it names the tensors.
      layer_param lp(QYNET_AXES_SLICE);
      auto& ap = lp.layer_param_u.axes_slice_param;
      ap.axis_num = static_cast<int>(q.axes.size());
      // The axes are copied into the record's array, and axis_num says how many of its entries
      // count.
      std::copy(q.axes.begin(), q.axes.end(), ap.axes);
      tensor_param x(QYNET_NEURON, q.dt), y(QYNET_NEURON, q.dt);
      x.dims = y.dims = static_cast<int>(q.shape.size());
      std::copy(q.shape.begin(), q.shape.end(), x.shape);
      std::copy(q.shape.begin(), q.shape.end(), y.shape);
      // Set for every query, also for the FP32 layer, where no scratch is wanted in spite of the
      // 4N mark.
      x.global_store_mode = STORE_MODE_4N;
      // One tensor description is used for both the starts and the ends, as they have the same
      // type and length. The graph keeps them apart by name, "b" and "e" with the tag.
      tensor_param st(QYNET_COEFF, DTYPE_INT32);
      st.dims = 1;
      st.shape[0] = ap.axis_num;
      const int id = g->add_layer(lp, Named{{"x" + tag, x}, {"b" + tag, st}, {"e" + tag, st}},
                                  Named{{"y" + tag, y}})
                         ->get_id();
      const std::vector<int> ins = net.get_layer_input_tensors(id);
      // Input 1 is given the starts and input 2 the ends. The values are needed as soon as the
      // size is asked for, so they are attached before the id is handed out.
      for (int k = 0; k < 2; ++k) {
        HostMem mem;
        const std::vector<int>& v = k == 0 ? q.starts : q.ends;
        mem.assign_vector(std::vector<int32_t>(v.begin(), v.end()));
        net.set_tensor_host_mem(ins[1 + k], mem);
      }
      return id;
    };
    std::vector<int> ids;
    for (const Q& q : kQueries) ids.push_back(add(q, std::to_string(ids.size())));
    auto blob_of =
        reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
    auto blob = [&](int i) {
      // Unlike the slice test, this one keeps the bytes as hex text, because they are written to
      // the file for the script as well as compared here.
      int size = 0;
      const void* b = blob_of(i, &size);
      return hex_bytes(b, b == nullptr ? 0 : static_cast<size_t>(size));
    };
    for (int k = static_cast<int>(ids.size()) - 1; k >= 0; --k) {
      // Queried in reverse order, so that an object still bound to the last layer would give
      // itself away at the next one.
      StubLog::reset();
      StubLog::set_result(8192 + 32 * k);
      qycompiler_layer::intermedia_buf_info_st info;
      // Must be overwritten with 0. Otherwise the "!" joins the size, and the script's comparison
      // with the expected answer fails.
      info.size2 = 9;
      std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(ids[k]);
      obj->get_global_buffer_size(ids[k], info);
      std::string text = std::to_string(info.size) + (info.size2 == 0 ? "" : "!");
      if (StubLog::count() == 1) {
        // The query's bytes are taken first, then the generator runs on the same object and adds
        // call 1. "same" is written when exactly two calls are in the log and their arrays are
        // equal.
        const std::string query = blob(0);
        Context ctx;
        obj->global_layer_proc_with_param(&ctx, ids[k]);
        // Four words in a fixed order: size, symbol, same or differ, and the bytes. The script
        // checks the first three as text before it decodes the fourth.
        text += std::string(" ") + StubLog::at(0)->symbol + " " +
                (StubLog::count() == 2 && blob(1) == query ? "same" : "differ") + " " + query;
      }
      std::ofstream(dir + "/got" + std::to_string(k) + ".txt") << text;
    }
    const int id = add({"fp32", F32, {2, 3}, {1}, {0}, {2}}, "f");
    StubLog::reset();
    qycompiler_layer::intermedia_buf_info_st info;
    info.size = 5;
    std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(id);
    obj->get_global_buffer_size(id, info);
    std::ofstream(dir + "/fp32.txt") << info.size << " " << StubLog::count() << " "
                                     << obj->if_set_to_global_layer(id);
  });
  // For FP32 the size goes from 5 to 0 and nothing is called. The last 1 is the placement: the
  // class reports this layer as global.
  const std::vector<char> f32 = read_binary<char>(dir + "/fp32.txt");
  EXPECT_EQ(std::string(f32.begin(), f32.end()), "0 0 1");
  expect_model_agrees(kDirVar, dir, kAxesQueryModel);
}

// Where the arg, index-select and reorg classes run and what local scratch
// they ask, against the rules' own numbers (64 lanes, 32 FP32 lanes of a
// row); an arg with one output passes its output offset twice.
TEST(Qy7104SelectClasses, PlacementAndLocalScratchFollowTheRules) {
  // The answers are compared with formulas written out in the table, not with a script. Everything
  // runs in a child because the last part calls a local hook and so needs the process-wide
  // binding.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    const struct {
      // The layer is built from a KindCase, as in the generator tests, but it is questioned and
      // not run.
      KindCase c;
      // The shape handed to the size query, which may be a part of the layer's input. In the
      // reverse reorg row it is the size of the output, not of the input.
      std::vector<int> slice;
      bool global;
      // Spelled out so the factors can be seen. For 2x70x5x7 they are batch 2, ceil(70 / 64) = 2
      // channels per lane, 5 * 7 = 35 rounded up to 64 elements and 4 bytes, plus 128. For the
      // reorg of 26x26 the 676 elements take 22 rows of 32. A value of -1 means that the size is
      // not asked.
      int local_bytes;
    } kRows[] = {
        {{"fp32 arg over c", QYNET_ARG, {{F32, {2, 70, 5, 7}}}, {{I32, {2, 1, 5, 7}}},
          [](layer_param& p) { arg_rec(p, 0, 1); }},
         {2, 70, 5, 7}, true, 2 * 2 * 64 * 4 + 128},
        {{"fp32 arg over w", QYNET_ARG, {{F32, {2, 70, 5, 7}}}, {{I32, {2, 70, 5, 1}}},
          [](layer_param& p) { arg_rec(p, 0, 3); }},
         {2, 70, 5, 7}, false, 2 * 2 * 64 * 4 + 128},
        {{"fp32 arg over h", QYNET_ARG, {{F32, {1, 3, 8, 40}}}, {{I32, {1, 3, 1, 40}}},
          [](layer_param& p) { arg_rec(p, 0, 2); }},
         {1, 3, 8, 40}, false, 1 * 1 * 320 * 4 + 128},
        {{"int8 arg over w", QYNET_ARG, {{I8, {4, 3, 5, 7}, 2}}, {{I32, {4, 3, 5, 1}}},
          [](layer_param& p) { arg_rec(p, 0, 3); }},
         {4, 3, 5, 7}, true, 0},
        {{"index select", QYNET_INDEX_SELECT, {{F32, {4, 5}}, {I32, {2}}}, {{F32, {2, 5}}},
          [](layer_param& p) { ints_rec(p, {0, 1, 2}); }},
         {4, 5, 1, 1}, true, -1},
        {{"reorg fp32", QYNET_REORG, {{F32, {1, 64, 26, 26}}}, {{F32, {1, 256, 13, 13}}},
          [](layer_param& p) { ints_rec(p, {2, 0, 0, 0}); }},
         {1, 64, 26, 26}, false, 22 * 32 * 4},
        {{"reorg fp32 reverse", QYNET_REORG, {{F32, {1, 256, 13, 13}}}, {{F32, {1, 64, 26, 26}}},
          [](layer_param& p) { ints_rec(p, {2, 1, 0, 0}); }},
         {1, 64, 26, 26}, false, 3 * 22 * 32 * 4},
        {{"reorg int8 batch 5", QYNET_REORG, {{I8, {5, 64, 26, 26}, 2}}, {{I8, {5, 256, 13, 13}, 2}},
          [](layer_param& p) { ints_rec(p, {2, 0, 0, 0}); }},
         {5, 64, 26, 26}, false, 2 * 22 * 32 * 4},
        {{"reorg fp32 height 12 stride 3", QYNET_REORG, {{F32, {1, 8, 12, 12}}}, {{F32, {1, 72, 4, 4}}},
          [](layer_param& p) { ints_rec(p, {3, 0, 0, 0}); }},
         {1, 8, 12, 12}, false, 5 * 32 * 4 * 2},
    };
    for (const auto& r : kRows) {
      SCOPED_TRACE(r.c.what);
      KindWorld w(r.c);
      std::shared_ptr<qycompiler_layer> obj = w.net.get_qycompiler_layer(w.id);
      EXPECT_EQ(obj->if_set_to_global_layer(w.id), r.global);
      // The query takes an array of shapes, one per input. These kinds are asked about the first
      // input alone, so one pointer is enough.
      const int* shapes[1] = {r.slice.data()};
      // Index select has no local size to check and is marked with -1. A zero, as for the 8-bit
      // arg, is a real expectation.
      if (r.local_bytes >= 0) {
        EXPECT_EQ(obj->get_local_buffer_size(w.id, shapes), r.local_bytes);
      }
      // The index select has two rules of its own: store modes 2, 2 and 1 in the three fields, and
      // the requirement to run dynamically. The other kinds of the table are not asked.
      if (r.c.kind == QYNET_INDEX_SELECT) {
        fix8b_store_mode_layer_info_t info;
        obj->get_fix8b_store_mode_info(w.id, &info);
        EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), std::vector<int>({2, 2, 1}));
        EXPECT_TRUE(obj->must_dynamic_run(w.id));
      }
    }
    // The local hook of a one-output arg.
    KindWorld w(kRows[1].c);
    auto* arg = dynamic_cast<qycompiler::qycompiler_arglayer*>(w.net.get_qycompiler_layer(w.id).get());
    ASSERT_NE(arg, nullptr);
    w.net.get_qycompiler_layer(w.id)->set_layer_id(w.id);
    arg->input_dtype = F32;
    arg->input_offset = 0x100;
    arg->output_offset = 0x900;
    arg->values_offset = -1;
    arg->imm_offset = 0x40;
    const int shape[4] = {2, 3, 4, 5};
    std::copy(shape, shape + 4, arg->input_shape);
    StubLog::reset();
    arg->qytpu_forward_local();
    EXPECT_EQ(recorded(true), "nodechip_arg_local 4:256 4:2304 4:2304 4:64 4:2 4:3 4:4 4:5 4:3 "
                              "4:0 4:0 8:0 8:0\n");
  });
}

// The concat class's local hook hands its slices to the local form (8-bit
// data: depths into c); slices for fewer inputs than the layer has end the
// compile naming the layer.
void set_concat_slices(qycompiler::qycompiler_concatlayer* c, size_t depths) {
  // Sets the members that the compile would fill before it calls the local hook. Both inputs and
  // the output are one slice of 8-bit data, joined along the channels, 2 + 3 = 5.
  c->input_num = 2;
  c->input_dtype = U8;
  c->input_offsets = {0x100, 0x200};
  c->output_offset = 0x300;
  // The shapes are owned by the layer object and are changed by the hook, which folds the depths
  // into them; the test reads them again after the call.
  c->input_shapes = {{1, 2, 3, 4}, {1, 3, 3, 4}};
  c->output_shape = {1, 5, 3, 4};
  c->input_concat_way = {0, 1};
  // One depth per input and then the output's. The caller chooses how many of the three are really
  // handed over: with all three the hook can run, with two the output's depth is not there and the
  // hook has to refuse.
  const std::vector<int32_t> d = {2, 3, 4};
  c->depth_slices.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(depths));
  c->concat_axis = 1;
}

TEST(Qy7104ConcatClass, LocalHookFoldsTheDepthsOfItsSlices) {
  // The layer needs two inputs in the graph, because the hook compares its slices with the number
  // of inputs that the layer has. No parameter has to be set, so the set function is empty.
  const KindCase kConcat = {"concat", QYNET_CONCAT, {{U8, {1, 2, 3, 4}}, {U8, {1, 3, 3, 4}}},
                            {{U8, {1, 5, 3, 4}}}, [](layer_param&) {}};
  // For 8-bit data the depths 2, 3 and 4 go into the channels: 2 * 2 = 4, 3 * 3 = 9 and 5 * 4 =
  // 20. The check packs them into one number, 4 * 100 + 9 * 10 + 20 / 10 = 492. The call is
  // matched with a regular expression, since the array addresses vary; the pattern demands that
  // they are not null.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    KindWorld w(kConcat);
    std::shared_ptr<qycompiler_layer> obj = w.net.get_qycompiler_layer(w.id);
    obj->set_layer_id(w.id);
    auto* c = dynamic_cast<qycompiler::qycompiler_concatlayer*>(obj.get());
    ASSERT_NE(c, nullptr);
    set_concat_slices(c, 3);
    StubLog::reset();
    c->qytpu_forward_local();
    EXPECT_THAT(recorded(true, false),
                ::testing::MatchesRegex("nodechip_concat_fix8b_local_v2 8:[1-9][0-9]* 4:768 "
                                        "8:[1-9][0-9]* 4:2 8:[1-9][0-9]* 8:[1-9][0-9]* 4:1 8:0 "
                                        "8:0\n"));
    EXPECT_EQ(c->input_shapes[0][1] * 100 + c->input_shapes[1][1] * 10 + c->output_shape[1] / 10,
              4 * 100 + 9 * 10 + 2);
  });
  // With two depths there is no entry for the output. The hook must end the compile and name the
  // layer by its output "o0", before a kernel is called with an array that is too short.
  QY_CHILD_DIES(true, 255,
                refusal("QY7104Concat: concat layer \"o0\" has slices for fewer than 2 inputs"), {
                  qylog::set_v(3);
                  QYFunc::init(QY7104);
                  KindWorld w(kConcat);
                  std::shared_ptr<qycompiler_layer> obj = w.net.get_qycompiler_layer(w.id);
                  obj->set_layer_id(w.id);
                  auto* c = dynamic_cast<qycompiler::qycompiler_concatlayer*>(obj.get());
                  set_concat_slices(c, 2);
                  c->qytpu_forward_local();
                });
}

}  // namespace
}  // namespace qytest
