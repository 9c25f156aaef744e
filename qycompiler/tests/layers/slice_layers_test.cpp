// Slice, slice-like, strided-slice and stride-calc layers: shapes and folded
// constants against numpy, the dense slice descriptions handed to the chip
// hooks, the slicing and global answers per chip, and the backend's size
// query of the slice-like layer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "layer_hook_fixture.h"
#include "layers/slice/qycompiler_slicelayer.h"
#include "layers/slice/qycompiler_slicelikelayer.h"
#include "layers/eltwise/qycompiler_stridecalclayer.h"
#include "layers/slice/qycompiler_strideslicelayer.h"
#include "qycompiler_context.h"

namespace qytest {
namespace {

using namespace qycompiler;

// The product of the extents, 1 for an empty shape. The strided-slice tests use it both for
// numpy's arange and for the host arrays, so the two sides number the same elements in the same
// order.
int count_of(const std::vector<int>& shape) {
  int n = 1;
  for (int s : shape) n *= s;
  return n;
}

// ---- SLICE

TEST(SliceLayers, SliceShapesAgreeWithNumpy) {
  // Bit i of mask keeps axis i whole, whatever begin and size say there. In the case with mask 0x6
  // the entries 7, 100 and -9, 4 of axes 1 and 2 are ignored, and [2, 5, 6, 7] becomes [1, 5, 6,
  // 3].
  struct Case {
    const char* name;
    std::vector<int> begin, size;
    uint32_t mask;
  };
  const std::vector<int> in_shape = {2, 5, 6, 7};
  const Case cases[] = {
      {"inside", {0, 1, 2, 3}, {2, 3, 2, 4}, 0},
      {"size -1 to the end", {1, 2, 0, 5}, {-1, -1, 6, -1}, 0},
      {"size clipped", {0, 4, 3, 1}, {2, 9, 100, 2}, 0},
      {"negative begin", {-1, -2, -6, -7}, {1, 2, 3, -1}, 0},
      {"mask keeps whole axes", {1, 7, -9, 2}, {5, 100, 4, 3}, 0x6},
      {"empty extent", {0, 5, 0, 0}, {2, 1, 6, 7}, 0},
  };
  NumpyOracle np;
  // The bound is the number of entries in cases, written out here and again in the checking loop,
  // so a new case needs both loops raised or it is silently left out.
  for (int k = 0; k < 6; ++k) {
    const Case& c = cases[k];
    std::ostringstream expr;
    // Restates the size rules in numpy: a negative begin has the extent added, size -1 runs to the
    // end, another end is cut at the extent. For the clipped case, axis 1 has begin 4 and size 9,
    // so min(13, 5) leaves 4:5 and the extent 1. Begin 5 with size 1 on the same axis gives 5:5,
    // an extent of 0 that inference has to accept.
    expr << "np.array(np.zeros(" << py_tuple(in_shape) << ")[tuple(slice(None) if (" << c.mask
         << " >> i) & 1 else slice(b + e if b < 0 else b, e if s == -1 else min((b + e if b < 0 "
            "else b) + s, e)) for i, (b, s, e) in enumerate(zip("
         << py_tuple(c.begin) << ", " << py_tuple(c.size) << ", " << py_tuple(in_shape)
         << ")))].shape, dtype=np.int32)";
    np.add("s" + std::to_string(k), expr.str());
  }
  // The expressions of all cases are gathered first and evaluated by this one run; the second loop
  // reads the answers back by key. Without answers there is nothing to compare with, hence the
  // ASSERT.
  ASSERT_TRUE(np.run());
  for (int k = 0; k < 6; ++k) {
    const Case& c = cases[k];
    GeneralGraph gg("QY7104X");
    layer_param lp(QYNET_SLICE);
    lp.layer_param_u.slice_param.slice_mask = c.mask;
    GraphNode* l = gg.layer(lp, {gg.neuron("x", in_shape, DTYPE_INT8),
                                 gg.shape_tensor("b", c.begin), gg.shape_tensor("s", c.size)});
    // A failed inference leaves no output worth reading, so it ends the test. After it the output
    // must have numpy's shape, keep the INT8 of the input rather than a default type, and be an
    // ordinary neuron.
    ASSERT_TRUE(bound_object<TestSlice>(gg)->tensor_inference(l->id)) << c.name;
    const GraphEdge* out = l->outs[0];
    EXPECT_EQ(shape_of(out), np.get<int>("s" + std::to_string(k))) << c.name;
    EXPECT_EQ(out->get_data_type(), DTYPE_INT8) << c.name;
    EXPECT_TRUE(out->is(QYNET_NEURON)) << c.name;
  }
}

// Covers the two rewrites of slice inference. Bounds given as coefficients end up as host shape
// tensors on the same node, and a node whose data is itself a shape tensor changes its layer type
// and computes its values at once.
TEST(SliceLayers, SliceTakesDeviceBoundsToTheHostAndHandsShapesToTheShapeSlice) {
  GeneralGraph gg("QY7104X");
  // Begin and size as constants: both become host shape constants.
  GraphNode* l =
      gg.layer(layer_param(QYNET_SLICE),
               {gg.neuron("x", {4, 6}), gg.tensor<int>("b", QYNET_COEFF, DTYPE_INT32, {2}, {1, 2}),
                gg.tensor<int>("s", QYNET_COEFF, DTYPE_INT32, {2}, {2, -1})});
  ASSERT_TRUE(bound_object<TestSlice>(gg)->tensor_inference(l->id));
  // The inputs are read again through the node, since inference may put other edges there. Begin
  // {1, 2} and size {2, -1} on [4, 6] give 1:3 and 2:6, hence the shape [2, 4].
  EXPECT_TRUE(l->ins[1]->is(QYNET_NEURON_SHAPE));
  EXPECT_TRUE(l->ins[2]->is(QYNET_NEURON_SHAPE));
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({2, 4}));

  // A shape-tensor input: the layer becomes the host-side size slice.
  GraphNode* s = gg.layer(
      layer_param(QYNET_SLICE),
      {gg.shape_tensor("v", {5, 6, 7, 8}), gg.shape_tensor("b2", {1}), gg.shape_tensor("s2", {2})},
      "sv");
  ASSERT_TRUE(bound_object<TestSlice>(gg)->tensor_inference(s->id));
  // The node keeps its id and changes its type, so a holder of the node must look at the type
  // again after inference. Values 5, 6, 7, 8 from 1 with size 2 leave 6, 7.
  EXPECT_TRUE(s->is(QYNET_SHAPE_SIZESLICE));
  EXPECT_TRUE(s->outs[0]->is(QYNET_NEURON_SHAPE));
  EXPECT_EQ(host_values<int>(s->outs[0]), std::vector<int>({6, 7}));
}

// The fixed answers of the class, asked without running inference; that is why a node with a
// single input will do here although inference insists on three. Slice has no form inside a layer
// group, so it has to be set to global.
TEST(SliceLayers, SliceAnswers) {
  GeneralGraph gg("QY7104");
  GraphNode* l = gg.layer(layer_param(QYNET_SLICE), {gg.neuron("x", {4})});
  auto o = bound_object<TestSlice>(gg);
  EXPECT_EQ(o->get_layer_name(l->id), "QYNET_SLICE");
  EXPECT_FALSE(o->has_local_layer(l->id));
  EXPECT_TRUE(o->if_set_to_global_layer(l->id));
  EXPECT_TRUE(o->need_alloc_global_memory(l->outs[0]->id));
  EXPECT_TRUE(o->may_support_reorder(l->id));
  EXPECT_FALSE(o->must_dynamic_run(l->id));
}

// ---- SLICELIKE

TEST(SliceLayers, SliceLikeShapesAgreeWithNumpy) {
  // The axes name positions to cut to the reference's extent; the remaining axes of bottom stay
  // whole. The reference lends its shape alone, and its FP32 type must not show in the output.
  struct Case {
    const char* name;
    std::vector<int> bottom, ref, axes;
  };
  const Case cases[] = {
      {"h and w", {2, 3, 8, 9}, {1, 1, 5, 4}, {2, 3}},
      {"last axis by -1", {2, 3, 8, 9}, {7, 7, 7, 2}, {-1}},
      {"shorter reference", {4, 6, 5}, {3, 2}, {0, -1}},
      {"no axes", {4, 6}, {1, 1}, {}},
  };
  NumpyOracle np;
  for (int k = 0; k < 4; ++k) {
    const Case& c = cases[k];
    std::ostringstream expr;
    // A negative axis is reduced by the rank of the reference, not of the bottom. With bottom [4,
    // 6, 5], reference [3, 2] and axes 0 and -1, the -1 becomes 1, so the result is [3, 2, 5] and
    // the last axis of the bottom is untouched.
    expr << "np.array(np.zeros(" << py_tuple(c.bottom) << ")[tuple(slice(0, " << py_tuple(c.ref)
         << "[i]) if i in [a % " << c.ref.size() << " for a in " << py_tuple(c.axes)
         << "] else slice(None) for i in range(" << c.bottom.size() << "))].shape, dtype=np.int32)";
    np.add("l" + std::to_string(k), expr.str());
  }
  ASSERT_TRUE(np.run());
  for (int k = 0; k < 4; ++k) {
    const Case& c = cases[k];
    GeneralGraph gg("QY7102");
    layer_param lp(QYNET_SLICELIKE);
    for (size_t i = 0; i < c.axes.size(); ++i) lp.layer_param_u.slicelike_param.axis[i] = c.axes[i];
    // The count says how many entries of the axis array are valid; the case without axes sets 0
    // and expects the bottom's shape unchanged.
    lp.layer_param_u.slicelike_param.axis_num = static_cast<int>(c.axes.size());
    GraphNode* l =
        gg.layer(lp, {gg.neuron("x", c.bottom, DTYPE_UINT8), gg.neuron("r", c.ref, DTYPE_FP32)});
    ASSERT_TRUE(gg.infer(l)) << c.name;  // the every-chip class of the registry
    EXPECT_EQ(shape_of(l->outs[0]), np.get<int>("l" + std::to_string(k))) << c.name;
    EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_UINT8) << c.name;
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON)) << c.name;
  }
}

// Checks when the layer asks the backend for its scratch size and exactly what it passes. FP32 and
// INT32 are answered with zero without a call; INT8 and UINT16 lead to one call of the
// stride-slice size routine.
TEST(SliceLayers, SliceLikeSizeQueryOnlyForNarrowDataOnTheQY7104) {
  // The body runs in a child process because it binds the QY7104 backend for the whole process.
  // The next test counts on there being no binding.
  QY_IN_CHILD(true, {
    GeneralGraph gg("QY7104");
    QYFunc::init(QY7104);
    layer_param lp(QYNET_SLICELIKE);
    lp.layer_param_u.slicelike_param.axis[0] = -1;
    lp.layer_param_u.slicelike_param.axis[1] = 1;
    lp.layer_param_u.slicelike_param.axis_num = 2;
    struct Case {
      DATA_TYPE_T dtype;
      bool asks;
    };
    for (const Case& c : {Case{DTYPE_FP32, false}, Case{DTYPE_INT32, false}, Case{DTYPE_INT8, true},
                          Case{DTYPE_UINT16, true}}) {
      GraphEdge* x = gg.neuron("x", {5, 6, 7}, c.dtype);
      // Input and output get different store modes, so that handing them over in the wrong order
      // would show in arguments 7 and 8.
      x->param.global_store_mode = STORE_MODE_4N;
      GraphNode* l = gg.layer(lp, {x, gg.neuron("r", {1, 2, 3}, c.dtype)});
      ASSERT_TRUE(gg.infer(l));
      l->outs[0]->param.global_store_mode = STORE_MODE_1N;
      // Clears the record of calls, so that the count below belongs to this data type and not to
      // an earlier round of the loop.
      StubLog::reset();
      qycompiler_layer::intermedia_buf_info_st info;
      // The record starts with non-zero values in all three fields. Zeros afterwards prove that
      // the query wrote them, also on the path that never reaches the backend.
      info.size = 9;
      info.size2 = 9;
      info.use_arm_reserved = true;
      gg.object(l)->get_global_buffer_size(l->id, info);
      EXPECT_EQ(info.size, 0u);
      EXPECT_EQ(info.size2, 0u);
      EXPECT_FALSE(info.use_arm_reserved);
      ASSERT_EQ(StubLog::count(), c.asks ? 1 : 0) << c.dtype;
      // The wide types logged no call, so there is no entry 0 to look at.
      if (!c.asks) continue;
      const stub_call* call = StubLog::at(0);
      EXPECT_STREQ(call->symbol, "nodechip_stride_slice_fix8b");
      // Arguments that must arrive as plain zero. Argument 4 is the address that the size is
      // written to and must not be null; arguments 5 and 11 to 13 are not compared here, the
      // arrays being read through the blob below.
      for (int a : {0, 1, 2, 3, 9, 10, 14, 15}) EXPECT_EQ(call->args[a].bits, 0u) << a;
      EXPECT_NE(call->args[4].bits, 0u);                       // the size variable
      EXPECT_EQ(call->args[6].bits, 3u);                       // input dims
      EXPECT_EQ(call->args[7].bits, uint64_t(STORE_MODE_4N));  // input store mode
      EXPECT_EQ(call->args[8].bits, uint64_t(STORE_MODE_1N));  // output store mode
      int size = 0;
      // The stub library exports its copy of the arrays under this name; the pointer comes back
      // untyped and has to be cast to the matching function type before use.
      auto blob = reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
      const int* arrays = static_cast<const int*>(blob(0, &size));
      // Four arrays of eight 4-byte ints, 128 bytes in all, in the order input shape, begin, end,
      // stride. Dims beyond the third are filled with 1 in shape, end and stride, and with 0 in
      // begin.
      ASSERT_EQ(size, 4 * 8 * 4);
      EXPECT_EQ(std::vector<int>(arrays, arrays + 8), std::vector<int>({5, 6, 7, 1, 1, 1, 1, 1}));
      EXPECT_EQ(std::vector<int>(arrays + 8, arrays + 16), std::vector<int>(8, 0));
      // The end array carries the result of the axis rules. Axis -1 of the three-dim reference [1,
      // 2, 3] is axis 2 and ends at 3, axis 1 ends at 2, and axis 0 is not listed and keeps the
      // input's 5.
      EXPECT_EQ(std::vector<int>(arrays + 16, arrays + 24),
                std::vector<int>({5, 2, 3, 1, 1, 1, 1, 1}));
      EXPECT_EQ(std::vector<int>(arrays + 24, arrays + 32), std::vector<int>(8, 1));
    }
  });
}

// INT8 is the type that does lead to a query on the QY7104, so a zero answer here shows that the
// chip decides before the type does. The size starts at 7, which makes the written zero visible.
TEST(SliceLayers, SliceLikeAsksNoBackendOffTheQY7104) {
  for (const char* chip : {"QY7102", "QY7104X", "Corvid2"}) {
    GeneralGraph gg(chip);
    GraphNode* l = gg.layer(layer_param(QYNET_SLICELIKE), {gg.neuron("x", {4, 4}, DTYPE_INT8),
                                                           gg.neuron("r", {2, 2}, DTYPE_INT8)});
    auto o = bound_object<qycompiler_slicelikelayer>(gg);
    qycompiler_layer::intermedia_buf_info_st info;
    info.size = 7;
    o->get_global_buffer_size(l->id, info);  // no binding: a query would end the process
    EXPECT_EQ(info.size, 0u) << chip;
    EXPECT_EQ(o->get_layer_name(l->id), "QYNET_SLICELIKE");
    EXPECT_TRUE(o->if_set_to_global_layer(l->id));
    EXPECT_FALSE(o->may_support_reorder(l->id));
  }
}

// ---- STRIDESLICE

struct StrideCase {
  // A strided slice in its sparse form. Entry i of the vectors goes with bit i of each mask, and
  // entries need not line up with axes: a new-axis entry uses up no axis of the input, and an
  // ellipsis entry may cover several or none.
  const char* name;
  std::vector<int> shape;
  // The three vectors must have the same length, since np_index and stride_record take the count
  // from begin and index the other two with it.
  std::vector<int> begin, end, stride;
  // The cases are written as positional initialisers, so the order of these five fields is part of
  // every table that uses the struct.
  int begin_mask, end_mask, shrink, new_axis, ellipsis;
};

// The numpy index that the sparse begin/end/stride masks describe.
std::string np_index(const StrideCase& c) {
  // Precedence is ellipsis, new axis, shrink, then a plain range, so the later masks do not matter
  // for an entry taken earlier. The case "ellipsis and new axis" has new_axis 2 and ellipsis 4 and
  // yields slice(1,2,1), None, Ellipsis; the bounds 0 and 3 of its last entry are not used.
  std::ostringstream os;
  os << "(";
  for (size_t i = 0; i < c.begin.size(); ++i) {
    if ((c.ellipsis >> i) & 1) {
      os << "Ellipsis,";
    } else if ((c.new_axis >> i) & 1) {
      os << "None,";
    } else if ((c.shrink >> i) & 1) {
      // A shrunk entry turns into a bare index: numpy then drops the axis, and neither the end nor
      // the stride of the entry plays a part.
      os << c.begin[i] << ",";
    } else {
      // A masked bound is written as None, which lets numpy pick the side by the sign of the
      // stride. With stride -2 and both bounds masked, an axis of 4 is read from its last element
      // down: 3, 1.
      os << "slice(" << ((c.begin_mask >> i) & 1 ? "None" : std::to_string(c.begin[i])) << ","
         << ((c.end_mask >> i) & 1 ? "None" : std::to_string(c.end[i])) << "," << c.stride[i]
         << "),";
    }
  }
  os << ")";
  return os.str();
}

// Builds the layer record for the same case that np_index turns into an index, so both sides of a
// comparison start from one description. The shape_size field is the number of entries, which may
// be more or less than the rank of the input.
layer_param stride_record(const StrideCase& c) {
  layer_param lp(QYNET_STRIDESLICE);
  stride_slice_layer_param& r = lp.layer_param_u.stride_slice_param;
  r.shape_size = static_cast<int>(c.begin.size());
  for (size_t i = 0; i < c.begin.size(); ++i) {
    r.begin_index[i] = c.begin[i];
    r.end_index[i] = c.end[i];
    r.stride[i] = c.stride[i];
  }
  r.begin_mask = c.begin_mask;
  r.end_mask = c.end_mask;
  r.shrink_axis_mask = c.shrink;
  r.new_axis_mask = c.new_axis;
  r.ellipsis_mask = c.ellipsis;
  return lp;
}

// Shared by the numpy comparison and the dense-description test, which use the position in the
// list as key. The list is built on the first call and returned by reference, so it outlives both
// tests. One result worked through: "new axis" has new_axis 5, bits 0 and 2, so its middle entry
// 1:5 meets axis 0 of extent 4 and [4, 6] becomes [1, 3, 1, 6].
const std::vector<StrideCase>& stride_cases() {
  static const std::vector<StrideCase> k = {
      {"plain", {4, 6, 5}, {1, 0, 2}, {3, 6, 5}, {1, 2, 1}, 0, 0, 0, 0, 0},
      {"negative indices", {4, 6, 5}, {-3, -5, 0}, {-1, -1, -2}, {1, 2, 2}, 0, 0, 0, 0, 0},
      {"begin and end masks", {4, 6, 5}, {9, 9, 1}, {-9, -9, 4}, {1, 3, 1}, 3, 3, 0, 0, 0},
      {"shrink", {4, 6, 5}, {2, 1, 0}, {3, 5, 5}, {1, 1, 2}, 0, 0, 1, 0, 0},
      {"shrink negative", {4, 6, 5}, {0, -1, 0}, {4, 0, 5}, {1, 1, 1}, 0, 0, 2, 0, 0},
      {"new axis", {4, 6}, {0, 1, 0}, {0, 5, 0}, {1, 1, 1}, 0, 0, 0, 5, 0},
      {"ellipsis", {2, 3, 4, 5}, {0, 1}, {0, 4}, {1, 2}, 0, 0, 0, 0, 1},
      {"ellipsis and new axis", {2, 3, 4, 5}, {1, 0, 0}, {2, 0, 3}, {1, 1, 1}, 0, 0, 0, 2, 4},
      {"out of range clipped", {4, 6, 5}, {-20, 2, 3}, {20, 100, 4}, {1, 1, 1}, 0, 0, 0, 0, 0},
      {"negative stride", {4, 6, 5}, {3, 5, 0}, {0, -7, 5}, {-1, -2, 1}, 0, 0, 0, 0, 0},
      {"negative stride masks", {4, 6}, {0, 0}, {0, 0}, {-2, -1}, 3, 3, 0, 0, 0},
      {"fewer entries than dims", {4, 6, 5}, {1}, {3}, {1}, 0, 0, 0, 0, 0},
  };
  return k;
}

// Runs each sparse case on constant inputs of three types. Shapes must agree with numpy for all of
// them, while values are compared for FP32 and INT32, the types that inference folds.
TEST(StrideSliceLayer, ShapesAndFoldedConstantsAgreeWithNumpy) {
  const auto& cases = stride_cases();
  NumpyOracle np;
  for (size_t k = 0; k < cases.size(); ++k) {
    const StrideCase& c = cases[k];
    const std::string x =
        "np.arange(" + std::to_string(count_of(c.shape)) + ").reshape(" + py_tuple(c.shape) + ")";
    np.add("f" + std::to_string(k), x + ".astype(np.float32)[" + np_index(c) + "]");
    // The factor -7 makes the int values differ from the element numbers and brings in negative
    // ones. The ints filled in below must use the same factor.
    np.add("i" + std::to_string(k), "(" + x + " * -7).astype(np.int32)[" + np_index(c) + "]");
    np.add("s" + std::to_string(k),
           "np.array(" + x + "[" + np_index(c) + "].shape, dtype=np.int32)");
  }
  ASSERT_TRUE(np.run());
  for (size_t k = 0; k < cases.size(); ++k) {
    const StrideCase& c = cases[k];
    const std::string key = std::to_string(k);
    GeneralGraph gg("QY7104X");
    const int n = count_of(c.shape);
    std::vector<int> ints(n);
    for (int i = 0; i < n; ++i) ints[i] = i * -7;
    GraphNode* f =
        gg.layer(stride_record(c),
                 {gg.tensor<float>("xf", QYNET_COEFF, DTYPE_FP32, c.shape, iota_floats(n))}, "of");
    GraphNode* i = gg.layer(stride_record(c),
                            {gg.tensor<int>("xi", QYNET_COEFF, DTYPE_INT32, c.shape, ints)}, "oi");
    GraphNode* b =
        gg.layer(stride_record(c),
                 {gg.tensor<float>("xb", QYNET_COEFF, DTYPE_INT8, c.shape, iota_floats(n))}, "ob");
    auto obj = bound_object<TestStrideSlice>(gg);
    // One class object serves all three nodes and is told by id which one to infer, so nothing of
    // the float layer may leak into the int or 8-bit one.
    for (GraphNode* l : {f, i, b}) ASSERT_TRUE(obj->tensor_inference(l->id)) << c.name;
    EXPECT_EQ(shape_of(f->outs[0]), np.get<int>("s" + key)) << c.name;
    EXPECT_EQ(host_values<float>(f->outs[0]), np.get<float>("f" + key)) << c.name;
    EXPECT_EQ(shape_of(i->outs[0]), np.get<int>("s" + key)) << c.name;
    EXPECT_EQ(host_values<int>(i->outs[0]), np.get<int>("i" + key)) << c.name;
    // 8-bit constants are not folded.
    EXPECT_EQ(shape_of(b->outs[0]), np.get<int>("s" + key)) << c.name;
    EXPECT_FALSE(b->outs[0]->has_host_data()) << c.name;
    EXPECT_TRUE(b->outs[0]->is(QYNET_NEURON) && b->outs[0]->is(DTYPE_INT8)) << c.name;
  }
}

// With four inputs the begin, end and stride tensors replace the arrays of the record, while the
// masks still come from the record.
TEST(StrideSliceLayer, FourInputFormTakesItsBoundsFromTheHost) {
  GeneralGraph gg("QY7104X");
  // Five values of each bound, the record's count is ignored.
  layer_param lp(QYNET_STRIDESLICE);
  lp.layer_param_u.stride_slice_param.shape_size = 1;
  // Bit 2 shrinks the third axis: begin 2 there picks one element and the axis goes, which makes
  // four dims out of five.
  lp.layer_param_u.stride_slice_param.shrink_axis_mask = 4;
  GraphNode* l = gg.layer(
      lp, {gg.tensor<float>("x", QYNET_COEFF, DTYPE_FP32, {2, 3, 4, 5, 6}, iota_floats(720)),
           gg.shape_tensor("b", {0, 1, 2, 0, -2}),
           gg.tensor<int>("e", QYNET_COEFF, DTYPE_INT32, {5}, {2, 3, 3, 5, 6}),
           gg.shape_tensor("s", {1, 1, 1, 2, 1})});
  ASSERT_TRUE(bound_object<TestStrideSlice>(gg)->tensor_inference(l->id));
  const stride_slice_layer_param& r = l->param.layer_param_u.stride_slice_param;
  // Inference writes the host values back into the record, so later steps can read the bounds from
  // there: the count goes from 1 to 5, and the end array holds what the constant input held. That
  // input itself is a host shape tensor afterwards.
  EXPECT_EQ(r.shape_size, 5);
  EXPECT_EQ(std::vector<int>(r.end_index, r.end_index + 5), std::vector<int>({2, 3, 3, 5, 6}));
  EXPECT_TRUE(l->ins[2]->is(QYNET_NEURON_SHAPE));
  NumpyOracle np;
  // The index is spelled by hand to keep it independent of np_index. Extents: 0:2 gives 2, 1:3
  // gives 2, index 2 drops its axis, 0:5:2 gives 3 and -2:6 gives 2.
  np.add("r", "np.arange(720, dtype=np.float32).reshape((2,3,4,5,6))[0:2,1:3,2,0:5:2,-2:6]");
  ASSERT_TRUE(np.run());
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({2, 2, 3, 2}));
  EXPECT_EQ(host_values<float>(l->outs[0]), np.get<float>("r"));
}

// As with SLICE, a shape tensor as data turns the node into a host-side layer, here of the type
// QYNET_SHAPE_SLICE, since the bounds are begin and end rather than begin and size. 1:3 of the
// four values leaves 6, 7.
TEST(StrideSliceLayer, ShapeInputBecomesTheShapeSlice) {
  GeneralGraph gg("QY7104X");
  StrideCase c{"", {4}, {1}, {3}, {1}, 0, 0, 0, 0, 0};
  GraphNode* l = gg.layer(stride_record(c), {gg.shape_tensor("v", {5, 6, 7, 8})});
  ASSERT_TRUE(bound_object<TestStrideSlice>(gg)->tensor_inference(l->id));
  EXPECT_TRUE(l->is(QYNET_SHAPE_SLICE));
  EXPECT_EQ(host_values<int>(l->outs[0]), std::vector<int>({6, 7}));
}

// Takes the begin, end and stride that the global hook receives, applies them to the input with
// numpy, and expects the elements that the sparse index picks. This checks the translation of
// masks, ellipsis and new axes without writing down the dense form of each case.
TEST(StrideSliceLayer, GlobalDescriptionAppliedByNumpyGivesTheSlice) {
  const auto& cases = stride_cases();
  NumpyOracle np;
  std::vector<std::shared_ptr<GeneralGraph>> graphs;
  // Positions of the cases that got a want and got pair; the last loop may ask numpy for these
  // keys alone.
  std::vector<size_t> used;
  for (size_t k = 0; k < cases.size(); ++k) {
    const StrideCase& c = cases[k];
    auto gg = std::make_shared<GeneralGraph>("QY7104X");
    GraphEdge* x = gg->neuron("x", c.shape);
    x->param.global_mem.address = 0x100000;
    GraphNode* l = gg->layer(stride_record(c), {x});
    auto obj = bound_object<TestStrideSlice>(*gg);
    ASSERT_TRUE(obj->tensor_inference(l->id));
    l->outs[0]->param.global_mem.address = 0x200000;
    bool negative = false;
    for (int s : c.stride) negative |= s < 0;
    // The global hook path stops the process on a negative stride, as the kFatals table expects,
    // so such a case ends here after its inference has been checked.
    if (negative) continue;
    Context ctx;
    obj->global_layer_proc_with_param(&ctx, l->id);
    ASSERT_EQ(obj->global_calls, 1);
    EXPECT_EQ(obj->input_addr, 0x100000u);
    EXPECT_EQ(obj->output_addr, 0x200000u);
    EXPECT_EQ(obj->dtype, DTYPE_FP32);
    bool negative_begin = false;
    for (int b : obj->begins()) negative_begin |= b < 0;
    // numpy would count a negative begin from the end of the axis, which need not be what the
    // description means, so a description holding one is not put through numpy.
    if (negative_begin) continue;
    std::ostringstream idx;
    for (int i = 0; i < obj->dims; ++i) {
      idx << obj->begin[i] << ":" << obj->end[i] << ":" << obj->stride[i] << ",";
    }
    const std::string key = std::to_string(k);
    const std::string x_np =
        "np.arange(" + std::to_string(count_of(c.shape)) + ").reshape(" + py_tuple(c.shape) + ")";
    np.add("want" + key, x_np + "[" + np_index(c) + "].astype(np.int32)");
    // The input is reshaped to the hook's own shape first, as its rank can differ from the input's
    // once new axes are present. Values are compared as flat lists: a shrunk axis remains in the
    // dense result with extent 1 but is gone from numpy's.
    np.add("got" + key,
           x_np + ".reshape(" + py_tuple(obj->shapes()) + ")[" + idx.str() + "].astype(np.int32)");
    used.push_back(k);
    graphs.push_back(gg);
  }
  ASSERT_TRUE(np.run());
  // Guards against the two skips above emptying the test. Two of the twelve cases have a negative
  // stride, so at most ten pairs can remain.
  EXPECT_GE(used.size(), 6u);
  for (size_t k : used) {
    EXPECT_EQ(np.get<int>("got" + std::to_string(k)), np.get<int>("want" + std::to_string(k)))
        << stride_cases()[k].name;
  }
}

// Writes out the expected dense bounds for inputs where a mistake in counting would be easy to
// miss. One object takes several layers in turn, so each set of bounds must replace the one
// before.
TEST(StrideSliceLayer, GlobalNegativeBeginsAndEndsByHand) {
  GeneralGraph gg("QY7104X");
  StrideCase c{"", {2, 3, 4, 5}, {0, 0, -1, 0}, {2, 3, 4, -1}, {1, 1, 1, 1}, 0, 0, 0, 0, 0};
  GraphNode* l = gg.layer(stride_record(c), {gg.neuron("x", c.shape)});
  // Inference is not run in this test; the output gets a copy of the input's record so that the
  // hook path finds it filled. Its shape is therefore the input's and not that of the slice.
  l->outs[0]->param = l->ins[0]->param;
  auto obj = bound_object<TestStrideSlice>(gg);
  Context ctx;
  obj->global_layer_proc_with_param(&ctx, l->id);
  // A negative begin reaches the kernel counted from the start of the axis;
  // end -1 is one before the last.
  EXPECT_EQ(obj->begins(), std::vector<int>({0, 0, 3, 0}));
  // Axis 2 has extent 4, so begin -1 is 3; axis 3 has extent 5, so end -1 is 4.
  EXPECT_EQ(obj->ends(), std::vector<int>({2, 3, 4, 4}));
  // A shrunk axis ends one step after its begin.
  StrideCase s{"", {2, 3, 4, 5}, {1, 0, 0, 0}, {2, 3, 4, 5}, {1, 1, 3, 1}, 0, 0, 4, 0, 0};
  GraphNode* ls = gg.layer(stride_record(s), {gg.neuron("y", s.shape)}, "ys");
  ls->outs[0]->param = ls->ins[0]->param;
  obj->global_layer_proc_with_param(&ctx, ls->id);
  EXPECT_EQ(obj->begins(), std::vector<int>({1, 0, 0, 0}));
  // On the shrunk axis 2, begin 0 plus stride 3 gives the end 3 in place of the 4 in the record.
  // The range 0:3:3 still holds exactly one element.
  EXPECT_EQ(obj->ends(), std::vector<int>({2, 3, 3, 5}));
  EXPECT_EQ(obj->shrink_mask, 4);
  // x[:, -1] picks the last channel: begin 2, end 3 (not the empty -1:0).
  StrideCase last{"", {2, 3, 4, 5}, {0, -1}, {0, 0}, {1, 1}, 1, 1, 2, 0, 0};
  GraphNode* ll = gg.layer(stride_record(last), {gg.neuron("z", last.shape)}, "zs");
  ll->outs[0]->param = ll->ins[0]->param;
  obj->global_layer_proc_with_param(&ctx, ll->id);
  EXPECT_EQ(obj->begins(), std::vector<int>({0, 2, 0, 0}));
  // The record has two entries for four dims; the axes without an entry are filled in whole, as
  // 0:4 and 0:5.
  EXPECT_EQ(obj->ends(), std::vector<int>({2, 3, 4, 5}));
  // Begins and ends past the axis are clamped to it, as TensorFlow and numpy
  // read them: x[:, 1:9, -20:20, -9:] of [2, 3, 4, 5] is x[:, 1:3, 0:4, 0:5].
  StrideCase far{"", {2, 3, 4, 5}, {0, 1, -20, -9}, {2, 9, 20, 5}, {1, 1, 1, 1}, 0, 0, 0, 0, 0};
  GraphNode* lf = gg.layer(stride_record(far), {gg.neuron("w", far.shape)}, "ws");
  lf->outs[0]->param = lf->ins[0]->param;
  obj->global_layer_proc_with_param(&ctx, lf->id);
  // Clamping comes after the negative begin is resolved: -20 + 4 and -9 + 5 are both still below
  // zero and become 0. The ends 9 and 20 are cut to the extents 3 and 4.
  EXPECT_EQ(obj->begins(), std::vector<int>({0, 1, 0, 0}));
  EXPECT_EQ(obj->ends(), std::vector<int>({2, 3, 4, 5}));
}

TEST(StrideSliceLayer, LocalDescriptionOfGroupSlicesByHand) {
  // A strided slice, the part of the input that a layer group holds in local memory, and the
  // bounds expected relative to that part. Every n, h and w pair is a start and a length within
  // the whole tensor; c is never cut.
  struct Case {
    const char* name;
    StrideCase spec;
    int n_idx, n_slice, h_idx, h_slice, w_idx, w_slice;
    bool h_split, w_split;
    std::vector<int> shape, begin, end;
  };
  const Case cases[] = {
      {"second n and h slice",
       {"", {4, 3, 8, 8}, {1, 0, 2, 1}, {4, 3, 7, -1}, {1, 1, 2, 1}, 0, 0, 0, 0, 0},
       2,
       2,
       4,
       4,
       0,
       8,
       true,
       false,
       {2, 3, 4, 8},
       {0, 0, 0, 1},
       {2, 3, 3, 7}},
      {"first slice, negative begin and end 0",
       {"", {4, 3, 8, 8}, {0, 0, 1, -3}, {0, 3, 0, 8}, {1, 1, 1, 1}, 0, 0, 0, 0, 0},
       0,
       2,
       0,
       4,
       0,
       8,
       true,
       false,
       {2, 3, 4, 8},
       {0, 0, 1, 5},
       {2, 3, 4, 8}},
      {"second w slice, masks and a shrunk h",
       {"", {4, 3, 8, 8}, {0, 0, 5, 0}, {4, 3, 6, 0}, {1, 1, 1, 1}, 8, 9, 4, 0, 0},
       0,
       4,
       0,
       8,
       4,
       4,
       false,
       true,
       {4, 3, 8, 4},
       {0, 0, 5, 0},
       {4, 3, 6, 4}},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    GraphEdge* x = gg.neuron("x", c.spec.shape, DTYPE_INT16);
    GraphNode* l = gg.layer(stride_record(c.spec), {x});
    auto obj = bound_object<TestStrideSlice>(gg);
    ASSERT_TRUE(obj->tensor_inference(l->id));
    // In the first case the part starts at n 2 and h 4. The whole slice takes h 2:7:2, rows 2, 4
    // and 6; rows 4 and 6 lie in the part and are its rows 0 and 2, so h becomes 0:3. For n, 1:4
    // turns into 0:2.
    set_hook_slice(x, c.n_idx, c.n_slice, c.h_idx, c.h_slice, c.w_idx, c.w_slice);
    NetTimeStep ts;
    put_hook_buffer(ts, x->id, 0x40);
    put_hook_buffer(ts, l->outs[0]->id, 0x80);
    run_hook(*obj, l->id, &ts, c.h_split, c.w_split);
    ASSERT_EQ(obj->local_calls, 1) << c.name;
    EXPECT_EQ(obj->shapes(), c.shape) << c.name;
    EXPECT_EQ(obj->begins(), c.begin) << c.name;
    EXPECT_EQ(obj->ends(), c.end) << c.name;
    // Cutting the tensor moves the begins and ends, but the strides must reach the hook as the
    // record gives them.
    EXPECT_EQ(obj->strides(), c.spec.stride) << c.name;
    EXPECT_EQ(obj->input_addr, 0x40u) << c.name;
    EXPECT_EQ(obj->output_addr, 0x80u) << c.name;
    EXPECT_EQ(obj->dtype, DTYPE_INT16) << c.name;
  }
}

TEST(StrideSliceLayer, ReorderAndSplitAnswers) {
  struct Case {
    int shrink, new_axis, ellipsis;
    bool reorder;
  };
  // Reordering is allowed for a slice that adds an axis and neither shrinks nor has an ellipsis.
  // Each later row breaks one of these conditions.
  const Case cases[] = {{0, 2, 0, true}, {1, 2, 0, false}, {0, 2, 1, false}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    StrideCase s{"", {4}, {0}, {4}, {1}, 0, 0, c.shrink, c.new_axis, c.ellipsis};
    GraphNode* l = gg.layer(stride_record(s), {gg.neuron("x", {4})});
    auto obj = bound_object<TestStrideSlice>(gg);
    EXPECT_EQ(obj->may_support_reorder(l->id), c.reorder) << c.shrink << c.new_axis << c.ellipsis;
    EXPECT_TRUE(obj->has_local_layer(l->id));
    EXPECT_EQ(obj->get_layer_name(l->id), "QYNET_STRIDESLICE");
    EXPECT_TRUE(obj->allow_data_split(l->id, 2));
    // The same object changes its answer once the net is dynamic, so the state of the net is read
    // at the time of the question and not kept from when the object was bound.
    gg.net->set_dynamic(true);
    EXPECT_FALSE(obj->allow_data_split(l->id, 2));
  }
}

// ---- STRIDECALC

layer_param stridecalc(int op, std::vector<int> offset, std::vector<int> a_stride,
                       std::vector<int> b_stride, int a_const = 0, int b_const = 0) {
  // Fills all eight entries of the arrays, offset 0 and step 1 where the caller gives none, so
  // that a case can name the leading dims alone. A step of 0 given by the caller is passed on as
  // 0.
  layer_param lp(QYNET_STRIDECALC);
  stridecalc_layer_param& r = lp.layer_param_u.stridecalc_param;
  r.op_code = op;
  for (int i = 0; i < 8; ++i) {
    r.offset[i] = i < static_cast<int>(offset.size()) ? offset[i] : 0;
    r.a_stride[i] = i < static_cast<int>(a_stride.size()) ? a_stride[i] : 1;
    r.b_stride[i] = i < static_cast<int>(b_stride.size()) ? b_stride[i] : 1;
  }
  r.a_is_const = a_const;
  r.b_is_const = b_const;
  return lp;
}

TEST(StrideCalcLayer, OutputShapesAgreeWithNumpyStepping) {
  // With a_const set, the single tensor stands for operand B and is stepped by b_stride, although
  // it is held in the field a and is input 0 of the layer.
  struct Case {
    const char* name;
    std::vector<int> a, b;  // b empty: constant operand
    std::vector<int> offset, a_stride, b_stride;
    int a_const;
  };
  const Case cases[] = {
      {"h and w steps", {1, 8, 16, 16}, {1, 8, 8, 8}, {0, 0, 0, 0}, {1, 1, 2, 2}, {1, 1, 1, 1}, 0},
      {"offsets with steps",
       {1, 8, 17, 9},
       {1, 8, 9, 8},
       {0, 0, 1, 1},
       {1, 1, 2, 2},
       {1, 1, 1, 2},
       0},
      {"broadcast axes", {1, 1, 9, 4}, {2, 6, 1, 4}, {0, 0, 0, 0}, {1, 1, 3, 1}, {2, 3, 1, 1}, 0},
      {"constant b", {2, 5, 9, 1}, {}, {1, 2, 3, 0}, {1, 2, 4, 0}, {9, 9, 9, 9}, 0},
      {"constant a steps b", {3, 7, 1, 6}, {}, {0, 1, 0, 5}, {0, 0, 0, 0}, {2, 3, 0, 1}, 1},
  };
  NumpyOracle np;
  for (int k = 0; k < 5; ++k) {
    const Case& c = cases[k];
    // Picks the step array that applies to input 0. In the case "constant a steps b" the a_stride
    // entries are all 0 and must have no effect.
    const std::vector<int>& s = c.a_const ? c.b_stride : c.a_stride;
    std::ostringstream os;
    // The stepped extent of one operand: numpy's own view, a broadcast axis
    // reaching the other operand's stepped extent.
    os << "np.array(np.broadcast_shapes(np.zeros(" << py_tuple(c.a) << ")[tuple(slice("
       << py_tuple(c.offset) << "[i], None, " << py_tuple(s) << "[i] or 1) for i in range("
       << c.a.size() << "))].shape";
    // The offset applies to both operands, the step is each operand's own. In "offsets with steps"
    // axis 2 has 17 from 1 by 2, which is 8, against 9 from 1 by 1, also 8. Step 0 occurs in the
    // one-tensor cases on axes of extent 1, where the expression above reads it as 1.
    if (!c.b.empty()) {
      os << ", np.zeros(" << py_tuple(c.b) << ")[tuple(slice(" << py_tuple(c.offset)
         << "[i], None, " << py_tuple(c.b_stride) << "[i]) for i in range(" << c.b.size()
         << "))].shape";
    }
    os << "), dtype=np.int32)";
    np.add("c" + std::to_string(k), os.str());
  }
  ASSERT_TRUE(np.run());
  for (int k = 0; k < 5; ++k) {
    const Case& c = cases[k];
    GeneralGraph gg("QY7104");
    std::vector<GraphEdge*> ins = {gg.neuron("a", c.a, DTYPE_INT8)};
    // One tensor goes with exactly one constant flag: b_is_const is set below when b is missing
    // and a is not the constant. Inference refuses a single input without a flag.
    if (!c.b.empty()) ins.push_back(gg.neuron("b", c.b, DTYPE_INT8));
    GraphNode* l = gg.layer(
        stridecalc(2, c.offset, c.a_stride, c.b_stride, c.a_const, c.b.empty() && !c.a_const), ins);
    ASSERT_TRUE(gg.infer(l)) << c.name;
    EXPECT_EQ(shape_of(l->outs[0]), np.get<int>("c" + std::to_string(k))) << c.name;
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON) && l->outs[0]->is(DTYPE_INT8)) << c.name;
  }
}

TEST(StrideCalcLayer, GlobalDecisionsFollowTheFiveRules) {
  struct Case {
    const char* name;
    std::vector<int> shape;
    std::vector<int> offset, a_stride;
    int op;
    DATA_TYPE_T dtype;
    bool two_inputs, global;
  };
  // What forces global: a fifth dim, an offset on n or c, a step on n or c, and a two-input op 1
  // on UINT16. The row with shape [8] shows that a c step does not count when the tensor has no c
  // axis.
  const Case cases[] = {
      {"h and w steps", {1, 8, 16, 16}, {0, 0, 1, 1}, {1, 1, 2, 2}, 0, DTYPE_FP32, true, false},
      {"five dims", {1, 2, 3, 4, 5}, {}, {}, 0, DTYPE_FP32, true, true},
      {"n offset", {2, 8, 4, 4}, {1}, {}, 0, DTYPE_FP32, true, true},
      {"n step", {2, 8, 4, 4}, {}, {2}, 0, DTYPE_FP32, true, true},
      {"c offset", {2, 8, 4, 4}, {0, 1}, {}, 0, DTYPE_FP32, true, true},
      {"c step", {2, 8, 4, 4}, {0, 0}, {1, 2}, 0, DTYPE_FP32, true, true},
      {"c step of a one-dim input", {8}, {0}, {1, 2}, 0, DTYPE_FP32, true, false},
      {"uint16 sub", {1, 2, 4, 4}, {}, {}, 1, DTYPE_UINT16, true, true},
      {"uint16 add", {1, 2, 4, 4}, {}, {}, 0, DTYPE_UINT16, true, false},
      {"uint16 sub, one input", {1, 2, 4, 4}, {}, {}, 1, DTYPE_UINT16, false, false},
      {"int16 sub", {1, 2, 4, 4}, {}, {}, 1, DTYPE_INT16, true, false},
  };
  for (const char* chip : {"QY7102", "QY7104"}) {
    for (const Case& c : cases) {
      GeneralGraph gg(chip);
      std::vector<GraphEdge*> ins = {gg.neuron("a", c.shape, c.dtype)};
      if (c.two_inputs) ins.push_back(gg.neuron("b", c.shape, c.dtype));
      GraphNode* l = gg.layer(stridecalc(c.op, c.offset, c.a_stride, {}, 0, !c.two_inputs), ins);
      // The decision is asked without inference, so the output record is copied from the first
      // input.
      l->outs[0]->param = ins[0]->param;
      EXPECT_EQ(gg.object(l)->if_set_to_global_layer(l->id), c.global) << chip << " " << c.name;
    }
  }
}

TEST(StrideCalcLayer, BackSlicingAndSplitAnswers) {
  GeneralGraph gg("QY7104");
  GraphNode* l = gg.layer(stridecalc(0, {0, 0, 1, 3}, {1, 1, 2, 3}, {1, 1, 1, 1}, 0, 1),
                          {gg.neuron("a", {1, 2, 9, 9})});
  auto o = gg.object(l);
  // An output h slice of 4 at 2 asks for 8 rows of A from row 4.
  EXPECT_EQ(o->backward_hslice(l->id, 4, 2), 8);
  // The first row is index times step, 2 * 2, with the offset 1 left out; the offset falls inside
  // the slice instead. Output rows 2 to 5 read rows 5, 7, 9 and 11, all within the 8 rows from 4.
  EXPECT_EQ(o->backward_hidx(l->id, 2), 4);
  EXPECT_EQ(o->backward_hidx(l->id, 0), 0);
  // A negative index is answered with 0 and is not multiplied by the step.
  EXPECT_EQ(o->backward_hidx(l->id, -1), 0);
  // Two output columns at 0 read columns 3 and 6 with offset 3 and step 3, so the slice from
  // column 0 must be 7 wide.
  EXPECT_EQ(o->backward_wslice(l->id, 2, 0), 7);
  EXPECT_EQ(o->backward_widx(l->id, 3), 9);
  // The d direction has no step, so slice and index come back unchanged.
  EXPECT_EQ(o->backward_dslice(l->id, 5, 1), 5);
  EXPECT_EQ(o->backward_didx(l->id, 1), 1);
  EXPECT_TRUE(o->allow_data_split(l->id, 3));
  gg.net->set_dynamic(true);
  EXPECT_FALSE(o->allow_data_split(l->id, 3));
  EXPECT_EQ(o->get_layer_name(l->id), "QYNET_STRIDECALC");
}

TEST(StrideCalcLayer, LocalBufferPerChip) {
  struct Case {
    const char* chip;
    DATA_TYPE_T dtype;
    // One channel in b against 70 in a is the broadcast that needs the buffer. With 70 in both,
    // with a constant b, or with INT32 data, the answer is 0.
    int b_channels;
    bool b_const;
    int bytes;
  };
  // Slice n 5, c 70, h 3, w 5 of input 0.
  const Case cases[] = {
      {"QY7104", DTYPE_FP32, 1, false, 5 * 32 * 2 * 4},
      {"QY7104", DTYPE_INT16, 1, false, 3 * 32 * 2 * 4},
      {"QY7104", DTYPE_UINT8, 1, false, 2 * 32 * 2 * 4},
      {"QY7104", DTYPE_INT32, 1, false, 0},
      {"QY7104", DTYPE_FP32, 70, false, 0},
      {"QY7104", DTYPE_FP32, 1, true, 0},
      {"QY7102", DTYPE_FP32, 1, false, 5 * 32 * 2 * 4},
      {"QY7104X", DTYPE_FP32, 1, false, 5 * 16 * 2 * 4},
      {"Corvid2", DTYPE_FP32, 1, false, 5 * 16 * 3 * 4},
      {"QY5180", DTYPE_INT8, 1, false, 2 * 16 * 3 * 4},
  };
  for (const Case& c : cases) {
    GeneralGraph gg(c.chip);
    std::vector<GraphEdge*> ins = {gg.neuron("a", {5, 70, 3, 5}, c.dtype)};
    if (!c.b_const) ins.push_back(gg.neuron("b", {5, c.b_channels, 3, 5}, c.dtype));
    GraphNode* l = gg.layer(stridecalc(0, {}, {}, {}, 0, c.b_const), ins);
    const int slice[4] = {5, 70, 3, 5};
    // Both operands are given the same slice, 70 channels, even where b has one. The broadcast
    // must therefore be recognised from the layer's tensors and not from these shapes.
    const int* shapes[2] = {slice, slice};
    EXPECT_EQ(gg.object(l)->get_local_buffer_size(l->id, shapes), c.bytes)
        << c.chip << " " << c.dtype << " " << c.b_channels;
  }
}

TEST(StrideCalcLayer, SpecificOpNamesTheOperationAndConstant) {
  struct Case {
    int op, a_const, b_const;
    const char* text;
  };
  // The constant is appended when one operand is constant, except for COPY with a constant b,
  // where the name stands alone. It is printed with six decimals and a trailing space, which
  // belongs to the expected text; 1.25 is exact in binary, so no rounding enters.
  const Case cases[] = {{0, 0, 0, "(ADD)"},
                        {5, 0, 1, "(COPY)"},
                        {5, 1, 0, "(COPY)1.250000 "},
                        {2, 0, 1, "(MUL)1.250000 "},
                        {10000, 1, 0, "(MIN)1.250000 "}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    layer_param lp = stridecalc(c.op, {}, {}, {}, c.a_const, c.b_const);
    lp.layer_param_u.stridecalc_param.const_val = 1.25f;
    GraphNode* l = gg.layer(lp, {gg.neuron("a", {4})});
    EXPECT_EQ(gg.object(l)->get_specific_op(l->id), c.text) << c.op;
  }
}

}  // namespace
}  // namespace qytest
