// Unified shape and data-movement builders: concatenation's requantisation
// lists, the one-output split, pads of constant paddings, the strided slice
// and reshape by tensors, the interpolation mode table, the shape fetch and
// constants added once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qycompiler_if_unified_datatype.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;
using ints = std::vector<int>;
using strings = std::vector<std::string>;

// A tensor description whose info() lends out its own storage. Leaving off the last two members in
// a braced list keeps scale 1 and shift 0, the identity.
struct Rec {
  std::string name;
  ints shape;
  DATA_TYPE_T dtype;
  std::vector<int32_t> values;  // constant INT32 data, if any
  // With rshift it stands for the factor scale / 2^rshift: 3 and 1 mean 1.5, 4 and 2 mean 1.
  int scale = 1;
  int rshift = 0;
  // Name, shape and data point into this Rec. A temporary such as Rec{}.info() written as an
  // argument is still valid during the call, because temporaries live to the end of the full
  // expression.
  DataInfo info() {
    DataInfo d{};
    d.name = &name[0];
    d.shape = shape.data();
    d.dim = static_cast<int>(shape.size());
    d.is_coeff = values.empty() ? 0 : 1;
    d.data = values.empty() ? nullptr : values.data();
    d.scale = scale;
    d.rshift_num = rshift;
    d.data_type = dtype;
    return d;
  }
};

using UnifiedShape = qytest::BuilderTest;

// A requantised input shows twice, as a tensor named after it and as one more multiply-shift
// layer. Checking both catches a layer added for the wrong input as well as a superfluous one.
TEST_F(UnifiedShape, ConcatRequantisesOnlyInputsThatNeedIt) {
  struct Case {
    const char* out;
    // Scale first, then right shift: {3, 1} multiplies by 1.5 and needs a layer, {1, 0} does not.
    std::vector<std::pair<int, int>> scale_shift;  // per input
    strings scaled;                                // inputs given a multiply-shift
  };
  const std::vector<Case> cases = {
      {"c_mid", {{1, 0}, {3, 1}, {1, 0}}, {"c_mid_in1"}},
      {"c_none", {{1, 0}, {1, 0}, {1, 0}}, {}},
      // 4 >> 2 is the identity: listed, yet no multiply-shift.
      {"c_pow2", {{4, 2}, {1, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<Rec> recs;
    for (size_t i = 0; i < c.scale_shift.size(); ++i) {
      recs.push_back({std::string(c.out) + "_in" + std::to_string(i),
                      {1, 2, 4, 4},
                      DTYPE_INT8,
                      {},
                      c.scale_shift[i].first,
                      c.scale_shift[i].second});
    }
    // Filled only after recs is complete. Growing recs moves its elements, and the pointers in
    // records taken earlier would then dangle.
    std::vector<DataInfo> infos;
    for (Rec& r : recs) infos.push_back(r.info());
    // Each input has 2 channels, so c_mid with three inputs gives 6 along the concatenation axis.
    Rec out{c.out, {1, 2 * static_cast<int>(recs.size()), 4, 4}, DTYPE_INT8, {}};
    // The graph keeps the layers of earlier cases, so the check below compares the growth and not
    // the total.
    const int mulshifts = layer_count(QYNET_MULSHIFT);
    add_concat_layer_unified(handle_, infos.data(), static_cast<int>(infos.size()), 1, out.info());
    GraphNode* l = producer(c.out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_CONCAT);
    strings scaled;
    for (const Rec& r : recs) {
      // A requantised input gets a tensor with _concat_scale appended to its name. Walking recs in
      // order makes scaled comparable with the expected list directly.
      if (tensor(r.name + "_concat_scale") != nullptr) scaled.push_back(r.name);
    }
    EXPECT_EQ(scaled, c.scaled);
    EXPECT_EQ(layer_count(QYNET_MULSHIFT), mulshifts + static_cast<int>(c.scaled.size()));
  }
}

// The steps share one graph and mostly the input x, so output names must not repeat and layer
// totals are only meaningful as differences.
TEST_F(UnifiedShape, SplitPadSliceReshapeInterpAndShapeFetch) {
  // One output: a same-shape reshape from the input.
  Rec x{"x", {1, 4, 2, 2}, DTYPE_INT8, {}};
  Rec one{"split1", {1, 4, 2, 2}, DTYPE_INT8, {}};
  int sizes[1] = {4};
  DataInfo outs1[1] = {one.info()};
  // A split into one piece has nothing to divide, so no split layer is made; the output still gets
  // a producer under its own name.
  add_split_layer_unified(handle_, x.info(), outs1, 1, 4, 1, sizes, 1);
  GraphNode* l = producer("split1");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"x"}));
  EXPECT_EQ(l->get_type(), QYNET_RESHAPE);
  // The input, which no layer declared before, keeps its type.
  EXPECT_EQ(tensor("x")->get_data_type(), DTYPE_INT8);
  // Two outputs: the split layer.
  Rec s0{"split_a", {1, 1, 2, 2}, DTYPE_INT8, {}};
  Rec s1{"split_b", {1, 3, 2, 2}, DTYPE_INT8, {}};
  // The pieces cover the split axis exactly: 1 + 3 = 4 channels.
  int sizes2[2] = {1, 3};
  DataInfo outs2[2] = {s0.info(), s1.info()};
  add_split_layer_unified(handle_, x.info(), outs2, 2, 4, 1, sizes2, 2);
  l = producer("split_a");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_SPLIT_TF);
  EXPECT_EQ(names_of(l->get_output_tensors()), (strings{"split_a", "split_b"}));

  // Constant paddings: 8 integers up to 4-D, 10 for 5-D (a guard value
  // follows that must not be read). Sides past the input's extent go as a
  // chain of pads that each fit: their pairs add up to the given ones.
  const auto chain = [&](const std::string& out, int type, int axes) {
    // Two entries per axis, before and after, in the order of the array passed to the builder:
    // side s of axis a is at 2 * a + s.
    ints total(2 * axes, 0);
    // Walks from the output back towards the input; the step to the previous pad is the last
    // statement of the body. It ends at a tensor without a producer or at a layer of another type.
    for (GraphNode* p = producer(out); p != nullptr && p->get_type() == type;) {
      const GraphEdge* in = p->get_input_tensors().at(0);
      // The two layer types keep their pairs in different members of the union, so the type must
      // be known before either is read.
      const int(*pairs)[2] = type == QYNET_PAD ? p->get_param().layer_param_u.pad_param.paddings
                                               : p->get_param().layer_param_u.pad3d_param.paddings;
      for (int a = 0; a < axes; ++a) {
        for (int side = 0; side < 2; ++side) {
          // The limit is the extent of this pad's own input, which the earlier pads have already
          // enlarged. Axis 2 of pad4 has extent 2 and needs 3 before and 4 after, so one pad
          // cannot hold it: 2 and 2 give extent 6, where the remaining 1 and 2 fit.
          EXPECT_LE(pairs[a][side], in->param.shape[a]) << out << " axis " << a;
          total[2 * a + side] += pairs[a][side];
        }
      }
      // Tensors between two pads carry this marker in their names. Without it the input is the
      // original one, and whatever produced that is not part of the chain.
      if (in->get_name().find("$pad_part") == std::string::npos) break;
      p = producer(in->get_name());
    }
    return total;
  };
  int pads4[9] = {0, 0, 1, 2, 3, 4, 5, 6, 99};
  Rec p4{"pad4", {1, 7, 9, 15}, DTYPE_INT8, {}};
  // The empty record stands in the place of a paddings tensor, which is not needed as the paddings
  // are given as constants.
  add_pad_layer_unified(handle_, pads4, 0.5f, 0, 1, x.info(), Rec{}.info(), p4.info());
  l = producer("pad4");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_PAD);
  EXPECT_EQ(l->get_param().layer_param_u.pad_param.pad_val, 0.5f);
  EXPECT_EQ(chain("pad4", QYNET_PAD, 4), (ints{0, 0, 1, 2, 3, 4, 5, 6}));
  Rec x5{"x5", {1, 2, 2, 2, 2}, DTYPE_FP32, {}};
  int pads5[11] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 4, 99};
  Rec p5{"pad5", {1, 2, 4, 6, 9}, DTYPE_FP32, {}};
  // The rank of the input selects the 3-D pad layer here and decides that ten integers are read.
  // The last axis grows from 2 to 2 + 3 + 4 = 9.
  add_pad_layer_unified(handle_, pads5, 0.0f, 0, 1, x5.info(), Rec{}.info(), p5.info());
  l = producer("pad5");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_PAD3D);
  EXPECT_EQ(chain("pad5", QYNET_PAD3D, 5), (ints{0, 0, 0, 0, 1, 1, 2, 2, 3, 4}));

  // Strided slice by tensors over an INT32 shape tensor: declared with data.
  Rec sh{"sl_in", {4}, DTYPE_INT32, {1, 3, 8, 8}};
  Rec b{"sl_b", {1}, DTYPE_INT32, {1}};
  Rec en{"sl_e", {1}, DTYPE_INT32, {3}};
  Rec st{"sl_s", {1}, DTYPE_INT32, {1}};
  // Elements 1 up to but not including 3 of {1, 3, 8, 8} are two values, 3 and 8.
  Rec so{"sl_out", {2}, DTYPE_INT32, {}};
  // Begin, end and stride come as tensors, so the arrays for constant ones are null.
  add_stride_slice_layer_unified(handle_, 4, 0, 0, nullptr, nullptr, sh.info(), b.info(), en.info(),
                                 st.info(), so.info(), nullptr);
  l = producer("sl_out");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"sl_in", "sl_b", "sl_e", "sl_s"}));
  // The constant operands must bring their values into the graph.
  EXPECT_EQ(data_of<int32_t>(tensor("sl_in")), (std::vector<int32_t>{1, 3, 8, 8}));
  EXPECT_EQ(data_of<int32_t>(tensor("sl_e")), (std::vector<int32_t>{3}));

  // Interpolation modes by platform and method.
  struct InterpCase {
    const char* out;
    int platform, method, mode;
  };
  // The mode depends on the platform and, within platform 3, on the method: 0 gives 2 and 1 gives
  // 6. Platform 7 gives 2 as well, so equal modes do not imply equal platforms.
  const std::vector<InterpCase> interps = {
      {"ip_pt_bl", 2, 1, 4}, {"ip_cv_nn", 3, 0, 2}, {"ip_cv_bl", 3, 1, 6},
      {"ip_tf_nn", 1, 0, 3}, {"ip_onnx", 4, 0, 7},  {"ip_other", 7, 1, 2},
  };
  for (const InterpCase& c : interps) {
    SCOPED_TRACE(c.out);
    Rec o{c.out, {1, 4, 4, 4}, DTYPE_INT8, {}};
    add_interp_layer_unifined(handle_, 0, 0, c.platform, c.method, true, x.info(), o.info(), false);
    l = producer(c.out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_INTERP);
    const interp_layer_param& ip = l->get_param().layer_param_u.interp_param;
    EXPECT_EQ(ints({ip.platform_sp, ip.shape_is_fixed, ip.align_corners}), (ints{c.mode, 1, 1}));
  }

  // Shape fetch: the shape tensor, then a slice of it.
  QyShapeFetchParam fp{1, 3, 1};
  Rec sf{"sfetch", {2}, DTYPE_INT32, {}};
  add_shape_fetch_layer_unified(handle_, &fp, x.info(), sf.info());
  // One call makes two layers. The first puts the whole shape of x into a tensor named after the
  // output with @shaperef appended; the second cuts the wanted part out of it.
  GraphNode* ref = producer("sfetch@shaperef");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->get_type(), QYNET_SHAPE_REF);
  EXPECT_EQ(names_of(ref->get_input_tensors()), (strings{"x"}));
  l = producer("sfetch");
  ASSERT_NE(l, nullptr);
  // Only the first input is compared, so further operands of the slice would not fail the test.
  EXPECT_EQ(names_of(l->get_input_tensors())[0], "sfetch@shaperef");

  // A constant added twice is one layer.
  Rec k{"kconst", {2}, DTYPE_INT32, {5, 6}};
  // Comparing the count after both calls shows that the second one found the existing constant by
  // name.
  const int before = graph_->get_basic_graph()->layer_num();
  add_const_data_layer_unified(handle_, k.info());
  add_const_data_layer_unified(handle_, k.info());
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), before + 1);
  EXPECT_EQ(producer("kconst")->get_type(), QYNET_SHAPE_CONST);

  // Reshape by a shape tensor: a shape assignment, operands declared.
  Rec rs{"rs_shape", {2}, DTYPE_INT32, {4, 4}};
  Rec ro{"rs_out", {2}, DTYPE_INT8, {}};
  Rec rin{"rs_in", {1, 16}, DTYPE_INT8, {}};
  // The null array makes the builder take the target shape from the tensor; {4, 4} keeps the 16
  // elements of {1, 16}.
  add_reshape_layer_unified(handle_, nullptr, 2, rin.info(), rs.info(), ro.info());
  l = producer("rs_out");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"rs_in", "rs_shape"}));
  EXPECT_EQ(data_of<int32_t>(tensor("rs_shape")), (std::vector<int32_t>{4, 4}));
}

// The one-layer adapters: each call's layer, inputs and the record fields
// it passes through.
TEST_F(UnifiedShape, OneLayerAdapters) {
  // Shared by the cases below. Being static they need no capture in the lambdas, and the pointers
  // in their records stay valid throughout the test.
  static Rec x{"ax", {1, 4, 2, 2}, DTYPE_INT16, {}};
  static Rec x2{"ax2", {1, 4, 2, 2}, DTYPE_INT16, {}};
  static int order[4] = {0, 2, 3, 1};
  static int tiles[4] = {1, 2, 1, 1};
  static int axes[1] = {0};
  static int block[2] = {2, 2};
  static int pads[4] = {0, 0, 0, 0};
  static int raxes[2] = {2, 3};
  // Records outlive the calls: their names and shapes are read there.
  std::deque<Rec> store;
  // Stores the description first and takes the record from the stored copy, as a record of the
  // local one would point at dead memory after the return.
  auto out = [&store](const char* name, ints shape, DATA_TYPE_T t = DTYPE_INT16) {
    store.push_back(Rec{name, shape, t, {}});
    return store.back().info();
  };
  // Each entry gives a label, the call, the output to look up, the layer type, the input and
  // output names and a check of the parameters. The calls run later, inside check_layer_cases.
  const std::vector<qytest::LayerCase> cases = {
      {"permute",
       [&](void* h) {
         // Output axis i is input axis order[i]: {1, 4, 2, 2} by {0, 2, 3, 1} becomes {1, 2, 2,
         // 4}.
         add_permute_layer_unified(h, order, x.info(), out("a_perm", {1, 2, 2, 4}));
       },
       "a_perm",
       QYNET_PERMUTE,
       {"ax"},
       {"a_perm"},
       [](const layer_param& p) {
         EXPECT_EQ(ints(p.layer_param_u.permute_param.permute_order,
                        p.layer_param_u.permute_param.permute_order + 4),
                   (ints{0, 2, 3, 1}));
       }},
      {"transpose",
       [&](void* h) {
         // Same order and shapes as the permute case, yet a layer type of its own with its own
         // parameter block.
         add_transpose_layer_unified(h, order, x.info(), out("a_tr", {1, 2, 2, 4}));
       },
       "a_tr",
       QYNET_TRANSPOSE,
       {"ax"},
       {"a_tr"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.transpose_param.order[3], 1); }},
      {"tile",
       [&](void* h) {
         // The counts are given as an array, so the place of their tensor is null and
         // coeff_is_fixed must be 1. Doubling axis 1 turns 4 channels into 8.
         add_tile_layer_unified(h, 1, nullptr, tiles, 0, x.info(), out("a_tile", {1, 8, 2, 2}));
       },
       "a_tile",
       QYNET_TILE,
       {"ax"},
       {"a_tile"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.tile_param.coeff_is_fixed, 1);
         EXPECT_EQ(p.layer_param_u.tile_param.tile_coeff[1], 2);
       }},
      {"expand",
       [&](void* h) {
         add_expand_layer_unified(h, 1, nullptr, 0, x.info(), out("a_exp", {3, 4, 2, 2}));
       },
       "a_exp",
       QYNET_EXPAND,
       {"ax"},
       {"a_exp"},
       [](const layer_param& p) {
         // The call passes no target shape of its own; the layer takes it from the output record.
         EXPECT_EQ(p.layer_param_u.expand_param.output_shape[0], 3);
         EXPECT_EQ(p.layer_param_u.expand_param.output_dim, 4);
       }},
      {"expand dims",
       [&](void* h) {
         // Two axes of extent 1 go in at position 1: {1, 4, 2, 2} becomes {1, 1, 1, 4, 2, 2}.
         add_expand_dims_layer_unified(h, 1, 2, x.info(), out("a_ed", {1, 1, 1, 4, 2, 2}));
       },
       "a_ed",
       QYNET_EXPAND_DIM,
       {"ax"},
       {"a_ed"},
       [](const layer_param& p) {
         EXPECT_EQ(
             ints({p.layer_param_u.expand_dim_param.axis, p.layer_param_u.expand_dim_param.ndims}),
             (ints{1, 2}));
       }},
      {"squeeze",
       [&](void* h) {
         add_squeeze_layer_unified(h, axes, 1, x.info(), out("a_sq", {4, 2, 2}));
       },
       "a_sq",
       QYNET_SQUEEZE_DIM,
       {"ax"},
       {"a_sq"},
       [](const layer_param&) {}},
      {"interleave",
       [&](void* h) {
         // The inputs add up along axis 1, 4 + 4 = 8 channels, taken alternately 2 at a time.
         add_interleave_layer_unified(h, {x.info(), x2.info()}, 1, 2, out("a_il", {1, 8, 2, 2}));
       },
       "a_il",
       QYNET_INTERLEAVE,
       {"ax", "ax2"},
       {"a_il"},
       [](const layer_param& p) {
         EXPECT_EQ(
             ints({p.layer_param_u.interleave_param.axis, p.layer_param_u.interleave_param.step}),
             (ints{1, 2}));
       }},
      {"space to batch",
       [&](void* h) {
         // A 2x2 block moves both spatial axes into the batch: 2 / 2 = 1 each, and the batch grows
         // from 1 to 4.
         add_space_to_batch_layer_unified(h, block, pads, x.info(), out("a_s2b", {4, 4, 1, 1}));
       },
       "a_s2b",
       QYNET_SPACE2BATCH,
       {"ax"},
       {"a_s2b"},
       [](const layer_param& p) {
         const space2batch_layer_param& r = p.layer_param_u.space2batch_param;
         EXPECT_EQ(ints({r.block_is_dynamic, r.block_sizes[0], r.pad_is_dynamic}), (ints{0, 2, 0}));
       }},
      {"channel shift",
       [&](void* h) { add_channel_shift_layer_unified(h, 1, 3, x.info(), out("a_cs", {})); },
       "a_cs",
       QYNET_CHSHIFT,
       {"ax"},
       {"a_cs"},
       [](const layer_param& p) {
         EXPECT_EQ(ints({p.layer_param_u.chshift_param.shift_dir,
                         p.layer_param_u.chshift_param.shift_num}),
                   (ints{1, 3}));
       }},
      {"upsample",
       [&](void* h) {
         add_upsample_layer_unified(h, 2, x.info(), out("a_up", {1, 4, 4, 4}));
       },
       "a_up",
       QYNET_UPSAMPLE,
       {"ax"},
       {"a_up"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.upsample_param.size, 2); }},
      {"reduce",
       [&](void* h) {
         // The only output here that is not INT16, so out_dtype below can only have come from its
         // record and not from the input.
         add_reduce_full_layer_unified(h, 1, 2, raxes, 1, x.info(),
                                       out("a_rd", {1, 4, 1, 1}, DTYPE_FP32));
       },
       "a_rd",
       QYNET_REDUCE_FULL,
       {"ax"},
       {"a_rd"},
       [](const layer_param& p) {
         const reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
         EXPECT_EQ(ints({r.keep_dims, r.reduce_method, r.axis_num, r.axis_list[1], r.out_dtype}),
                   (ints{1, 1, 2, 3, DTYPE_FP32}));
         EXPECT_EQ(r.bottom_scale, 1.0f);
         EXPECT_EQ(r.top_scale, 1.0f);
       }},
      // Average pooling without padded zeros in the average, ceil mode 1.
      {"pool",
       [&](void* h) {
         // The paddings before and after differ, 0 and 1, so that sides swapped on the way into
         // the layer would show.
         add_pooling_layer_unified(h, x.info(), {out("a_pool", {1, 4, 1, 1})}, 2, 2, 0, 1, 0, 1, 2,
                                   2, 1, 1, 0, 1, nullptr);
       },
       "a_pool",
       QYNET_POOL,
       {"ax"},
       {"a_pool"},
       [](const layer_param& p) {
         const pool_layer_param& r = p.layer_param_u.pool_param;
         EXPECT_EQ(ints({r.kh, r.pad_h, r.pad_h_after, r.pad_w_after, r.stride_w, r.is_avg_pool,
                         r.avg_pooling_mode, r.is_global_pool, r.out_ceil_mode}),
                   (ints{2, 0, 1, 1, 2, 1, 1, 0, 1}));
       }},
  };
  // Must run in this scope, because the calls reach store through references.
  check_layer_cases(cases, false);
}

TEST_F(UnifiedShape, FatalChecks) {
  // Static, so that the lambdas without captures can use them.
  static Rec x{"fx", {1, 2, 2, 2}, DTYPE_INT8, {}};
  static Rec x6{"fx6", {1, 1, 2, 2, 2, 2}, DTYPE_INT8, {}};
  static Rec o{"fo", {1, 2, 2, 2}, DTYPE_INT8, {}};
  const std::vector<FatalCase> cases = {
      {"strided slice of two inputs",
       [](void* h) {
         // The number of inputs is checked by itself: 2 fits neither the constant form nor the
         // form with begin, end and stride tensors. The message has a line break, which the
         // pattern spells out.
         add_stride_slice_layer_unified(h, 2, 0, 0, nullptr, nullptr, x.info(), x.info(), x.info(),
                                        x.info(), o.info(), nullptr);
       },
       "input_num == 1 \\|\\| input_num == 4.*\n.*ASSERT info: input num:2 should be 1 or 4"},
      {"constant pad of a 6-D input",
       [](void* h) {
         // Two zeros for each of the 6 axes. They ask for no padding at all, so it is the rank
         // alone that gets refused.
         int pads[12] = {};
         add_pad_layer_unified(h, pads, 0.0f, 0, 1, x6.info(), Rec{}.info(), o.info());
       },
       "ASSERT info: add_pad_layer_unified 'fo': constant paddings of a 6-D input, at most 5-D"},
  };
  check_fatal_cases(cases);
}

}  // namespace
