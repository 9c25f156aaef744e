// Unified shape and data-movement builders: concatenation's requantisation
// lists, the one-output split, pads of constant paddings, the strided slice
// and reshape by tensors, the interpolation mode table, the shape fetch and
// constants added once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Test-side owner of one tensor description. The DataInfo it hands out holds raw pointers into
// name, shape and values, so a Rec must stay alive and unmoved while a builder uses that DataInfo.
struct Rec {
  std::string name;
  ints shape;
  DATA_TYPE_T dtype;
  std::vector<int32_t> values;  // constant INT32 data, if any
  // The defaults are the identity: a multiplier of 1 and no shift, so a Rec that leaves them out
  // asks for no requantisation.
  int scale = 1;
  int rshift = 0;
  // Not const, since it hands out mutable pointers to the members. A call on a temporary, as in
  // Rec{}.info(), stays valid until the end of the full expression, so it may be passed straight
  // to a builder; it describes an unnamed tensor of 0 dimensions.
  DataInfo info() {
    DataInfo d{};
    d.name = &name[0];
    d.shape = shape.data();
    d.dim = static_cast<int>(shape.size());
    // The flag and the data pointer both follow from values being empty, so they cannot contradict
    // each other.
    d.is_coeff = values.empty() ? 0 : 1;
    d.data = values.empty() ? nullptr : values.data();
    d.scale = scale;
    d.rshift_num = rshift;
    d.data_type = dtype;
    return d;
  }
};

using UnifiedShape = qytest::BuilderTest;

// Checks the requantisation twice: by the name of each scaled tensor, and by the number of
// multiply-shift layers, which also catches one added under an unexpected name.
TEST_F(UnifiedShape, ConcatRequantisesOnlyInputsThatNeedIt) {
  struct Case {
    const char* out;
    std::vector<std::pair<int, int>> scale_shift;  // per input
    strings scaled;                                // inputs given a multiply-shift
  };
  // In c_mid only the middle input changes its values, by 3 / 2 = 1.5; its neighbours with 1 >> 0
  // must reach the concatenation directly.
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
      // Input names carry the case's output name, because all cases fill the same graph and
      // tensors are looked up by name.
      recs.push_back({std::string(c.out) + "_in" + std::to_string(i),
                      {1, 2, 4, 4},
                      DTYPE_INT8,
                      {},
                      c.scale_shift[i].first,
                      c.scale_shift[i].second});
    }
    std::vector<DataInfo> infos;
    // A separate loop, run once recs is complete: a push_back that reallocates would move the Rec
    // objects and could leave earlier name pointers dangling.
    for (Rec& r : recs) infos.push_back(r.info());
    // Each input brings two channels, so three inputs give 6 and two give 4.
    Rec out{c.out, {1, 2 * static_cast<int>(recs.size()), 4, 4}, DTYPE_INT8, {}};
    // Taken anew for each case, as layers of the earlier cases are still in the graph.
    const int mulshifts = layer_count(QYNET_MULSHIFT);
    add_concat_layer_unified(handle_, infos.data(), static_cast<int>(infos.size()), 1, out.info());
    GraphNode* l = producer(c.out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_CONCAT);
    strings scaled;
    for (const Rec& r : recs) {
      if (tensor(r.name + "_concat_scale") != nullptr) scaled.push_back(r.name);
    }
    EXPECT_EQ(scaled, c.scaled);
    EXPECT_EQ(layer_count(QYNET_MULSHIFT), mulshifts + static_cast<int>(c.scaled.size()));
  }
}

// All blocks build into one graph and share the input x, so each needs output names of its own.
// The ASSERT_NE after each lookup ends the test before a null layer is read.
TEST_F(UnifiedShape, SplitPadSliceReshapeInterpAndShapeFetch) {
  // One output: a same-shape reshape from the input.
  Rec x{"x", {1, 4, 2, 2}, DTYPE_INT8, {}};
  Rec one{"split1", {1, 4, 2, 2}, DTYPE_INT8, {}};
  int sizes[1] = {4};
  DataInfo outs1[1] = {one.info()};
  add_split_layer_unified(handle_, x.info(), outs1, 1, 4, 1, sizes, 1);
  GraphNode* l = producer("split1");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"x"}));
  EXPECT_EQ(l->get_type(), QYNET_RESHAPE);
  // Two outputs: the split layer.
  Rec s0{"split_a", {1, 1, 2, 2}, DTYPE_INT8, {}};
  Rec s1{"split_b", {1, 3, 2, 2}, DTYPE_INT8, {}};
  // The sizes 1 and 3 add up to the four channels of x and match the channel counts of the two
  // outputs.
  int sizes2[2] = {1, 3};
  DataInfo outs2[2] = {s0.info(), s1.info()};
  add_split_layer_unified(handle_, x.info(), outs2, 2, 4, 1, sizes2, 2);
  l = producer("split_a");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_SPLIT_TF);
  EXPECT_EQ(names_of(l->get_output_tensors()), (strings{"split_a", "split_b"}));

  // Constant paddings: 8 integers up to 4-D, 10 for 5-D (a guard value
  // follows that must not be read).
  int pads4[9] = {0, 0, 1, 2, 3, 4, 5, 6, 99};
  Rec p4{"pad4", {1, 7, 9, 15}, DTYPE_INT8, {}};
  add_pad_layer_unified(handle_, pads4, 0.5f, 0, 1, x.info(), Rec{}.info(), p4.info());
  l = producer("pad4");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_PAD);
  // The parameters are a union, so this member is meaningful only for the layer type checked just
  // above.
  const pad_layer_param& pp = l->get_param().layer_param_u.pad_param;
  // The flat list holds a before and after pair per dimension: paddings[1] comes from entries 2
  // and 3, paddings[3] from entries 6 and 7.
  EXPECT_EQ(ints({pp.paddings[1][0], pp.paddings[1][1], pp.paddings[3][0], pp.paddings[3][1]}),
            (ints{1, 2, 5, 6}));
  EXPECT_EQ(pp.pad_val, 0.5f);
  Rec x5{"x5", {1, 2, 2, 2, 2}, DTYPE_FP32, {}};
  int pads5[11] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 4, 99};
  // Each extent is input plus both pads: 2+1+1 = 4, 2+2+2 = 6 and 2+3+4 = 9.
  Rec p5{"pad5", {1, 2, 4, 6, 9}, DTYPE_FP32, {}};
  add_pad_layer_unified(handle_, pads5, 0.0f, 0, 1, x5.info(), Rec{}.info(), p5.info());
  l = producer("pad5");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_PAD3D);
  const pad3d_layer_param& p3 = l->get_param().layer_param_u.pad3d_param;
  EXPECT_EQ(ints({p3.paddings[4][0], p3.paddings[4][1]}), (ints{3, 4}));

  // Strided slice by tensors over an INT32 shape tensor: declared with data.
  Rec sh{"sl_in", {4}, DTYPE_INT32, {1, 3, 8, 8}};
  Rec b{"sl_b", {1}, DTYPE_INT32, {1}};
  Rec en{"sl_e", {1}, DTYPE_INT32, {3}};
  Rec st{"sl_s", {1}, DTYPE_INT32, {1}};
  // Begin 1, end 3 and stride 1 select the elements 3 and 8 of {1, 3, 8, 8}, hence a shape of two.
  Rec so{"sl_out", {2}, DTYPE_INT32, {}};
  add_stride_slice_layer_unified(handle_, 4, 0, 0, nullptr, nullptr, sh.info(), b.info(), en.info(),
                                 st.info(), so.info(), nullptr);
  l = producer("sl_out");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"sl_in", "sl_b", "sl_e", "sl_s"}));
  // The operands' values must arrive in the tensors' host memory, not just their names and shapes.
  EXPECT_EQ(data_of<int32_t>(tensor("sl_in")), (std::vector<int32_t>{1, 3, 8, 8}));
  EXPECT_EQ(data_of<int32_t>(tensor("sl_e")), (std::vector<int32_t>{3}));

  // Interpolation modes by platform and method.
  struct InterpCase {
    const char* out;
    int platform, method, mode;
  };
  // Platform 7 with method 1 must give the same mode 2 as platform 3 with method 0.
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
  // The intermediate tensor is found by the output's name plus a suffix, so this check depends on
  // that naming.
  GraphNode* ref = producer("sfetch@shaperef");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->get_type(), QYNET_SHAPE_REF);
  EXPECT_EQ(names_of(ref->get_input_tensors()), (strings{"x"}));
  l = producer("sfetch");
  ASSERT_NE(l, nullptr);
  // Only the first input is pinned; further inputs of this layer would go unnoticed.
  EXPECT_EQ(names_of(l->get_input_tensors())[0], "sfetch@shaperef");

  // A constant added twice is one layer.
  Rec k{"kconst", {2}, DTYPE_INT32, {5, 6}};
  // Counted right before the two calls, so that layers from the blocks above do not matter.
  const int before = graph_->get_basic_graph()->layer_num();
  add_const_data_layer_unified(handle_, k.info());
  add_const_data_layer_unified(handle_, k.info());
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), before + 1);
  EXPECT_EQ(producer("kconst")->get_type(), QYNET_SHAPE_CONST);

  // Reshape by a shape tensor: a shape assignment, operands declared.
  Rec rs{"rs_shape", {2}, DTYPE_INT32, {4, 4}};
  Rec ro{"rs_out", {2}, DTYPE_INT8, {}};
  Rec rin{"rs_in", {1, 16}, DTYPE_INT8, {}};
  // The constant shape is null here, so the target comes from rs_shape alone; 1 x 16 and 4 x 4
  // both hold 16 elements.
  add_reshape_layer_unified(handle_, nullptr, 2, rin.info(), rs.info(), ro.info());
  l = producer("rs_out");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"rs_in", "rs_shape"}));
  EXPECT_EQ(data_of<int32_t>(tensor("rs_shape")), (std::vector<int32_t>{4, 4}));
}

TEST_F(UnifiedShape, FatalChecks) {
  // Static, so that the lambdas below can use these without capturing them.
  static Rec x{"fx", {1, 2, 2, 2}, DTYPE_INT8, {}};
  static Rec x6{"fx6", {1, 1, 2, 2, 2, 2}, DTYPE_INT8, {}};
  static Rec o{"fo", {1, 2, 2, 2}, DTYPE_INT8, {}};
  // The patterns are regular expressions, which is why the || of the condition is escaped. The
  // calls run in a child process, so the fixture's own graph stays unchanged.
  const std::vector<FatalCase> cases = {
      {"strided slice of two inputs",
       [](void* h) {
         add_stride_slice_layer_unified(h, 2, 0, 0, nullptr, nullptr, x.info(), x.info(), x.info(),
                                        x.info(), o.info(), nullptr);
       },
       "input_num == 1 \\|\\| input_num == 4.*\n.*ASSERT info: input num:2 should be 1 or 4"},
      {"constant pad of a 6-D input",
       [](void* h) {
         // Two values for each of six dimensions: a full list, so the rank is what the call is
         // refused for.
         int pads[12] = {};
         add_pad_layer_unified(h, pads, 0.0f, 0, 1, x6.info(), Rec{}.info(), o.info());
       },
       "ASSERT info: add_pad_layer_unified 'fo': constant paddings of a 6-D input, at most 5-D"},
  };
  check_fatal_cases(cases);
}

}  // namespace
