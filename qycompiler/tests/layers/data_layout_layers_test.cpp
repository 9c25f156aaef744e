// Shape inference and host folds of the concat, reshape family, crop, pad,
// axes slice, rearrangement, interpolation, interleave/reverse/channel-shift,
// FC, batch matmul and constant-fill layers, against numpy/PyTorch and hand
// tables; the re-typing of layers with shape or constant inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "layers/slice/qycompiler_axesslicelayer.h"
#include "layers/movement/qycompiler_batch2spacelayer.h"
#include "layers/conv/qycompiler_batchmatmullayer.h"
#include "layers/movement/qycompiler_chshiftlayer.h"
#include "layers/movement/qycompiler_concatlayer.h"
#include "layers/shape/qycompiler_constantfilllayer.h"
#include "layers/slice/qycompiler_croplayer.h"
#include "layers/movement/qycompiler_depth2spacelayer.h"
#include "layers/movement/qycompiler_expanddimlayer.h"
#include "layers/movement/qycompiler_expandlayer.h"
#include "layers/conv/qycompiler_fclayer.h"
#include "layers/movement/qycompiler_interleavelayer.h"
#include "layers/resize/qycompiler_interplayer.h"
#include "layers/movement/qycompiler_padlayer.h"
#include "layers/movement/qycompiler_reorglayer.h"
#include "layers/movement/qycompiler_reshapelayer.h"
#include "layers/movement/qycompiler_reverselayer.h"
#include "test_util.h"

namespace qytest {
namespace {

// Chip classes in miniature: they supply what the generic classes leave open.
class Concat : public qycompiler_concatlayer {
 public:
  // An empty override is enough here and in the classes below: the tests read shapes, types, layer
  // records and host data, and expect nothing from this call.
  void qytpu_forward_local() override {}
};
class Fc : public qycompiler_fclayer {
 public:
  // Gives the same answer for every layer id, so the result of a test does not depend on the graph
  // around the layer.
  bool if_set_to_global_layer(int) override { return true; }
};
class BatchMatmul : public qycompiler_batchmatmullayer {
 public:
  void qytpu_forward_local() override {}
};
class Reshape : public qycompiler_reshapelayer {
 public:
  void qytpu_forward_local() override {}
};
class Expand : public qycompiler_expandlayer {
 public:
  void qytpu_forward_local() override {}
};
class Pad : public qycompiler_padlayer {
 public:
  void qytpu_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int, int,
                           int (*)[2], int, float, void*) override {}
};
class AxesSlice : public qycompiler_axesslicelayer {
 public:
  bool if_set_to_global_layer(int) override { return true; }
};
class Reorg : public qycompiler_reorglayer {
 public:
  void qytpu_forward_local() override {}
};
class Depth2Space : public qycompiler_depth2spacelayer {
 public:
  void qytpu_forward_local() override {}
};
class Batch2Space : public qycompiler_batch2spacelayer {
 public:
  void qytpu_forward_local() override {}
};
class ConstantFill : public qycompiler_constantfilllayer {
 public:
  void qytpu_forward_local() override {}
};

// Makes a new layer object on each call, so nothing is carried over from one inferred layer to the
// next. The object gets only the raw pointer of a net that gg holds, so gg must outlive it; the
// tests use it within the same statement and then drop it.
template <typename T>
std::shared_ptr<T> bind(GeneralGraph& gg) {
  auto o = std::make_shared<T>();
  o->setParam(gg.net.get());
  return o;
}

// Steps of 0.25 from the default start are exact in float32: iota_f(6) is 0.5, 0.75, 1.0, 1.25,
// 1.5, 1.75. A start such as -1.1f is not exact, which the FC fold test uses to make rounding
// visible.
std::vector<float> iota_f(int n, float start = 0.5f) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = start + 0.25f * i;
  return v;
}

// ---- concat

TEST(ConcatInference, FoldsConstant32BitInputsAsRawWords) {
  QY_REQUIRE_NUMPY();
  struct Case {
    DATA_TYPE_T dtype;
    std::vector<int> a, b;
    int axis;
  };
  // The joined shapes are {2, 8}, {3, 3, 4} and {2, 3, 5}. The last row names its axis as -1,
  // which is dim 2 of three.
  const Case cases[] = {{DTYPE_INT32, {2, 3}, {2, 5}, 1},
                        {DTYPE_FP32, {2, 3, 4}, {1, 3, 4}, 0},
                        {DTYPE_INT32, {2, 3, 2}, {2, 3, 3}, -1}};
  int k = 0;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    // Fills a tensor of shape s with words that tell the inputs apart: start 1 gives 0x100, the
    // NaN word, 0x102 and so on, start 2 gives 0x200, the NaN word, 0x202. A swapped or misplaced
    // block therefore shows up. The NaN has its quiet bit 0x00400000 clear, and a floating-point
    // move may set that bit.
    auto words = [&](const std::vector<int>& s, int start) {
      int n = 1;
      for (int d : s) n *= d;
      std::vector<uint32_t> w = std::vector<uint32_t>(n);
      // Float words include a NaN pattern that a float copy could alter.
      for (int i = 0; i < n; ++i) w[i] = (i == 1 ? 0x7FA00001u : 0x100u * start + i);
      return w;
    };
    const std::vector<uint32_t> wa = words(c.a, 1), wb = words(c.b, 2);
    // The host data is handed over as uint32_t whatever c.dtype says, so the FP32 row also stores
    // its words without a conversion.
    GraphEdge* a = gg.tensor<uint32_t>("a", QYNET_COEFF, c.dtype, c.a, wa);
    GraphEdge* b = gg.tensor<uint32_t>("b", QYNET_COEFF, c.dtype, c.b, wb);
    layer_param p(QYNET_CONCAT);
    p.layer_param_u.concat_param.concat_axis = c.axis;
    GraphNode* l = gg.layer(p, {a, b});
    ASSERT_TRUE(bind<Concat>(gg)->tensor_inference(l->id));
    NumpyOracle np;
    // Widening to int64 keeps the value of each 32-bit word; the "uint32" passed to py_array
    // brings numpy back to the same bit pattern.
    std::vector<int64_t> sa(wa.begin(), wa.end()), sb(wb.begin(), wb.end());
    np.add("o", "np.concatenate((" + py_array(sa, c.a, "uint32") + "," +
                    py_array(sb, c.b, "uint32") + "), axis=" + std::to_string(c.axis) + ")");
    // The expected shape also comes from numpy, as an int32 array, so the table needs no output
    // shapes of its own.
    np.add("s", "np.array(np.concatenate((" + py_array(sa, c.a, "uint32") + "," +
                    py_array(sb, c.b, "uint32") + "), axis=" + std::to_string(c.axis) +
                    ").shape, dtype=np.int32)");
    ASSERT_TRUE(np.run());
    const GraphEdge* o = l->outs[0];
    EXPECT_EQ(host_values<uint32_t>(o), np.get<uint32_t>("o")) << k;
    EXPECT_EQ(shape_of(o), np.get<int>("s")) << k;
    // Two coefficient inputs still give a neuron as output, even though the folded values are
    // already attached to it.
    EXPECT_TRUE(o->is(QYNET_NEURON));
    EXPECT_TRUE(o->is(c.dtype));
    // The stored axis keeps its sign.
    EXPECT_EQ(l->param.layer_param_u.concat_param.concat_axis, c.axis);
    ++k;
  }
}

// Covers what the fold test leaves out: a 16-bit constant input, a single input, and shape
// tensors, which turn the layer into another type.
TEST(ConcatInference, ShapesTypesAndRetyping) {
  {
    GeneralGraph gg("QY7104X");
    // Constant FP16 inputs get only a shape.
    GraphEdge* a = gg.tensor<uint16_t>("a", QYNET_COEFF, DTYPE_FP16, {2, 2}, {1, 2, 3, 4});
    GraphEdge* b = gg.tensor<uint16_t>("b", QYNET_COEFF, DTYPE_FP16, {2, 1}, {5, 6});
    layer_param p(QYNET_CONCAT);
    // For two dims, -1 means dim 1, so the extents 2 and 1 add up to 3 and dim 0 stays 2.
    p.layer_param_u.concat_param.concat_axis = -1;
    GraphNode* l = gg.layer(p, {a, b});
    ASSERT_TRUE(bind<Concat>(gg)->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({2, 3}));
    EXPECT_FALSE(l->outs[0]->has_host_data());
    // Coefficients were bridged into neurons.
    EXPECT_EQ(l->ins[0]->get_name(), "a@c2n");
  }
  {
    GeneralGraph gg("QY7104X");
    // A concat of one input must pass both the shape and the INT8 type through unchanged.
    GraphNode* l = gg.layer(layer_param(QYNET_CONCAT), {gg.neuron("x", {1, 3, 4, 4}, DTYPE_INT8)});
    ASSERT_TRUE(bind<Concat>(gg)->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({1, 3, 4, 4}));
    EXPECT_TRUE(l->outs[0]->is(DTYPE_INT8));
  }
  {
    GeneralGraph gg("QY7104X");
    GraphNode* l = gg.layer(layer_param(QYNET_CONCAT),
                            {gg.shape_tensor("s1", {1, 2}), gg.shape_tensor("s2", {3})});
    // The returned flag is not looked at; the check is that the layer itself has become a shape
    // pack.
    bind<Concat>(gg)->tensor_inference(l->id);
    EXPECT_TRUE(l->is(QYNET_SHAPE_PACK));
  }
}

// Each row after the first passes the checks of the rows before it, so the table pins the order
// type, dim count, axis range, extents. Reordering the checks in the layer changes which message
// the first row gets.
TEST(ConcatInference, ChecksInTheirOrder) {
  struct Case {
    std::vector<int> a, b;
    DATA_TYPE_T tb;
    int axis;
    const char* pattern;
  };
  // The part (.|\n)* bridges the lines between the failed condition and its info text. The numbers
  // in the messages are enum values, here 0 for FP32 and 2 for INT8, so renumbering DATA_TYPE_T
  // breaks these patterns. In the last row the axis is 1, so dim 0 has to agree, and 2 against 4
  // fails.
  const Case cases[] = {
      // A wrong type is reported before wrong dims.
      {{2, 3},
       {2, 3, 1},
       DTYPE_INT8,
       0,
       "in->param.data_type == ref_dtype\n(.|\n)*ASSERT info: tensor_id=[0-9]+ should have "
       "dtype=0 but get 2"},
      {{2, 3},
       {2, 3, 1},
       DTYPE_FP32,
       0,
       "in->param.dims == ref_dims\n(.|\n)*should have dims=2 but get 3"},
      {{2, 3},
       {2, 3},
       DTYPE_FP32,
       2,
       "0 <= concat_axis && concat_axis < ref_dims\n(.|\n)*ASSERT info: concat_axis should be in "
       "\\[0, 2\\), but get 2"},
      {{2, 3},
       {4, 3},
       DTYPE_FP32,
       1,
       "in->param.shape\\[i\\] == ref_shape\\[i\\]\n(.|\n)*shape\\[0\\] should be 2, but get 4"},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_CONCAT);
    p.layer_param_u.concat_param.concat_axis = c.axis;
    GraphNode* l = gg.layer(p, {gg.neuron("a", c.a), gg.neuron("b", c.b, c.tb)});
    // EXPECT_EXIT runs its statement in a child process, so the fatal exit ends only the child and
    // the graph of the parent stays as it was. The tests below rely on this when they go on using
    // a graph after such a check.
    EXPECT_EXIT(bind<Concat>(gg)->tensor_inference(l->id), ::testing::ExitedWithCode(255),
                c.pattern);
  }
}

// ---- reshape family

TEST(ReshapeInference, ShapeCodes) {
  struct Case {
    std::vector<int> codes, out;
  };
  // All rows start from {2, 3, 4}. A 0 copies the dim at its place and -1 takes what is left, 24 /
  // 2 = 12. A -3 merges two dims, 2 * 3 = 6. A -4 splits one dim into the next two entries, so 2
  // becomes 2 and 2 / 2 = 1. A -2 copies all remaining dims. In the last row 24 / 4 = 6.
  const Case cases[] = {{{0, -1}, {2, 12}},
                        {{-3, 4}, {6, 4}},
                        {{-4, 2, -1, 3, 4}, {2, 1, 3, 4}},
                        {{-2}, {2, 3, 4}},
                        {{4, -1}, {4, 6}}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_RESHAPE);
    p.layer_param_u.reshape_param.new_shape_size = static_cast<int>(c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i)
      p.layer_param_u.reshape_param.new_shape[i] = c.codes[i];
    GraphNode* l = gg.layer(p, {gg.neuron("x", {2, 3, 4})});
    ASSERT_TRUE(bind<Reshape>(gg)->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), c.out);
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
    // With a neuron input the layer keeps its type; constant and shape inputs, tested next, change
    // it.
    EXPECT_TRUE(l->is(QYNET_RESHAPE));
  }
  GeneralGraph gg("QY7104X");
  layer_param p(QYNET_RESHAPE);
  // Without a -1 to absorb the difference, 4 * 5 = 20 elements cannot hold the 24 of the input,
  // and the inference must stop.
  p.layer_param_u.reshape_param.new_shape_size = 2;
  p.layer_param_u.reshape_param.new_shape[0] = 4;
  p.layer_param_u.reshape_param.new_shape[1] = 5;
  GraphNode* l = gg.layer(p, {gg.neuron("x", {2, 3, 4})});
  EXPECT_EXIT(bind<Reshape>(gg)->tensor_inference(l->id), ::testing::ExitedWithCode(255),
              "numel_in == numel_out\n(.|\n)*ASSERT info: layer_id=[0-9]+ type=QYNET_RESHAPE.*: a "
              "reshape of 24 elements into a shape of 20");
}

// The kind of the input decides what becomes of the layer. A coefficient is folded into a
// coefficient layer, while a shape tensor turns the reshape into its shape counterpart, with the
// codes moved from the record to a second input.
TEST(ReshapeInference, ConstantsAndShapeTensorsChangeTheLayer) {
  {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_RESHAPE);
    p.layer_param_u.reshape_param.new_shape_size = 2;
    p.layer_param_u.reshape_param.new_shape[0] = 2;
    p.layer_param_u.reshape_param.new_shape[1] = 3;
    const std::vector<float> v = iota_f(6);
    GraphNode* l = gg.layer(p, {gg.tensor<float>("k", QYNET_COEFF, DTYPE_FP32, {6}, v)});
    ASSERT_TRUE(bind<Reshape>(gg)->tensor_inference(l->id));
    EXPECT_TRUE(l->is(QYNET_COEFF_LAYER));
    // The folded layer is a source: its data sits on the output edge, so it must no longer depend
    // on the old coefficient.
    EXPECT_TRUE(l->ins.empty());
    EXPECT_TRUE(l->outs[0]->is(QYNET_COEFF));
    EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({2, 3}));
    EXPECT_EQ(host_values<float>(l->outs[0]), v);
  }
  {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_RESHAPE);
    p.layer_param_u.reshape_param.new_shape_size = 2;
    p.layer_param_u.reshape_param.new_shape[0] = -1;
    p.layer_param_u.reshape_param.new_shape[1] = 1;
    GraphNode* l = gg.layer(p, {gg.shape_tensor("s", {4, 5})});
    bind<Reshape>(gg)->tensor_inference(l->id);
    EXPECT_TRUE(l->is(QYNET_SHAPE_RESHAPE));
    // Has to stop the test on failure, since the next lines index ins[1].
    ASSERT_EQ(l->ins.size(), 2u);
    EXPECT_EQ(l->ins[1]->get_name(), "s@newshape");
    // The second input holds the codes as given, not the shape they lead to: -1 is still there,
    // although two elements would resolve it to {2, 1}.
    EXPECT_EQ(host_values<int32_t>(l->ins[1]), std::vector<int32_t>({-1, 1}));
  }
}

TEST(ExpandDimInference, InsertsUnitDims) {
  struct Case {
    int axis, ndims;
    std::vector<int> in, out;
  };
  // A negative axis counts from behind the last dim, so -1 appends: {3, 4} with two new dims
  // becomes {3, 4, 1, 1}. Axis 0 puts the unit dim in front and axis 1 puts it between the two.
  const Case cases[] = {
      {-1, 2, {3, 4}, {3, 4, 1, 1}}, {0, 1, {3, 4}, {1, 3, 4}}, {1, 1, {3, 4}, {3, 1, 4}}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_EXPAND_DIM);
    p.layer_param_u.expand_dim_param.axis = c.axis;
    p.layer_param_u.expand_dim_param.ndims = c.ndims;
    GraphNode* l = gg.layer(p, {gg.neuron("x", c.in)});
    ASSERT_TRUE(bind<qycompiler_expanddimlayer>(gg)->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), c.out);
  }
  GeneralGraph gg("QY7104X");
  layer_param p(QYNET_EXPAND_DIM);
  p.layer_param_u.expand_dim_param.ndims = 2;
  // Six dims plus two new ones make 8, which already fails the strict comparison with
  // MAX_SHAPE_DIMS. The layers that share this graph get different output names, o1 to o3.
  GraphNode* big = gg.layer(p, {gg.neuron("x", {1, 2, 3, 4, 5, 6})}, "o1");
  EXPECT_EXIT(bind<qycompiler_expanddimlayer>(gg)->tensor_inference(big->id),
              ::testing::ExitedWithCode(255), "src_dims \\+ expand_num < MAX_SHAPE_DIMS");
  GraphNode* shape = gg.layer(p, {gg.shape_tensor("s", {1, 2})}, "o2");
  bind<qycompiler_expanddimlayer>(gg)->tensor_inference(shape->id);
  EXPECT_TRUE(shape->is(QYNET_SHAPE_EXPAND_NDIMS));
  GraphNode* coeff =
      gg.layer(p, {gg.tensor<float>("k", QYNET_COEFF, DTYPE_FP32, {2}, {1.f, 2.f})}, "o3");
  bind<qycompiler_expanddimlayer>(gg)->tensor_inference(coeff->id);
  EXPECT_TRUE(coeff->is(QYNET_COEFF_LAYER));
  EXPECT_TRUE(coeff->ins.empty());
  // Unit dims do not move any element, so the constant's values come out in the same order.
  EXPECT_EQ(host_values<float>(coeff->outs[0]), std::vector<float>({1.f, 2.f}));
}

// Compares the expanded bytes with numpy for element widths of 4, 1 and 2. The results are
// gathered first and checked after a single Python run.
TEST(ExpandInference, BroadcastsLikeNumpy) {
  QY_REQUIRE_NUMPY();
  struct Case {
    std::vector<int> in, target, out;
    DATA_TYPE_T dtype;
  };
  // Shapes are aligned at their last dim, so {3, 1} meets the 3 and 4 of {2, 3, 4} and gains a
  // leading 2. A -1 in the target keeps the input's extent, here 3.
  const Case cases[] = {{{3, 1}, {2, 3, 4}, {2, 3, 4}, DTYPE_FP32},
                        {{3, 1}, {2, -1, 4}, {2, 3, 4}, DTYPE_INT8},
                        {{1, 2}, {2, 2}, {2, 2}, DTYPE_INT16},
                        {{2, 1, 3}, {2, 2, 5, 3}, {2, 2, 5, 3}, DTYPE_INT32}};
  NumpyOracle np;
  int k = 0;
  std::vector<std::vector<uint8_t>> got;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    int n = 1;
    for (int d : c.in) n *= d;
    const int width = get_type_len(c.dtype);
    std::vector<uint8_t> bytes(n * width);
    // The factor 7 is odd, so up to 256 bytes in a row are all different; the largest input has
    // 24. Any byte copied from the wrong place is therefore noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(7 * i + 3);
    GraphEdge* x = gg.tensor<uint8_t>("x", QYNET_NEURON, c.dtype, c.in, {});
    // The edge is created without data because the bytes belong to elements of c.dtype; raw_assign
    // then takes the element count n, not the byte count.
    x->param.host_mem.raw_assign(bytes.data(), n, c.dtype);
    layer_param p(QYNET_EXPAND);
    expand_layer_param& lp = p.layer_param_u.expand_param;
    // Marks the target in the record as the one to use, so the layer works with a single input.
    // With the flag at 0 a second input is required, as the checks further down show.
    lp.output_shape_is_fixed = 1;
    lp.output_dim = static_cast<int>(c.target.size());
    for (size_t i = 0; i < c.target.size(); ++i) lp.output_shape[i] = c.target[i];
    GraphNode* l = gg.layer(p, {x});
    ASSERT_TRUE(bind<Expand>(gg)->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), c.out) << k;
    got.push_back(host_values<uint8_t>(l->outs[0]));
    // Only the width picks the numpy type. FP32 data is treated as uint32, so numpy repeats bit
    // patterns and never converts a float.
    const char* type = width == 4 ? "uint32" : width == 2 ? "uint16" : "uint8";
    std::vector<int64_t> vals(n);
    for (int i = 0; i < n; ++i) {
      // Must start at zero, because memcpy fills only the low width bytes on a little-endian host.
      // For INT16 the first bytes 3 and 10 give 0x0A03, that is 2563.
      uint64_t v = 0;
      memcpy(&v, bytes.data() + i * width, width);
      vals[i] = static_cast<int64_t>(v);
    }
    // The comma after each extent also makes a one-dim shape a valid Python tuple.
    std::string out_shape = "(";
    for (int d : c.out) out_shape += std::to_string(d) + ",";
    np.add("e" + std::to_string(k),
           "np.broadcast_to(" + py_array(vals, c.in, type) + "," + out_shape + "))");
    ++k;
  }
  ASSERT_TRUE(np.run());
  for (int i = 0; i < k; ++i) EXPECT_EQ(got[i], np.get<uint8_t>("e" + std::to_string(i))) << i;
}

// Covers bad targets in the record, bad shape inputs and, at the end, a shape input that works.
TEST(ExpandInference, TargetShapeChecks) {
  struct Case {
    std::vector<int> in, target;
    const char* pattern;
  };
  // The rows fail on a zero extent, on a target with fewer dims than the input, and on 5 against
  // an input extent of 2, which does not divide it.
  const Case cases[] = {
      {{3, 1},
       {0, 3, 4},
       "lp.output_shape\\[i\\]>0\n(.|\n)*ASSERT info: lp.output_shape\\[0\\]: 0 > 0"},
      {{3, 1, 2}, {3, 4}, "output_dim:2 is less than the input's dims:3"},
      {{3, 2}, {3, 5}, "output extent 5 of dim 1 is not a whole multiple of the input's 2"},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_EXPAND);
    expand_layer_param& lp = p.layer_param_u.expand_param;
    lp.output_shape_is_fixed = 1;
    lp.output_dim = static_cast<int>(c.target.size());
    for (size_t i = 0; i < c.target.size(); ++i) lp.output_shape[i] = c.target[i];
    GraphNode* l = gg.layer(p, {gg.neuron("x", c.in)});
    EXPECT_EXIT(bind<Expand>(gg)->tensor_inference(l->id), ::testing::ExitedWithCode(255),
                c.pattern);
  }
  // A target shape input longer than the record.
  GeneralGraph gg("QY7104X");
  // The fixed flag is left unset, so the target has to come from a second input. The first layer
  // below passes 9 entries for an array of 8, which must be refused before they are stored; the
  // next one lacks the input altogether.
  layer_param p(QYNET_EXPAND);
  GraphNode* l =
      gg.layer(p, {gg.neuron("x", {1}), gg.shape_tensor("s", {1, 1, 1, 1, 1, 1, 1, 1, 2})});
  EXPECT_EXIT(bind<Expand>(gg)->tensor_inference(l->id), ::testing::ExitedWithCode(255),
              "a target shape of 9 entries exceeds the 8 of the record");
  GraphNode* one = gg.layer(p, {gg.neuron("y", {1})}, "o2");
  EXPECT_EXIT(
      bind<Expand>(gg)->tensor_inference(one->id), ::testing::ExitedWithCode(255),
      "ins.size\\(\\) == 2\n(.|\n)*ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1 should be 2");
  // A shape input is read into the record and stays the source.
  GraphNode* dyn = gg.layer(p, {gg.neuron("z", {3, 1}), gg.shape_tensor("t", {2, 3, 4})}, "o3");
  ASSERT_TRUE(bind<Expand>(gg)->tensor_inference(dyn->id));
  EXPECT_EQ(shape_of(dyn->outs[0]), std::vector<int>({2, 3, 4}));
  EXPECT_EQ(dyn->param.layer_param_u.expand_param.output_dim, 3);
  EXPECT_EQ(dyn->param.layer_param_u.expand_param.output_shape_is_fixed, 0);
}

// ---- crop, pad, axes slice

TEST(CropPadSliceInference, Shapes) {
  {
    GeneralGraph gg("QY7104");
    layer_param p(QYNET_CROP);
    crop_layer_param& cp = p.layer_param_u.crop_param;
    const int off[4] = {0, 0, 1, 2};
    // The same amounts are cut before and after, so the extents become 10 - 1 - 1 = 8 and 10 - 2 -
    // 2 = 6.
    for (int i = 0; i < 4; ++i) cp.crop_offsets[i] = cp.crop_after[i] = off[i];
    GraphNode* l = gg.layer(p, {gg.neuron("x", {1, 3, 10, 10}, DTYPE_INT8)});
    // Crop has no small class above, so it is inferred through the fixture's own infer, as are
    // reverse and channel shift below.
    ASSERT_TRUE(gg.infer(l));
    EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({1, 3, 8, 6}));
    EXPECT_TRUE(l->outs[0]->is(DTYPE_INT8));
    GraphNode* bad = gg.layer(p, {gg.neuron("y", {3, 10, 10})}, "o2");
    EXPECT_EXIT(gg.infer(bad), ::testing::ExitedWithCode(255), "bottom tensor dim must be 4!");
  }
  {
    // Paddings from a tensor pad the last dims; n and c pairs are cleared.
    GeneralGraph gg("QY7104");
    layer_param p(QYNET_PAD);
    // Leftover values that the inference has to clear. If they survived, n would grow to 1 + 5 = 6
    // and c to 3 + 5 = 8.
    p.layer_param_u.pad_param.paddings[0][0] = 5;
    p.layer_param_u.pad_param.paddings[1][1] = 5;
    // Four values form two (before, after) pairs, which belong to the last two dims: 4 + 1 + 1 = 6
    // and 4 + 2 + 2 = 8.
    GraphNode* l = gg.layer(p, {gg.neuron("x", {1, 3, 4, 4}), gg.shape_tensor("p", {1, 1, 2, 2})});
    ASSERT_TRUE(bind<Pad>(gg)->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({1, 3, 6, 8}));
    // Reads the record of the layer in the graph, where the inference stores the paddings, and not
    // the p it was built from.
    const pad_layer_param& pp = l->param.layer_param_u.pad_param;
    const int want[4][2] = {{0, 0}, {0, 0}, {1, 1}, {2, 2}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(pp.paddings[i][0], want[i][0]) << i;
      EXPECT_EQ(pp.paddings[i][1], want[i][1]) << i;
    }
  }
  struct Bad {
    std::vector<int> in;
    std::vector<int> pads;  // empty: no paddings input
    const char* pattern;
  };
  // The first row fails on its dim count alone and needs no paddings input. Three values leave one
  // without a partner, and six values are more than the 2 x 2 = 4 that a two-dim input can take.
  const Bad bad[] = {
      {{1, 2, 3, 4, 5}, {},
       "layer_id=[0-9]+ type=QYNET_PAD name=[^ :]+: a pad of 5 dims exceeds the 4 padded dims "
       "\\(input x\\); reshape the input to at most 4 dims around the pad"},
      {{1, 3, 4, 4}, {1, 1, 2}, "3 padding values do not form \\(before, after\\) pairs"},
      {{4, 4}, {1, 1, 2, 2, 3, 3}, "6 padding values exceed 2 x 2 dims"},
  };
  for (const Bad& b : bad) {
    GeneralGraph gg("QY7104");
    std::vector<GraphEdge*> ins = {gg.neuron("x", b.in)};
    if (!b.pads.empty()) ins.push_back(gg.shape_tensor("p", b.pads));
    GraphNode* l = gg.layer(layer_param(QYNET_PAD), ins);
    EXPECT_EXIT(bind<Pad>(gg)->tensor_inference(l->id), ::testing::ExitedWithCode(255), b.pattern);
  }
}

// When both bounds come from constant layers, their values move into a stride slice record and the
// two inputs go away. The slice here is x[:, :, :, 1:3].
TEST(CropPadSliceInference, AxesSliceWithConstantBoundsBecomesAStridedSlice) {
  GeneralGraph gg("QY7104X");
  const int starts[1] = {1}, ends[1] = {3};
  // This is the shape of the two bound tensors, one dim of length 1, and not a bound itself.
  const int one[1] = {1};
  GraphEdge* b = gg.net->add_shape_const_layer("b", one, 1, DTYPE_INT32, starts, -1);
  GraphEdge* e = gg.net->add_shape_const_layer("e", one, 1, DTYPE_INT32, ends, -1);
  layer_param p(QYNET_AXES_SLICE);
  // The axis is given as -1 so that the test also covers its conversion: with four dims it must
  // end up as index 3 in the new record.
  p.layer_param_u.axes_slice_param.axes[0] = -1;
  p.layer_param_u.axes_slice_param.axis_num = 1;
  GraphNode* l = gg.layer(p, {gg.neuron("x", {2, 3, 4, 5}), b, e});
  bind<AxesSlice>(gg)->tensor_inference(l->id);
  EXPECT_TRUE(l->is(QYNET_STRIDESLICE));
  ASSERT_EQ(l->ins.size(), 1u);
  EXPECT_EQ(l->ins[0]->get_name(), "x");
  const stride_slice_layer_param& sp = l->param.layer_param_u.stride_slice_param;
  EXPECT_EQ(sp.shape_size, 4);
  // A set bit means that the bound of that dim is ignored. Only bit 3 is clear, so dims 0 to 2
  // keep their full range. The bits above the four dims are set as well, so a comparison with
  // 0b0111 would fail.
  EXPECT_EQ(sp.begin_mask, ~(1 << 3));
  EXPECT_EQ(sp.end_mask, ~(1 << 3));
  EXPECT_EQ(sp.begin_index[3], 1);
  EXPECT_EQ(sp.end_index[3], 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sp.stride[i], 1);
  // The OR is zero only if each of the three masks is zero, so no dim is dropped, added or left to
  // an ellipsis.
  EXPECT_EQ(sp.shrink_axis_mask | sp.new_axis_mask | sp.ellipsis_mask, 0);
  // The layers b and e lost their only reader when the bounds went into the record, so their
  // outputs must be marked as disabled.
  EXPECT_TRUE(gg.net->get_basic_graph()->is_disabled_output("b"));
  EXPECT_TRUE(gg.net->get_basic_graph()->is_disabled_output("e"));
}

TEST(CropPadSliceInference, AxesSliceOfOtherBoundsSlicesLikeNumpy) {
  GeneralGraph gg("QY7104X");
  layer_param p(QYNET_AXES_SLICE);
  // The i-th entry of axes goes with the i-th begin and end value. Axis 0 takes 1 to 5 and axis 2
  // takes 2 to 6, both with extent 4; dim 1 is not listed and stays 3.
  p.layer_param_u.axes_slice_param.axes[0] = 0;
  p.layer_param_u.axes_slice_param.axes[1] = 2;
  p.layer_param_u.axes_slice_param.axis_num = 2;
  // x[1:5, :, 2:6] of a [6, 3, 8] tensor
  GraphNode* l = gg.layer(p, {gg.neuron("x", {6, 3, 8}, DTYPE_INT8), gg.shape_tensor("b", {1, 2}),
                              gg.shape_tensor("e", {5, 6})});
  ASSERT_TRUE(bind<AxesSlice>(gg)->tensor_inference(l->id));
  EXPECT_TRUE(l->is(QYNET_AXES_SLICE));
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({4, 3, 4}));
  EXPECT_TRUE(l->outs[0]->is(DTYPE_INT8));
  // The axes 0 and 2 do not fit the one-dim y either, but the missing end input is what must be
  // reported.
  GraphNode* two = gg.layer(p, {gg.neuron("y", {6}), gg.shape_tensor("c", {1})}, "o2");
  EXPECT_EXIT(bind<AxesSlice>(gg)->tensor_inference(two->id), ::testing::ExitedWithCode(255),
              "\\(ins.size\\(\\)\\) == \\(3\\)\n(.|\n)*ASSERT info: ins.size\\(\\)=2 vs 3=3");
}

// ---- rearrangements and interpolation

TEST(RearrangementInference, ShapeTable) {
  // Building and inferring are kept as functions because each row needs a graph of its own, which
  // exists only once the loop below reaches that row.
  struct Case {
    const char* what;
    std::function<GraphNode*(GeneralGraph&)> build;
    std::function<bool(GeneralGraph&, GraphNode*)> infer;
    std::vector<int> out;
  };
  auto d2s = [](std::vector<int> in, int nchw_in, int inv, int nchw_out) {
    // The capture has to be by value: this lambda is called after d2s has returned, when
    // references to its parameters would dangle.
    return [=](GeneralGraph& gg) {
      layer_param p(QYNET_DEPTH2SPACE);
      depth2space_layer_param& d = p.layer_param_u.depth2space_param;
      d.block_sizes[0] = d.block_sizes[1] = 2;
      d.in_is_nchw = nchw_in;
      d.is_inversed = inv;
      d.out_is_nchw = nchw_out;
      return gg.layer(p, {gg.neuron("x", in)});
    };
  };
  auto reorg = [](int reverse) {
    return [=](GeneralGraph& gg) {
      layer_param p(QYNET_REORG);
      p.layer_param_u.reorg_param.stride = 2;
      p.layer_param_u.reorg_param.reverse = reverse;
      // The two directions mirror each other. Forward, stride 2 turns {1, 4, 8, 8} into 4 * 4 = 16
      // channels of 8 / 2 = 4 by 4; reverse starts there and must lead back.
      return gg.layer(p, {gg.neuron("x", reverse ? std::vector<int>{1, 16, 4, 4}
                                                 : std::vector<int>{1, 4, 8, 8})});
    };
  };
  // The argument only carries its type. The object that runs the inference is made by bind at the
  // time of the call, so the one in the table is never used for it.
  auto with = [](auto obj) {
    return [=](GeneralGraph& gg, GraphNode* l) {
      return bind<decltype(obj)>(gg)->tensor_inference(l->id);
    };
  };
  // With blocks of 2 x 2, depth to space turns 8 channels into 8 / 4 = 2 and doubles 3 x 3 to 6 x
  // 6; the out_is_nchw flag only moves the channels to the end. Space to depth reads {1, 4, 4, 3}
  // as NHWC and gives 3 * 4 = 12 channels of 2 x 2.
  const Case cases[] = {
      {"reorg", reorg(0), with(Reorg()), {1, 16, 4, 4}},
      // The inverse keeps every element.
      {"reorg reverse", reorg(1), with(Reorg()), {1, 4, 8, 8}},
      {"d2s nchw", d2s({1, 8, 3, 3}, 1, 0, 1), with(Depth2Space()), {1, 2, 6, 6}},
      {"d2s nhwc out", d2s({1, 8, 3, 3}, 1, 0, 0), with(Depth2Space()), {1, 6, 6, 2}},
      {"s2d", d2s({1, 4, 4, 3}, 0, 1, 1), with(Depth2Space()), {1, 12, 2, 2}},
      {"b2s",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_BATCH2SPACE);
         batch2space_layer_param& b = p.layer_param_u.batch2space_param;
         b.block_sizes[0] = b.block_sizes[1] = 2;
         // The crops are {0, 1, 1, 0}, as (before, after) for height and then width. Batch 8 / 4 =
         // 2, height 4 * 2 - 0 - 1 = 7, width 4 * 2 - 1 - 0 = 7.
         b.crop_sizes[1] = b.crop_sizes[2] = 1;
         return gg.layer(p, {gg.neuron("x", {8, 3, 4, 4})});
       },
       with(Batch2Space()),
       {2, 3, 7, 7}},
      {"b2s dynamic",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_BATCH2SPACE);
         // The same blocks and crops as in the row before, now read from inputs, with the block
         // sizes ahead of the crops. The result must be the same.
         p.layer_param_u.batch2space_param.block_is_dynamic = 1;
         p.layer_param_u.batch2space_param.crop_is_dynamic = 1;
         return gg.layer(p, {gg.neuron("x", {8, 3, 4, 4}), gg.shape_tensor("b", {2, 2}),
                             gg.shape_tensor("c", {0, 1, 1, 0})});
       },
       with(Batch2Space()),
       {2, 3, 7, 7}},
      {"interp fixed",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_INTERP);
         interp_layer_param& ip = p.layer_param_u.interp_param;
         ip.shape_is_fixed = 1;
         ip.shape_dims = 4;
         const int s[4] = {1, 3, 40, 40};
         memcpy(ip.shape, s, sizeof(s));
         return gg.layer(p, {gg.neuron("x", {1, 3, 7, 9})});
       },
       with(qycompiler_interplayer()),
       {1, 3, 40, 40}},
      {"interp from shape tensor",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_INTERP),
                         {gg.neuron("x", {1, 3, 7, 9}), gg.shape_tensor("s", {1, 3, 20, 30})});
       },
       with(qycompiler_interplayer()),
       {1, 3, 20, 30}},
      {"interleave",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_INTERLEAVE);
         // Two inputs that alternate along the last dim double it, from 4 to 8.
         p.layer_param_u.interleave_param.axis = -1;
         return gg.layer(p, {gg.neuron("a", {1, 2, 3, 4}), gg.neuron("b", {1, 2, 3, 4})});
       },
       with(qycompiler_interleavelayer()),
       {1, 2, 3, 8}},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    GraphNode* l = c.build(gg);
    ASSERT_TRUE(c.infer(gg, l)) << c.what;
    EXPECT_EQ(shape_of(l->outs[0]), c.out) << c.what;
    EXPECT_TRUE(l->outs[0]->is(DTYPE_FP32)) << c.what;
  }
  // The shape tensor's values went into the record.
  GeneralGraph gg("QY7104");
  // The table shows only the output shape, so the interpolation is built once more to look at its
  // record.
  GraphNode* l = gg.layer(layer_param(QYNET_INTERP),
                          {gg.neuron("x", {1, 3, 7, 9}), gg.shape_tensor("s", {1, 3, 20, 30})});
  bind<qycompiler_interplayer>(gg)->tensor_inference(l->id);
  EXPECT_EQ(l->param.layer_param_u.interp_param.shape_dims, 4);
  EXPECT_EQ(l->param.layer_param_u.interp_param.shape[3], 30);
}

// Each row builds a layer that must be refused. Where the expected text ends in "none.", the layer
// gives no message of its own and the condition is all there is to match.
TEST(RearrangementInference, FatalChecks) {
  struct Case {
    std::function<void(GeneralGraph&)> run;
    const char* pattern;
  };
  const Case cases[] = {
      {[](GeneralGraph& gg) {
         GraphNode* l = gg.layer(layer_param(QYNET_DEPTH2SPACE), {gg.neuron("x", {1, 2, 3, 4, 5})});
         bind<Depth2Space>(gg)->tensor_inference(l->id);
       },
       "in->param.dims == 4\n(.|\n)*ASSERT info: layer_id: [0-9]+, ins\\[0\\] dims:5 should be 4"},
      {[](GeneralGraph& gg) {
         layer_param p(QYNET_BATCH2SPACE);
         // Only the block sizes are declared dynamic, so 1 + 0 + 1 = 2 inputs are expected and the
         // single one given is too few.
         p.layer_param_u.batch2space_param.block_is_dynamic = 1;
         GraphNode* l = gg.layer(p, {gg.neuron("x", {8, 3, 4, 4})});
         bind<Batch2Space>(gg)->tensor_inference(l->id);
       },
       "\\(int\\)ins.size\\(\\) == 1 \\+ crop_is_dynamic \\+ block_is_dynamic\n(.|\n)*input_edges "
       "ins.size\\(\\):1, \\(1 \\+ crop_is_dynamic \\+ block_is_dynamic\\):2"},
      {[](GeneralGraph& gg) {
         GraphNode* l = gg.layer(layer_param(QYNET_INTERP), {gg.neuron("x", {1, 3, 7, 9})});
         bind<qycompiler_interplayer>(gg)->tensor_inference(l->id);
       },
       "ins.size\\(\\)==2\n(.|\n)*ASSERT info: none\\."},
      {[](GeneralGraph& gg) {
         GraphNode* l =
             gg.layer(layer_param(QYNET_INTERP),
                      {gg.neuron("x", {1, 3, 7, 9}),
                       gg.tensor<float>("s", QYNET_NEURON_SHAPE, DTYPE_FP32, {2}, {1, 2})});
         bind<qycompiler_interplayer>(gg)->tensor_inference(l->id);
       },
       "ins\\[1\\]->get_data_type\\(\\) == DTYPE_INT32\n(.|\n)*ASSERT info: none\\."},
      {[](GeneralGraph& gg) {
         GraphNode* l = gg.layer(layer_param(QYNET_INTERLEAVE),
                                 {gg.neuron("a", {1, 2, 3, 4}), gg.neuron("b", {1, 2, 3, 5})});
         bind<qycompiler_interleavelayer>(gg)->tensor_inference(l->id);
       },
       "ins\\[i\\]->is_same_shape\\(ins\\[0\\]->param.shape, ins\\[0\\]->param.dims\\)\n(.|\n)*"
       "ASSERT info: none\\."},
      {[](GeneralGraph& gg) {
         GraphNode* l = gg.layer(layer_param(QYNET_INTERLEAVE),
                                 {gg.neuron("a", {4}), gg.neuron("b", {4}), gg.neuron("c", {4})});
         bind<qycompiler_interleavelayer>(gg)->tensor_inference(l->id);
       },
       "an interleave of 3 inputs is not supported: at most 2"},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    // The graph is also built inside the child process, so a failing row leaves nothing behind in
    // the test itself.
    EXPECT_EXIT(c.run(gg), ::testing::ExitedWithCode(255), c.pattern);
  }
}

TEST(RearrangementInference, ReverseAndChannelShift) {
  GeneralGraph gg("QY7104");
  GraphEdge* k = gg.tensor<float>("k", QYNET_NEURON, DTYPE_FP32, {2, 2}, {1, 2, 3, 4});
  // The input is flagged constant so that the check on the output means something: reverse must
  // not pass the flag on.
  k->param.const_flag = 1;
  GraphNode* rev = gg.layer(layer_param(QYNET_REVERSE), {k}, "r");
  ASSERT_TRUE(gg.infer(rev));
  EXPECT_TRUE(rev->outs[0]->is(QYNET_NEURON));
  EXPECT_FALSE(rev->outs[0]->is_const());
  EXPECT_EQ(shape_of(rev->outs[0]), std::vector<int>({2, 2}));
  GraphNode* srev = gg.layer(layer_param(QYNET_REVERSE), {gg.shape_tensor("s", {1, 2})}, "sr");
  gg.infer(srev);
  EXPECT_TRUE(srev->is(QYNET_SHAPE_REVERSE));
  GraphNode* sh = gg.layer(layer_param(QYNET_CHSHIFT), {gg.shape_tensor("t", {3, 4})}, "c");
  ASSERT_TRUE(gg.infer(sh));
  // Channel shift keeps its type for a shape tensor. A host-to-device layer is put in front of it
  // instead, and the output takes the edge type of that bridged input.
  EXPECT_EQ(sh->ins[0]->get_name(), "t@h2d");
  EXPECT_TRUE(sh->ins[0]->in->is(QYNET_HOST2DEVICE));
  EXPECT_EQ(shape_of(sh->outs[0]), std::vector<int>({2}));
  EXPECT_TRUE(sh->outs[0]->is(sh->ins[0]->get_type()));
}

// ---- FC and batch matmul

TEST(FcInference, ShapesAndTheFloatFold) {
  QY_REQUIRE_NUMPY();
  struct Case {
    std::vector<int> in;
    int weight_elems;
    std::vector<int> out;
  };
  // The columns of the product are the weight elements divided by the elements per row: 24 / 6 =
  // 4, 10 / 1 = 10, 70 / 10 = 7. They land in the last dim for {2, 1, 1, 6}, but in dim 1 for {4,
  // 1, 1, 1} and {3, 2, 5}, where the dims behind them become 1.
  const Case cases[] = {{{2, 1, 1, 6}, 24, {2, 1, 1, 4}},
                        {{2, 6}, 24, {2, 4}},
                        {{4, 1, 1, 1}, 10, {4, 10, 1, 1}},
                        {{3, 2, 5}, 70, {3, 7, 1}},
                        // A 1-D input still gives the product's columns a dimension.
                        {{6}, 12, {6, 12}}};
  NumpyOracle np;
  std::vector<std::vector<float>> got;
  int k = 0;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    int n_in = 1;
    for (int d : c.in) n_in *= d;
    std::vector<float> a = iota_f(n_in, -1.1f), w(c.weight_elems);
    // The values jump around instead of rising, starting with -0.37, 0.33 and -0.07. Tenths are
    // not exact in binary, so the sums round and their order matters.
    for (int i = 0; i < c.weight_elems; ++i) w[i] = 0.1f * ((i * 7) % 11) - 0.37f;
    GraphNode* l = gg.layer(layer_param(QYNET_FC),
                            {gg.tensor<float>("x", QYNET_NEURON, DTYPE_FP32, c.in, a),
                             gg.tensor<float>("w", QYNET_COEFF, DTYPE_FP32, {c.weight_elems}, w)});
    ASSERT_TRUE(bind<Fc>(gg)->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), c.out) << k;
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON_FC));
    got.push_back(host_values<float>(l->outs[0]));
    // The product is a matrix of m rows and n columns summed over kk, with the dims after the
    // first flattened. For {3, 2, 5} and 70 weights, m = 3, kk = 30 / 3 = 10 and n = 70 / 10 = 7.
    const int m = c.in[0], kk = n_in / m, n = c.weight_elems / kk;
    // Summed in float32, in increasing l.
    np.add("f" + std::to_string(k),
           "(lambda a, b: __import__('functools').reduce(lambda acc, l: (acc + a[:, l:l+1] * "
           "b[l:l+1, :]).astype(np.float32), range(" +
               std::to_string(kk) + "), np.zeros((" + std::to_string(m) + "," + std::to_string(n) +
               "), np.float32)))(" + py_array(a, {m, kk}, "float32") + "," +
               py_array(w, {kk, n}, "float32") + ")");
    ++k;
  }
  ASSERT_TRUE(np.run());
  for (int i = 0; i < k; ++i) {
    const std::vector<float> want = np.get<float>("f" + std::to_string(i));
    // Guards the memcmp below, which reads want.size() floats from both buffers.
    ASSERT_EQ(got[i].size(), want.size()) << i;
    // Demands equal bits and not just close values, so a fold that adds in another order or in
    // higher precision can fail here.
    EXPECT_EQ(0, memcmp(got[i].data(), want.data(), want.size() * 4)) << i;
  }
}

// A layer that is more than a plain FP32 product still gets its output shape, but no host values.
// Both inputs carry data in every row, so an empty output means that the fold was skipped.
TEST(FcInference, FoldIsSkippedForOtherLayers) {
  struct Case {
    const char* what;
    DATA_TYPE_T dtype;
    void (*edit)(layer_param&);
  };
  const Case cases[] = {
      {"int8 input", DTYPE_INT8, [](layer_param&) {}},
      {"transposed", DTYPE_FP32, [](layer_param& p) { p.layer_param_u.fc_param.transpose = 1; }},
      {"activated", DTYPE_FP32, [](layer_param& p) { p.layer_param_u.fc_param.if_activated = 1; }},
      {"if_relu", DTYPE_FP32, [](layer_param& p) { p.if_relu = 1; }},
      // An 8-bit weight cannot be read as floats.
      {"int8 weight", DTYPE_FP32, [](layer_param&) {}},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_FC);
    c.edit(p);
    GraphEdge* x = gg.tensor<float>("x", QYNET_NEURON, DTYPE_FP32, {2, 3}, iota_f(6));
    // The edge is filled as FP32 and relabelled afterwards, which keeps host data in place
    // whatever type the row asks for.
    x->param.data_type = c.dtype;
    GraphEdge* w = gg.tensor<float>("w", QYNET_COEFF, DTYPE_FP32, {6}, iota_f(6));
    // The row is picked by its name because edit can change only the layer record, not the weight
    // edge.
    if (std::string(c.what) == "int8 weight") w->param.data_type = DTYPE_INT8;
    GraphNode* l = gg.layer(p, {x, w});
    ASSERT_TRUE(bind<Fc>(gg)->tensor_inference(l->id));
    EXPECT_FALSE(l->outs[0]->has_host_data()) << c.what;
  }
  // An already inferred output keeps its shape and is still folded.
  GeneralGraph gg("QY7104X");
  GraphNode* l = gg.layer(layer_param(QYNET_FC),
                          {gg.tensor<float>("x", QYNET_NEURON, DTYPE_FP32, {1, 2}, {1, 2}),
                           gg.tensor<float>("w", QYNET_COEFF, DTYPE_FP32, {2}, {3, 4})});
  // Gives the output a type and a shape before the inference runs, as if an earlier pass had done
  // it. The fold must still add its value, 1 * 3 + 2 * 4 = 11.
  l->outs[0]->param = tensor_param(QYNET_NEURON, DTYPE_FP32);
  const int kept[2] = {1, 1};
  l->outs[0]->set_shape(kept, 2);
  ASSERT_TRUE(bind<Fc>(gg)->tensor_inference(l->id));
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({1, 1}));
  EXPECT_EQ(host_values<float>(l->outs[0]), std::vector<float>({11.f}));
}

TEST(BatchMatmulInference, ShapesAgreeWithTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Case {
    std::vector<int> l, r;
    int lt, rt;
  };
  // In order, the results are {2, 5, 3, 6}, {4, 2}, {7, 2, 5}, {4, 2, 5} and {6, 1, 2, 4}. The
  // dims before the last two broadcast from the right, so {2, 1} and {5} give {2, 5}, and a
  // missing one counts as 1.
  const Case cases[] = {{{2, 1, 3, 4}, {5, 4, 6}, 0, 0},
                        {{3, 4}, {3, 2}, 1, 0},
                        {{7, 2, 3}, {1, 5, 3}, 0, 1},
                        {{4, 2, 3}, {3, 5}, 0, 0},
                        {{1, 3, 2}, {6, 1, 3, 4}, 1, 0}};
  std::ostringstream py;
  py << "import torch, numpy as np\nshapes=[]\n";
  int k = 0;
  std::vector<std::vector<int>> got;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_BATCH_MATMUL);
    p.layer_param_u.batch_matmul_param.L_trans = c.lt;
    p.layer_param_u.batch_matmul_param.R_trans = c.rt;
    GraphNode* l = gg.layer(p, {gg.neuron("a", c.l), gg.neuron("b", c.r)});
    ASSERT_TRUE(bind<BatchMatmul>(gg)->tensor_inference(l->id));
    got.push_back(shape_of(l->outs[0]));
    // Writes one operand as a Python expression, with the transpose applied to the last two dims,
    // which is what L_trans and R_trans stand for here.
    auto t = [](const std::vector<int>& s, int trans) {
      std::string e = "torch.zeros(";
      for (int d : s) e += std::to_string(d) + ",";
      return e + ")" + (trans ? ".transpose(-1,-2)" : "");
    };
    py << "shapes.append(list(torch.matmul(" << t(c.l, c.lt) << "," << t(c.r, c.rt)
       << ").shape))\n";
    ++k;
  }
  // Extents are joined by commas and shapes by semicolons, without a newline at the end. The loop
  // below must build exactly this text from the inferred shapes.
  py << "open('s.txt','w').write(';'.join(','.join(map(str,s)) for s in shapes))\n";
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, py.str()), 0);
  std::ifstream f(dir + "/s.txt");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string mine;
  for (size_t i = 0; i < got.size(); ++i) {
    if (i) mine += ";";
    for (size_t j = 0; j < got[i].size(); ++j) mine += (j ? "," : "") + std::to_string(got[i][j]);
  }
  EXPECT_EQ(mine, text);
}

TEST(BatchMatmulInference, OutputTypesAndChecks) {
  struct Case {
    DATA_TYPE_T a, b;
    int requant_mode;
    DATA_TYPE_T out;
  };
  // Integer inputs give INT32 when requant_mode is -1. With mode 0 the result is 8 bits wide, and
  // unsigned only if both inputs are: UINT8 with INT8 gives INT8 in either order. FP32 with INT32
  // is accepted and keeps the FP32 of the left input.
  const Case cases[] = {
      {DTYPE_UINT8, DTYPE_INT8, -1, DTYPE_INT32}, {DTYPE_UINT8, DTYPE_INT8, 0, DTYPE_INT8},
      {DTYPE_UINT8, DTYPE_UINT8, 0, DTYPE_UINT8}, {DTYPE_INT8, DTYPE_UINT8, 0, DTYPE_INT8},
      {DTYPE_FP16, DTYPE_FP16, -1, DTYPE_FP16},   {DTYPE_FP32, DTYPE_INT32, -1, DTYPE_FP32}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_BATCH_MATMUL);
    p.layer_param_u.batch_matmul_param.requant_mode = c.requant_mode;
    GraphNode* l = gg.layer(p, {gg.neuron("a", {2, 3}, c.a), gg.neuron("b", {3, 4}, c.b)});
    ASSERT_TRUE(bind<BatchMatmul>(gg)->tensor_inference(l->id));
    EXPECT_TRUE(l->outs[0]->is(c.out)) << c.a << " " << c.b << " " << c.requant_mode;
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
  }
  struct Bad {
    std::vector<int> l, r;
    DATA_TYPE_T b;
    const char* pattern;
  };
  // The first row has matching inner dims, 4 and 4, and fails only on the batch dims 2 and 3. The
  // last row fails because the element widths differ, 4 against 2 bytes; the check compares widths
  // and not types, which is why FP32 with INT32 passes above.
  const Bad bad[] = {
      {{2, 3, 4},
       {3, 4, 5},
       DTYPE_FP32,
       "dim0 == dim1 \\|\\| dim0==1 \\|\\| dim1==1\n(.|\n)*ASSERT info: dim0:2 and dim1:3 should "
       "be "
       "equal or be equal to 1"},
      {{2, 3},
       {4, 5},
       DTYPE_FP32,
       "\\(in0_cols\\) == \\(in1_rows\\)\n(.|\n)*in0_cols=3 vs in1_rows=4"},
      {{2, 3},
       {3, 5},
       DTYPE_FP16,
       "get_type_len\\(ins\\[0\\]->get_data_type\\(\\)\\) == "
       "get_type_len\\(ins\\[1\\]->get_data_type\\(\\)\\)\n(.|\n)*ASSERT info: layer_id:[0-9]+,"
       "input_edges ins\\[0\\] data_type:0 and ins\\[1\\] data_type:1 should be equal"},
  };
  for (const Bad& b : bad) {
    GeneralGraph gg("QY7104X");
    GraphNode* l =
        gg.layer(layer_param(QYNET_BATCH_MATMUL), {gg.neuron("a", b.l), gg.neuron("b", b.r, b.b)});
    EXPECT_EXIT(bind<BatchMatmul>(gg)->tensor_inference(l->id), ::testing::ExitedWithCode(255),
                b.pattern);
  }
}

// ---- constant layers

TEST(ConstantInference, ConstantFillByteForByte) {
  struct Case {
    DATA_TYPE_T dtype;
    uint32_t value;
    std::vector<uint8_t> element;
  };
  // The fill takes the low bytes of the 32-bit value, lowest first. INT8 uses only 0x05 of
  // 0x12345605, and FP16 uses 0x3E00, stored as 00 3E; the upper bytes hold other digits to show
  // that they are ignored.
  const Case cases[] = {{DTYPE_FP32, 0x3FC00000u, {0x00, 0x00, 0xC0, 0x3F}},  // 1.5
                        {DTYPE_INT8, 0x12345605u, {0x05}},
                        {DTYPE_FP16, 0xABCD3E00u, {0x00, 0x3E}},
                        {DTYPE_INT32, 0xFFFFFFFEu, {0xFE, 0xFF, 0xFF, 0xFF}}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_CONSTANT_FILL);
    p.layer_param_u.constant_fill_param.value = c.value;
    p.layer_param_u.constant_fill_param.dtype = c.dtype;
    // The values of the input, not its own shape, are the output shape: {2, 3} means 2 * 3 = 6
    // copies of the element.
    GraphNode* l = gg.layer(p, {gg.shape_tensor("s", {2, 3})});
    ASSERT_TRUE(bind<ConstantFill>(gg)->tensor_inference(l->id));
    const GraphEdge* o = l->outs[0];
    EXPECT_EQ(shape_of(o), std::vector<int>({2, 3}));
    EXPECT_TRUE(o->is(c.dtype));
    std::vector<uint8_t> want;
    for (int i = 0; i < 6; ++i) want.insert(want.end(), c.element.begin(), c.element.end());
    EXPECT_EQ(host_values<uint8_t>(o), want) << c.dtype;
  }
  GeneralGraph gg("QY7104X");
  layer_param p(QYNET_CONSTANT_FILL);
  // The values 2 and 3 would make a good shape, but the tensor that holds them has two dims, and
  // only a flat list is accepted.
  GraphNode* two =
      gg.layer(p, {gg.tensor<int>("s", QYNET_NEURON_SHAPE, DTYPE_INT32, {1, 2}, {2, 3})}, "o1");
  EXPECT_EXIT(
      bind<ConstantFill>(gg)->tensor_inference(two->id), ::testing::ExitedWithCode(255),
      "in->param.dims == 1\n(.|\n)*ASSERT info: layer_id: [0-9]+, ins\\[0\\] dims:2 should be 1");
  // Being a shape tensor is not enough either: the extents must be INT32, which has the enum value
  // 6 in the message.
  GraphNode* fp =
      gg.layer(p, {gg.tensor<float>("f", QYNET_NEURON_SHAPE, DTYPE_FP32, {2}, {2, 3})}, "o2");
  EXPECT_EXIT(bind<ConstantFill>(gg)->tensor_inference(fp->id), ::testing::ExitedWithCode(255),
              "in->get_data_type\\(\\) == DTYPE_INT32\n(.|\n)*ASSERT info: layer_id: [0-9]+, "
              "input_edges ins\\[0\\] data_type:0  should be DTYPE_INT32: 6");
  // A device shape input is read through a host copy.
  GraphNode* dev = gg.layer(p, {gg.neuron("d", {2}, DTYPE_INT32)}, "o3");
  ASSERT_TRUE(bind<ConstantFill>(gg)->tensor_inference(dev->id));
  // The name shows that the layer now reads the bridged edge instead of d. The input was given a
  // shape but no values, so the output shape is not checked.
  EXPECT_EQ(dev->ins[0]->get_name(), "d@d2h");
}

}  // namespace
}  // namespace qytest
