// Shape inference and host folds of the tile, transpose, unfold, upsample,
// upsample-mask, triangularize and temporal-shift classes, against numpy
// and PyTorch; the re-typing of tiles of shape tensors and of constants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "layer_hook_fixture.h"
#include "layers/movement/qycompiler_temporalshiftlayer.h"
#include "layers/movement/qycompiler_tilelayer.h"
#include "layers/movement/qycompiler_transposelayer.h"
#include "layers/movement/qycompiler_triangularizelayer.h"
#include "layers/movement/qycompiler_unfoldlayer.h"
#include "layers/resize/qycompiler_upsamplelayer.h"
#include "layers/resize/qycompiler_upsamplemasklayer.h"
#include "python_oracle_util.h"
#include "test_util.h"

namespace qytest {
namespace {

// Chip classes in miniature: they supply what the generic classes leave open.
class Tile : public qycompiler_tilelayer {
 public:
  // An empty body is enough to create an object, because the tests call tensor_inference on it and
  // generate no code.
  void qytpu_forward_local() override {}
};
class Upsample : public qycompiler_upsamplelayer {
 public:
  void qytpu_forward_local() override {}
};
// Both the local and the global step need a body here, where the two classes above need one hook.
class Triangularize : public qycompiler_triangularizelayer {
 public:
  void local_layer_proc() override {}
  void global_layer_proc() override {}
};

// An empty shape gives 1, the size of a scalar, and a zero dimension gives 0. The result sizes the
// host data of the inputs.
int count_of(const std::vector<int>& shape) {
  int n = 1;
  for (int s : shape) n *= s;
  return n;
}

// ---- tile

struct TileCase {
  DATA_TYPE_T dtype;
  // Names the host word, not the meaning of the element. The FP16 and BFP16 cases use "uint16",
  // which works because a tile only moves words and does no arithmetic on them.
  const char* np_dtype;
  // One count for each axis, so both lists have the same length.
  std::vector<int> shape, counts;
  int type;  // 1: elements repeated in place
};

// numpy's form of the tile: np.tile, or np.repeat along every axis.
std::string np_tile(const std::string& x, const TileCase& c) {
  // For the values 1, 4, 7, 10 and a count of 3, np.tile gives 1, 4, 7, 10, 1, 4 and so on, while
  // type 1 gives 1, 1, 1, 4, 4, 4 and so on. The shape is the same, so only the values tell the
  // two apart.
  if (c.type != 1) return "np.tile(" + x + ", " + py_tuple(c.counts) + ")";
  std::string e = x;
  // Each pass wraps the previous expression in a repeat along the next axis. The axes do not
  // affect each other, so their order makes no difference to the result.
  for (size_t i = 0; i < c.counts.size(); ++i) {
    e = "np.repeat(" + e + ", " + std::to_string(c.counts[i]) + ", axis=" + std::to_string(i) + ")";
  }
  return e;
}

// T is the host word and has to be as wide as c.dtype, because the input is filled and the output
// read back as T.
template <typename T>
void check_tile_fold(const TileCase& c) {
  GeneralGraph gg("QY7104X");
  std::vector<T> values(count_of(c.shape));
  // Distinct values, so a misplaced element shows up. The largest case has six elements and ends
  // at 16, which fits int8.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<T>(3 * i + 1);
  GraphEdge* x = gg.tensor<T>("x", QYNET_COEFF, c.dtype, c.shape, values);
  layer_param p(QYNET_TILE);
  p.layer_param_u.tile_param.type = c.type;
  p.layer_param_u.tile_param.coeff_is_fixed = 1;
  for (size_t i = 0; i < c.counts.size(); ++i)
    p.layer_param_u.tile_param.tile_coeff[i] = c.counts[i];
  // The constant is the only input; the counts are taken from the record filled in above.
  GraphNode* l = gg.layer(p, {x});
  ASSERT_TRUE(bound_object<Tile>(gg)->tensor_inference(l->id));
  NumpyOracle np;
  // Widened so that one vector type serves every T; the numpy type name brings the values back to
  // their real width.
  std::vector<int64_t> wide(values.begin(), values.end());
  np.add("o", np_tile(py_array(wide, c.shape, c.np_dtype), c));
  np.add("s",
         "np.array(" + np_tile(py_array(wide, c.shape, c.np_dtype), c) + ".shape, dtype=np.int32)");
  // The expressions are queued with add and evaluated together here, so results can be fetched
  // only after this call.
  ASSERT_TRUE(np.run());
  const GraphEdge* o = l->outs[0];
  const std::string what = std::to_string(c.dtype) + " type " + std::to_string(c.type);
  EXPECT_EQ(host_values<T>(o), np.get<T>("o")) << what;
  EXPECT_EQ(shape_of(o), np.get<int>("s")) << what;
  // Folded: a coefficient layer without inputs whose output keeps the
  // input's kind and type.
  EXPECT_TRUE(l->is(QYNET_COEFF_LAYER)) << what;
  EXPECT_TRUE(l->ins.empty()) << what;
  EXPECT_TRUE(o->is(QYNET_COEFF)) << what;
  EXPECT_TRUE(o->is(c.dtype)) << what;
}

// Covers words of 1, 2 and 4 bytes in both repeat modes. Shape {2, 3} with counts {2, 3} runs in
// both modes: each gives {4, 9}, but with the elements in a different order. A count of 1 leaves
// its axis alone.
TEST(TileInference, ConstantsFoldLikeNumpyTileAndRepeat) {
  QY_REQUIRE_NUMPY();
  check_tile_fold<float>({DTYPE_FP32, "float32", {2, 3}, {2, 3}, 0});
  check_tile_fold<float>({DTYPE_FP32, "float32", {2, 3}, {2, 3}, 1});
  check_tile_fold<int32_t>({DTYPE_INT32, "int32", {3, 1, 2}, {1, 4, 2}, 1});
  check_tile_fold<uint16_t>({DTYPE_FP16, "uint16", {3, 2}, {2, 1}, 0});
  check_tile_fold<uint16_t>({DTYPE_BFP16, "uint16", {1, 2, 2}, {3, 1, 2}, 1});
  check_tile_fold<int8_t>({DTYPE_INT8, "int8", {2, 1, 3}, {1, 2, 2}, 0});
  check_tile_fold<uint8_t>({DTYPE_UINT8, "uint8", {4}, {3}, 1});
}

TEST(TileInference, CountsFromATensor) {
  QY_REQUIRE_NUMPY();
  GeneralGraph gg("QY7104X");
  // Data without host values: only the shape is inferred.
  layer_param p(QYNET_TILE);
  // Decoy counts. If the record were used instead of the tensor, {2, 3, 4} would become {14, 21,
  // 28}; the counts 2, 1, 3 give {4, 3, 12}.
  for (int i = 0; i < 8; ++i) p.layer_param_u.tile_param.tile_coeff[i] = 7;
  GraphNode* l = gg.layer(p, {gg.neuron("x", {2, 3, 4}), gg.shape_tensor("c", {2, 1, 3})});
  ASSERT_TRUE(bound_object<Tile>(gg)->tensor_inference(l->id));
  NumpyOracle np;
  np.add("s", "np.array(np.tile(np.zeros((2,3,4)), (2,1,3)).shape, dtype=np.int32)");
  // A constant tiled by counts from a tensor is computed but not folded.
  GeneralGraph g2("QY7104X");
  // Counts {1, 2} make this {2, 4} with the values 1, 2, 1, 2, 3, 4, 3, 4. The host values are
  // there afterwards, yet the layer stays a tile and its output a neuron, unlike a constant whose
  // counts stand in the record.
  GraphEdge* k = g2.tensor<float>("k", QYNET_COEFF, DTYPE_FP32, {2, 2}, {1, 2, 3, 4});
  GraphNode* kl = g2.layer(layer_param(QYNET_TILE), {k, g2.shape_tensor("c", {1, 2})});
  ASSERT_TRUE(bound_object<Tile>(g2)->tensor_inference(kl->id));
  np.add("k", "np.tile(np.array([[1,2],[3,4]], dtype=np.float32), (1,2))");
  ASSERT_TRUE(np.run());
  EXPECT_EQ(shape_of(l->outs[0]), np.get<int>("s"));
  EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
  EXPECT_TRUE(l->is(QYNET_TILE));
  EXPECT_EQ(l->ins.size(), 2u);
  // The record keeps its own counts.
  EXPECT_EQ(l->param.layer_param_u.tile_param.tile_coeff[0], 7);
  EXPECT_EQ(host_values<float>(kl->outs[0]), np.get<float>("k"));
  EXPECT_TRUE(kl->is(QYNET_TILE));
  EXPECT_TRUE(kl->outs[0]->is(QYNET_NEURON));
}

// A count of 4 gives exactly 8 elements and sits on the limit, so the three cases cover below, at
// and above it.
TEST(TileInference, SmallShapeTensorTilesBecomeShapeTiles) {
  struct Case {
    int count;
    bool shape_tile;
  };
  // 2 x 2 = 4 elements fit the shape tile (8 at most); 2 x 5 = 10 do not.
  for (const Case& c : {Case{2, true}, Case{4, true}, Case{5, false}}) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_TILE);
    p.layer_param_u.tile_param.tile_coeff[0] = c.count;
    GraphNode* l = gg.layer(p, {gg.shape_tensor("s", {6, 7})});
    ASSERT_TRUE(bound_object<Tile>(gg)->tensor_inference(l->id));
    GraphEdge* o = l->outs[0];
    std::vector<int> expect;
    for (int i = 0; i < c.count; ++i) expect.insert(expect.end(), {6, 7});
    EXPECT_EQ(shape_of(o), std::vector<int>({2 * c.count})) << c.count;
    // The values are known in both outcomes. The limit decides only which layer type remains and
    // whether the output is a shape tensor or a neuron.
    EXPECT_EQ(host_values<int>(o), expect) << c.count;
    if (c.shape_tile) {
      EXPECT_TRUE(l->is(QYNET_SHAPE_TILE)) << c.count;
      // The count moves to the record of the new layer type, since the tile record no longer
      // applies. The input stays the shape tensor itself, without a device copy.
      EXPECT_EQ(l->param.layer_param_u.shape_tile_param.tile_coeff[0], c.count);
      EXPECT_TRUE(o->is(QYNET_NEURON_SHAPE)) << c.count;
      EXPECT_EQ(l->ins[0]->name, "s");
    } else {
      // The tile reads a device-side copy and writes a neuron.
      EXPECT_TRUE(l->is(QYNET_TILE)) << c.count;
      EXPECT_TRUE(o->is(QYNET_NEURON)) << c.count;
      EXPECT_EQ(l->ins[0]->name, "s@h2d");
      EXPECT_TRUE(l->ins[0]->get_src_layer()->is(QYNET_HOST2DEVICE));
    }
  }
}

// ---- transpose

TEST(TransposeInference, AgreesWithNumpyTranspose) {
  QY_REQUIRE_NUMPY();
  struct Case {
    DATA_TYPE_T dtype;
    const char* np_dtype;
    // An order may count from the end: for rank 3, {-1, 0, -2} means {2, 0, 1}, so the second case
    // must give the same result as the first.
    std::vector<int> shape, order;
    bool constant;
  };
  const Case cases[] = {
      {DTYPE_FP32, "int32", {2, 3, 4}, {2, 0, 1}, true},
      {DTYPE_FP32, "int32", {2, 3, 4}, {-1, 0, -2}, true},
      {DTYPE_INT32, "int32", {2, 3, 4, 5}, {0, -1, 1, 2}, true},
      {DTYPE_FP16, "uint16", {3, 5}, {1, 0}, true},
      {DTYPE_INT8, "int8", {2, 2, 3}, {1, 2, 0}, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    std::vector<int32_t> values(count_of(c.shape));
    // Stays below 97, so each value fits the one-byte case. The first 97 values are all different,
    // as 5 and 97 share no factor; the case with 120 elements repeats some after that.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i * 5 % 97);
    // The host data hold the values as raw words of the element width.
    GraphEdge* x = gg.neuron("x", c.shape, c.dtype);
    std::vector<uint8_t> raw(values.size() * get_type_len(c.dtype));
    for (size_t i = 0; i < values.size(); ++i) {
      // Copies the low bytes of each int32, which come first on a little-endian host. A two-byte
      // type thus receives the value as its raw word, whatever number that would be as a float.
      memcpy(raw.data() + i * get_type_len(c.dtype), &values[i], get_type_len(c.dtype));
    }
    // The length is given in elements, not bytes.
    x->param.host_mem.raw_assign(raw.data(), values.size(), c.dtype);
    // Marks a neuron as constant instead of making it a coefficient. That is why the output is
    // expected to stay a neuron even where the layer folds, while a folded tile yields a
    // coefficient.
    if (c.constant) x->param.const_flag = 1;
    layer_param p(QYNET_TRANSPOSE);
    for (size_t i = 0; i < c.order.size(); ++i)
      p.layer_param_u.transpose_param.order[i] = c.order[i];
    GraphNode* l = gg.layer(p, {x});
    ASSERT_TRUE(bound_object<qycompiler_transposelayer>(gg)->tensor_inference(l->id));
    std::vector<int64_t> wide(values.begin(), values.end());
    NumpyOracle np;
    const std::string t =
        "np.transpose(" + py_array(wide, c.shape, c.np_dtype) + ", " + py_tuple(c.order) + ")";
    np.add("o", t);
    np.add("s", "np.array(" + t + ".shape, dtype=np.int32)");
    ASSERT_TRUE(np.run());
    const GraphEdge* o = l->outs[0];
    EXPECT_EQ(shape_of(o), np.get<int>("s")) << k;
    // Both sides are read as bytes, so one comparison serves every element width.
    EXPECT_EQ(host_values<uint8_t>(o), np.get<uint8_t>("o")) << k;
    EXPECT_TRUE(o->is(c.dtype)) << k;
    EXPECT_TRUE(o->is(QYNET_NEURON)) << k;
    // Host data alone do not cause a fold. The last case has them and its output values are
    // checked too, but without the constant flag it keeps its layer type and its input.
    EXPECT_EQ(l->is(QYNET_COEFF_LAYER), c.constant) << k;
    EXPECT_EQ(l->ins.empty(), c.constant) << k;
    ++k;
  }
}

TEST(TransposeInference, OrderFromATensorIsWrittenToTheRecord) {
  GeneralGraph gg("QY7104X");
  GraphNode* l = gg.layer(layer_param(QYNET_TRANSPOSE),
                          {gg.neuron("x", {2, 3, 4, 5}), gg.shape_tensor("o", {3, -3, 1, 0})});
  ASSERT_TRUE(bound_object<qycompiler_transposelayer>(gg)->tensor_inference(l->id));
  // Each output size is the input size at order[i], with -3 taken as 4 - 3 = 1, which gives 5, 3,
  // 3, 2. The record receives the order as it stands in the tensor, so the -3 is still there
  // below. The input has no host values, hence the layer remains a transpose.
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({5, 3, 3, 2}));
  const int32_t* order = l->param.layer_param_u.transpose_param.order;
  EXPECT_EQ(std::vector<int>(order, order + 4), std::vector<int>({3, -3, 1, 0}));
  EXPECT_TRUE(l->is(QYNET_TRANSPOSE));
}

// ---- unfold, upsample, upsample-mask, triangularize

TEST(WindowInference, UnfoldAgreesWithTorchUnfold) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Case {
    std::vector<int> shape;
    int axis, size, step;
  };
  // The axis shrinks to (length - size) / step + 1 windows, rounded down, and the window size is
  // added as a last axis. The first case has (10 - 3) / 2 + 1 = 4 windows and gives {2, 4, 3}; in
  // the second the window fills the axis and one is left, giving {2, 1, 10}.
  const Case cases[] = {{{2, 10}, 1, 3, 2},
                        {{2, 10}, 1, 10, 1},
                        {{5, 2, 3}, 0, 2, 2},
                        {{4, 7, 3}, 1, 1, 3},
                        {{3, 4, 9, 2}, 2, 4, 4}};
  NumpyOracle np;
  std::vector<std::vector<int>> got;
  int k = 0;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    layer_param p(QYNET_UNFOLD);
    p.layer_param_u.unfold_param = {c.axis, c.size, c.step};
    GraphNode* l = gg.layer(p, {gg.neuron("x", c.shape)});
    // Inference goes through the class registered for the chip, so no miniature class is needed.
    ASSERT_TRUE(gg.infer(l));
    got.push_back(shape_of(l->outs[0]));
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
    EXPECT_TRUE(l->outs[0]->is(DTYPE_FP32));
    np.add("s" + std::to_string(k++),
           torch_shape("torch.zeros(" + py_tuple(c.shape) + ").unfold(" + std::to_string(c.axis) +
                       ", " + std::to_string(c.size) + ", " + std::to_string(c.step) + ")"));
  }
  ASSERT_TRUE(np.run());
  // Python runs once for all cases, so the shapes were kept in got; the index matches the number
  // in the key.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], np.get<int>("s" + std::to_string(i)));
}

TEST(WindowInference, UpsampleAgreesWithNearestInterpolate) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Case {
    std::vector<int> shape;
    int size;
    DATA_TYPE_T dtype;
  };
  // The first two axes are kept and the others multiplied, whatever the rank: {1, 3, 2, 4, 5} with
  // 2 gives {1, 3, 4, 8, 10}, and {2, 4, 7} with 3 gives {2, 4, 21}. A size of 1 leaves the shape
  // as it is.
  const Case cases[] = {{{1, 3, 4, 5}, 2, DTYPE_FP32},
                        {{1, 3, 2, 4, 5}, 2, DTYPE_FP16},
                        {{2, 4, 7}, 3, DTYPE_INT8},
                        {{2, 1, 3, 3}, 1, DTYPE_FP32}};
  NumpyOracle np;
  std::vector<std::vector<int>> got;
  int k = 0;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_UPSAMPLE);
    p.layer_param_u.upsample_param.size = c.size;
    // No values are passed, so float as the template argument does not matter for the FP16 and
    // INT8 cases. The input is a coefficient, but the output is expected to be a neuron.
    GraphEdge* x = gg.tensor<float>("x", QYNET_COEFF, c.dtype, c.shape);
    GraphNode* l = gg.layer(p, {x});
    ASSERT_TRUE(bound_object<Upsample>(gg)->tensor_inference(l->id));
    got.push_back(shape_of(l->outs[0]));
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
    EXPECT_TRUE(l->outs[0]->is(c.dtype));
    np.add("s" + std::to_string(k++),
           torch_shape("F.interpolate(torch.zeros(" + py_tuple(c.shape) +
                       "), scale_factor=" + std::to_string(c.size) + ", mode='nearest')"));
  }
  ASSERT_TRUE(np.run());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], np.get<int>("s" + std::to_string(i)));
}

TEST(WindowInference, UpsampleMaskTriangularizeAndTemporalShift) {
  GeneralGraph gg("QY7104X");
  // Upsample-mask: n and c kept, h and w times the builder's ratios.
  layer_param up(QYNET_UPSAMPLEMASK);
  // The ratios are 2 for h and 3 for w, so 4 x 5 becomes 8 x 15. Unequal ratios would reveal a
  // swap of the two.
  up.layer_param_u.upsamplemask_param = {2, 3};
  GraphNode* u =
      gg.layer(up, {gg.neuron("x", {2, 3, 4, 5}, DTYPE_FP16), gg.neuron("m", {2, 3, 4, 5})}, "u");
  ASSERT_TRUE(gg.infer(u));
  EXPECT_EQ(shape_of(u->outs[0]), std::vector<int>({2, 3, 8, 15}));
  EXPECT_TRUE(u->outs[0]->is(DTYPE_FP16));
  EXPECT_TRUE(u->outs[0]->is(QYNET_NEURON));
  // Triangularize: the input's shape and type, as a neuron.
  layer_param tri(QYNET_TRIANGULARIZE);
  tri.layer_param_u.triangularize_param = {1, -1};
  GraphNode* t = gg.layer(tri, {gg.tensor<float>("w", QYNET_COEFF, DTYPE_FP16, {2, 4, 4})}, "t");
  ASSERT_TRUE(bound_object<Triangularize>(gg)->tensor_inference(t->id));
  EXPECT_EQ(shape_of(t->outs[0]), std::vector<int>({2, 4, 4}));
  EXPECT_TRUE(t->outs[0]->is(DTYPE_FP16));
  EXPECT_TRUE(t->outs[0]->is(QYNET_NEURON));
  // Temporal shift: describes its output and still answers false.
  layer_param ts(QYNET_TEMPORAL_SHIFT);
  ts.layer_param_u.temporal_shift_param = {4, 0.25f};
  GraphNode* s = gg.layer(ts, {gg.neuron("v", {8, 16, 7, 7}, DTYPE_FP16)}, "s");
  EXPECT_FALSE(gg.object(s)->tensor_inference(s->id));
  EXPECT_EQ(shape_of(s->outs[0]), std::vector<int>({8, 16, 7, 7}));
  EXPECT_TRUE(s->outs[0]->is(DTYPE_FP16));
  EXPECT_TRUE(s->outs[0]->is(QYNET_NEURON));
  EXPECT_EQ(s->ins[0]->name, "v");
  // A shape-tensor input is read through a device-side copy.
  GraphNode* s2 = gg.layer(ts, {gg.shape_tensor("sh", {3, 4})}, "s2");
  EXPECT_FALSE(gg.object(s2)->tensor_inference(s2->id));
  EXPECT_EQ(s2->ins[0]->name, "sh@h2d");
  EXPECT_TRUE(s2->ins[0]->get_src_layer()->is(QYNET_HOST2DEVICE));
  // The shape tensor holds two numbers, 3 and 4, so as data it has one axis of length 2; its
  // contents are not taken as the output shape.
  EXPECT_EQ(shape_of(s2->outs[0]), std::vector<int>({2}));
  EXPECT_TRUE(s2->outs[0]->is(DTYPE_INT32));
  EXPECT_TRUE(s2->outs[0]->is(QYNET_NEURON));
}

}  // namespace
}  // namespace qytest
