// By-name builders: tensors named only, records filled per layer kind, and
// the control functions that describe net inputs, constants and tags.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;
using strings = std::vector<std::string>;

using ByNameBuilders = qytest::BuilderTest;

using qytest::LayerCase;
using qytest::zero_after;

// Each row pairs a builder call with an output name, the layer type, the input and output names in
// order, and a check of the parameter record, or nullptr where the row checks no parameters. The
// builders get names without input shapes, so rows can use tensors such as x that nothing has
// described.
TEST_F(ByNameBuilders, EveryBuilderMakesItsLayer) {
  const int bs[2] = {2, 3};
  const int lhs[2] = {0, 2};
  const int rhs[2] = {1, 3};
  const int order[3] = {2, 0, 1};
  const int axes[2] = {1, -1};
  const int elem[3] = {4, 5, 6};
  const char* merge_ins[3] = {"m0", "m1", "m2"};
  const char* split_outs[3] = {"s0", "s1", "s2"};
  const char* concat_ins[2] = {"c0", "c1"};
  const char* minmax_outs[2] = {"idx", "val"};
  const float coeffs[2] = {0.5f, 2.0f};
  const std::vector<LayerCase> cases = {
      {"tensor array",
       [&](void* h) { qy_add_tensor_array(h, "n", "ta", "flow", DTYPE_FP32, elem, 3, 1, 0, 1); },
       "ta",
       QYNET_TENSOR_ARRAY,
       {"n"},
       {"ta", "flow"},
       [](const layer_param& p) {
         // Three element dimensions fill the first three slots and the fourth must be 0. The
         // trailing arguments 1, 0, 1 land in clear_after_read, dynamic_size and elem_identical in
         // that order.
         const tensor_array_layer_param& t = p.layer_param_u.tensor_array_param;
         EXPECT_EQ(std::vector<int>({t.dtype, t.elem_shape[0], t.elem_shape[1], t.elem_shape[2],
                                     t.elem_shape[3], t.elem_dims, t.clear_after_read,
                                     t.dynamic_size, t.elem_identical}),
                   (std::vector<int>{0, 4, 5, 6, 0, 3, 1, 0, 1}));
       }},
      {"tensor array without element shape",
       [](void* h) {
         qy_add_tensor_array(h, "n", "ta2", "flow2", DTYPE_INT32, nullptr, 3, 0, 1, 0);
       },
       "ta2",
       QYNET_TENSOR_ARRAY,
       {"n"},
       {"ta2", "flow2"},
       [](const layer_param& p) {
         const tensor_array_layer_param& t = p.layer_param_u.tensor_array_param;
         // A null element shape is accepted together with a count of 3: the count is recorded as
         // given, and the shape slots stay 0 instead of being read from the null pointer.
         for (int v : t.elem_shape) EXPECT_EQ(v, 0);
         EXPECT_EQ(t.dtype, DTYPE_INT32);
         EXPECT_EQ(t.elem_dims, 3);
         EXPECT_EQ(t.dynamic_size, 1);
       }},
      {"ta size",
       [](void* h) { qy_add_ta_size_layer(h, "ta", "flow", "sz"); },
       "sz",
       QYNET_TA_SIZE,
       {"ta", "flow"},
       {"sz"},
       nullptr},
      {"ta read",
       [](void* h) { qy_add_ta_read_layer(h, "ta", "i", "flow", "rd"); },
       "rd",
       QYNET_TA_READ,
       {"ta", "i", "flow"},
       {"rd"},
       nullptr},
      {"ta gather",
       [](void* h) { qy_add_ta_gather_layer(h, "ta", "ii", "flow", "ga"); },
       "ga",
       QYNET_TA_GATHER,
       {"ta", "ii", "flow"},
       {"ga"},
       nullptr},
      {"ta concat",
       [](void* h) { qy_add_ta_concat_layer(h, "ta", "flow", "cc"); },
       "cc",
       QYNET_TA_CONCAT,
       {"ta", "flow"},
       {"cc"},
       nullptr},
      {"ta write",
       [](void* h) { qy_add_ta_write_layer(h, "ta", "i", "v", "flow", "fw"); },
       "fw",
       QYNET_TA_WRITE,
       {"ta", "i", "v", "flow"},
       {"fw"},
       [](const layer_param& p) {
         // Write, scatter and split share ta_write_param, although their layer types differ. The
         // two rows below therefore read the same union member.
         EXPECT_EQ(p.layer_param_u.ta_write_param.writes, 1);
         EXPECT_TRUE(zero_after(p, 4));
       }},
      {"ta scatter",
       [](void* h) { qy_add_ta_scatter_layer(h, "ta", "ii", "v", "flow", "fs"); },
       "fs",
       QYNET_TA_SCATTER,
       {"ta", "ii", "v", "flow"},
       {"fs"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.ta_write_param.writes, 1); }},
      {"ta split",
       [](void* h) { qy_add_ta_split_layer(h, "ta", "v", "len", "flow", "fp"); },
       "fp",
       QYNET_TA_SPLIT,
       {"ta", "v", "len", "flow"},
       {"fp"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.ta_write_param.writes, 1); }},
      {"switch: data first",
       [](void* h) { qy_add_switch_layer(h, "p", "x", "xf", "xt"); },
       "xf",
       QYNET_SWITCH,
       {"x", "p"},
       {"xf", "xt"},
       nullptr},
      {"merge",
       [&](void* h) { qy_add_merge_layer(h, 3, merge_ins, "mo"); },
       "mo",
       QYNET_MERGE,
       {"m0", "m1", "m2"},
       {"mo"},
       nullptr},
      {"merge of one",
       [&](void* h) { qy_add_merge_layer(h, 1, merge_ins, "mo1"); },
       "mo1",
       QYNET_MERGE,
       {"m0"},
       {"mo1"},
       nullptr},
      {"enter constant",
       [](void* h) { qy_add_enter_layer(h, "x", "en", true); },
       "en",
       QYNET_ENTER,
       {"x"},
       {"en"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.enter_param.is_constant, 1); }},
      {"enter",
       [](void* h) { qy_add_enter_layer(h, "x", "en0", false); },
       "en0",
       QYNET_ENTER,
       {"x"},
       {"en0"},
       nullptr},
      {"identity",
       [](void* h) { qy_add_identity_layer(h, "x", "idn"); },
       "idn",
       QYNET_IDENTITY,
       {"x"},
       {"idn"},
       nullptr},
      {"host to device",
       [](void* h) { qy_add_host2device_layer(h, "x", "h2d"); },
       "h2d",
       QYNET_HOST2DEVICE,
       {"x"},
       {"h2d"},
       nullptr},
      {"device to host",
       [](void* h) { qy_add_device2host_layer(h, "x", "d2h"); },
       "d2h",
       QYNET_DEVICE2HOST,
       {"x"},
       {"d2h"},
       nullptr},
      {"sequence",
       [](void* h) { qy_add_sequence_gen_layer(h, "x", "seq", true); },
       "seq",
       QYNET_SEQUENCE_GEN,
       {"x"},
       {"seq"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.sequence_gen_param.output_is_float, 1);
         EXPECT_TRUE(zero_after(p, 1));
       }},
      {"slice",
       [](void* h) { qy_add_slice_layer(h, "x", "b", "s", "sl"); },
       "sl",
       QYNET_SLICE,
       {"x", "b", "s"},
       {"sl"},
       nullptr},
      {"slice v2",
       [](void* h) { qy_add_slice_layer_v2(h, "x", "b", "s", "sl2", 5); },
       "sl2",
       QYNET_SLICE,
       {"x", "b", "s"},
       {"sl2"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.slice_param.slice_mask, 5u); }},
      {"stride slice",
       [](void* h) { qy_add_stride_slice_layer(h, "x", "b", "e", "st", "ss", 1, 2, 3, 4, 5); },
       "ss",
       QYNET_STRIDESLICE,
       {"x", "b", "e", "st"},
       {"ss"},
       [](const layer_param& p) {
         // The masks 1 to 5 are all different, so two swapped arguments would fail the comparison.
         // Begin, end and stride arrive as tensors, which is why shape_size and the first index
         // slots are expected to be 0.
         const stride_slice_layer_param& s = p.layer_param_u.stride_slice_param;
         EXPECT_EQ(std::vector<int>({s.shape_size, s.begin_mask, s.end_mask, s.ellipsis_mask,
                                     s.new_axis_mask, s.shrink_axis_mask, s.begin_index[0],
                                     s.end_index[0], s.stride[0]}),
                   (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 0, 0}));
       }},
      {"topk",
       [](void* h) { qy_add_topk_layer(h, "x", "k", "tv", "ti", 1, 7); },
       "tv",
       QYNET_TOPK,
       {"x", "k"},
       {"tv", "ti"},
       [](const layer_param& p) {
         // The count comes from the input tensor k, so the recorded k is 0. The caller passes 7 as
         // the last argument and 1 is expected: a nonzero value is reduced to 1 before it is
         // stored.
         const topk_layer_param& t = p.layer_param_u.topk_param;
         EXPECT_EQ(std::vector<int>({t.k, t.dim, t.descending}), (std::vector<int>{0, 1, 1}));
       }},
      {"pad",
       [](void* h) { qy_add_pad_layer(h, "x", "pads", "pd", 2, 1.5f); },
       "pd",
       QYNET_PAD,
       {"x", "pads"},
       {"pd"},
       [](const layer_param& p) {
         const pad_layer_param& r = p.layer_param_u.pad_param;
         EXPECT_EQ(r.pad_val, 1.5f);
         EXPECT_EQ(r.pad_mode, 2);
         // The amounts come from the tensor pads, so the record must hold none. The bitwise OR of
         // a pair is 0 only when both of its numbers are 0.
         for (const auto& pair : r.paddings) EXPECT_EQ(pair[0] | pair[1], 0);
       }},
      {"pad3d",
       [](void* h) { qy_add_pad3d_layer(h, "x", "pads", "pd3", 1, -2.0f); },
       "pd3",
       QYNET_PAD3D,
       {"x", "pads"},
       {"pd3"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.pad3d_param.pad_val, -2.0f);
         EXPECT_EQ(p.layer_param_u.pad3d_param.pad_mode, 1);
       }},
      {"coeff to neuron",
       [](void* h) { qy_coeff_to_neuron(h, "x", "cn"); },
       "cn",
       QYNET_COEFF2NEURON,
       {"x"},
       {"cn"},
       nullptr},
      {"depth to space v3",
       [&](void* h) { qy_add_depth_to_space_v3(h, "x", "d3", bs, 1, 0, 1, 1); },
       "d3",
       QYNET_DEPTH2SPACE,
       {"x"},
       {"d3"},
       [](const layer_param& p) {
         // The call passes 1, 0, 1, 1 after the block sizes, and the single 0 belongs to
         // out_is_nchw. The record lists is_inversed before out_is_nchw, so the argument order and
         // the order compared here are not the same.
         const depth2space_layer_param& d = p.layer_param_u.depth2space_param;
         EXPECT_EQ(std::vector<int>({d.block_sizes[0], d.block_sizes[1], d.in_is_nchw,
                                     d.is_inversed, d.out_is_nchw, d.is_crd}),
                   (std::vector<int>{2, 3, 1, 1, 0, 1}));
       }},
      {"depth to space v1",
       [&](void* h) { qy_add_depth_to_space(h, "x", "d1", bs, 1, 0); },
       "d1",
       QYNET_DEPTH2SPACE,
       {"x"},
       {"d1"},
       [](const layer_param& p) {
         // This form takes just two flags, 1 and 0, for in_is_nchw and is_inversed. The expected
         // out_is_nchw of 1 and is_crd of 0 are filled in by the builder.
         const depth2space_layer_param& d = p.layer_param_u.depth2space_param;
         EXPECT_EQ(std::vector<int>({d.block_sizes[0], d.block_sizes[1], d.in_is_nchw,
                                     d.is_inversed, d.out_is_nchw, d.is_crd}),
                   (std::vector<int>{2, 3, 1, 0, 1, 0}));
       }},
      {"broadcast like",
       [&](void* h) { qy_add_broadcast_like_layer(h, "a", "b", "bl", lhs, rhs, 2); },
       "bl",
       QYNET_BROADCAST_LIKE,
       {"a", "b"},
       {"bl"},
       [](const layer_param& p) {
         // Two axes are given per side, so the third slot of each list must be 0. The count is
         // stored once and holds for both lists.
         const broadcast_like_layer_param& b = p.layer_param_u.broadcast_like_param;
         EXPECT_EQ(std::vector<int>({b.axes_count, b.lhs_axes[0], b.lhs_axes[1], b.lhs_axes[2],
                                     b.rhs_axes[0], b.rhs_axes[1], b.rhs_axes[2]}),
                   (std::vector<int>{2, 0, 2, 0, 1, 3, 0}));
       }},
      {"split by tensor",
       [&](void* h) { qy_add_split_layer(h, "x", "sizes", split_outs, 3, 2); },
       "s0",
       QYNET_SPLIT_TF,
       {"x", "sizes"},
       {"s0", "s1", "s2"},
       [](const layer_param& p) {
         // The sizes are a tensor here, so shape_dim and split_num stay 0. The number of parts, 3,
         // is visible only in the list of output tensors, and the axis is the last argument.
         const split_tf_layer_param_t& s = p.layer_param_u.split_tf_layer_param;
         EXPECT_EQ(std::vector<int>({s.shape_dim, s.axis, s.split_num}),
                   (std::vector<int>{0, 2, 0}));
       }},
      {"concat",
       [&](void* h) { qy_add_concat_layer(h, concat_ins, 2, "cat", -1); },
       "cat",
       QYNET_CONCAT,
       {"c0", "c1"},
       {"cat"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.concat_param.concat_axis, -1); }},
      {"active v2",
       [&](void* h) { qy_add_active_layer_v2(h, "x", "act", 4, coeffs, 2); },
       "act",
       QYNET_ACTIVE,
       {"x"},
       {"act"},
       [](const layer_param& p) {
         const active_layer_param& a = p.layer_param_u.active_param;
         EXPECT_EQ(a.active_type, 4);
         EXPECT_EQ(a.coeffs[0], 0.5f);
         EXPECT_EQ(a.coeffs[1], 2.0f);
       }},
      {"const binary",
       [](void* h) { qy_add_const_binary_layer(h, "x", "cb", 3.0f, 1, 10003); },
       "cb",
       QYNET_CONST_BINARY,
       {"x"},
       {"cb"},
       [](const layer_param& p) {
         const const_binary_layer_param& c = p.layer_param_u.const_binary_param;
         EXPECT_EQ(c.b_value, 3.0f);
         // This builder sets both scales to 1, unlike the constant layer made by
         // add_binary_layer_v2, whose scales are 0. Two constant records with equal value and
         // operator can therefore still differ.
         EXPECT_EQ(std::vector<int>({c.binary_op, c.inversed, c.bottom_scale[0], c.bottom_scale[1],
                                     c.rshift_num[0], c.rshift_num[1]}),
                   (std::vector<int>{10003, 1, 1, 1, 0, 0}));
       }},
      {"binary",
       [](void* h) { qy_add_binary_layer(h, "a", "b", "bb", 10000); },
       "bb",
       QYNET_BROADCAST_BINARY,
       {"a", "b"},
       {"bb"},
       [](const layer_param& p) {
         const eltwise_binary_layer_param& b = p.layer_param_u.broadcast_binary_param;
         EXPECT_EQ(std::vector<int>({b.binary_op, b.a_is_coeff, b.b_is_coeff, b.bottom_scale[0],
                                     b.bottom_scale[1]}),
                   (std::vector<int>{10000, 0, 0, 1, 1}));
       }},
      {"shape ref",
       [](void* h) { qy_add_shape_ref_layer(h, "x", "xs"); },
       "xs",
       QYNET_SHAPE_REF,
       {"x"},
       {"xs"},
       nullptr},
      {"shape assign",
       [](void* h) { qy_add_shape_assign_layer(h, "x", "xs", "xa"); },
       "xa",
       QYNET_SHAPE_ASSIGN,
       {"x", "xs"},
       {"xa"},
       nullptr},
      {"expand ndims",
       [](void* h) { qy_add_expand_ndims_layer(h, "x", "xe", 1, 2); },
       "xe",
       QYNET_EXPAND_DIM,
       {"x"},
       {"xe"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.expand_dim_param.axis, 1);
         EXPECT_EQ(p.layer_param_u.expand_dim_param.ndims, 2);
       }},
      {"tile",
       [](void* h) { qy_add_tile_layer(h, "x", "mul", "tl"); },
       "tl",
       QYNET_TILE,
       {"x", "mul"},
       {"tl"},
       nullptr},
      {"select",
       [](void* h) { qy_add_eltwise_select_layer(h, "cond", "a", "b", "sel"); },
       "sel",
       QYNET_SELECT,
       {"cond", "a", "b"},
       {"sel"},
       nullptr},
      {"arg int32",
       [](void* h) { qy_add_arg_layer(h, "x", "am", DTYPE_INT32, 2, 1); },
       "am",
       QYNET_ARG,
       {"x"},
       {"am"},
       [](const layer_param& p) {
         const arg_layer_param& a = p.layer_param_u.arg_param;
         // The call gives the axis 2 before the method 1, and the record is compared with the
         // method first. DTYPE_INT32 turns into is_index_int32 = 1, while DTYPE_FP32 in the next
         // row gives 0.
         EXPECT_EQ(std::vector<int>({a.method, a.axis, a.is_index_int32}),
                   (std::vector<int>{1, 2, 1}));
       }},
      {"arg float",
       [](void* h) { qy_add_arg_layer(h, "x", "amf", DTYPE_FP32, 0, 0); },
       "amf",
       QYNET_ARG,
       {"x"},
       {"amf"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.arg_param.is_index_int32, 0); }},
      {"min max: index first",
       [&](void* h) { qy_add_min_max_layer(h, "x", minmax_outs, DTYPE_INT32, 1, 0); },
       "idx",
       QYNET_ARG,
       {"x"},
       {"idx", "val"},
       [](const layer_param& p) {
         const arg_layer_param& a = p.layer_param_u.arg_param;
         // The arguments 1 and 0 are the axis and the method. The same record type as for the arg
         // layer is filled, and the second output, val, appears only in the tensor list.
         EXPECT_EQ(std::vector<int>({a.method, a.axis, a.is_index_int32}),
                   (std::vector<int>{0, 1, 1}));
       }},
      {"transpose",
       [&](void* h) { qy_add_transpose_layer(h, "x", "tr", order, 3); },
       "tr",
       QYNET_TRANSPOSE,
       {"x"},
       {"tr"},
       [](const layer_param& p) {
         const int* o = p.layer_param_u.transpose_param.order;
         // Four entries are read although three were given, to show that the slot after the order
         // is 0.
         EXPECT_EQ(std::vector<int>(o, o + 4), (std::vector<int>{2, 0, 1, 0}));
       }},
      {"reduce",
       [&](void* h) {
         qy_add_reduce_layer(h, "x", "rd1", QY_REDUCE_L2, axes, 2, true, DTYPE_FP16);
       },
       "rd1",
       QYNET_REDUCE_FULL,
       {"x"},
       {"rd1"},
       [](const layer_param& p) {
         const reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
         // The axis -1 is stored as it is, not turned into a positive index; the input has no
         // known rank at this point. The unused third slot is 0, and QY_REDUCE_L2 is recorded as
         // 7.
         EXPECT_EQ(std::vector<int>({r.keep_dims, r.reduce_method, r.axis_num, r.axis_list[0],
                                     r.axis_list[1], r.axis_list[2], r.out_dtype}),
                   (std::vector<int>{1, 7, 2, 1, -1, 0, DTYPE_FP16}));
         EXPECT_EQ(r.bottom_scale, 0.0f);
         EXPECT_EQ(r.top_scale, 0.0f);
       }},
      {"batch matmul",
       [](void* h) { qy_add_batch_matmul_layer(h, "a", "b", "mm", false, true); },
       "mm",
       QYNET_BATCH_MATMUL,
       {"a", "b"},
       {"mm"},
       [](const layer_param& p) {
         // The transpose flags are given as false, true and stored as 0, 1, so exchanging the two
         // sides would be noticed.
         EXPECT_EQ(p.layer_param_u.batch_matmul_param.L_trans, 0);
         EXPECT_EQ(p.layer_param_u.batch_matmul_param.R_trans, 1);
         EXPECT_TRUE(zero_after(p, 2));
       }},
      {"temporal shift",
       [](void* h) { qy_add_temporal_shift_layer(h, "x", "ts", 8, 0.125f); },
       "ts",
       QYNET_TEMPORAL_SHIFT,
       {"x"},
       {"ts"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.temporal_shift_param.seg_num, 8);
         EXPECT_EQ(p.layer_param_u.temporal_shift_param.shift_ratio, 0.125f);
       }},
  };
  check_layer_cases(cases, true);
}

TEST_F(ByNameBuilders, SplitSizesAndForwardingForms) {
  struct Case {
    std::vector<int> sizes;
    int out_num;
    int split_num;
    std::vector<int> split_size;
  };
  // Equal sizes are folded: {2,2,2} gives split_num 1 and a first entry of 3, the number of parts
  // and not their size 2. Unequal sizes {2,3} are kept as a list with split_num 2. A single size
  // {5} also has split_num 1, but its entry is the size itself.
  const Case cases[] = {
      {{2, 2, 2}, 3, 1, {3, 0}},
      {{2, 3}, 2, 2, {2, 3}},
      {{5}, 1, 1, {5, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string in = "in" + std::to_string(n++);
    // Each case's parts are tensors of their own: a name is written once.
    const std::string parts[3] = {in + "_p0", in + "_p1", in + "_p2"};
    // These pointers refer to the buffers of the strings in parts, so parts has to stay alive and
    // unchanged until the builder has returned.
    const char* outs[3] = {parts[0].c_str(), parts[1].c_str(), parts[2].c_str()};
    qy_add_split_tf_layer(handle_, in.c_str(), outs, c.out_num, c.sizes.data(),
                          static_cast<int>(c.sizes.size()), 1);
    // The layer is looked up through its input, because the number of outputs varies by row while
    // the input name is unique to it.
    GraphNode* layer = consumer(in);
    ASSERT_NE(layer, nullptr);
    const split_tf_layer_param_t& s = layer->get_param().layer_param_u.split_tf_layer_param;
    // The value 3 is expected for one, two or three sizes alike, so it does not follow the length
    // of the list.
    EXPECT_EQ(s.shape_dim, 3);
    EXPECT_EQ(s.axis, 1);
    EXPECT_EQ(s.split_num, c.split_num) << in;
    EXPECT_EQ(std::vector<int>(s.split_size, s.split_size + 2), c.split_size) << in;
    EXPECT_EQ(static_cast<int>(layer->get_output_tensors().size()), c.out_num);
  }
  // The short forms equal the long ones with their fixed arguments.
  const int bs[2] = {2, 2};
  qy_add_slice_layer(handle_, "x", "b", "s", "short");
  qy_add_slice_layer_v2(handle_, "x", "b", "s", "long", 0);
  qy_add_depth_to_space(handle_, "x", "d_short", bs, 1, 0);
  // The two flags 1, 0 of the short form become 1, 1, 0, 0 here: out_is_nchw is inserted in second
  // place, which moves is_inversed to third, and is_crd is added as 0.
  qy_add_depth_to_space_v3(handle_, "x", "d_long", bs, 1, 1, 0, 0);
  qy_add_active_layer(handle_, "x", "a_short", 3);
  qy_add_active_layer_v2(handle_, "x", "a_long", 3, nullptr, 0);
  for (const auto& pair : std::vector<std::pair<const char*, const char*>>{
           {"short", "long"}, {"d_short", "d_long"}, {"a_short", "a_long"}}) {
    // The comparison covers the whole record, including bytes of the union that the layer's own
    // member does not use. It holds only if both builders leave those bytes with the same content,
    // so a builder that skips clearing its record could fail here with equal fields.
    EXPECT_EQ(memcmp(&producer(pair.first)->get_param(), &producer(pair.second)->get_param(),
                     sizeof(layer_param)),
              0)
        << pair.first;
  }
}

TEST_F(ByNameBuilders, ConstantsFirstOfANameWins) {
  const int shape[1] = {3};
  const int32_t ints[3] = {4, 5, 6};
  const int32_t other[3] = {7, 8, 9};
  const float floats[3] = {0.5f, 1.5f, 2.5f};
  // The element type chooses the layer: this integer constant becomes a QYNET_SHAPE_CONST layer
  // with an input tensor named k_in, whereas the float constant w becomes a coefficient layer
  // without inputs.
  qy_add_const_tensor(handle_, "k", shape, 1, DTYPE_INT32, ints);
  qy_add_const_tensor(handle_, "k", shape, 1, DTYPE_INT32, other);
  qy_add_const_tensor(handle_, "w", shape, 1, DTYPE_FP32, floats);
  // The repeated call has another type as well as other data. With a free name it would make a
  // shape constant, so the count of one such layer below also shows that the name is tested before
  // the type matters.
  qy_add_const_tensor(handle_, "w", shape, 1, DTYPE_INT32, other);
  EXPECT_EQ(layer_count(QYNET_SHAPE_CONST), 1);
  EXPECT_EQ(layer_count(QYNET_COEFF_LAYER), 1);
  GraphNode* k = producer("k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->get_type(), QYNET_SHAPE_CONST);
  EXPECT_EQ(names_of(k->get_input_tensors()), (strings{"k_in"}));
  EXPECT_EQ(tensor("k")->get_type(), QYNET_NEURON_SHAPE);
  EXPECT_EQ(tensor("k")->get_data_type(), DTYPE_INT32);
  // The values must be 4, 5, 6 from the first call; 7, 8, 9 would mean that the second call had
  // overwritten the tensor.
  EXPECT_EQ(data_of<int32_t>(tensor("k")), std::vector<int32_t>(ints, ints + 3));
  GraphNode* w = producer("w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_type(), QYNET_COEFF_LAYER);
  EXPECT_TRUE(w->get_input_tensors().empty());
  EXPECT_EQ(tensor("w")->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(tensor("w")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(data_of<float>(tensor("w")), std::vector<float>(floats, floats + 3));
}

TEST_F(ByNameBuilders, InputParamsInferenceTagsAndReferences) {
  // Both layers are added before x has a shape. Their output shapes can be worked out only after
  // qy_set_input_param has described x.
  qy_add_active_layer(handle_, "x", "y", 3);
  qy_add_shape_ref_layer(handle_, "y", "ys");
  int32_t shape[4] = {2, 3, 4, 5};
  const qy_user_tensor_t desc = {QYNET_NEURON, DTYPE_FP32, shape, 4};
  qy_set_input_param(handle_, "x", &desc);
  shape[0] = 99;  // the graph keeps its own copy
  // Describing an input leaves inference pending. The shape of y is worked out for the
  // qy_get_tensor_info call below, so several inputs can be described first without inferring
  // after each.
  EXPECT_TRUE(graph_->is_tensor_inference_pending());
  // The fields start at -1 and null, values that the query is not expected to return, so a field
  // it failed to fill would be seen.
  qy_user_tensor_t got = {-1, -1, nullptr, -1};
  qy_get_tensor_info(handle_, "y", &got);
  EXPECT_EQ(got.tensor_type, QYNET_NEURON);
  EXPECT_EQ(got.data_type, DTYPE_FP32);
  ASSERT_EQ(got.dims, 4);
  EXPECT_EQ(std::vector<int>(got.shape, got.shape + 4), (std::vector<int>{2, 3, 4, 5}));
  // The returned pointer is the tensor's own shape storage and not a copy. The caller must not
  // free it, and should copy the numbers if they are needed after the graph changes.
  EXPECT_EQ(got.shape, tensor("y")->get_param().shape);
  // The shape of y, as a one-dimensional tensor of four entries.
  qy_get_tensor_info(handle_, "ys", &got);
  EXPECT_EQ(got.dims, 1);
  EXPECT_EQ(got.shape[0], 4);

  // An unknown name is logged and changes nothing.
  const int layers = graph_->get_basic_graph()->layer_num();
  // The level is 1 only around the two calls whose messages are captured, and goes back to 0 so
  // that the rest of the test runs as before.
  qy_set_log_level(1);
  ::testing::internal::CaptureStderr();
  qy_set_input_param(handle_, "nope", &desc);
  const float data[1] = {0};
  qy_set_input_param_and_data(handle_, "nope2", &desc, data);
  const std::string log = ::testing::internal::GetCapturedStderr();
  qy_set_log_level(0);
  EXPECT_NE(log.find("tensor 'nope' not existed!"), std::string::npos) << log;
  EXPECT_NE(log.find("tensor 'nope2' not existed!"), std::string::npos) << log;
  // The layer count and the lookup of nope show that a failed description neither adds a layer nor
  // creates a tensor under the unknown name.
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), layers);
  EXPECT_EQ(tensor("nope"), nullptr);

  // Host data come with the description.
  qy_add_active_layer(handle_, "z", "zo", 3);
  int32_t zshape[2] = {2, 2};
  const qy_user_tensor_t zdesc = {QYNET_NEURON, DTYPE_FP32, zshape, 2};
  const float zdata[4] = {1, 2, 3, 4};
  qy_set_input_param_and_data(handle_, "z", &zdesc, zdata);
  EXPECT_EQ(data_of<float>(tensor("z")), std::vector<float>(zdata, zdata + 4));

  // Tags land on every later layer until cleared.
  qy_set_current_layer_tag(handle_, "node", "#aten::relu");
  qy_add_identity_layer(handle_, "x", "t1");
  qy_add_shape_ref_layer(handle_, "x", "t2");
  // Null for both tags is the way to clear them. Layers added afterwards, such as t3, carry empty
  // strings.
  qy_set_current_layer_tag(handle_, nullptr, nullptr);
  qy_add_identity_layer(handle_, "x", "t3");
  for (const char* name : {"t1", "t2"}) {
    EXPECT_EQ(producer(name)->tag1, "node") << name;
    EXPECT_EQ(producer(name)->tag2, "#aten::relu") << name;
  }
  EXPECT_EQ(producer("t3")->tag1, "");
  EXPECT_EQ(producer("t3")->tag2, "");

  // A second reference pointer replaces the first; the data are not copied.
  const float r1[1] = {1};
  const float r2[1] = {2};
  qy_add_ref_data(handle_, "y", r1);
  qy_add_ref_data(handle_, "y", r2);
  // An empty argument makes the merged result show just the references stored by the two calls
  // above.
  const auto refs = static_cast<Qycompiler*>(handle_)->merge_ref_data({});
  ASSERT_EQ(refs.count("y"), 1u);
  // Addresses are compared, not values. The graph keeps the caller's pointer, so the array has to
  // outlive its use there.
  EXPECT_EQ(refs.at("y"), static_cast<const void*>(r2));

  // Requested boundary types keep an unknown source type.
  set_io_dtype(handle_, "y", DTYPE_FP16, 0.25f);
  const NetGraph::io_dtype_info_t& info = graph_->get_io_dtype_infos().at("y");
  EXPECT_EQ(info.io_dtype, DTYPE_FP16);
  EXPECT_EQ(info.scale, 0.25f);
  EXPECT_EQ(info.net_dtype, DTYPE_UNKNOWN);

  qy_disable_output(handle_, "t3");
  EXPECT_TRUE(graph_->get_basic_graph()->is_disabled_output("t3"));
}

// The queries answer from the graph as built, without running inference;
// the edits move a net output onto a tensor built after it, as a front end
// does to carry a constant output through a computed one.
TEST_F(ByNameBuilders, QueriesAndOutputEditsOfTheNetBeingBuilt) {
  const int shape[1] = {3};
  const float floats[3] = {0.5f, 1.5f, 2.5f};
  qy_add_const_tensor(handle_, "w", shape, 1, DTYPE_FP32, floats);
  // The order of the next calls matters further down: the shape reference is added as a reader of
  // y before the output layer, and both the list of reader types and the index 1 used to fetch the
  // output layer depend on that.
  qy_add_active_layer(handle_, "x", "y", 3);
  qy_add_shape_ref_layer(handle_, "y", "ys");
  add_output_layer_v2(handle_, "y");
  EXPECT_TRUE(qy_has_tensor(handle_, "y"));
  EXPECT_FALSE(qy_has_tensor(handle_, "nope"));
  // Asking whether a tensor exists must not start inference, so the flag is still set after both
  // queries.
  EXPECT_TRUE(graph_->is_tensor_inference_pending());

  EXPECT_EQ(qy_get_tensor_source_type(handle_, "w"), QYNET_COEFF_LAYER);
  EXPECT_EQ(qy_get_tensor_source_type(handle_, "y"), producer("y")->get_type());
  EXPECT_EQ(qy_get_tensor_source_type(handle_, "nope"), -1);
  // The check applies only if x has no producing layer; a tensor that exists without a source then
  // gives the same -1 as an unknown name.
  if (producer("x") == nullptr) EXPECT_EQ(qy_get_tensor_source_type(handle_, "x"), -1);

  int types[2] = {-7, -7};
  // The return value is the total number of readers, and the last argument limits how many types
  // are written. With room for 0 the call further down still returns 2 and leaves the array
  // untouched.
  EXPECT_EQ(qy_get_tensor_reader_types(handle_, "y", types, 2), 2);
  EXPECT_EQ(std::vector<int>(types, types + 2),
            (std::vector<int>{QYNET_SHAPE_REF, QYNET_OUTPUT}));
  types[0] = -7;
  EXPECT_EQ(qy_get_tensor_reader_types(handle_, "y", types, 0), 2);
  EXPECT_EQ(types[0], -7);  // no room: the count only
  // A tensor without readers gives 0 and an unknown name gives -1, so a caller can tell the two
  // apart.
  EXPECT_EQ(qy_get_tensor_reader_types(handle_, "ys", types, 2), 0);
  EXPECT_EQ(qy_get_tensor_reader_types(handle_, "nope", types, 2), -1);

  // The pointer is taken before the rename to show that the same edge object lives on under the
  // new name, with its readers still attached.
  GraphEdge* old_y = tensor("y");
  GraphNode* output = old_y->get_dst_layers()[1];
  ASSERT_TRUE(output->is(QYNET_OUTPUT));
  qy_rename_tensor(handle_, "y", "y@filled");
  EXPECT_EQ(tensor("y@filled"), old_y);
  EXPECT_FALSE(qy_has_tensor(handle_, "y"));

  // The next id is remembered before new layers are added, so that they can be named as a group
  // later. The identity layer gets this id and the activation the one after it.
  const int first = qy_get_next_layer_id(handle_);
  EXPECT_EQ(first, graph_->get_layer_max_id());
  // The name y is free again only because of the rename above. The new layer reads the old tensor
  // and writes a new one under the old name, which has to exist before the output is moved to it.
  qy_add_identity_layer(handle_, "y@filled", "y");
  qy_add_active_layer(handle_, "y", "z", 3);
  qy_redirect_output(handle_, "y@filled", "y");
  // The output layer is the same node as before with its input replaced, so the pointer fetched
  // earlier is still valid.
  EXPECT_EQ(names_of(output->get_input_tensors()), (strings{"y"}));
  EXPECT_EQ(output->get_input_tensors()[0], tensor("y"));
  EXPECT_NE(tensor("y"), old_y);
  // The shape reference still reads the old tensor.
  EXPECT_EQ(consumer("y@filled")->get_type(), QYNET_SHAPE_REF);

  EXPECT_EQ(qy_name_layers_from(handle_, first, "fallback", " from here"), -1);
  // The reference sees later changes: the last check reads "z again" through it without fetching
  // the names a second time.
  const std::map<int, std::string>& names = graph_->get_layer_names();
  // Two layers were added since the id was remembered, so the maximum has grown by 2. Renaming the
  // tensor and moving the output added none.
  ASSERT_EQ(graph_->get_layer_max_id(), first + 2);
  // A layer's name is the name of its output tensor followed by the suffix, here "y" and " from
  // here". The fallback text is not used, since both layers have outputs, and the layer with the
  // id before the first one gets no name.
  EXPECT_EQ(names.at(first), "y from here");
  EXPECT_EQ(names.at(first + 1), "z from here");
  EXPECT_EQ(names.count(first - 1), 0u);
  // Without a fallback, layers that have outputs are named all the same.
  EXPECT_EQ(qy_name_layers_from(handle_, first + 1, nullptr, " again"), -1);
  // Naming again from a later id replaces the earlier name instead of keeping or extending it.
  EXPECT_EQ(names.at(first + 1), "z again");
}

// Each fatal check ends the process with its condition, its detail line and
// status 255, before any layer is added.
TEST_F(ByNameBuilders, FatalChecks) {
  // Nine entries are one more than the accepted 8, which makes this the smallest list that the
  // size checks must reject.
  const int nine[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const char* outs[1] = {"o"};
  int32_t shape[1] = {2};
  // The tensor u has to exist before the first row runs. For an unknown name the input setter only
  // logs a message and returns, and the validity check would not be reached.
  qy_add_active_layer(handle_, "u", "uo", 3);
  check_fatal_cases({
      {"invalid tensor with data",
       [&](void* h) {
         // Shape and data are well formed, with two floats for the shape {2}; the unknown data
         // type is what makes the tensor invalid.
         const qy_user_tensor_t d = {QYNET_NEURON, DTYPE_UNKNOWN, shape, 1};
         const float v[2] = {0, 0};
         qy_set_input_param_and_data(h, "u", &d, v);
       },
       "t->is_valid\\(\\).*\n.*ASSERT info: tensor is not valid,tensor name:u"},
      {"element shape over 8",
       [&](void* h) { qy_add_tensor_array(h, "n", "a", "f", DTYPE_FP32, nine, 9, 0, 0, 0); },
       "ASSERT info: qy_add_tensor_array: elem_dims 9, at most 8"},
      {"split sizes over 8", [&](void* h) { qy_add_split_tf_layer(h, "x", outs, 1, nine, 9, 0); },
       "ASSERT info: qy_add_split_tf_layer: sizes has 9 entries, expected 0 to 8"},
      {"order over 8", [&](void* h) { qy_add_transpose_layer(h, "x", "t", nine, 9); },
       "ASSERT info: qy_add_transpose_layer: order has 9 entries, expected 0 to 8"},
      {"axes over 8",
       [&](void* h) {
         qy_add_reduce_layer(h, "x", "r", QY_REDUCE_SUM, nine, 9, false, DTYPE_FP32);
       },
       "ASSERT info: qy_add_reduce_layer: axes has 9 entries, expected 0 to 8"},
      {"null name", [](void* h) { qy_add_identity_layer(h, "x", nullptr); },
       "ASSERT info: qy_add_identity_layer: output name is null"},
  });
}

}  // namespace
