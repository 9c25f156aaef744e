// QY7102 global generators against the recording stand-in backend: every
// case of the table, built as a small graph and handed to its generator,
// records exactly the kernel, the argument bits and the array contents that
// a Python transcription of the generation rules computes from the case's
// shapes and record bytes. The refusals end the compile with their lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_context.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

using ctrl_fn = void (*)(NetGraph*, Context*, const std::vector<int>&, const std::vector<int>&,
                         const layer_param*);

// One tensor of a case, input or output. Its position in the case's list decides its address and
// its name in the graph, so moving a port also changes the address the model expects for it.
struct Port7102 {
  DATA_TYPE_T dt;
  std::vector<int> shape;
  // Left empty, the input gets no host data. The slice case fills it for its second and third
  // inputs: begins {1, 2, -5, 3} and sizes {1, 3, -1, 4}. There must be no more values than the
  // port's shape has elements, as World7102 copies them straight into the edge's host buffer.
  std::vector<int> host = {};  // host integers (the slice's begins and sizes)
};

// One row drives both sides of the comparison. The C++ side builds a graph from it and calls run;
// the Python side gets the same shapes and record bytes as JSON and picks its rule by kind. The
// refusal cases reuse the type with empty what and kind, because they are never sent to the model.
struct Case7102 {
  // Printed at the head of a mismatch in fails.txt. It is pasted into hand-written JSON without
  // escaping, so it must hold no quote, backslash or line break.
  const char* what;
  // Several rows may share one kind, as the convolution rows do. The string has to match a branch
  // of the model exactly, otherwise the script raises "no rule for" and the test fails on the
  // Python exit status.
  const char* kind;  // the transcription's rule
  // Must be the type whose member of the parameter union set fills in, since the layer_param is
  // constructed from this value before set runs.
  layer_type type;
  ctrl_fn run;
  std::vector<Port7102> ins, outs;
  // Runs once when the JSON line is written and again when the graph is built, on a fresh
  // layer_param both times. It therefore has to give the same result on every call, or the model
  // would compute from other bytes than the generator sees. As a plain function pointer it accepts
  // only lambdas without captures.
  void (*set)(layer_param&);
};

constexpr DATA_TYPE_T F = DTYPE_FP32, I32 = DTYPE_INT32;

// The strided slice takes its bounds from its caller; these are the ones
// the transcription knows too.
void strideslice_fixed(NetGraph* g, Context* c, const std::vector<int>& i,
                       const std::vector<int>& o, const layer_param* p) {
  // The strideslice branch of the model holds the same four numbers per array, so the two must be
  // changed together. The begin of -5 is expected in the record as -5, not resolved to 2. The
  // output shape follows: axis 1 takes 1, 3, 5 (3 values), axis 2 runs from -5 to the end of 7 (5
  // values), and axis 3 takes 2 and 5 (2 values), which gives {2, 3, 5, 2}.
  int shape[8] = {2, 6, 7, 9, 1, 1, 1, 1}, begin[8] = {0, 1, -5, 2}, end[8] = {2, 6, 7, 8},
      stride[8] = {1, 2, 1, 3};
  // Passing 4 as the dimension count means that just the first four entries of each eight-entry
  // array count; the model likewise cuts its expected contents to four ints per array.
  qy7102_global_strideslice_ctrl(g, c, i, o, p, shape, 4, begin, end, stride);
}

// Fills the geometry shared by the convolution rows. The two values of each pair differ (kernel 3
// and 2, dilation 2 and 3, padding 1 and 2 then 0 and 1, stride 1 and 2), so a generator that
// swaps height with width, or before with after, records different arguments and fails.
void conv_geo(layer_param& p, int g) {
  // The fields are set in the order in which the model unpacks them as eleven ints from the start
  // of the record: groups, kernel, dilation, the four paddings, strides.
  auto& c = p.layer_param_u.conv_param;
  c.groups = g;
  c.kh = 3;
  c.kw = 2;
  c.dh = 2;
  c.dw = 3;
  c.pad_h = 1;
  c.pad_h_after = 2;
  c.pad_w = 0;
  c.pad_w_after = 1;
  c.stride_h = 1;
  c.stride_w = 2;
  // Set even for rows that leave if_relu at its default. The normal convolution kernel takes the
  // limit as an argument regardless of the flag, so its exact bits are compared there; the
  // depthwise kernel has no such argument.
  p.relu_upper_limit = 6.5f;
}

// clang-format off
const Case7102 kCases[] = {
    // convolution: optional inputs, depthwise choice
    {"conv seven inputs all flags", "conv", QYNET_CONV, qycompiler::qy7102_global_conv_ctrl,
     {{F, {1, 4, 8, 8}}, {F, {8, 4, 3, 2}}, {F, {8}}, {F, {8}}, {F, {8}}, {F, {8}}, {F, {8}}}, {{F, {1, 8, 8, 8}}},
     [](layer_param& p) { conv_geo(p, 1); p.if_batchnorm = 1; p.if_scale = 1; p.if_scale_bias = 1; p.if_relu = 1; p.result_add = 1; }},
    {"conv scale without bias takes input 2", "conv", QYNET_CONV, qycompiler::qy7102_global_conv_ctrl,
     {{F, {1, 4, 8, 8}}, {F, {8, 4, 3, 2}}, {F, {1, 8, 1, 1}}}, {{F, {1, 8, 8, 8}}},
     [](layer_param& p) { conv_geo(p, 1); p.if_scale = 1; }},
    {"conv batch norm without bias", "conv", QYNET_CONV, qycompiler::qy7102_global_conv_ctrl,
     {{F, {2, 4, 8, 8}}, {F, {8, 4, 3, 2}}, {F, {8}}, {F, {8}}}, {{F, {2, 8, 8, 8}}},
     [](layer_param& p) { conv_geo(p, 1); p.if_batchnorm = 1; }},
    {"conv depthwise 32", "conv", QYNET_CONV, qycompiler::qy7102_global_conv_ctrl,
     {{F, {1, 32, 8, 8}}, {F, {32, 1, 3, 2}}, {F, {32}}}, {{F, {1, 32, 8, 8}}},
     [](layer_param& p) { conv_geo(p, 32); p.if_relu = 1; }},
    {"conv groups 32 on 33 outputs is normal", "conv", QYNET_CONV, qycompiler::qy7102_global_conv_ctrl,
     {{F, {1, 32, 8, 8}}, {F, {33, 1, 3, 2}}}, {{F, {1, 33, 8, 8}}},
     [](layer_param& p) { conv_geo(p, 32); }},
    {"conv groups 1 on one channel is normal", "conv", QYNET_CONV, qycompiler::qy7102_global_conv_ctrl,
     {{F, {1, 1, 8, 8}}, {F, {1, 1, 3, 2}}, {F, {1}}}, {{F, {1, 1, 8, 8}}},
     [](layer_param& p) { conv_geo(p, 1); }},
    {"deconv with bias", "deconv", QYNET_DECONV, qycompiler::qy7102_global_deconv_ctrl,
     {{F, {1, 8, 5, 5}}, {F, {8, 4, 4, 4}}, {F, {4}}}, {{F, {1, 4, 10, 10}}},
     [](layer_param& p) { auto& d = p.layer_param_u.deconv_param; d.groups = 1; d.kh = 4; d.kw = 3; d.dh = 1; d.dw = 2;
                          // The kernel size of 4 x 3 deliberately disagrees with the 4 x 4 in the
                          // weight shape. The model takes the size from the record, so a generator
                          // reading it from the weights would be caught.
                          d.pad_h = 1; d.pad_h_after = 0; d.pad_w = 2; d.pad_w_after = 1; d.stride_h = 2; d.stride_w = 3;
                          // The output paddings 1 and 0 differ, so exchanging them would show. The
                          // bias address comes from slot 2 because the row has a third input; with
                          // two inputs the model expects 0 for both the address and the bias flag.
                          d.output_padding_h = 1; d.output_padding_w = 0; p.if_relu = 1; p.result_add = 1; }},
    // fully connected
    {"fc relu wins over the prelu type", "fc", QYNET_FC, qycompiler::qy7102_global_fc_ctrl,
     {{F, {2, 3, 4, 4}}, {F, {48, 10}}, {F, {10}}}, {{F, {2, 10}}},
     [](layer_param& p) { auto& f = p.layer_param_u.fc_param; f.have_bias = 1; f.transpose = 1; f.active_layer_type = 11;
                          // With if_relu set the model uses activation type 6 whatever
                          // active_layer_type says, which gives code 1. The slope of 0.5 must then
                          // be recorded as 0.0, with a slope address of 0. The input of {2, 3, 4,
                          // 4} has 96 elements, and dividing by the 48 weight rows gives a batch
                          // of 2.
                          f.shared_slope = 0.5f; p.if_relu = 1; }},
    {"fc prelu slope tensor", "fc", QYNET_FC, qycompiler::qy7102_global_fc_ctrl,
     {{F, {3, 40}}, {F, {40, 10}}, {F, {10}}, {F, {10}}}, {{F, {3, 10}}},
     [](layer_param& p) { auto& f = p.layer_param_u.fc_param; f.have_bias = 1; f.if_activated = 1; f.active_layer_type = 11;
                          // Type 11 with channel_shared left at 0 selects code 2 and the slope
                          // tensor in slot 3, yet the scalar 0.25 is still passed along with it.
                          // The model takes the slope tensor from slot 3 without looking at
                          // have_bias, so this row also supplies a bias to fill slot 2.
                          f.shared_slope = 0.25f; }},
    {"fc prelu shared slope", "fc", QYNET_FC, qycompiler::qy7102_global_fc_ctrl,
     {{F, {3, 40}}, {F, {40, 10}}}, {{F, {3, 10}}},
     [](layer_param& p) { auto& f = p.layer_param_u.fc_param; f.if_activated = 1; f.active_layer_type = 11;
                          // A shared slope needs no tensor: the slope address becomes 0, the
                          // shared flag 1, and -0.75 travels as the scalar argument. have_bias is
                          // not set here, so the bias address is expected as 0 as well.
                          f.channel_shared = 1; f.shared_slope = -0.75f; }},
    {"fc no activation", "fc", QYNET_FC, qycompiler::qy7102_global_fc_ctrl,
     {{F, {5, 7}}, {F, {7, 3}}}, {{F, {5, 3}}},
     [](layer_param& p) { p.layer_param_u.fc_param.active_layer_type = 6; }},
    // pooling
    {"pool two outputs", "pool", QYNET_POOL, qycompiler::qy7102_global_pooling_ctrl,
     {{F, {1, 8, 8, 8}}, {F, {1, 8, 8, 8}}}, {{F, {1, 8, 4, 4}}, {F, {1, 8, 4, 4}}},
     [](layer_param& p) { auto& q = p.layer_param_u.pool_param; q.kh = 2; q.kw = 3; q.stride_h = 2; q.stride_w = 2;
                          // A mode of 3 has to be recorded as 1, which shows that the generator
                          // reduces it to a flag. With two outputs, the second input (slot 1) and
                          // second output (slot 10) are passed by address, and the last integer
                          // counts the outputs.
                          q.pad_h_after = 1; q.pad_w = 1; q.avg_pooling_mode = 3; p.if_relu = 1; p.relu_upper_limit = 2.5f; }},
    {"pool avg one output", "pool", QYNET_POOL, qycompiler::qy7102_global_pooling_ctrl,
     {{F, {2, 8, 9, 9}}}, {{F, {2, 8, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.pool_param; q.kh = q.kw = 3; q.stride_h = q.stride_w = 2;
                          // With a single output the two extra addresses are expected as 0 and the
                          // output count as 1. Here the average flag is set and the mode is not,
                          // the reverse of the row above, so the two flags cannot be exchanged
                          // unnoticed.
                          q.pad_h = 1; q.pad_w_after = 1; q.is_avg_pool = 1; }},
    {"pool tf", "pooltf", QYNET_POOLTF, qycompiler::qy7102_global_pooling_tf_ctrl,
     {{F, {1, 8, 7, 7}}}, {{F, {1, 8, 4, 4}}},
     [](layer_param& p) { auto& q = p.layer_param_u.pooltf_param; q.kh = 3; q.kw = 2; q.stride_h = 2; q.stride_w = 1;
                          // The value 5 must be reduced to 1. The paddings are recorded as up,
                          // down, left, right, here 1, 2, 0, 1, and they come before the strides
                          // in the argument list although the record stores them after.
                          q.is_avg_pool = 5; q.up_pad_h = 1; q.down_pad_h = 2; q.right_pad_w = 1; }},
    {"adaptive pooling", "adaptive", QYNET_ADAPTIVEPOOLING, qycompiler::qy7102_global_adaptivepooling_ctrl,
     {{F, {2, 8, 13, 11}}}, {{F, {2, 8, 3, 4}}},
     [](layer_param& p) { auto& q = p.layer_param_u.adaptivepooling_param; q.pool_kind = 7; q.pooled_h = 3; q.pooled_w = 4; }},
    // eltwise, arg, YOLO, interleave
    {"eltwise three inputs", "eltwise", QYNET_ELTWISE, qycompiler::qy7102_global_eltwise_ctrl,
     {{F, {2, 4, 3, 5}}, {F, {1, 4, 3, 5}}, {F, {2, 4, 3, 5}}}, {{F, {2, 4, 3, 5}}},
     [](layer_param& p) { auto& e = p.layer_param_u.eltwise_param; e.op_code = 1; p.if_relu = 1;
                          // All eight coefficients are filled but just the first three may be
                          // recorded, one for each input: 0.5, 1.5 and 2.5. The expected contents
                          // are three 64-bit addresses, the batch sizes 2, 1, 2 and then those
                          // three floats. The second input has a batch of 1 so that a generator
                          // repeating the first batch would fail.
                          for (int i = 0; i < 8; ++i) e.bottom_coeff[i] = 0.5f + i; }},
    {"arg on (7, 9) axis 1", "arg", QYNET_ARG, qycompiler::qy7102_global_arg_ctrl,
     {{F, {7, 9}}}, {{F, {7, 1}}},
     [](layer_param& p) { p.layer_param_u.arg_param.axis = 1; p.layer_param_u.arg_param.method = 1; }},
    {"arg int32 on 4 dims axis 0", "arg", QYNET_ARG, qycompiler::qy7102_global_arg_ctrl,
     {{I32, {2, 3, 4, 5}}}, {{I32, {1, 3, 4, 5}}},
     [](layer_param& p) { p.layer_param_u.arg_param.axis = 0; }},
    {"yolo 3 dims", "yolo", QYNET_YOLO, qycompiler::qy7102_global_yolo_ctrl,
     {{F, {75, 13, 13}}}, {{F, {75, 13, 13}}},
     [](layer_param& p) { auto& y = p.layer_param_u.yolo_param; y.n = 3; y.classes = 20; y.coords = 4; y.background = 1; y.softmax = 1; }},
    {"interleave 4 dims", "interleave", QYNET_INTERLEAVE, qycompiler::qy7102_global_interleave_ctrl,
     {{F, {2, 3, 4, 5}}, {F, {2, 3, 4, 5}}}, {{F, {2, 3, 8, 5}}},
     [](layer_param& p) { p.layer_param_u.interleave_param.axis = 2; p.layer_param_u.interleave_param.step = 1; }},
    {"interleave 5 dims axis 2", "interleave", QYNET_INTERLEAVE, qycompiler::qy7102_global_interleave_ctrl,
     {{F, {2, 3, 4, 5, 6}}, {F, {2, 3, 4, 5, 6}}}, {{F, {2, 3, 8, 5, 6}}},
     [](layer_param& p) { p.layer_param_u.interleave_param.axis = 2; p.layer_param_u.interleave_param.step = 2; }},
    {"interleave 5 dims axis 0", "interleave", QYNET_INTERLEAVE, qycompiler::qy7102_global_interleave_ctrl,
     {{F, {2, 3, 4, 5, 6}}, {F, {2, 3, 4, 5, 6}}}, {{F, {4, 3, 4, 5, 6}}},
     [](layer_param& p) { p.layer_param_u.interleave_param.axis = 0; p.layer_param_u.interleave_param.step = 3; }},
    {"interleave 6 dims folds past 65535", "interleave", QYNET_INTERLEAVE, qycompiler::qy7102_global_interleave_ctrl,
     {{F, {300, 300, 2, 3, 2, 2}}, {F, {300, 300, 2, 3, 2, 2}}}, {{F, {300, 300, 2, 6, 2, 2}}},
     [](layer_param& p) { p.layer_param_u.interleave_param.axis = 3; p.layer_param_u.interleave_param.step = 1; }},
    // softmax, scale, batch norm, normalisation
    {"softmax begin = end = 1", "softmax", QYNET_SOFTMAX, qycompiler::qy7102_global_softmax_ctrl,
     {{F, {2, 3, 4, 5}}}, {{F, {2, 3, 4, 5}}},
     [](layer_param& p) { auto& s = p.layer_param_u.softmax_param; s.begin_axis = s.end_axis = 1; }},
    {"log softmax over two axes", "softmax", QYNET_SOFTMAX, qycompiler::qy7102_global_softmax_ctrl,
     {{F, {2, 3, 4, 5, 6}}}, {{F, {2, 3, 4, 5, 6}}},
     [](layer_param& p) { auto& s = p.layer_param_u.softmax_param; s.begin_axis = 2; s.end_axis = 3; s.log = 1; }},
    {"scale axis -3 with bias", "scale", QYNET_SCALE, qycompiler::qy7102_global_scale_ctrl,
     {{F, {2, 3, 4, 5}}, {F, {3}}, {F, {3}}}, {{F, {2, 3, 4, 5}}},
     [](layer_param& p) { auto& s = p.layer_param_u.scale_param; s.shape_axis = -3; s.shape_axis_num = 1;
                          // Axis -3 on four dims becomes 1, so the kernel gets the products 2
                          // before the axis, 3 on it and 20 after it, with ones in the slots
                          // between. The limit is compared by its bits.
                          p.if_relu = 1; p.relu_upper_limit = 3.0f; }},
    {"scale two axes no bias", "scale", QYNET_SCALE, qycompiler::qy7102_global_scale_ctrl,
     {{F, {2, 3, 4, 5, 6}}, {F, {12}}}, {{F, {2, 3, 4, 5, 6}}},
     [](layer_param& p) { auto& s = p.layer_param_u.scale_param; s.shape_axis = 1; s.shape_axis_num = 2; }},
    {"batch norm with scale and bias", "batchnorm", QYNET_BATCHNORM, qycompiler::qy7102_global_batchnorm_ctrl,
     {{F, {2, 16, 5, 6}}, {F, {16}}, {F, {16}}, {F, {1, 16}}, {F, {16}}}, {{F, {2, 16, 5, 6}}},
     [](layer_param& p) { auto& b = p.layer_param_u.batchnorm_param; b.scale_ma = 0.999f; b.eps = 1e-5f;
                          // Scale and scale bias use slots 3 and 4. The scale tensor is given as
                          // {1, 16} and must be recorded as the four ints 1, 16, 1, 1, which
                          // checks that missing dims are filled with ones at the end.
                          p.if_scale = 1; p.if_scale_bias = 1; p.if_relu = 1; p.relu_upper_limit = 6.0f; }},
    {"batch norm plain", "batchnorm", QYNET_BATCHNORM, qycompiler::qy7102_global_batchnorm_ctrl,
     {{F, {1, 4, 3, 3}}, {F, {4}}, {F, {4}}}, {{F, {1, 4, 3, 3}}},
     [](layer_param& p) { p.layer_param_u.batchnorm_param.eps = 1e-3f; }},
    {"normalize with scale input", "normalize", QYNET_NORMALIZE, qycompiler::qy7102_global_normalize_ctrl,
     {{F, {1, 16, 5, 5}}, {F, {16}}}, {{F, {1, 16, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.normalize_param; q.eps = 1e-10f; q.scale_val = 20.0f; q.across_spatial = 1; p.if_relu = 1; }},
    {"normalize shared", "normalize", QYNET_NORMALIZE, qycompiler::qy7102_global_normalize_ctrl,
     {{F, {1, 16, 5, 5}}}, {{F, {1, 16, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.normalize_param; q.eps = 1e-6f; q.scale_val = 3.0f; q.channel_shared = 1; }},
    {"lrn", "lrn", QYNET_LRN, qycompiler::qy7102_global_lrn_ctrl,
     {{F, {1, 16, 5, 5}}}, {{F, {1, 16, 5, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.lrn_param; q.alpha = 1e-4f; q.size = 5; q.beta = 0.75f; q.k = 2.0f; }},
    // activations
    {"active", "active", QYNET_ACTIVE, qycompiler::qy7102_global_active_ctrl,
     {{F, {2, 3, 4, 5}}}, {{F, {2, 3, 4, 5}}},
     [](layer_param& p) { p.layer_param_u.active_param.active_type = 14; p.if_relu = 1; p.relu_upper_limit = 1.5f; }},
    {"sigmoid", "sigmoid", QYNET_ACTIVE, qycompiler::qy7102_global_sigmoid_ctrl,
     {{F, {2, 3, 4, 5}}}, {{F, {2, 3, 4, 5}}}, [](layer_param&) {}},
    {"relu", "relu", QYNET_RELU, qycompiler::qy7102_global_relu_ctrl,
     {{F, {2, 6, 4, 4}}}, {{F, {2, 6, 4, 4}}}, [](layer_param& p) { p.relu_upper_limit = 6.0f; }},
    {"prelu per channel", "prelu", QYNET_PRELU, qycompiler::qy7102_prelu_forward_ctrl,
     {{F, {1, 6, 4, 4}}, {F, {6}}}, {{F, {1, 6, 4, 4}}},
     [](layer_param& p) { p.layer_param_u.prelu_param.shared_slope = 0.1f; }},
    {"prelu shared", "prelu", QYNET_PRELU, qycompiler::qy7102_prelu_forward_ctrl,
     {{F, {1, 6, 4, 4}}}, {{F, {1, 6, 4, 4}}},
     [](layer_param& p) { p.layer_param_u.prelu_param.channel_shared = 1; p.layer_param_u.prelu_param.shared_slope = 0.25f; }},
    // data movement
    {"crop channel offset 2 on 8 channels of 5 x 6", "crop", QYNET_CROP, qycompiler::qy7102_global_crop_ctrl,
     {{F, {2, 8, 5, 6}}}, {{F, {2, 3, 4, 2}}},
     [](layer_param& p) { auto& c = p.layer_param_u.crop_param; c.crop_offsets[1] = 2; c.crop_offsets[2] = 1; c.crop_offsets[3] = 3; }},
    {"crop batch offset", "crop", QYNET_CROP, qycompiler::qy7102_global_crop_ctrl,
     {{I32, {3, 4, 5, 6}}}, {{I32, {1, 2, 5, 6}}},
     [](layer_param& p) { auto& c = p.layer_param_u.crop_param; c.crop_offsets[0] = 2; c.crop_offsets[1] = 1; }},
    {"permute", "permute", QYNET_PERMUTE, qycompiler::qy7102_global_permute_ctrl,
     {{F, {2, 3, 4, 5}}}, {{F, {2, 4, 5, 3}}},
     [](layer_param& p) { int o[4] = {0, 2, 3, 1}; std::copy(o, o + 4, p.layer_param_u.permute_param.permute_order); }},
    {"reverse 3 dims", "reverse", QYNET_REVERSE, qycompiler::qy7102_global_reverse_ctrl,
     {{F, {4, 5, 6}}}, {{F, {4, 5, 6}}}, [](layer_param& p) { p.layer_param_u.reverse_param.axis = 1; }},
    {"pad", "pad", QYNET_PAD, qycompiler::qy7102_global_pad_ctrl,
     {{F, {1, 3, 4, 5}}}, {{F, {1, 5, 7, 9}}},
     [](layer_param& p) { auto& q = p.layer_param_u.pad_param; int v[8] = {0, 0, 1, 1, 2, 1, 3, 1};
                          // The eight values are pairs of before and after for each dim: 3 + 1 + 1
                          // = 5, 4 + 2 + 1 = 7 and 5 + 3 + 1 = 9 give the output shape. Copying
                          // them through the address of the first element relies on the rows of
                          // the array lying next to each other.
                          std::copy(v, v + 8, &q.paddings[0][0]); q.pad_val = -1.5f; q.pad_mode = 2; }},
    {"interp", "interp", QYNET_INTERP, qycompiler::qy7102_global_interp_ctrl,
     {{F, {1, 3, 4, 5}}}, {{F, {1, 3, 8, 10}}},
     [](layer_param& p) { auto& q = p.layer_param_u.interp_param; q.pad_bag = 1; q.pad_end = -1; q.align_corners = 7;
                          // align_corners is 7 to show that it arrives as a one-byte 1, while
                          // platform_sp stays a plain int of 3. The pad_end of -1 is expected as
                          // 4294967295, since the model writes ints as their unsigned 32-bit
                          // pattern.
                          q.half_pixel_centers = 0; q.platform_sp = 3; }},
    {"slice mask, size -1 and negative begin", "slice", QYNET_SLICE, qycompiler::qy7102_global_slice_ctrl,
     {{F, {2, 6, 7, 9}}, {I32, {4}, {1, 2, -5, 3}}, {I32, {4}, {1, 3, -1, 4}}}, {{F, {2, 3, 5, 4}}},
     [](layer_param& p) { p.layer_param_u.slice_param.slice_mask = 1; }},
    {"slice like", "slicelike", QYNET_SLICELIKE, qycompiler::qy7102_global_slicelike_ctrl,
     {{F, {2, 6, 7}}, {F, {1, 4, 5}}}, {{F, {1, 4, 5}}}, [](layer_param&) {}},
    {"stride slice", "strideslice", QYNET_STRIDESLICE, strideslice_fixed,
     {{F, {2, 6, 7, 9}}}, {{F, {2, 3, 5, 2}}}, [](layer_param&) {}},
    {"split tf sizes with -1 on the last axis", "splittf", QYNET_SPLIT_TF, qycompiler::qy7102_global_splittf_ctrl,
     {{F, {2, 3, 10}}}, {{F, {2, 3, 2}}, {F, {2, 3, 5}}, {F, {2, 3, 3}}},
     [](layer_param& p) { auto& s = p.layer_param_u.split_tf_layer_param; s.axis = -1; s.split_num = 3;
                          // The -1 stands for what is left of the axis. Axis -1 resolves to the
                          // last dim of 10, the listed sizes add up to 2 - 1 + 3 = 4, and 10 - (4
                          // + 1) gives 5, so the recorded sizes are 2, 5, 3. With split_num 1, as
                          // in the next row, the single size is instead the number of equal parts.
                          s.split_size[0] = 2; s.split_size[1] = -1; s.split_size[2] = 3; }},
    {"split tf even", "splittf", QYNET_SPLIT_TF, qycompiler::qy7102_global_splittf_ctrl,
     {{F, {2, 6, 4}}}, {{F, {2, 2, 4}}, {F, {2, 2, 4}}, {F, {2, 2, 4}}},
     [](layer_param& p) { auto& s = p.layer_param_u.split_tf_layer_param; s.axis = 1; s.split_num = 1; s.split_size[0] = 3; }},
    {"reorg", "reorg", QYNET_REORG, qycompiler::qy7102_global_reorg_ctrl,
     {{F, {1, 4, 6, 6}}}, {{F, {1, 16, 3, 3}}}, [](layer_param& p) { p.layer_param_u.reorg_param.stride = 2; }},
    {"upsample", "upsample", QYNET_UPSAMPLE, qycompiler::qy7102_global_upsample_ctrl,
     {{F, {1, 4, 3, 3}}}, {{F, {1, 4, 6, 6}}}, [](layer_param& p) { p.layer_param_u.upsample_param.size = 2; }},
    {"upsample mask", "upsamplemask", QYNET_UPSAMPLEMASK, qycompiler::qy7102_global_upsamplemask_ctrl,
     {{F, {1, 4, 3, 3}}, {F, {1, 4, 6, 6}}, {F, {1, 4, 3, 3}}}, {{F, {1, 4, 6, 6}}}, [](layer_param&) {}},
    {"topk", "topk", QYNET_TOPK, qycompiler::qy7102_global_topk_ctrl,
     {{F, {2, 3, 4, 10}}}, {{F, {2, 3, 4, 3}}, {F, {2, 3, 4, 3}}},
     [](layer_param& p) { p.layer_param_u.topk_param.k = 3; p.layer_param_u.topk_param.dim = 3; }},
    {"shuffle channel", "shuffle", QYNET_SHUFFLECHANNEL, qycompiler::qy7102_global_shufflechannel_ctrl,
     {{F, {1, 6, 2, 2}}}, {{F, {1, 6, 2, 2}}}, [](layer_param& p) { p.layer_param_u.shufflechannel_param.group = 3; }},
    {"cumsum", "cumsum", QYNET_CUMSUM, qycompiler::qy7102_global_cumsum_ctrl,
     {{F, {1, 6, 2, 2}}}, {{F, {1, 6, 2, 2}}}, [](layer_param& p) { p.layer_param_u.cumsum_param.dim = 1; }},
    {"channel shift", "chshift", QYNET_CHSHIFT, qycompiler::qy7102_global_chshift_ctrl,
     {{F, {1, 6, 2, 2}}}, {{F, {1, 6, 2, 2}}},
     [](layer_param& p) { p.layer_param_u.chshift_param.shift_dir = 1; p.layer_param_u.chshift_param.shift_num = -2; }},
    // region pooling, recurrent, stride calculation
    {"roi pooling", "roi", QYNET_ROIPOOLING, qycompiler::qy7102_global_roipooling_ctrl,
     {{F, {1, 16, 20, 30}}, {F, {5, 5}}}, {{F, {5, 16, 6, 7}}},
     [](layer_param& p) { auto& q = p.layer_param_u.roipooling_param; q.pooled_h = 6; q.pooled_w = 7; q.spatial_scale = 0.0625f; q.roi_num = 5; }},
    {"psroi pooling", "psroi", QYNET_PSROIPOOLING, qycompiler::qy7102_global_psroipooling_ctrl,
     {{F, {1, 98, 20, 30}}, {F, {4, 5}}}, {{F, {4, 2, 7, 7}}},
     [](layer_param& p) { auto& q = p.layer_param_u.psroipooling_param; q.pooled_h = q.pooled_w = q.group_size = 7;
                          // The 98 input channels are output_dim times the pooled cells, 2 x 7 x
                          // 7. The kernel also takes a reserved address of the chip, which the
                          // test reads from TPUInfo and hands to the model as "arm".
                          q.output_dim = 2; q.spatial_scale = 0.125f; q.roi_num = 4; }},
    {"lstm static input and hidden", "lstm", QYNET_LSTM, qycompiler::qy7102_global_lstm_ctrl,
     {{F, {4, 2, 8}}, {F, {4, 2}}, {F, {2, 5}}, {F, {1, 2, 6}}, {F, {1, 2, 6}}, {F, {24, 8}}, {F, {24}}, {F, {24, 6}}, {F, {24, 5}}},
     {{F, {4, 2, 6}}, {F, {1, 2, 6}}, {F, {1, 2, 6}}},
     [](layer_param& p) { auto& l = p.layer_param_u.lstm_param; l.input_n = 2; l.seq_len = 4; l.input_dim = 8; l.output_dim = 6;
                          // The static input takes slot 2 and moves every later input up by one;
                          // the hidden and cell inputs move the weights by two more. The static
                          // weights come last, in slot 8. This row thus fills all nine input
                          // slots, the most that fit before the outputs begin at slot 9.
                          l.input_static_dim = 5; l.with_input_static = 1; l.expose_hidden = 1;
                          // Both buffer addresses are expected in the record here, because the
                          // second one is passed only when there is a static input.
                          p.global_buffer_addr = 0x1234500ull; p.global_buffer_addr2 = 0x6789a00ull; }},
    {"lstm plain", "lstm", QYNET_LSTM, qycompiler::qy7102_global_lstm_ctrl,
     {{F, {4, 2, 8}}, {F, {4, 2}}, {F, {24, 8}}, {F, {24}}, {F, {24, 6}}}, {{F, {4, 2, 6}}},
     [](layer_param& p) { auto& l = p.layer_param_u.lstm_param; l.input_n = 2; l.seq_len = 4; l.input_dim = 8; l.output_dim = 6;
                          // The second buffer is set although this row has no static input; the
                          // model expects 0 in its place, so a generator that copies it without
                          // checking the flag fails.
                          p.global_buffer_addr = 0x1234500ull; p.global_buffer_addr2 = 0x6789a00ull; }},
    {"stride calculate two inputs", "stridecalc", QYNET_STRIDECALC, qycompiler::qy7102_global_stridecalc_ctrl,
     {{F, {1, 4, 5, 6}}, {F, {1, 4, 5, 6}}}, {{F, {1, 4, 2, 3}}},
     [](layer_param& p) { auto& s = p.layer_param_u.stridecalc_param; s.op_code = 2; for (int i = 0; i < 4; ++i) { s.offset[i] = i + 1; s.b_stride[i] = 10 + i; }
                          // Offsets become 1 to 4 and strides 10 to 13, so a shifted or exchanged
                          // entry is visible. The record has room for eight of each and the model
                          // uses the first four. With two inputs both addresses are passed, and
                          // const_val is still recorded, twice.
                          s.const_val = 1.25f; p.result_add = 1; }},
    {"stride calculate constant A", "stridecalc", QYNET_STRIDECALC, qycompiler::qy7102_global_stridecalc_ctrl,
     {{F, {1, 4, 5, 6}}}, {{F, {1, 4, 5, 6}}},
     [](layer_param& p) { auto& s = p.layer_param_u.stridecalc_param; s.op_code = 1; s.a_is_const = 1; s.const_val = -3.0f; s.b_stride[3] = 1; }},
    {"stride calculate constant B", "stridecalc", QYNET_STRIDECALC, qycompiler::qy7102_global_stridecalc_ctrl,
     {{F, {1, 4, 5, 6}}}, {{F, {1, 4, 5, 6}}},
     [](layer_param& p) { auto& s = p.layer_param_u.stridecalc_param; s.op_code = 0; s.b_is_const = 1; s.const_val = 0.5f; }},
};
// clang-format on

std::string ints_json(const std::vector<int>& v) {
  // Writes the JSON form of a list. An empty vector gives "[]", which matters for the host lists:
  // an input without host data still takes its place in the outer list.
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// The host integers are left out here; they go into a list of their own in the case line.
std::string ports_json(const std::vector<Port7102>& ports) {
  std::string s = "[";
  for (size_t i = 0; i < ports.size(); ++i) {
    // The explicit std::string is needed: without it both operands of the first plus would be
    // character pointers, which cannot be added.
    s += std::string(i ? ", " : "") + "{\"dt\": " + std::to_string(ports[i].dt) +
         ", \"shape\": " + ints_json(ports[i].shape) + "}";
  }
  return s + "]";
}

std::string bytes_hex(const void* data, size_t n) {
  std::string s;
  // Two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (size_t i = 0; i < n; ++i) {
    // Reading through uint8_t keeps the value between 0 and 255. With a signed char, 0x80 would
    // widen to ffffff80 and be cut to "ff" by the buffer size.
    snprintf(hex, sizeof(hex), "%02x", static_cast<const uint8_t*>(data)[i]);
    s += hex;
  }
  return s;
}

// Gives each tensor a recognisable address: slot 0 lies at the start of global memory plus
// 0x10000, slot 9 at plus 0xa0000. The offset of one keeps slot 0 apart from the bare start
// address. The addresses serve as labels, so it does not matter that a large shape would reach
// past its 64 KiB. The model repeats this formula and must change with it. A TPUInfo has to be
// current before the call.
uint64_t slot_addr(int slot) {
  return TPUInfo::current().get_gmem_start() + 0x10000ull * static_cast<uint64_t>(slot + 1);
}

// One case's graph: inputs in slots 0.., outputs in slots 9..
struct World7102 {
  // force_in replaces the data type of the first input and leaves the others as the case lists
  // them. DTYPE_UNKNOWN means no replacement, which is how the refusal table marks the cases that
  // fail for their shape.
  World7102(const Case7102& c, DATA_TYPE_T force_in = DTYPE_UNKNOWN) {
    // Starts from a layer_param built for the case's type, so fields that set does not touch hold
    // the same defaults as in the JSON line, which is built the same way.
    lp = layer_param(c.type);
    c.set(lp);
    Graph* g = net.get_basic_graph();
    // Builds one tensor_param from a port. dims is the real length of the list, so {7, 9} gives
    // two dims; the rules that fold or fill up shapes depend on seeing that count.
    auto t = [&](const Port7102& port, TENSOR_TYPE_T type, int slot, DATA_TYPE_T dt) {
      tensor_param p(type, dt);
      p.dims = static_cast<int>(port.shape.size());
      std::copy(port.shape.begin(), port.shape.end(), p.shape);
      // The dynamic shape is set to the same values, so it makes no difference which of the two a
      // getter reads.
      std::copy(port.shape.begin(), port.shape.end(), p.shape_dyn);
      // Sets the address directly, with no allocation step, so that the model can predict it from
      // the slot number.
      p.global_mem.address = slot_addr(slot);
      return p;
    };
    // The names "i0", "i1", ... and "o0", ... are part of the test: the refusal patterns look for
    // tensor "i0" and output "o0" in the error line.
    Named in, out;
    for (size_t i = 0; i < c.ins.size(); ++i) {
      // The forced type applies to input 0 alone; in the fp16 convolution case the weights stay
      // 32-bit float, so the message has to name "i0".
      const DATA_TYPE_T dt = i == 0 && force_in != DTYPE_UNKNOWN ? force_in : c.ins[i].dt;
      // The first input is marked as a neuron and the rest as coefficients, whatever their role in
      // the layer. Even the second operand of an eltwise is a coefficient here.
      in.push_back({"i" + std::to_string(i),
                    t(c.ins[i], i == 0 ? QYNET_NEURON : QYNET_COEFF, static_cast<int>(i), dt)});
    }
    for (size_t i = 0; i < c.outs.size(); ++i) {
      out.push_back({"o" + std::to_string(i),
                     t(c.outs[i], QYNET_NEURON, 9 + static_cast<int>(i), c.outs[i].dt)});
    }
    // The parameters, inputs and outputs must be complete before this call; the edges that it
    // creates supply the ids used below.
    GraphNode* node = g->add_layer(lp, in, out);
    // Collects the ids in the order of the case's list. The generators tell inputs apart by
    // position, for example weights in 1 and bias in 2, so this order has to be kept.
    for (size_t i = 0; i < c.ins.size(); ++i) {
      GraphEdge* e = node->ins[i];
      ins.push_back(e->id);
      if (!c.ins[i].host.empty()) {
        // Only inputs with host integers get a host buffer. The slice needs it because its begins
        // and sizes are read while the kernel arguments are worked out.
        int* h = static_cast<int*>(e->alloc_host_data());
        std::copy(c.ins[i].host.begin(), c.ins[i].host.end(), h);
      }
    }
    for (GraphEdge* e : node->outs) outs.push_back(e->id);
  }
  // Passes this object's own lp, the one that set filled, next to the graph that was built from
  // it.
  void run(const Case7102& c) { c.run(&net, &ctx, ins, outs, &lp); }

  NetGraph net;
  Context ctx;
  layer_param lp;
  std::vector<int> ins, outs;
};

// Every recorded call: symbol, size:bits of each argument, kept array bytes.
std::string recorded_calls() {
  std::string text;
  // The array contents are fetched through a function looked up by name in the loaded backend, so
  // QYFunc::init must have run before this line.
  auto blob_of = reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
  for (int i = 0; i < StubLog::count(); ++i) {
    const stub_call* call = StubLog::at(i);
    text += call->symbol;
    for (int a = 0; a < call->nargs; ++a) {
      // The size is written beside the bits so that an int 0 ("4:0") and a null 64-bit address
      // ("8:0") stay different. An argument passed with the wrong width therefore fails even when
      // its value is right.
      text += " " + std::to_string(call->args[a].size) + ":" + std::to_string(call->args[a].bits);
    }
    int size = 0;
    const void* blob = blob_of(i, &size);
    // Nothing is appended for a call without kept contents, and the model also leaves out the " |"
    // part when its expected contents are empty. Both sides must follow the same rule for the
    // lines to match.
    if (blob != nullptr && size > 0) text += " |" + bytes_hex(blob, static_cast<size_t>(size));
    // One line for each call matters when a case records more than one. The local model splits on
    // line ends and checks the number of calls; in the global model a second call leaves a line
    // end inside the text and so cannot match.
    text += "\n";
  }
  return text;
}

// Runs the model over what the child wrote; it lists every case that
// disagrees in "fails.txt".
void model_agrees(const char* var, const std::string& dir, const char* model) {
  // Clears the variable that named the shared directory, so that it does not stay set for what
  // runs later in this process.
  unsetenv(var);
  // A failed ASSERT returns from this helper, so fails.txt is not read when the script did not
  // finish. ASSERT also requires the function to return void.
  ASSERT_EQ(run_python(dir, model), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  // Comparing the text with an empty string, instead of checking its length, makes the failure
  // output show each disagreeing case with its got and want lines.
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// The generation rules, written out from the chip's documentation: the
// record bytes are read with the record layouts, the shapes with the
// graph's getters as described (first n dims, the rest folded into the last).
const char* kModel = R"PY(
import json, struct
def i32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def f32(x): return "4:%d" % struct.unpack("<I", struct.pack("<f", x))[0]
def b1(v): return "1:%d" % (1 if v else 0)
PTR = "8:PTR"
def prod(v):
    p = 1
    for x in v: p *= x
    return p
def dimn(shape, n):
    s = list(shape[:n]) + [1] * max(0, n - len(shape))
    if len(shape) > n: s[n - 1] = prod(shape[n - 1:])
    return s
def ints_hex(v): return b"".join(struct.pack("<i", x) for x in v).hex()
def u64_hex(v): return b"".join(struct.pack("<Q", x) for x in v).hex()
def f32_hex(v): return b"".join(struct.pack("<f", x) for x in v).hex()

def model(c):
    rec = bytes.fromhex(c["rec"]); h = c["h"]; base = c["gmem"]
    A = lambda slot: base + 0x10000 * (slot + 1)
    ins, outs = c["ins"], c["outs"]
    IN, OUT = A(0), A(9)
    n, ch, hh, ww = dimn(ins[0]["shape"], 4)
    on, oc, oh, ow = dimn(outs[0]["shape"], 4)
    relu, lim, ra = h["if_relu"], h["relu_upper_limit"], h["result_add"]
    k = c["kind"]
    un = lambda fmt: struct.unpack_from(fmt, rec)
    if k == "conv":
        g, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw = un("<11i")
        bn, sc, sb = h["if_batchnorm"], h["if_scale"], h["if_scale_bias"]
        m = len(ins)
        if bn: m -= 2
        if sc and sb: m -= 2
        elif sc: m -= 1
        hb = 1 if m == 3 else 0
        i = 3 if hb else 2
        B = A(2) if hb else 0
        bn0 = bn1 = S = SB = 0; ss = [0, 0, 0, 0]
        if bn: bn0, bn1 = A(i), A(i + 1); i += 2
        if sc:
            S = A(i); ss = dimn(ins[i]["shape"], 4); i += 1
            if sb: SB = A(i)
        addrs = [u64(v) for v in (IN, OUT, A(1), B, bn0, bn1, S, SB)]
        geo = [kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw]
        if g == ch and g == oc and g > 1:
            return "nodechip_depthwise_forward_parallel", [i32(0)] + addrs + [PTR] + [i32(v) for v in [n, ch, hh, ww] + geo + [hb, sb, 1 if relu else 0, bn, sc]] + [PTR], ints_hex(ss)
        return "nodechip_conv_forward_par_with_splitting", [i32(0)] + addrs + [i32(v) for v in [n, ch, hh, ww, g, oc]] + [PTR] + [i32(v) for v in geo + [hb, sb, 1 if relu else 0]] + ["4:%d" % lim] + [i32(v) for v in [1 if bn else 0, sc, 1 if ra else 0]] + [PTR], ints_hex(ss)
    if k == "deconv":
        v = un("<14i")
        hb = 1 if len(ins) > 2 else 0
        return "nodechip_deconv_forward_qyc", [i32(0), u64(IN), u64(OUT), u64(A(1)), u64(A(2) if hb else 0)] + [i32(x) for x in [n, ch, hh, ww, v[0], oc] + list(v[1:11]) + [hb, 1 if ra else 0, 1 if relu else 0, 0, v[12], v[13]]] + [PTR], ""
    if k == "fc":
        tr, hbias, act, atype, cs, slope = un("<BBBxiBxxxf")
        total = prod(ins[0]["shape"]); K, N = dimn(ins[1]["shape"], 2)
        M = total // K
        t = 6 if relu else (atype if act else 158)
        code = 1 if t == 6 else (2 if t == 11 else 0)
        sv, sf, sa = (slope, cs, A(3) if cs == 0 else 0) if t == 11 else (0.0, 0, 0)
        return "nodechip_fc_forward_parallel", [i32(0), u64(IN), u64(A(1)), u64(A(2) if hbias else 0), u64(OUT), u64(sa)] + [i32(x) for x in [M, K, N, tr, hbias, relu, 1 if (act or relu) else 0, code, sf]] + [f32(sv), i32(c["eu"]), PTR], ""
    if k == "pool":
        kh, kw, ph, pha, pw, pwa, sh, sw, avg, mode = un("<8iBB")
        m = len(outs)
        return "nodechip_pooling_forward_parallel_inference", [i32(0), u64(IN), u64(OUT), u64(A(1) if m == 2 else 0), u64(A(10) if m == 2 else 0)] + [i32(x) for x in [n, ch, hh, ww, oh, ow, kh, kw, sh, sw, 1 if avg else 0, 1 if mode else 0, relu]] + ["4:%d" % lim] + [i32(x) for x in [ph, pha, pw, pwa, m]] + [PTR], ""
    if k == "pooltf":
        kh, kw, sh, sw, avg, glob, up, down, left, right = un("<4iBBxx4i")
        return "nodechip_pooling_tf_forward_parallel_with_datasplit", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww, kh, kw, up, down, left, right, sh, sw, 1 if avg else 0]] + [PTR], ""
    if k == "adaptive":
        _, ph, pw = un("<3i")
        return "nodechip_adaptive_pooling_forward", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww, ph, pw]] + [PTR], ""
    if k == "eltwise":
        v = un("<8fi"); m = len(ins)
        return "nodechip_eltwise_inference_qyc", [i32(0), PTR, u64(OUT), i32(on), PTR] + [i32(x) for x in [ch, hh, ww, m]] + [PTR, i32(v[8]), i32(relu), f32(0.0), PTR], u64_hex([A(i) for i in range(m)]) + ints_hex([dimn(p["shape"], 4)[0] for p in ins]) + f32_hex(v[:m])
    if k in ("arg", "yolo"):
        sh = ins[0]["shape"]; d = len(sh)
        s = [1] * (4 - d) + sh
        if k == "arg":
            method, axis = un("<2i")
            return "nodechip_arg", [i32(0), u64(IN), u64(0x7FFFFFFFFFFFFFFF), u64(OUT)] + [i32(x) for x in s + [axis + 4 - d, method]] + [PTR], ""
        return "nodechip_yolo", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in s + list(un("<5i"))] + [PTR], ""
    if k == "interleave":
        axis, step = un("<2i")
        sh = ins[0]["shape"]
        if len(sh) <= 4:
            s = dimn(sh, 4); ax = axis
        else:
            s = [1] * 10; j = 0
            for i, d in enumerate(sh):
                if i == axis:
                    if axis != 0: j += 1
                    ax = j; s[j] = d; j += 1
                elif s[j] > 65535:
                    j += 1; s[j] = d * s[j]
                else:
                    s[j] *= d
        return "nodechip_interleave", [i32(0), u64(IN), u64(A(1)), u64(OUT)] + [i32(x) for x in s[:4] + [ax, step]] + [PTR], ""
    if k == "softmax":
        _, b, e, log = un("<3iB"); sh = ins[0]["shape"]
        return "nodechip_softmax_forward_parallel", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [prod(sh[:b]), prod(sh[b:e + 1]), prod(sh[e + 1:]), 1]] + [b1(log), PTR], ""
    if k == "scale":
        axis, num = un("<2i"); sh = ins[0]["shape"]
        if axis < 0: axis += len(sh)
        hb = 1 if len(ins) > 2 else 0
        return "nodechip_scale_inference_qyc", [i32(0), u64(IN), u64(OUT), u64(A(1)), u64(A(2) if hb else 0)] + [i32(x) for x in [prod(sh[:axis]), prod(sh[axis:axis + num]), 1, prod(sh[axis + num:]), 1, 1, hb, relu]] + ["4:%d" % lim, PTR], ""
    if k == "batchnorm":
        ma, eps = un("<2f"); sc, sb = h["if_scale"], h["if_scale_bias"]
        ss = dimn(ins[3]["shape"], 4) if sc else [0, 0, 0, 0]
        return "nodechip_batchnorm_inference_qyc", [i32(0)] + [u64(x) for x in [IN, OUT, A(1), A(2), A(3) if sc else 0, A(4) if sc and sb else 0, 0]] + [i32(x) for x in [n, ch, hh, ww]] + [PTR, f32(ma), f32(eps)] + [i32(x) for x in [1 if relu else 0, sc, sb]] + ["4:%d" % lim, PTR], ints_hex(ss)
    if k == "normalize":
        eps, sv, across, cs = un("<ffBB")
        return "nodechip_normalize_forward_new", [i32(0), i32(n), u64(IN), i32(ch), i32(hh), i32(ww), f32(eps), f32(sv), i32(cs), i32(relu), "4:%d" % lim, b1(across), u64(OUT), u64(A(1) if len(ins) >= 2 else 0), PTR], ""
    if k == "lrn":
        alpha, size, beta, kk = un("<fiff")
        return "nodechip_lrn_forward_parallel", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww]] + [f32(alpha), i32(size), f32(beta), f32(kk), PTR], ""
    if k == "active":
        return "nodechip_active_forward", [i32(0), u64(IN), u64(OUT), i32(n * ch * hh * ww), i32(un("<i")[0]), i32(relu), "4:%d" % lim, PTR], ""
    if k == "sigmoid":
        return "nodechip_sigmoid_forward_parallel", [i32(0), u64(IN), u64(OUT), i32(n * hh * ww), i32(ch), PTR], ""
    if k == "relu":
        return "nodechip_relu_forward_parallel", [i32(0), u64(IN), u64(OUT), f32(0.0), "4:%d" % lim, u64(n * ch * hh * ww), PTR], ""
    if k == "prelu":
        cs, slope = un("<Bxxxf")
        return "nodechip_prelu_forward", [i32(0), u64(IN), u64(0 if cs == 1 else A(1)), u64(OUT), f32(slope)] + [i32(x) for x in [cs, n, ch, hh, ww]] + [PTR], ""
    if k == "crop":
        ob, oc_, oh_, ow_ = un("<4i")
        src = IN + (ob * ch + oc_) * hh * ww * 4
        return "nodechip_crop", [i32(0), i32(0), i32(0), u64(src)] + [i32(x) for x in [ch, hh, ww, oh_, ow_, oh, ow, oc]] + [u64(OUT), i32(on), PTR], ""
    if k == "permute":
        return "nodechip_permute_forward", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww]] + [PTR, PTR], ""
    if k == "reverse":
        sh = ins[0]["shape"]
        return "nodechip_reverse_forward_v2", [u64(IN), u64(OUT), PTR, i32(len(sh)), i32(un("<i")[0]), PTR], ints_hex(sh)
    if k == "pad":
        v = un("<8ifi")
        return "nodechip_pad", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww]] + [PTR, f32(v[8]), i32(v[9]), PTR], ints_hex(v[:8])
    if k == "interp":
        v = un("<15i")
        return "nodechip_interp_forward_parallel", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww, v[10], v[11], oh, ow]] + [b1(v[12]), b1(v[13]), i32(v[14]), PTR], ""
    if k in ("slice", "slicelike", "strideslice"):
        sh = ins[0]["shape"]
        if k == "slice":
            mask = un("<I")[0]; begins, sizes = c["host"][1], c["host"][2]
            shape = sh + [1] * (8 - len(sh)); d = len(sh)
            b = [0] * 8; e = list(shape)
            for j in range(d):
                if not (mask >> j) & 1:
                    b[j] = begins[j] + shape[j] if begins[j] < 0 else begins[j]
                    e[j] = shape[j] if sizes[j] == -1 else b[j] + sizes[j]
            st = [1] * 8
        elif k == "slicelike":
            d = len(sh); shape = dimn(sh, 8); b = [0] * 8; e = dimn(outs[0]["shape"], 8); st = [1] * 8
        else:
            d = 4; shape = [2, 6, 7, 9]; b = [0, 1, -5, 2]; e = [2, 6, 7, 8]; st = [1, 2, 1, 3]
        return "nodechip_stride_slice_md", [i32(0), u64(IN), u64(OUT), u64(OUT), PTR, i32(d), i32(0), i32(0), PTR, PTR, PTR, PTR], ints_hex(shape[:d]) + ints_hex(b[:d]) + ints_hex(e[:d]) + ints_hex(st[:d])
    if k == "splittf":
        v = un("<2i8ii"); axis = v[1]; num = v[10]; sz = list(v[2:2 + num]); sh = ins[0]["shape"]
        if axis == -1: axis = len(sh) - 1
        dim = sh[axis]
        if num == 1:
            sizes = [dim // sz[0]] * sz[0]
        else:
            sizes = [dim - (sum(sz) + 1) if x == -1 else x for x in sz]
        return "nodechip_split_tf_md", [i32(0), PTR, u64(IN), i32(len(sh)), PTR, i32(axis), PTR, i32(len(sizes)), PTR], ints_hex(sh) + ints_hex(sizes) + u64_hex([A(9 + i) for i in range(len(outs))])
    if k == "reorg":
        def lo(a): return "4:%d" % (a & 0xffffffff)
        return "nodechip_reorg_forward", [i32(0), lo(IN), lo(OUT), PTR, PTR, i32(0), PTR], ""
    if k == "upsample":
        return "nodechip_upsample_forward_parallel_with_datasplit", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww, un("<i")[0]]] + [PTR], ""
    if k == "upsamplemask":
        return "nodechip_upsamplemask_forward_inference", [i32(0), u64(IN), u64(A(2)), u64(OUT), u64(A(1))] + [i32(x) for x in [n, ch, hh, ww, oc, oh, ow]] + [PTR], ""
    if k == "topk":
        kk, dim = un("<2i")
        return "nodechip_topk", [i32(0), u64(IN), u64(OUT), u64(A(10))] + [i32(x) for x in [kk, dim, n, ch, hh, ww]] + [PTR], ""
    if k == "shuffle":
        return "nodechip_shuffle_channel_forward", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww, un("<i")[0]]] + [PTR], ""
    if k == "cumsum":
        return "nodechip_cumsum", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [un("<i")[0], n, ch, hh, ww]] + [PTR], ""
    if k == "chshift":
        d, num = un("<2i")
        return "nodechip_channel_shift", [i32(0), u64(IN), u64(OUT)] + [i32(x) for x in [n, ch, hh, ww, d, num]] + [PTR], ""
    if k == "roi":
        ph, pw, scale, num = un("<iifi")
        return "nodechip_roi_pooling_forward", [i32(0), u64(IN), u64(OUT), u64(A(1)), u64(c["arm"])] + [i32(x) for x in [n, ch, hh, ww, oh, ow, num]] + [f32(scale), PTR], ""
    if k == "psroi":
        v = un("<iifiiii")
        return "nodechip_psroipooling_forward_with_datasplit", [i32(0), u64(IN), u64(OUT), u64(A(1)), u64(c["arm"])] + [i32(x) for x in [n, ch, hh, ww, v[4], v[5], v[6]]] + [f32(v[2]), PTR], ""
    if k == "lstm":
        v = un("<8i"); st, hid = v[6] == 1, v[7] == 1
        i = 0; addr = []
        def nxt():
            nonlocal i
            i += 1
            return A(i - 1)
        x, cont = nxt(), nxt(); xs = nxt() if st else 0
        h0 = nxt() if hid else 0; c0 = nxt() if hid else 0
        wxc, bc, whc = nxt(), nxt(), nxt(); wxs = nxt() if st else 0
        a = [x, cont, xs, h0, c0, wxc, bc, wxs, whc, OUT, A(11) if hid else 0, A(10) if hid else 0, h["buf1"], h["buf2"] if st else 0]
        return "nodechip_lstm_forward_parallel", [i32(0)] + [u64(z) for z in a] + [i32(z) for z in [v[0], v[1], v[2], v[4], v[6], v[7]]] + [PTR], ""
    if k == "stridecalc":
        v = un("<i8i8i8iiif"); op, off, bst = v[0], v[1:5], v[17:21]; aconst, bconst, cv = v[25], v[26], v[27]
        if len(ins) >= 2: a, b = IN, A(1)
        elif aconst: a, b = 0, IN
        else: a, b = IN, 0
        return "nodechip_stride_calculate_forward", [i32(0), u64(a), u64(b), u64(OUT)] + [i32(z) for z in [n, ch, hh, ww, on, oc, oh, ow] + list(off) + [0, 0, 0, 0, op, ra, aconst, bconst]] + [f32(cv), f32(cv)] + [i32(z) for z in bst] + [PTR], ""
    raise Exception("no rule for " + k)

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    sym, args, blob = model(c)
    want = " ".join([sym] + args) + (" |" + blob if blob else "")
    got = open("got%d.txt" % c["k"]).read().strip().split(" ")
    for i, a in enumerate(args):
        if a == PTR and i + 1 < len(got) and got[i + 1].startswith("8:"): got[i + 1] = PTR
    got = " ".join(got)
    if got != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// Three steps that must keep their order: write all cases as JSON, let a child run the generators
// and store one got file for each case, then let the Python model compute the expected text and
// compare. The case number k is the link between cases.txt and the got files, so both loops have
// to walk kCases in the same order.
TEST(Qy7102GlobalCtrl, EveryGeneratorRecordsTheKernelOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7102_GLOBAL_CTRL_TEST_DIR";
  // Both the process that writes cases.txt and the child that writes the got files need this same
  // directory.
  const std::string dir = shared_dir(kDirVar);
  {
    // Nothing keeps the pointer because the object is reached through TPUInfo::current(). It has
    // to exist before the loop, which asks it for the memory start, the reserved address and the
    // number of execution units.
    new TPUInfo("QY7102");
    // The inner braces end the stream's life before the child and the model run, so the file is
    // flushed and complete when Python opens it.
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const Case7102& c : kCases) {
      layer_param p(c.type);
      c.set(p);
      std::string host = "[";
      // One entry for each input, empty or not, so that the model can index the list by input
      // number: the slice rule reads entries 1 and 2.
      for (size_t i = 0; i < c.ins.size(); ++i) host += (i ? ", " : "") + ints_json(c.ins[i].host);
      host += "]";
      uint32_t lim;
      // Copies the float's bits instead of its value, so 6.5 is written as 1087373312. No decimal
      // rounding can come between the two sides, and the model passes the number through
      // untouched.
      memcpy(&lim, &p.relu_upper_limit, 4);
      // One JSON object on one line, as the script parses line by line. The first 128 bytes of the
      // union cover every layout the model unpacks; the longest, for the stride calculation, takes
      // 112. Flags and buffer addresses lie outside the union, so they are written by name under
      // "h". The int() casts print a number even if the field is a character type.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"kind\": \"" << c.kind
          << "\", \"ins\": " << ports_json(c.ins) << ", \"outs\": " << ports_json(c.outs)
          << ", \"host\": " << host << ", \"gmem\": " << TPUInfo::current().get_gmem_start()
          << ", \"arm\": " << TPUInfo::current().get_arm_reserved_addr()
          << ", \"eu\": " << TPUInfo::current().get_eu_num(DTYPE_FP32) << ", \"rec\": \""
          << bytes_hex(&p.layer_param_u, 128) << "\", \"h\": {\"if_relu\": " << int(p.if_relu)
          << ", \"result_add\": " << int(p.result_add) << ", \"relu_upper_limit\": " << lim
          << ", \"if_scale\": " << p.if_scale << ", \"if_scale_bias\": " << p.if_scale_bias
          << ", \"if_batchnorm\": " << p.if_batchnorm << ", \"buf1\": " << p.global_buffer_addr
          << ", \"buf2\": " << p.global_buffer_addr2 << "}}\n";
    }
  }
  // One child runs every case: the binding is process-wide.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7102);
    int k = 0;
    for (const Case7102& c : kCases) {
      // Starts an empty log for each case, so that its got file holds this case's calls and
      // nothing from the one before.
      StubLog::reset();
      // A new graph and context for each case keep ids, names and host data of one case out of the
      // next.
      World7102 w(c);
      w.run(c);
      // The temporary stream is destroyed at the end of the statement, which closes the file
      // before the next case starts. k goes up here, once for each case, in step with the
      // numbering in cases.txt.
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded_calls();
    }
  });
  // Addresses of host arrays differ from run to run, so where the model expects "8:PTR" the script
  // replaces the recorded value with that mark. The argument must still be eight bytes wide. What
  // the arrays hold is checked separately, by the bytes after the bar.
  model_agrees(kDirVar, dir, kModel);
}

// The refusals: more than four dims for arg and YOLO, a type the chip does
// not compute in, and an interleave shape that cannot be folded.
TEST(Qy7102GlobalCtrl, RefusalsEndTheCompile) {
  // A case, the change that makes it fail, and the text it has to fail with. The case is held by
  // value and needs no name or kind of its own, since the model is not involved.
  struct Refusal {
    const char* what;
    Case7102 c;
    // Forced on input 0 for the data type refusals. The shape refusals use DTYPE_UNKNOWN, which
    // keeps 32-bit float, so that the type check cannot be what ends them.
    DATA_TYPE_T in_type;
    // A regular expression, hence the escaped brackets in "layer_in_tensors\[0\]". Where it names
    // the generator and the output, the test also proves that the message tells the user which
    // layer is at fault.
    const char* pattern;
  };
  // For refusals that need no parameters beyond the defaults. Having no captures, it converts to
  // the function pointer that the set field wants.
  const auto nop = [](layer_param&) {};
  // In the last row the first folded slot that matters holds 65535, which is not above the limit
  // of 65535, so the next dim is multiplied into it: 65535 x 40000 = 2621400000, more than the
  // 2147483647 an int can hold. Both interleave rows must end with the same message although one
  // fails for the number of slots and the other for the size of one.
  const Refusal kRefusals[] = {
      {"arg of 5 dims",
       {"",
        "",
        QYNET_ARG,
        qycompiler::qy7102_global_arg_ctrl,
        {{F, {2, 3, 4, 5, 6}}},
        {{F, {1, 3, 4, 5, 6}}},
        nop},
       DTYPE_UNKNOWN,
       "param->dims<=4.*ASSERT info: layer_in_tensors\\[0\\] param->dims: 5 shouldn't "
       "larger than 4"},
      {"yolo of 5 dims",
       {"",
        "",
        QYNET_YOLO,
        qycompiler::qy7102_global_yolo_ctrl,
        {{F, {2, 3, 4, 5, 6}}},
        {{F, {2, 3, 4, 5, 6}}},
        nop},
       DTYPE_UNKNOWN,
       "param->dims<=4"},
      {"conv of fp16",
       {"",
        "",
        QYNET_CONV,
        qycompiler::qy7102_global_conv_ctrl,
        {{F, {1, 4, 8, 8}}, {F, {8, 4, 3, 3}}},
        {{F, {1, 8, 8, 8}}},
        [](layer_param& p) { conv_geo(p, 1); }},
       DTYPE_FP16,
       "qy7102_global_conv_ctrl: layer of output \"o0\": tensor \"i0\" has data type .*32-bit "
       "float only"},
      {"crop of int8",
       {"",
        "",
        QYNET_CROP,
        qycompiler::qy7102_global_crop_ctrl,
        {{F, {1, 4, 8, 8}}},
        {{F, {1, 2, 8, 8}}},
        nop},
       DTYPE_INT8,
       "qy7102_global_crop_ctrl: layer of output \"o0\""},
      {"relu of int32",
       {"",
        "",
        QYNET_RELU,
        qycompiler::qy7102_global_relu_ctrl,
        {{F, {1, 4, 8, 8}}},
        {{F, {1, 4, 8, 8}}},
        nop},
       DTYPE_INT32,
       "qy7102_global_relu_ctrl: layer of output \"o0\""},
      // Four slots of 65536 and a fifth of 3: both 64-bit products wrap to
      // 0 and agree, yet the last dim has no slot.
      {"interleave whose products pass 64 bits",
       {"",
        "",
        QYNET_INTERLEAVE,
        qycompiler::qy7102_global_interleave_ctrl,
        {{F, {65536, 65536, 65536, 65536, 3}}, {F, {65536, 65536, 65536, 65536, 3}}},
        {{F, {131072, 65536, 65536, 65536, 3}}},
        nop},
       DTYPE_UNKNOWN,
       "Input shape is so large for interleave"},
      // A folded slot of 65535 x 40000 has no int form (it was cut to a negative).
      {"interleave with a slot past int",
       {"",
        "",
        QYNET_INTERLEAVE,
        qycompiler::qy7102_global_interleave_ctrl,
        {{F, {2, 65535, 40000, 1, 1}}, {F, {2, 65535, 40000, 1, 1}}},
        {{F, {4, 65535, 40000, 1, 1}}},
        nop},
       DTYPE_UNKNOWN,
       "Input shape is so large for interleave"},
  };
  // A refusal ends the process it happens in, so every row needs a child of its own, unlike the
  // test above, which runs all its cases in one.
  for (const Refusal& r : kRefusals) {
    // The rows share one check below, so this label is what tells a failure of one row from
    // another.
    SCOPED_TRACE(r.what);
    // The child must end with 255 and print a line that matches the pattern. The chip info, the
    // backend binding and the graph are made inside the block, in the order in which they depend
    // on each other: slot_addr needs a current TPUInfo when the graph is built.
    QY_CHILD_DIES(true, 255, r.pattern, {
      new TPUInfo("QY7102");
      QYFunc::init(QY7102);
      World7102 w(r.c, r.in_type);
      w.run(r.c);
    });
  }
}

// Local forms, called as the layer classes call them: integer arguments are
// the markers 1001, 1002, ... in order, arrays and the buffers fixed
// pointers; the model puts the record's fields where the lists say.
struct LocalCase7102 {
  const char* what;
  const char* kind;
  layer_type type;
  // Called once for the JSON line and once before run, both times on a fresh layer_param, so it
  // has to be repeatable.
  void (*set)(layer_param&);
  // The marker numbers follow the parameter's position, counted from the layer_param as 0, and
  // positions taken by arrays or flags are skipped. In the convolution, true is number 9 and three
  // arrays are 11 to 13, so the next integers are 1010 and 1014. The model's m(14) then stands for
  // 1014, and a misplaced argument shows its origin in the failure text.
  void (*run)(const layer_param*);
};

// The model has the same four values as ARR. They are expected in two ways: as array contents, and
// as separate ints where a kernel takes the four shape values one by one, as the eltwise does.
int g_arr[4] = {1, 2, 3, 4};
// Two rows for the two inputs of the concat; both may point to the same array because the model
// compares no row contents.
int* g_rows[2] = {g_arr, g_arr};
// Holds 5 to 8 so that it cannot be confused with g_arr. For the concat just the first two are
// expected, one offset for each of its two inputs.
uint32_t g_uarr[4] = {5, 6, 7, 8};
// A fixed number instead of a real buffer, so that the model can compare this pointer exactly
// where it has to ignore the values of others. It points to no memory and must not be read or
// written through.
void* const kBuf = reinterpret_cast<void*>(0x5000);
// Differs from kBuf so that a form that takes two buffers and exchanges them is caught.
void* const kBuf2 = reinterpret_cast<void*>(0x6000);

// clang-format off
const LocalCase7102 kLocalCases[] = {
    {"conv", "conv", QYNET_CONV,
     [](layer_param& p) { conv_geo(p, 2); p.if_scale = 1; p.if_scale_bias = 1; p.if_batchnorm = 1; p.result_add = 3; p.if_relu = 2; },
     [](const layer_param* p) { qy7102_conv_forward_local(p, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, true, 1010,
                                                         g_arr, g_arr, g_arr, 1014, 1015, 1016, 1017, 1018, kBuf); }},
    {"deconv", "deconv", QYNET_DECONV,
     [](layer_param& p) { auto& d = p.layer_param_u.deconv_param; d.groups = 2; d.kh = 3; d.kw = 4; d.dh = 1; d.dw = 2; p.if_relu = 1; },
     [](const layer_param* p) { qy7102_deconv_forward_local(p, 1001, 1002, 1003, 1004, g_arr, g_arr, 1007, 1008, 1009, 1010,
                                                           1011, 1012, 1013, kBuf); }},
    {"pooling with relu emits two kernels", "pool", QYNET_POOL,
     [](layer_param& p) { auto& q = p.layer_param_u.pool_param; q.kh = 3; q.kw = 2; q.stride_h = 2; q.stride_w = 1; q.is_avg_pool = 4;
                          // With if_relu set the model expects a second call after the pooling, a
                          // relu that reads and writes the same address 1002, the pooling's
                          // output. The limit goes to that call alone. Without the flag, as in the
                          // next row, a second call would be an error.
                          p.if_relu = 1; p.relu_upper_limit = 6.0f; },
     [](const layer_param* p) { qy7102_pooling_forward_local(p, 1001, 1002, g_arr, g_arr, 1005, 1006, 1007, 1008, kBuf); }},
    {"pooling without relu", "pool", QYNET_POOL,
     [](layer_param& p) { auto& q = p.layer_param_u.pool_param; q.kh = 2; q.kw = 2; q.stride_h = 2; q.stride_w = 2; q.avg_pooling_mode = 1; },
     [](const layer_param* p) { qy7102_pooling_forward_local(p, 1001, 1002, g_arr, g_arr, 1005, 1006, 1007, 1008, kBuf); }},
    {"pooling tf", "pooltf", QYNET_POOLTF, [](layer_param&) {},
     [](const layer_param* p) { qy7102_pooling_tf_forward_local(DTYPE_FP32, p, 1001, 1002, 1003, g_arr, g_arr, 1006, 1007, 1008,
                                                               1009, 1010, 1011, 1012, 1013, 1014, kBuf); }},
    {"upsample", "upsample", QYNET_UPSAMPLE, [](layer_param& p) { p.layer_param_u.upsample_param.size = 3; },
     [](const layer_param* p) { qy7102_upsample_forward_local(p, 1001, 1002, g_arr, kBuf); }},
    {"lrn", "lrn", QYNET_LRN,
     [](layer_param& p) { auto& q = p.layer_param_u.lrn_param; q.alpha = 1e-4f; q.size = 5; q.beta = 0.75f; q.k = 2.0f; },
     [](const layer_param* p) { qy7102_lrn_forward_local(p, 1001, 1002, 1003, g_arr, true, kBuf, kBuf2); }},
    {"batch norm eps before scale_ma", "batchnorm", QYNET_BATCHNORM,
     [](layer_param& p) { p.layer_param_u.batchnorm_param.scale_ma = 0.5f; p.layer_param_u.batchnorm_param.eps = 1e-5f; p.if_relu = 1; },
     [](const layer_param* p) { qy7102_batchnorm_forward_local(p, 1001, 1002, 1003, 1004, 1005, 1006, g_arr, g_arr, 1009, 1010, kBuf); }},
    {"scale", "scale", QYNET_SCALE,
     [](layer_param& p) { p.layer_param_u.scale_param.scale_is_coeff = 1; p.layer_param_u.scale_param.bias_is_coeff = 0; p.if_relu = 7;
                          // if_relu is 7 in this row to check that it is recorded as 1. The limit
                          // of 2.0 is passed on by its bits.
                          p.relu_upper_limit = 2.0f; },
     [](const layer_param* p) { qy7102_scale_forward_local(p, 1001, 1002, 1003, 1004, g_arr, g_arr, 1007, kBuf); }},
    {"eltwise", "eltwise", QYNET_ELTWISE,
     [](layer_param& p) { p.layer_param_u.eltwise_param.op_code = 2; p.if_relu = 1; },
     [](const layer_param* p) { qy7102_eltwise_forward_local(p, g_arr, 1002, g_arr, 1004, kBuf); }},
    {"prelu", "prelu", QYNET_PRELU,
     [](layer_param& p) { p.layer_param_u.prelu_param.channel_shared = 5; p.layer_param_u.prelu_param.shared_slope = 0.25f; },
     [](const layer_param* p) { qy7102_prelu_forward_local(p, 1001, 1002, 1003, 1004, g_arr, kBuf); }},
    {"reorg", "reorg", QYNET_REORG, [](layer_param&) {},
     [](const layer_param* p) { qy7102_reorg_forward_local(p, 1001, 1002, 1003, g_arr, g_arr, 1006, kBuf, kBuf2); }},
    {"normalize", "normalize", QYNET_NORMALIZE,
     [](layer_param& p) { auto& q = p.layer_param_u.normalize_param; q.eps = 1e-6f; q.scale_val = 3.0f; q.across_spatial = 2; p.if_relu = 1; },
     [](const layer_param* p) { qy7102_normalize_forward_local(p, 1001, 1002, 1003, 1004, g_arr, kBuf); }},
    {"active", "active", QYNET_ACTIVE,
     [](layer_param& p) { p.layer_param_u.active_param.active_type = 9; p.if_relu = 1; p.relu_upper_limit = 4.0f; },
     [](const layer_param* p) { qy7102_active_forward_local(p, 1001, 1002, g_arr, kBuf); }},
    {"relu", "relu", QYNET_RELU, [](layer_param& p) { p.relu_upper_limit = 6.0f; },
     [](const layer_param* p) { qy7102_relu_forward_local(p, 1001, 1002, g_arr, kBuf); }},
    {"concat", "concat", QYNET_CONCAT, [](layer_param&) {},
     [](const layer_param*) { qy7102_concat_forward_local(1000, g_uarr, 1002, g_rows, 2, g_arr, g_arr, kBuf, kBuf2); }},
    {"crop", "crop", QYNET_CROP, [](layer_param&) {},
     [](const layer_param*) { qy7102_crop_forward_local(1000, 1001, g_arr, g_arr, 1004, 1005, 1006, 1007, kBuf); }},
    {"stride calculate", "stridecalc", QYNET_STRIDECALC,
     [](layer_param& p) { auto& q = p.layer_param_u.stridecalc_param; q.op_code = 3; q.b_is_const = 1; q.const_val = 2.5f; p.result_add = 1; },
     [](const layer_param* p) { qy7102_stride_calculate_forward_local(DTYPE_FP32, p, 1001, 1002, 1003, g_arr, g_arr, g_uarr, kBuf); }},
    {"stride slice of 4 dims", "strideslice", QYNET_STRIDESLICE, [](layer_param&) {},
     [](const layer_param* p) { qy7102_stride_slice_forward_local(p, 1001, 1002, g_arr, 4, g_arr, g_arr, g_arr, kBuf); }},
};
// clang-format on

const char* kLocalModel = R"PY(
import json, struct
def i32(v): return "4:%d" % (v & 0xffffffff)
def f32(x): return "4:%d" % struct.unpack("<I", struct.pack("<f", x))[0]
def b1(v): return "1:%d" % (1 if v else 0)
P, BUF, BUF2 = "8:PTR", "8:%d" % 0x5000, "8:%d" % 0x6000
def m(*ks): return [i32(1000 + k) for k in ks]
def flag(v): return 1 if v else 0
def ints_hex(v): return b"".join(struct.pack("<i", x) for x in v).hex()
ARR = [1, 2, 3, 4]  # g_arr

def model(c):
    rec = bytes.fromhex(c["rec"]); h = c["h"]; k = c["kind"]
    un = lambda fmt: struct.unpack_from(fmt, rec)
    relu, lim, ra = h["if_relu"], "4:%d" % h["relu_upper_limit"], h["result_add"]
    T = [i32(0)]
    if k == "conv":
        g, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw = un("<11i")
        return [("nodechip_conv_forward_local", m(1, 2, 3, 4, 5, 6, 7, 8) + [b1(1)] + m(10) + [P, P, P] + [i32(x) for x in [g, kh, kw, dh, dw]] + m(14, 15, 16, 17) + [i32(sh), i32(sw)] + m(18) + [i32(x) for x in [h["if_scale_bias"], flag(ra), flag(relu), h["if_batchnorm"], h["if_scale"]]] + [lim, BUF] + T, ints_hex(ARR * 3))]
    if k == "deconv":
        v = un("<5i")
        return [("nodechip_deconv_forward_local", m(1, 2, 3, 4) + [P, P] + [i32(x) for x in v] + m(7, 8, 9, 10, 11, 12, 13) + [i32(flag(ra)), i32(flag(relu)), f32(0.0), BUF] + T)]
    if k == "pool":
        kh, kw, ph, pha, pw, pwa, sh, sw, avg, mode = un("<8iBB")
        calls = [("nodechip_pooling_forward_local", m(1, 2) + [P, P, i32(kh), i32(kw)] + m(5, 6, 7, 8) + [i32(x) for x in [sh, sw, flag(avg), flag(mode)]] + [BUF] + T)]
        if relu: calls.append(("nodechip_relu_forward_local", m(2, 2) + [P, lim, BUF] + T))
        return calls
    if k == "pooltf":
        return [("nodechip_pooling_tf_forward_local", m(1, 2, 3) + [P, P] + m(*range(6, 15)) + [BUF] + T)]
    if k == "upsample":
        return [("nodechip_upsample_forward_local", m(1, 2) + [P, i32(un("<i")[0]), BUF] + T)]
    if k == "lrn":
        alpha, size, beta, kk = un("<fiff")
        return [("nodechip_lrn_forward_local", m(1, 2, 3) + [P, f32(alpha), i32(size), f32(beta), f32(kk), i32(1), BUF, BUF2] + T)]
    if k == "batchnorm":
        ma, eps = un("<2f")
        return [("nodechip_batchnorm_layer_local", m(1, 6, 2, 3, 4, 5) + [i32(x) for x in [1, 2, 3, 4]] + [P, f32(eps), f32(ma), i32(relu), f32(0.0)] + m(9, 10) + [BUF] + T)]
    if k == "scale":
        sic, bic = un("<8x2i")
        return [("nodechip_scale_forward_local", m(1, 2, 3, 4) + [P, P] + m(7) + [i32(flag(relu)), lim, i32(sic), i32(bic), BUF] + T)]
    if k == "eltwise":
        op = un("<32xi")[0]
        return [("nodechip_eltwise_forward_local", [P] + m(2) + [i32(x) for x in [1, 2, 3, 4, op]] + [P] + m(4) + [i32(flag(relu)), BUF] + T)]
    if k == "prelu":
        cs, slope = un("<Bxxxf")
        return [("nodechip_prelu_forward_local_v2", m(1, 2, 3, 4) + [i32(flag(cs)), f32(slope), P, BUF] + T)]
    if k == "reorg":
        return [("nodechip_reorg_forward_local", m(1, 2, 3) + [P, P] + m(6) + [BUF, BUF2] + T)]
    if k == "normalize":
        eps, sv, across, cs = un("<ffBB")
        return [("nodechip_normalize_forward_local", m(1, 2, 3, 4) + [P, b1(across), b1(cs), f32(eps), f32(sv), i32(flag(relu)), f32(0.0), BUF] + T)]
    if k == "active":
        return [("nodechip_active_forward_local", m(1, 2) + [i32(x) for x in [1, 2, 3, 4, un("<i")[0], relu]] + [lim, BUF])]
    if k == "relu":
        return [("nodechip_relu_forward_local", m(1, 2) + [P, lim, BUF] + T)]
    if k == "concat":
        # The offsets and flags of the two inputs, the output shape.
        return [("nodechip_concat_local_v2", [P] + m(2) + [P, i32(2), P, P] + m(0) + [BUF, BUF2], ints_hex([5, 6] + ARR[:2] + ARR))]
    if k == "crop":
        return [("nodechip_crop_forward_local", m(0, 1) + [P, P] + m(4, 5, 6, 7) + [BUF] + T)]
    if k == "stridecalc":
        v = un("<i8i8i8iiif"); op, aconst, bconst, cv = v[0], v[25], v[26], v[27]
        return [("nodechip_stride_calculate_forward_local", m(1, 2, 3) + [P, P] + [i32(x) for x in [0, 0, 0, 0, op, ra, aconst, bconst]] + [f32(cv), f32(cv), P, BUF] + T)]
    if k == "strideslice":
        return [("nodechip_stride_slice_local", m(1, 2) + [P, i32(0), i32(0), P, P, P, BUF], ints_hex(ARR * 4))]
    raise Exception("no rule for " + k)

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    calls = model(c)
    got = open("got%d.txt" % c["k"]).read().strip().split("\n")
    lines = []
    for i, call in enumerate(calls):
        sym, args, blob = call if len(call) == 3 else call + ("",)
        g = got[i].split(" ") if i < len(got) else []
        for j, a in enumerate(args):
            if a == P and j + 1 < len(g) and g[j + 1].startswith("8:"): g[j + 1] = P
        lines.append((" ".join(g), " ".join([sym] + args) + (" |" + blob if blob else "")))
    if len(got) != len(calls) or any(a != b for a, b in lines):
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], " / ".join(got), " / ".join(b for _, b in lines)))
open("fails.txt", "w").write("".join(fails))
)PY";

// Same three steps as the global test, with a record that needs no shapes or chip addresses, so no
// TPUInfo is created here. The model returns a list of expected calls for each case, since one
// local form may emit more than one kernel.
TEST(Qy7102LocalForward, EveryLocalFormRecordsTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7102_LOCAL_FORWARD_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    // Closed by the end of the inner block, before the child and the script start.
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const LocalCase7102& c : kLocalCases) {
      layer_param p(c.type);
      c.set(p);
      uint32_t lim;
      // The bits of the limit, as in the global test, so that the relu kernels can be compared
      // without rounding.
      memcpy(&lim, &p.relu_upper_limit, 4);
      // The buffer addresses of the layer are not written, as no rule of the local model asks for
      // them. The field names under "h" and the 128 record bytes must agree with what the script
      // looks up and unpacks.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"kind\": \"" << c.kind
          << "\", \"rec\": \"" << bytes_hex(&p.layer_param_u, 128)
          << "\", \"h\": {\"if_relu\": " << int(p.if_relu) << ", \"result_add\": "
          << int(p.result_add) << ", \"relu_upper_limit\": " << lim
          << ", \"if_scale\": " << p.if_scale << ", \"if_scale_bias\": " << p.if_scale_bias
          << ", \"if_batchnorm\": " << p.if_batchnorm << "}}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7102);
    int k = 0;
    for (const LocalCase7102& c : kLocalCases) {
      // Also needed for the count: the model fails a case whose number of recorded lines differs
      // from the number of expected calls, so a left-over call would break the next case.
      StubLog::reset();
      // Built and filled exactly as for the JSON line above, so the form reads the same bytes as
      // the model.
      layer_param p(c.type);
      c.set(p);
      c.run(&p);
      // Written and closed in this one statement; k numbers the files in the order of cases.txt.
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded_calls();
    }
  });
  // The script compares call by call. Pointers to arrays are masked after their width is checked,
  // while kBuf and kBuf2 are compared by value.
  model_agrees(kDirVar, dir, kLocalModel);
}

// The local forms the QY7102 cannot run end the compile.
TEST(Qy7102LocalForward, RefusalsEndTheCompile) {
  // Simpler than the refusals of the global test: the local forms need no graph, and some take no
  // parameters at all, so each row brings its own complete call.
  struct Refusal {
    const char* what;
    void (*run)();
    const char* pattern;
  };
  // Two kinds of refusal are covered: forms that end whatever they are given, such as fc and
  // permute, and forms that work in general but reject one argument, such as the stride slice with
  // 3 dims or the stride calculation with int8.
  const Refusal kRefusals[] = {
      {"stride slice of 3 dims",
       [] {
         // The count of 3 is the one wrong argument; g_arr has four entries, so the arrays
         // themselves are long enough for either count.
         layer_param p(QYNET_STRIDESLICE);
         qy7102_stride_slice_forward_local(&p, 1, 2, g_arr, 3, g_arr, g_arr, g_arr, kBuf);
       },
       "input_dim == 4.*ASSERT info: input_dim:3 should be 4"},
      {"fc", [] { qy7102_fc_forward_local(); }, "Not implement QY7102 local fc"},
      {"permute",
       [] {
         layer_param p(QYNET_PERMUTE);
         qy7102_permute_forward_local(DTYPE_FP32, &p, 1, 2, g_arr, g_arr, kBuf);
       },
       "Not implement QY7102 local permute"},
      {"mulshift", [] { qy7102_mulshift_forward_local("ms1"); },
       "qy7102_mulshift_forward_local: layer \"ms1\": QY7102 does not support INT8"},
      {"stride calculate of int8",
       [] {
         layer_param p(QYNET_STRIDECALC);
         // An array of its own, because this parameter is unsigned while g_arr is not. The values
         // do not matter, as the data type is expected to end the call. The "2" in the pattern is
         // the number printed for DTYPE_INT8, so it depends on the value of that enumerator.
         uint32_t steps[4] = {0, 0, 0, 0};
         qy7102_stride_calculate_forward_local(DTYPE_INT8, &p, 1, 2, 3, g_arr, g_arr, steps, kBuf);
       },
       "qy7102_stride_calculate_forward_local: operand data type 2; the QY7102 computes in "
       "32-bit float only"},
  };
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    // One child for each row, since the call does not come back. Binding the backend is enough
    // here; no graph is built, so no chip info is created first.
    QY_CHILD_DIES(true, 255, r.pattern, {
      QYFunc::init(QY7102);
      r.run();
    });
  }
}

}  // namespace
}  // namespace qytest
