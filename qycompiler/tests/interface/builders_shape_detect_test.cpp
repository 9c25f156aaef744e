// Shape-tensor, detection, CPU, plug-in, output and identity builders, and a
// small shape graph inferred against numpy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "graph/qycompiler_layer.h"
#include "layers/shape/qycompiler_constantfilllayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_net_interface_shape.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::LayerCase;
using qytest::names_of;
using qytest::shape_of;
using qytest::zero_after;
using strings = std::vector<std::string>;

using ShapeDetectBuilders = qytest::BuilderTest;

// The chips' strided-slice class is not built yet: this stand-in does what
// it does for a shape-tensor input, hand the layer to the shape slice.
class ShapeOnlyStrideSlice : public qycompiler_layer {
 public:
  // One fixed name, whatever layer id is passed.
  std::string get_layer_name(int) const override { return "QYNET_STRIDESLICE"; }
  bool if_set_to_global_layer(int) override { return true; }
  // Looks at the first input edge only. For a shape tensor it turns the layer into a shape slice
  // in place and returns the result of inferring the same id again; for other inputs it returns
  // false and leaves the layer as it was.
  bool tensor_inference(int id) override {
    if (!net_graph->get_layer_input_edges(id)[0]->is(QYNET_NEURON_SHAPE)) return false;
    // The type must change before layer_inference is called: with the old type, the same id would
    // lead back to this class.
    net_graph->get_layer_param(id).layer_type = QYNET_SHAPE_SLICE;
    return net_graph->layer_inference(id);
  }
};
std::shared_ptr<qycompiler_layer> create_shape_only_stride_slice() {
  return std::make_shared<ShapeOnlyStrideSlice>();
}
// Ties the layer type to its create function for UNKNOWN_ARCH. The function returns the base-class
// pointer, so callers deal only with qycompiler_layer.
REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_STRIDESLICE, create_shape_only_stride_slice);

// Likewise the chips' constant fill: inference is the shared one.
class InferOnlyConstantFill : public qycompiler_constantfilllayer {
 public:
  // Left empty, as these tests only build and infer graphs. Inference is inherited from the base
  // class.
  void qytpu_forward_local() override {}
};
std::shared_ptr<qycompiler_layer> create_infer_only_constant_fill() {
  return std::make_shared<InferOnlyConstantFill>();
}
REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_CONSTANT_FILL, create_infer_only_constant_fill);

// Runs a table of shape builders against one graph, then checks builders that add two layers or
// fold into constants. A table entry gives a label, the build call, the output name used to find
// the layer, the expected type, inputs and outputs, and an optional check of the parameters.
TEST_F(ShapeDetectBuilders, ShapeBuildersRecords) {
  // These arrays are captured by reference in the table's lambdas, so they have to outlive the
  // check_layer_cases call further down.
  const char* two[2] = {"s0", "s1"};
  const int order[3] = {2, 0, 1};
  const int tiles[2] = {3, 4};
  const int axes[2] = {0, -1};
  const int xshape[2] = {6, 7};
  const uint8_t byte = 0xab;
  const float half = 0.5f;
  const std::vector<LayerCase> cases = {
      {"shape ref",
       [](void* h) { add_shape_ref_layer(h, "x", nullptr, -1, "xs"); },
       "xs",
       QYNET_SHAPE_REF,
       {"x"},
       {"xs"},
       nullptr},
      {"rank",
       [](void* h) { add_rank_layer(h, "x", nullptr, -1, "rk"); },
       "rk",
       QYNET_RANK,
       {"x"},
       {"rk"},
       nullptr},
      {"shape assign",
       [](void* h) { add_shape_assign_layer(h, "x", nullptr, -1, "xs", "xa"); },
       "xa",
       QYNET_SHAPE_ASSIGN,
       {"x", "xs"},
       {"xa"},
       nullptr},
      {"addn",
       [&](void* h) { add_shape_addn_layer(h, two, 2, "an"); },
       "an",
       QYNET_SHAPE_ADDN,
       {"s0", "s1"},
       {"an"},
       nullptr},
      {"reorder",
       [&](void* h) { add_shape_reorder_layer(h, "s0", order, 3, "ro"); },
       "ro",
       QYNET_SHAPE_REORDER,
       {"s0"},
       {"ro"},
       [](const layer_param& p) {
         const shape_reorder_layer_param& r = p.layer_param_u.shape_reorder_param;
         // Three entries were passed, so the fourth slot is read too, to see that it stays zero.
         EXPECT_EQ(std::vector<int>({r.order_num, r.order[0], r.order[1], r.order[2], r.order[3]}),
                   (std::vector<int>{3, 2, 0, 1, 0}));
       }},
      {"op",
       [](void* h) { add_shape_op_layer(h, "s0", "s1", 2, "op"); },
       "op",
       QYNET_SHAPE_OP,
       {"s0", "s1"},
       {"op"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.shape_op_param.binary_op, 2); }},
      {"pack",
       [&](void* h) { add_shape_pack_layer(h, two, 2, "pk"); },
       "pk",
       QYNET_SHAPE_PACK,
       {"s0", "s1"},
       {"pk"},
       nullptr},
      {"pack v2",
       [&](void* h) { add_shape_pack_layer_v2(h, two, 2, 1, "pk2"); },
       "pk2",
       QYNET_SHAPE_PACK,
       {"s0", "s1"},
       {"pk2"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.shape_pack_param.axis, 1); }},
      {"slice",
       [](void* h) { add_shape_slice_layer(h, "s0", 1, 3, 1, "sl"); },
       "sl",
       QYNET_STRIDESLICE,
       {"s0"},
       {"sl"},
       [](const layer_param& p) {
         const stride_slice_layer_param& s = p.layer_param_u.stride_slice_param;
         // The simple slice is stored as a one-dimensional strided slice: index 0 holds begin 1,
         // end 3 and step 1, and the five masks are 0. On the values {2, 3, 4, 5} it would pick
         // {3, 4}.
         EXPECT_EQ(std::vector<int>({s.shape_size, s.begin_index[0], s.end_index[0], s.stride[0],
                                     s.begin_mask, s.end_mask, s.shrink_axis_mask, s.new_axis_mask,
                                     s.ellipsis_mask}),
                   (std::vector<int>{1, 1, 3, 1, 0, 0, 0, 0, 0}));
       }},
      {"range",
       [](void* h) { add_shape_range_layer(h, "a", "d", "l", "rg"); },
       "rg",
       QYNET_SHAPE_RANGE,
       {"a", "d", "l"},
       {"rg"},
       nullptr},
      {"tile",
       [&](void* h) { add_shape_tile_layer(h, "s0", tiles, 2, "tl"); },
       "tl",
       QYNET_SHAPE_TILE,
       {"s0"},
       {"tl"},
       [](const layer_param& p) {
         const int* t = p.layer_param_u.shape_tile_param.tile_coeff;
         // Two factors were given; the other six of the first eight slots must be zero.
         EXPECT_EQ(std::vector<int>(t, t + 8), (std::vector<int>{3, 4, 0, 0, 0, 0, 0, 0}));
       }},
      {"tile v2",
       [](void* h) { add_shape_tile_layer_v2(h, "s0", "tiles", "tl2"); },
       "tl2",
       QYNET_SHAPE_TILE,
       {"s0", "tiles"},
       {"tl2"},
       nullptr},
      {"reverse",
       [](void* h) { add_shape_reverse_layer(h, "s0", -1, "rv"); },
       "rv",
       QYNET_SHAPE_REVERSE,
       {"s0"},
       {"rv"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.reverse_param.axis, -1); }},
      {"expand ndims",
       [](void* h) { add_shape_expand_ndims_layer(h, "s0", 1, 2, "ex"); },
       "ex",
       QYNET_SHAPE_EXPAND_NDIMS,
       {"s0"},
       {"ex"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.expand_dim_param.axis, 1);
         EXPECT_EQ(p.layer_param_u.expand_dim_param.ndims, 2);
       }},
      {"cast to FP32 stores 0",
       [](void* h) { add_shape_cast_layer(h, "s0", "cs", DTYPE_FP32); },
       "cs",
       QYNET_SHAPE_CAST,
       {"s0"},
       {"cs"},
       nullptr},
      {"cast",
       [](void* h) { add_shape_cast_layer(h, "s0", "cs2", DTYPE_INT32); },
       "cs2",
       QYNET_SHAPE_CAST,
       {"s0"},
       {"cs2"},
       [](const layer_param& p) {
         // The call names only the target type, so the source type field stays 0.
         EXPECT_EQ(p.layer_param_u.shape_cast_param.dtype_i, 0);
         EXPECT_EQ(p.layer_param_u.shape_cast_param.dtype_o, DTYPE_INT32);
       }},
      {"reshape",
       [](void* h) { add_shape_reshape_layer(h, "s0", "s1", "rs"); },
       "rs",
       QYNET_SHAPE_RESHAPE,
       {"s0", "s1"},
       {"rs"},
       nullptr},
      {"reduce",
       [&](void* h) { add_shape_reduce_layer(h, "s0", axes, 2, 1, 4, "rd"); },
       "rd",
       QYNET_SHAPE_REDUCE,
       {"s0"},
       {"rd"},
       [](const layer_param& p) {
         const shape_reduce_layer_param& r = p.layer_param_u.shape_reduce_param;
         // The axis -1 is stored as given and not turned into a positive index, since the rank of
         // s0 is not known here. The third slot lies past axis_num and must be zero.
         EXPECT_EQ(std::vector<int>({r.keep_dims, r.reduce_method, r.axis_num, r.axis_list[0],
                                     r.axis_list[1], r.axis_list[2]}),
                   (std::vector<int>{1, 4, 2, 0, -1, 0}));
         // The call has no scale argument; the builder is expected to fill in 1 and not 0.
         EXPECT_EQ(r.scale, 1.0f);
       }},
      {"active",
       [](void* h) { add_shape_active_layer(h, "s0", "ac", 8); },
       "ac",
       QYNET_SHAPE_UNARY,
       {"s0"},
       {"ac"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.shape_unary_param.active_type, 8); }},
      {"ref crop",
       [&](void* h) { add_ref_crop_layer(h, "xr", xshape, 2, "s0", "rc"); },
       "rc",
       QYNET_REF_CROP,
       {"xr", "s0"},
       {"rc"},
       nullptr},
      {"ref pad",
       [&](void* h) { add_ref_pad_layer(h, "x", xshape, 2, "s0", 1, 2.5f, "rp"); },
       "rp",
       QYNET_REF_PAD,
       {"x", "s0"},
       {"rp"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.ref_pad_param.pad_val, 2.5f);
         EXPECT_EQ(p.layer_param_u.ref_pad_param.pad_mode, 1);
       }},
      {"fill of one byte",
       [&](void* h) { add_constant_fill_layer(h, "s0", "f1", &byte, 1); },
       "f1",
       QYNET_CONSTANT_FILL,
       {"s0"},
       {"f1"},
       [](const layer_param& p) {
         const constant_fill_layer_param& f = p.layer_param_u.constant_fill_param;
         // The single byte 0xab is widened to 0x000000ab, so the three bytes behind it in the
         // caller's memory must not leak in. A length of 1 selects UINT8. The casts are needed
         // because a braced list of uint32_t rejects narrowing from signed values.
         EXPECT_EQ(std::vector<uint32_t>({f.value, static_cast<uint32_t>(f.type_len),
                                          static_cast<uint32_t>(f.dtype)}),
                   (std::vector<uint32_t>{0xab, 1, DTYPE_UINT8}));
       }},
      {"fill of four bytes",
       [&](void* h) { add_constant_fill_layer(h, "s0", "f4", &half, 4); },
       "f4",
       QYNET_CONSTANT_FILL,
       {"s0"},
       {"f4"},
       [&](const layer_param& p) {
         const constant_fill_layer_param& f = p.layer_param_u.constant_fill_param;
         // The field is an integer that holds the bits of the float, 0x3f000000 for 0.5f.
         // Comparing it with 0.5f as a number would fail, hence the comparison of bytes.
         EXPECT_EQ(memcmp(&f.value, &half, 4), 0);
         EXPECT_EQ(f.type_len, 4);
         // No type is passed to this variant, so FP32 follows from the length 4 alone.
         EXPECT_EQ(f.dtype, DTYPE_FP32);
       }},
      {"slice v3",
       [&](void* h) {
         // The three arrays die when the lambda returns, while the record is read afterwards, so
         // the builder has to copy them.
         const int b[2] = {0, 1};
         const int e[2] = {2, 3};
         const int st[2] = {1, 2};
         add_shape_slice_layer_v3(h, "s0", b, e, st, 2, 1, 2, 4, 8, 16, "sl3");
       },
       "sl3",
       QYNET_STRIDESLICE,
       {"s0"},
       {"sl3"},
       [](const layer_param& p) {
         const stride_slice_layer_param& s = p.layer_param_u.stride_slice_param;
         // Index 1 is read because its values 1, 3 and 2 differ from one another. The masks 1, 2,
         // 4, 8 and 16 differ as well, so a mask stored in the wrong field would be noticed.
         EXPECT_EQ(std::vector<int>({s.shape_size, s.begin_index[1], s.end_index[1], s.stride[1],
                                     s.begin_mask, s.end_mask, s.shrink_axis_mask, s.new_axis_mask,
                                     s.ellipsis_mask}),
                   (std::vector<int>{2, 1, 3, 2, 1, 2, 4, 8, 16}));
       }},
      {"dynamic split",
       [](void* h) {
         const char* outs[3] = {"p0", "p1", "p2"};
         // The net-level builders take the net and not the handle, so the handle is cast back to
         // Qycompiler to reach it.
         qycompiler_net_inf_split_dyn("x", "sizes", outs, 3, 1,
                                      static_cast<Qycompiler*>(h)->get_qycompiler_net());
       },
       "p0",
       QYNET_SPLIT_TF,
       {"x", "sizes"},
       {"p0", "p1", "p2"},
       [](const layer_param& p) {
         const split_tf_layer_param_t& s = p.layer_param_u.split_tf_layer_param;
         // Only the axis is recorded. The sizes come from the tensor "sizes", so split_num is 0
         // even though the layer has three outputs.
         EXPECT_EQ(std::vector<int>({s.shape_dim, s.axis, s.split_num}),
                   (std::vector<int>{0, 1, 0}));
       }},
  };
  check_layer_cases(cases, true);
  // The neuron inputs of ref crop and pad carry the caller's shape.
  EXPECT_EQ(shape_of(producer("rc")->get_input_tensors()[0]), (std::vector<int>{6, 7}));

  // Number-like: a shape reference named after the input, then a fill.
  add_number_like_layer(handle_, "x", nullptr, -1, "nl", 0.5f);
  // The single call adds two layers: a shape reference that reads x and writes x@shape, and a fill
  // that reads x@shape and writes nl. Both are checked here, starting from the end of the chain.
  GraphNode* fill = producer("nl");
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->get_type(), QYNET_CONSTANT_FILL);
  EXPECT_EQ(names_of(fill->get_input_tensors()), (strings{"x@shape"}));
  EXPECT_EQ(producer("x@shape")->get_type(), QYNET_SHAPE_REF);
  const constant_fill_layer_param& f = fill->get_param().layer_param_u.constant_fill_param;
  EXPECT_EQ(memcmp(&f.value, &half, 4), 0);
  EXPECT_EQ(f.type_len, 4);
  EXPECT_EQ(f.dtype, DTYPE_FP32);

  // Known ranks and shapes fold into constants; an existing name is kept.
  const int cshape[4] = {1, 2, 1, 2};
  const float cdata[4] = {1, 2, 3, 4};
  ASSERT_FALSE(add_coeff_layer(handle_, "c", cshape, cdata, 4));
  // The table's rank case passes a null shape with -1 dimensions and gets a QYNET_RANK layer. Here
  // the shape is known, so the answer 4 is stored at once as a constant.
  add_rank_layer(handle_, "c", cshape, 4, "crank");
  EXPECT_EQ(producer("crank")->get_type(), QYNET_SHAPE_CONST);
  // A rank is a scalar, so the tensor has zero dimensions and still holds one value.
  EXPECT_EQ(tensor("crank")->get_param().dims, 0);
  EXPECT_EQ(data_of<int32_t>(tensor("crank")), (std::vector<int32_t>{4}));
  const int v[3] = {7, 8, 9};
  EXPECT_FALSE(add_shape_const_layer(handle_, v, 3, "sc"));
  // The second call offers {1, 2, 1} under a name that is taken. It returns true, and the checks
  // below show that the first values 7, 8, 9 are kept.
  EXPECT_TRUE(add_shape_const_layer(handle_, cshape, 3, "sc"));
  EXPECT_EQ(shape_of(tensor("sc")), (std::vector<int>{3}));
  EXPECT_EQ(data_of<int32_t>(tensor("sc")), (std::vector<int32_t>{7, 8, 9}));
}

// Adds the detection, output, identity and similar layers from one table to a single graph, then
// looks at the tensors they left behind. Later entries and the closing checks use names made by
// earlier entries, such as pb and feat, so the order of the table matters.
TEST_F(ShapeDetectBuilders, DetectionCpuPluginAndOutputBuilders) {
  const int in4[4] = {2, 8, 5, 5};
  const int prior_out[3] = {1, 2, 8};
  // 16 values fill the prior box output {1, 2, 8}. Multiples of 0.125 are exact in binary, from 0
  // up to 1.875, so they can be compared with ==.
  std::vector<float> boxes(16);
  for (size_t i = 0; i < boxes.size(); ++i) boxes[i] = 0.125f * static_cast<float>(i);
  const float mins[2] = {30, 60};
  const float maxs[1] = {90};
  const float ars[2] = {2, 3};
  const float var[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  const int loc[2] = {2, 40};
  const int conf[2] = {2, 20};
  const int prior[3] = {1, 2, 40};
  const int det_out[4] = {1, 1, 7, 7};
  const int* mr_shapes[2] = {in4, in4};
  const int mr_dims[2] = {4, 4};
  const char* mr_names[2] = {"m0", "m1"};
  const int act[4] = {1, 2, 3, 4};
  const int y_in0[4] = {1, 255, 13, 13};
  const int* y_shapes[2] = {y_in0, y_in0};
  const int y_dims[2] = {4, 4};
  const char* y_names[2] = {"y0", "y1"};
  // Not const, because the yolov3 builder writes dimension 2 back into the caller's array; the 0
  // is a placeholder that must have become 100 by the end of the test.
  int y_out[4] = {1, 1, 0, 7};
  // 12 values: two for each of 2 inputs times 3 boxes. They start at 1, so a copied value can be
  // told from an empty slot.
  float bias[12];
  for (int i = 0; i < 12; ++i) bias[i] = static_cast<float>(i + 1);
  const float anchors[2] = {32, 16};
  const float mask[6] = {3, 4, 5, 0, 1, 2};
  const std::vector<LayerCase> cases = {
      {"priorbox without sizes",
       [&](void* h) {
         // With zero minimum sizes the builder has to leave the whole record zero, even though
         // ratios, variances and image sizes are passed. This is checked after the table has run.
         add_priorbox_layer(h, in4, 4, "feat", prior_out, 3, "pb0", boxes.data(), 0, nullptr, 0,
                            nullptr, 2, ars, 1, 1, 4, var, 300, 300, 8, 8, 0.5f);
       },
       "pb0",
       QYNET_PRIORBOX,
       {"feat"},
       {"pb0"},
       nullptr},
      {"priorbox",
       [&](void* h) {
         // Height comes before width in this call: 300 and 8 end up in img_h and step_h, 320 and
         // 16 in img_w and step_w. The CPU variants below take width first, so the pairs cannot be
         // copied from one call to the other as they stand.
         add_priorbox_layer(h, in4, 4, "feat", prior_out, 3, "pb", boxes.data(), 2, mins, 1, maxs,
                            2, ars, 1, 0, 4, var, 300, 320, 8, 16, 0.5f);
       },
       "pb",
       QYNET_PRIORBOX,
       {"feat"},
       {"pb"},
       [&](const layer_param& p) {
         const priorbox_layer_param& r = p.layer_param_u.priorbox_param;
         // One slot more than the two sizes given is read, to see that the rest stays zero.
         EXPECT_EQ(std::vector<float>(r.min_sizes, r.min_sizes + 3),
                   (std::vector<float>{30, 60, 0}));
         // num_priors is -1 and has_dim 0, as this builder has no arguments for them. The CPU
         // variants pass both.
         EXPECT_EQ(std::vector<int>({r.min_num, r.max_num, r.ar_num, r.var_num, r.num_priors,
                                     r.img_w, r.img_h, r.has_dim, r.flip, r.clip}),
                   (std::vector<int>{2, 1, 2, 4, -1, 320, 300, 0, 1, 0}));
         EXPECT_EQ(std::vector<float>({r.max_sizes[0], r.aspect_ratios[1], r.variance[3], r.step_w,
                                       r.step_h, r.offset, r.thTop}),
                   (std::vector<float>{90, 3, 0.2f, 16, 8, 0.5f, 0}));
       }},
      {"priorbox cpu two inputs",
       [&](void* h) {
         // Takes two inputs, so the record also has to carry their sizes: 5 and 6 for the first, 7
         // and 8 for the second, followed by dim 9.
         add_priorbox_cpu_layer_v2(h, in4, 4, "feat", in4, 4, "img", prior_out, 3, mins, 2, maxs, 1,
                                   ars, 2, var, 4, 6, 320, 300, 16, 8, 0.5f, 0.25f, 5, 6, 7, 8, 9,
                                   1, 1, 1, "pbc", boxes.data());
       },
       "pbc",
       QYNET_PRIORBOX,
       {"feat", "img"},
       {"pbc"},
       [](const layer_param& p) {
         const priorbox_layer_param& r = p.layer_param_u.priorbox_param;
         EXPECT_EQ(std::vector<int>({r.num_priors, r.img_w, r.img_h, r.bottom_0_width,
                                     r.bottom_0_height, r.bottom_1_width, r.bottom_1_height, r.dim,
                                     r.has_dim, r.flip, r.clip}),
                   (std::vector<int>{6, 320, 300, 5, 6, 7, 8, 9, 1, 1, 1}));
         EXPECT_EQ(r.thTop, 0.25f);
         EXPECT_EQ(r.step_w, 16.0f);
       }},
      {"multiregion",
       [&](void* h) {
         add_multiregion_layer(h, 2, mr_shapes, mr_dims, mr_names, in4, 4, "mr", 80, 4, 3, act);
       },
       "mr",
       QYNET_MULTIREGION,
       {"m0", "m1"},
       {"mr"},
       [](const layer_param& p) {
         const multiregion_layer_param& r = p.layer_param_u.multiregion_param;
         // Reads the first and last of the four activation values, which shows that the whole
         // array was copied.
         EXPECT_EQ(std::vector<int>({r.input_num, r.classes, r.coords, r.nums, r.Activate_parm[0],
                                     r.Activate_parm[3]}),
                   (std::vector<int>{2, 80, 4, 3, 1, 4}));
       }},
      {"yolo",
       [&](void* h) { add_yolo_layer(h, in4, 4, "yin", in4, 4, "yo", 3, 80, 4, 1, 0); },
       "yo",
       QYNET_YOLO,
       {"yin"},
       {"yo"},
       [](const layer_param& p) {
         const yolo_layer_param& r = p.layer_param_u.yolo_param;
         EXPECT_EQ(std::vector<int>({r.n, r.classes, r.coords, r.background, r.softmax}),
                   (std::vector<int>{3, 80, 4, 1, 0}));
       }},
      {"ssd, keep_top_k -1",
       [&](void* h) {
         // The record must keep -1 exactly as passed. Only the output shape is worked out from it,
         // and that is checked after the table has run.
         add_ssd_detect_out_layer(h, loc, 2, "loc", conf, 2, "conf", prior, 3, "prior", det_out, 4,
                                  "det", 21, 1, 0, 2, 0, -1, 0.01f, 0.45f, 1.0f, 400);
       },
       "det",
       QYNET_SSD_DETECT_OUT,
       {"loc", "conf", "prior"},
       {"det"},
       [](const layer_param& p) {
         const ssd_detect_out_layer_param& r = p.layer_param_u.ssd_detect_out_param;
         EXPECT_EQ(
             std::vector<int>({r.num_classes, r.share_location, r.background_label_id, r.code_type,
                               r.variance_encoded_in_target, r.keep_top_k, r.top_k}),
             (std::vector<int>{21, 1, 0, 2, 0, -1, 400}));
         EXPECT_EQ(std::vector<float>({r.confidence_threshold, r.nms_threshold, r.eta}),
                   (std::vector<float>{0.01f, 0.45f, 1.0f}));
       }},
      {"ssd, keep_top_k 0",
       [&](void* h) {
         // Same call with 0 in place of -1. The two cases need separate output names because both
         // layers stay in the graph.
         add_ssd_detect_out_layer(h, loc, 2, "loc", conf, 2, "conf", prior, 3, "prior", det_out, 4,
                                  "det0", 21, 1, 0, 2, 0, 0, 0.01f, 0.45f, 1.0f, 400);
       },
       "det0",
       QYNET_SSD_DETECT_OUT,
       {"loc", "conf", "prior"},
       {"det0"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.ssd_detect_out_param.keep_top_k, 0); }},
      {"yolov3",
       [&](void* h) {
         add_yolov3_detect_out_layer(h, 2, y_shapes, y_dims, y_names, y_out, 4, "y3", 80, 3, 3, 100,
                                     0.5f, 0.45f, bias, anchors, mask);
       },
       "y3",
       QYNET_YOLOV3_DETECT_OUT,
       {"y0", "y1"},
       {"y3"},
       [&](const layer_param& p) {
         const yolov3_detect_out_layer_param& r = p.layer_param_u.yolov3_detect_out_param;
         EXPECT_EQ(std::vector<int>(
                       {r.input_num, r.num_classes, r.num_boxes, r.mask_group_size, r.keep_top_k}),
                   (std::vector<int>{2, 80, 3, 3, 100}));
         // Reads 13 entries for 12 values: the one after the last must be zero. The scales and the
         // mask below are read one past their end for the same reason.
         EXPECT_EQ(std::vector<float>(r.bias, r.bias + 13),
                   (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0}));
         EXPECT_EQ(std::vector<float>(r.anchor_scale, r.anchor_scale + 3),
                   (std::vector<float>{32, 16, 0}));
         EXPECT_EQ(std::vector<float>(r.mask, r.mask + 7),
                   (std::vector<float>{3, 4, 5, 0, 1, 2, 0}));
       }},
      {"output",
       [&](void* h) { add_output_layer(h, in4, 4, "feat", "fo"); },
       "fo",
       QYNET_OUTPUT,
       {"feat"},
       {"fo"},
       nullptr},
      {"output v2",
       [](void* h) { add_output_layer_v2(h, "pb"); },
       "pb@out",
       QYNET_OUTPUT,
       {"pb"},
       {"pb@out"},
       nullptr},
      {"identity",
       [](void* h) { add_identity_layer(h, "feat", nullptr, 0, "fi"); },
       "fi",
       QYNET_IDENTITY,
       {"feat"},
       {"fi"},
       nullptr},
      {"priorbox cpu",
       [&](void* h) {
         // Width first, as in the two-input variant. The flags 0, 1, 0 near the end are has_dim,
         // flip and clip, in that order.
         add_priorbox_cpu_layer(h, in4, 4, "feat", prior_out, 3, mins, 2, maxs, 1, ars, 2, var, 4,
                                6, 320, 300, 16, 8, 0.5f, 0.25f, 5, 6, 7, 8, 9, 0, 1, 0, "pbc1",
                                boxes.data());
       },
       "pbc1",
       QYNET_PRIORBOX,
       {"feat"},
       {"pbc1"},
       [](const layer_param& p) {
         const priorbox_layer_param& r = p.layer_param_u.priorbox_param;
         EXPECT_EQ(std::vector<int>({r.min_num, r.max_num, r.ar_num, r.var_num, r.num_priors,
                                     r.img_w, r.img_h, r.dim, r.has_dim, r.flip, r.clip}),
                   (std::vector<int>{2, 1, 2, 4, 6, 320, 300, 9, 0, 1, 0}));
         EXPECT_EQ(r.min_sizes[1], 60.0f);
       }},
      {"nms: scores in FP32",
       [&](void* h) {
         // The FP16 argument applies to the boxes only. The scores must come out as FP32
         // regardless, and the INT32 argument gives the type of the output.
         qycompiler_net_inf_nms({{1, 4, 4}, {1, 2, 4}}, {1, 3}, {"boxes", "scores"}, "keep", 0.5f,
                                static_cast<Qycompiler*>(h)->get_qycompiler_net(), DTYPE_FP16,
                                DTYPE_INT32, 0.25f);
       },
       "keep",
       QYNET_NMS,
       {"boxes", "scores"},
       {"keep"},
       [&](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.nms_param.iou_threshold, 0.5f);
         EXPECT_EQ(p.layer_param_u.nms_param.score_threshold, 0.25f);
         // Stays 0 although the layer has two inputs; the number of inputs has to be taken from
         // the tensor list.
         EXPECT_EQ(p.layer_param_u.nms_param.input_num, 0);
         EXPECT_EQ(tensor("boxes")->get_data_type(), DTYPE_FP16);
         EXPECT_EQ(tensor("scores")->get_data_type(), DTYPE_FP32);
         EXPECT_EQ(tensor("keep")->get_data_type(), DTYPE_INT32);
       }},
      {"coefficient to neuron",
       [&](void* h) {
         // The four floats of var fill the 2 x 2 tensor k. The input must be a coefficient holding
         // these values and the output an ordinary neuron of the same shape.
         qycompiler_net_inf_coeff2neuron(
             {2, 2}, "k", "kn", var, static_cast<Qycompiler*>(h)->get_qycompiler_net(), DTYPE_FP32);
       },
       "kn",
       QYNET_COEFF2NEURON,
       {"k"},
       {"kn"},
       [&](const layer_param&) {
         EXPECT_EQ(tensor("k")->get_type(), QYNET_COEFF_NEURON);
         EXPECT_EQ(data_of<float>(tensor("k")), std::vector<float>(var, var + 4));
         EXPECT_EQ(tensor("kn")->get_type(), QYNET_NEURON);
         EXPECT_EQ(shape_of(tensor("kn")), (std::vector<int>{2, 2}));
       }},
      {"yolov3 of three inputs copies whole arrays",
       [&](void* h) {
         // These vectors are freed when the lambda returns, before the record is read, so the
         // builder must have copied them. Their lengths 18, 3 and 9 match three inputs with three
         // boxes each: 3 * 3 * 2, 3 and 3 * 3.
         std::vector<float> b18(18), a3 = {1, 2, 3}, m9(9);
         for (int i = 0; i < 18; ++i) b18[i] = static_cast<float>(i + 1);
         for (int i = 0; i < 9; ++i) m9[i] = static_cast<float>(8 - i);
         qycompiler_net_inf_yolov3_detect_out({1, 255, 13, 13}, "v0", {1, 255, 26, 26}, "v1",
                                              {1, 255, 52, 52}, "v2", {1, 1, 100, 7}, "v3o", 80, 3,
                                              3, 100, 0.5f, 0.45f, b18.data(), a3.data(), m9.data(),
                                              static_cast<Qycompiler*>(h)->get_qycompiler_net());
       },
       "v3o",
       QYNET_YOLOV3_DETECT_OUT,
       {"v0", "v1", "v2"},
       {"v3o"},
       [](const layer_param& p) {
         const yolov3_detect_out_layer_param& r = p.layer_param_u.yolov3_detect_out_param;
         EXPECT_EQ(r.input_num, 3);
         // The last elements show that the arrays were copied to their end: b18[17] is 18 and
         // a3[2] is 3. The mask counts down, so it runs from 8 to 0.
         EXPECT_EQ(r.bias[17], 18.0f);
         EXPECT_EQ(r.anchor_scale[2], 3.0f);
         EXPECT_EQ(r.mask[8], 0.0f);
         EXPECT_EQ(r.mask[0], 8.0f);
       }},
      {"identity with a shape reshapes",
       [&](void* h) { add_identity_layer(h, "feat", in4, 4, "fr"); },
       "fr",
       QYNET_RESHAPE,
       {"feat"},
       {"fr"},
       [](const layer_param& p) {
         const reshape_layer_param& r = p.layer_param_u.reshape_param;
         EXPECT_EQ(r.new_shape_size, 4);
         // Given a shape, the builder adds a reshape instead of an identity layer. The record
         // takes the rank 4 from the call but holds zeros, not the sizes 2, 8, 5, 5.
         EXPECT_EQ(std::vector<int>(r.new_shape, r.new_shape + 4), (std::vector<int>{0, 0, 0, 0}));
       }},
  };
  check_layer_cases(cases, false);
  // Output dimension 2: batch times kept boxes; the SSD caller's array stays.
  EXPECT_EQ(shape_of(tensor("det")), (std::vector<int>{1, 1, 400, 7}));
  // The batch is 2, from loc. A keep_top_k of 0 gives 2, or one row per batch entry, while -1 gave
  // 400, or 200 per batch entry.
  EXPECT_EQ(shape_of(tensor("det0")), (std::vector<int>{1, 1, 2, 7}));
  // The SSD builder sets dimension 2 in a copy, so the caller's 7 is still there. The yolov3
  // builder changes the caller's array: batch 1 times keep_top_k 100 gives 100.
  EXPECT_EQ(det_out[2], 7);
  EXPECT_EQ(y_out[2], 100);
  EXPECT_EQ(shape_of(tensor("y3")), (std::vector<int>{1, 1, 100, 7}));
  // Prior boxes are constants holding the caller's boxes.
  EXPECT_EQ(tensor("pb")->get_type(), QYNET_NEURON_CONST);
  EXPECT_EQ(data_of<float>(tensor("pb")), boxes);
  EXPECT_TRUE(zero_after(producer("pb0")->get_param(), 0));
  EXPECT_EQ(tensor("fo")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(shape_of(tensor("fo")), (std::vector<int>{2, 8, 5, 5}));
}

// Checks that CPU and plug-in layers copy the parameter block they are given. The loop builds each
// layer from a heap block, frees the block and only then reads the record, so a builder that kept
// the caller's pointer would leave the layer reading freed memory.
TEST_F(ShapeDetectBuilders, CpuAndPluginLayersOwnTheirBlocks) {
  const int s0[2] = {3, 4};
  const int* in_shapes[2] = {s0, s0};
  const int in_dims[2] = {2, 2};
  const int in_dtypes[2] = {DTYPE_FP32, DTYPE_INT32};
  const char* in_names[2] = {"a", "b"};
  // The second output has a null shape together with -1 dimensions, which stands for a shape that
  // is not known yet. Only the first case declares two outputs; the others read just the first
  // entry of these arrays.
  const int* out_shapes[2] = {s0, nullptr};
  const int out_dims[2] = {2, -1};
  const int out_dtypes[2] = {DTYPE_FP16, DTYPE_FP32};
  const char* out_names[2] = {"c", "d"};
  struct Case {
    const char* what;
    std::function<void(void*, const void*, int)> build;
    const char* out;
    layer_type type;
    int op_type;
    // False when the call passes no input shapes, in which case the description of the inputs is
    // not checked.
    bool inputs_described;
  };
  const Case cases[] = {
      {"cpu v2",
       [&](void* h, const void* blk, int n) {
         add_cpu_layer_v2(h, 2, in_names, in_shapes, in_dims, in_dtypes, 2, out_names, out_shapes,
                          out_dims, out_dtypes, 10, blk, n);
       },
       "c", QYNET_CPU, 10, true},
      {"user cpu",
       [&](void* h, const void* blk, int n) {
         const char* outs[1] = {"uc"};
         // This variant takes neither an operator type nor data types. The record must still show
         // operator type 3, and the output is described as FP32.
         add_user_cpu_layer(h, 2, in_shapes, in_dims, in_names, 1, out_shapes, out_dims, outs, blk,
                            n);
       },
       "uc", QYNET_CPU, 3, true},
      {"user cpu v2",
       [&](void* h, const void* blk, int n) {
         const char* outs[1] = {"uc2"};
         add_user_cpu_layer_v2(h, 2, in_names, in_shapes, in_dims, in_dtypes, 1, outs, out_shapes,
                               out_dims, out_dtypes, blk, n);
       },
       "uc2", QYNET_CPU, 3, true},
      {"plug-in without input shapes",
       [&](void* h, const void* blk, int n) {
         const char* outs[1] = {"tp"};
         // The input shapes are null while dimensions and types are still passed, so the builder
         // must not read through the null array. The output is described as usual.
         add_tpu_layer(h, 2, in_names, nullptr, in_dims, in_dtypes, 1, outs, out_shapes, out_dims,
                       out_dtypes, 77, blk, n);
       },
       "tp", QYNET_TPU, 77, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* block = new uint8_t[12];
    // Gives 1, 8, 15 and so on up to 78: no two bytes are equal and none is zero, so a partial or
    // shifted copy cannot pass.
    for (int i = 0; i < 12; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    // Taken before the block is freed, as there is nothing to compare with afterwards.
    const std::vector<uint8_t> want(block, block + 12);
    c.build(handle_, block, 12);
    delete[] block;  // the layer keeps its own copy
    GraphNode* layer = producer(c.out);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), c.type);
    // The plug-in case is read through cpu_param as well, so both kinds of layer have to keep the
    // operator type, block size and block pointer in the same places.
    const cpu_layer_param& cp = layer->get_param().layer_param_u.cpu_param;
    EXPECT_EQ(cp.op_type, c.op_type);
    EXPECT_EQ(cp.param_size, 12);
    EXPECT_EQ(cp.cpu_const_num, 0);
    // Fatal on failure, because the next check reads 12 bytes through this pointer.
    ASSERT_NE(cp.param, nullptr);
    EXPECT_EQ(
        std::vector<uint8_t>(static_cast<uint8_t*>(cp.param), static_cast<uint8_t*>(cp.param) + 12),
        want);
    EXPECT_EQ(names_of(layer->get_input_tensors()), (strings{"a", "b"}));
    // The second input is used because its type is INT32, which a default of FP32 would not
    // produce.
    const tensor_param& b = layer->get_input_tensors()[1]->get_param();
    if (c.inputs_described) {
      EXPECT_EQ(b.data_type, DTYPE_INT32);
      EXPECT_EQ(std::vector<int>(b.shape, b.shape + b.dims), (std::vector<int>{3, 4}));
    }
  }
  // add_cpu_layer describes everything as FP32; dims -1 leaves an entry open.
  EXPECT_EQ(tensor("c")->get_data_type(), DTYPE_FP16);
  EXPECT_EQ(tensor("d")->get_param().dims, -1);
  // The caller passed FP32 for d, but an entry with -1 dimensions is left open altogether, so its
  // type stays unknown too.
  EXPECT_EQ(tensor("d")->get_data_type(), DTYPE_UNKNOWN);
  EXPECT_EQ(tensor("uc")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(tensor("tp")->get_data_type(), DTYPE_FP16);
}

// A shape graph built only from these builders: the inferred shapes and
// host values equal numpy's.
TEST_F(ShapeDetectBuilders, ShapeGraphInfersLikeNumpy) {
  // From here the test builds the graph with x unknown, then gives x a shape, reads back the
  // inferred shapes and values, and has a Python script compare them with numpy's. It needs numpy
  // for that last step, so the requirement is stated before any work is done.
  QY_REQUIRE_NUMPY();
  // A null shape with -1 dimensions leaves x open, so nothing can be folded while the graph is
  // being built. The shape arrives later through qy_set_input_param.
  add_shape_ref_layer(handle_, "x", nullptr, -1, "xs");
  // The end is exclusive: with xs = {2, 3, 4, 5}, the range 1 to 3 gives {3, 4}.
  add_shape_slice_layer(handle_, "xs", 1, 3, 1, "hw");
  const int ten[1] = {10};
  add_shape_const_layer(handle_, ten, 1, "ten");
  const char* packs[2] = {"hw", "ten"};
  // Joins {3, 4} and {10} into {3, 4, 10}. That is 120 elements, as many as 2 * 3 * 4 * 5, so the
  // same tensor can serve as the new shape of x in the next step.
  add_shape_pack_layer(handle_, packs, 2, "ns");
  add_shape_assign_layer(handle_, "x", nullptr, -1, "ns", "y");
  const float half = 0.5f;
  add_constant_fill_layer_v2(handle_, "ns", "filled", &half, DTYPE_FP32);
  const int one[1] = {1};
  const int two[1] = {2};
  add_shape_const_layer(handle_, one, 1, "start");
  add_shape_const_layer(handle_, two, 1, "delta");
  // A slice of one element, xs[3:4], holds 5 and remains a tensor like start and delta.
  add_shape_slice_layer(handle_, "xs", 3, 4, 1, "limit");
  // The arguments are start, step, limit. numpy's arange takes the limit second, so the script
  // below calls arange(1, 5, 2); both give 1 and 3.
  add_shape_range_layer(handle_, "start", "delta", "limit", "r");
  for (const char* name : {"y", "filled", "r"}) add_output_layer_v2(handle_, name);
  int32_t shape[4] = {2, 3, 4, 5};
  const qy_user_tensor_t desc = {QYNET_NEURON, DTYPE_FP32, shape, 4};
  // Gives x the shape {2, 3, 4, 5}. This must come before the loop that reads the results, since
  // all the other shapes depend on it.
  qy_set_input_param(handle_, "x", &desc);

  std::ostringstream py;
  for (const char* name : {"xs", "hw", "ns", "y", "filled", "r"}) {
    // dims starts at -1, so a lookup that fills nothing in is caught by the check below and not
    // printed as an empty shape.
    qy_user_tensor_t got = {-1, -1, nullptr, -1};
    qy_get_tensor_info(handle_, name, &got);
    ASSERT_GE(got.dims, 0) << name;
    // Writes one Python assignment per tensor, for example got['hw'] = ([2,], [3,4,]). Python
    // accepts the trailing comma, and an empty list simply becomes [].
    py << "got['" << name << "'] = ([";
    for (int i = 0; i < got.dims; ++i) py << got.shape[i] << ",";
    py << "], [";
    const GraphEdge* t = tensor(name);
    // INT32 tensors are expected to have host values and are read directly. Others are read only
    // if host memory is present, so y is written with an empty value list.
    if (t->get_data_type() == DTYPE_INT32) {
      for (int32_t v : data_of<int32_t>(t)) py << v << ",";
    } else if (t->get_param().host_mem.mem_size() > 0) {
      for (float v : data_of<float>(t)) py << v << ",";
    }
    py << "])\n";
  }
  // The results go in ahead of the numpy part, which fills want with a shape and values per name.
  // For y only the shape is compared; filled may come without host values, but the other tensors
  // must have them. The exit code is the number of mismatches, so 0 means that everything agrees.
  const std::string script = R"(import sys
import numpy as np
got = {}
)" + py.str() + R"(x = np.zeros((2, 3, 4, 5), np.float32)
xs = np.array(x.shape, np.int32)
hw = xs[1:3]
ns = np.concatenate([hw, np.array([10], np.int32)])
want = {
    'xs': (list(xs.shape), list(xs)),
    'hw': (list(hw.shape), list(hw)),
    'ns': (list(ns.shape), list(ns)),
    'y': (list(x.reshape(ns).shape), None),
    'filled': (list(np.full(ns, 0.5, np.float32).shape), list(np.full(ns, 0.5).ravel())),
    'r': (list(np.arange(1, xs[3:4][0], 2).shape), list(np.arange(1, xs[3:4][0], 2))),
}
bad = 0
for k, (shape, values) in want.items():
    gs, gv = got[k]
    if gs != shape or (values is not None and gv and gv != values):
        print(k, 'want', shape, values, 'got', gs, gv)
        bad += 1
    if values is not None and k != 'filled' and not gv:
        print(k, 'has no host values')
        bad += 1
sys.exit(bad)
)";
  EXPECT_EQ(qytest::run_python(dir_, script), 0);
}

// Passes check_fatal_cases a list of calls that must fail, each with a label and a pattern for the
// message. Several patterns span two lines: the failed condition first, then the text that gives
// the offending value.
TEST_F(ShapeDetectBuilders, FatalChecks) {
  // Nine entries, one more than the limit of 8 that the crop, reorder and prior size cases run
  // into.
  const int nine[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const float f9[9] = {};
  const int s4[4] = {1, 2, 3, 4};
  // Five inputs, one more than multiregion accepts. The yolov3 and CPU cases share these arrays
  // with a smaller count and use only the leading entries.
  const int* five_shapes[5] = {s4, s4, s4, s4, s4};
  const int five_dims[5] = {4, 4, 4, 4, 4};
  const char* five_names[5] = {"a", "b", "c", "d", "e"};
  const int act[4] = {};
  int out3[3] = {1, 1, 1};
  // 24 values, so that the pointer covers the full count in the bias case: two for each of 3
  // inputs times 4. The mask has 3 * 4 = 12 for the same reason.
  float bias[24] = {};
  const float scales[3] = {};
  const float mask[12] = {};
  // Eight real bytes, so the length of 8 passed below is true and it is only the limit of 4 that
  // gets it refused.
  const uint8_t value[8] = {};
  check_fatal_cases({
      {"addn of none", [](void* h) { add_shape_addn_layer(h, nullptr, 0, "o"); },
       "input_num >= 1.*\n.*ASSERT info: input_num:0 >= 1"},
      {"null tiles", [](void* h) { add_shape_tile_layer(h, "s", nullptr, 2, "o"); },
       "tile_coeff != __null.*\n.*ASSERT info: none\\."},
      {"shape ref without a shape", [](void* h) { add_shape_ref_layer(h, "x", nullptr, 2, "o"); },
       "ASSERT info: tensor 'x' has invalid shape"},
      {"ref crop over 8 dims", [&](void* h) { add_ref_crop_layer(h, "x", nine, 9, "c", "o"); },
       "ASSERT info: 0 <= tensor_shape dims:9 <= MAX_SHAPE_DIMS:8"},
      {"reorder over 8", [&](void* h) { add_shape_reorder_layer(h, "s", nine, 9, "o"); },
       "ASSERT info: qycompiler_net_inf_shape_reorder: order has 9 entries, expected 0 to 8"},
      {"fill of 8 bytes", [&](void* h) { add_constant_fill_layer(h, "s", "o", value, 8); },
       "ASSERT info: qycompiler_net_inf_constant_fill: type_len 8, expected 0 to 4"},
      {"prior sizes over 8",
       [&](void* h) {
         // The count of 9 is what must be refused; f9 does hold nine values. The remaining lists
         // are null with a count of 0.
         add_priorbox_layer(h, s4, 4, "x", s4, 3, "o", nullptr, 9, f9, 0, nullptr, 0, nullptr, 0, 0,
                            0, nullptr, 1, 1, 1, 1, 0.5f);
       },
       "ASSERT info: qycompiler_net_inf_priorbox: min_sizes count 9, expected 0 to 8"},
      {"multiregion of 5",
       [&](void* h) {
         add_multiregion_layer(h, 5, five_shapes, five_dims, five_names, s4, 4, "o", 1, 4, 1, act);
       },
       "ASSERT info: add_multiregion_layer: input count 5, at most 4"},
      {"yolov3 bias over 18",
       [&](void* h) {
         add_yolov3_detect_out_layer(h, 3, five_shapes, five_dims, five_names, out3, 3, "o", 80, 3,
                                     4, 100, 0.5f, 0.5f, bias, scales, mask);
       },
       "ASSERT info: qycompiler_net_inf_yolov3_detect_out_v2: bias count 24, expected 0 to 18"},
      {"yolov3 output of 2 dims",
       [&](void* h) {
         // The builder sets the box count at index 2 of the output shape, so an output of 2
         // dimensions has no place for it. The group size is 3 here, giving a bias count of 18,
         // which is within the limit and lets the call get as far as this check.
         add_yolov3_detect_out_layer(h, 3, five_shapes, five_dims, five_names, out3, 2, "o", 80, 3,
                                     3, 100, 0.5f, 0.5f, bias, scales, mask);
       },
       "ASSERT info: add_yolov3_detect_out_layer: the output has 2 dims, at least 3"},
      {"ssd output of 2 dims",
       [&](void* h) {
         // The same rule holds for SSD, which also puts its box count at index 2.
         add_ssd_detect_out_layer(h, s4, 2, "l", s4, 2, "c", s4, 3, "p", s4, 2, "o", 2, 1, 0, 1, 0,
                                  10, 0.1f, 0.5f, 1.0f, 10);
       },
       "ASSERT info: add_ssd_detect_out_layer: the output has 2 dims, at least 3"},
      {"cpu block from null",
       [&](void* h) {
         const char* names[1] = {"x"};
         // A size of 4 with a null block must be refused, because the layer copies the block and
         // would read through the null pointer.
         add_cpu_layer(h, 1, five_shapes, five_dims, names, 1, five_shapes, five_dims, names, 3,
                       nullptr, 4);
       },
       "ASSERT info: qycompiler_net_inf_cpu: parameter block of 4 bytes at"},
  });
}

}  // namespace
