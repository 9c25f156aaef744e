// The generic reduction and arg layer classes: output shapes and host
// folds against numpy, the retyping into shape reductions and coefficient
// layers, the grouping answers, the fields handed to the chip hooks and
// every fatal text.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/index/qycompiler_arglayer.h"
#include "layers/pool/qycompiler_reducefulllayer.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"

namespace qytest {
namespace {

// Counts the calls to the local hook in place of emitting anything, so a test can inspect the
// fields that the base class filled in before the call.
class ReduceFull : public qycompiler_reducefulllayer {
 public:
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};

// Replaces both chip hooks. The global one does nothing because the tests here only drive the
// local path and the queries.
class Arg : public qycompiler_arglayer {
 public:
  void global_layer_proc() override {}
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};

template <typename T>
std::shared_ptr<T> bound_to(GeneralGraph& gg) {
  auto obj = std::make_shared<T>();
  obj->setParam(gg.net.get());
  return obj;
}

// The default count of -100 means "use the length of axes". An explicit count may disagree with
// the list on purpose: 0 with {0} asks for no listed axis, and 9 with one axis provokes the limit
// check.
layer_param reduce_full(int method, std::vector<int> axes, int keep, DATA_TYPE_T out,
                        int count = -100) {
  layer_param lp(QYNET_REDUCE_FULL);
  reduce_full_layer_param& r = lp.layer_param_u.reduce_full_param;
  r.keep_dims = keep;
  r.reduce_method = method;
  r.axis_num = count == -100 ? static_cast<int>(axes.size()) : count;
  // Copies as many entries as axes holds, not axis_num, so a case with a count of 9 still writes
  // only its single axis. The list itself must stay within the limit of 8 that the fatal text
  // names.
  for (size_t i = 0; i < axes.size(); ++i) r.axis_list[i] = axes[i];
  r.out_dtype = out;
  return lp;
}

// The comma after every element matters for one dimension: {3} gives "(3,)", a tuple, where "(3)"
// would be a plain integer in Python.
std::string py_tuple(const std::vector<int>& v) {
  std::ostringstream os;
  os << "(";
  for (int x : v) os << x << ",";
  os << ")";
  return os.str();
}

// The inputs carry no host data, so only shapes are inferred; numpy computes the reference shapes
// in one run after all rows are inferred.
TEST(ReduceFullInference, ShapesAgreeWithNumpyKeepdims) {
  struct Row {
    std::vector<int> shape, axes;
    int keep;
  };
  // Axes {1, -1} on {2, 3, 4, 5} reduce dimensions 1 and 3, giving {2, 1, 4, 1} with keep and {2,
  // 4} without. An empty list reduces everything, down to an empty shape when keep is 0. The row
  // with {4, 0, 2} has its axes out of order and leaves {2, 4}.
  const Row rows[] = {
      {{2, 3, 4, 5}, {1, -1}, 1},      {{2, 3, 4, 5}, {1, -1}, 0},
      {{2, 3, 4, 5}, {}, 0},           {{2, 3, 4, 5}, {}, 1},
      {{2, 3, 4, 5}, {2, 3}, 1},       {{6, 7}, {-2}, 0},
      {{1, 2, 3, 4, 5}, {4, 0, 2}, 0}, {{3}, {0}, 1},
  };
  GeneralGraph gg("QY7104X");
  auto obj = bound_to<ReduceFull>(gg);
  NumpyOracle np;
  std::vector<GraphNode*> layers;
  int k = 0;
  for (const Row& r : rows) {
    const std::string s = std::to_string(k++);
    GraphNode* l = gg.layer(reduce_full(REDUCE_SUM, r.axes, r.keep, DTYPE_FP32),
                            {gg.neuron("x" + s, r.shape)}, "y" + s);
    ASSERT_TRUE(obj->tensor_inference(l->id));
    layers.push_back(l);
    // An empty list has to become None, because numpy reads axis=() as "reduce nothing" while the
    // layer reduces all dimensions.
    const std::string axes = r.axes.empty() ? "None" : py_tuple(r.axes);
    np.add(s, "np.array(np.sum(np.zeros(" + py_tuple(r.shape) + ", np.float32), axis=" + axes +
                  ", keepdims=" + (r.keep ? "True" : "False") + ").shape, dtype=np.int32)");
  }
  ASSERT_TRUE(np.run());
  // Results were stored under the row number, so index i finds both the layer and its numpy entry.
  for (size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shape_of(layers[i]->outs[0]), np.get<int>(std::to_string(i)));
    EXPECT_EQ(layers[i]->outs[0]->get_type(), QYNET_NEURON);
    // A float neuron without host data keeps its layer type; retyping is left to the constant and
    // integer inputs tested below.
    EXPECT_EQ(layers[i]->get_type(), QYNET_REDUCE_FULL);
  }
}

// A constant FP32 input lets inference compute the result on the host, after which the layer no
// longer needs its input and turns into a coefficient layer.
TEST(ReduceFullInference, ConstantFp32FoldsIntoCoefficientLayersLikeNumpy) {
  const std::vector<float> x = {1.5f, -2.f, 3.f, 0.25f, 4.f, -1.f, 2.f, 2.f, 0.5f, -3.f, 1.f, 6.f};
  struct Row {
    int method;
    const char* np_fn;
    std::vector<int> axes;
    int keep;
  };
  // REDUCE_MAX over axis -1 compares neighbouring pairs of x: (1.5, -2), (3, 0.25), (4, -1), (2,
  // 2), (0.5, -3), (1, 6) give 1.5, 3, 4, 2, 0.5, 6 in shape {2, 3}.
  const Row rows[] = {
      {REDUCE_SUM, "np.sum", {1}, 0},   {REDUCE_MEAN, "np.mean", {0, 2}, 1},
      {REDUCE_MAX, "np.max", {-1}, 0},  {REDUCE_MIN, "np.min", {0}, 1},
      {REDUCE_PROD, "np.prod", {2}, 0}, {REDUCE_SUM, "np.sum", {}, 0},
  };
  GeneralGraph gg("QY7104X");
  auto obj = bound_to<ReduceFull>(gg);
  NumpyOracle np;
  std::vector<GraphNode*> layers;
  int k = 0;
  for (const Row& r : rows) {
    const std::string s = std::to_string(k++);
    GraphNode* l = gg.layer(
        reduce_full(r.method, r.axes, r.keep, DTYPE_FP32),
        {gg.tensor<float>("c" + s, QYNET_NEURON_CONST, DTYPE_FP32, {2, 3, 2}, x)}, "y" + s);
    ASSERT_TRUE(obj->tensor_inference(l->id));
    layers.push_back(l);
    const std::string axes = r.axes.empty() ? "None" : py_tuple(r.axes);
    np.add(s, std::string(r.np_fn) + "(" + py_array(x, {2, 3, 2}, "float32") + ", axis=" + axes +
                  ", keepdims=" + (r.keep ? "True" : "False") + ").astype(np.float32)");
    // The shape gets an entry of its own because the values are compared as a flat list, which
    // looks the same whether or not the reduced dimensions are kept.
    np.add(s + "_shape", "np.array(" + std::string(r.np_fn) + "(np.zeros((2,3,2)), axis=" + axes +
                             ", keepdims=" + (r.keep ? "True" : "False") +
                             ").shape, dtype=np.int32)");
  }
  ASSERT_TRUE(np.run());
  for (size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(i);
    GraphNode* l = layers[i];
    EXPECT_EQ(l->get_type(), QYNET_COEFF_LAYER);
    // The folded layer must have let go of its input, and its output must have become a constant.
    EXPECT_TRUE(l->ins.empty());
    EXPECT_EQ(l->outs[0]->get_type(), QYNET_NEURON_CONST);
    EXPECT_EQ(shape_of(l->outs[0]), np.get<int>(std::to_string(i) + "_shape"));
    const std::vector<float> want = np.get<float>(std::to_string(i));
    const std::vector<float> got = host_values<float>(l->outs[0]);
    // Stops here on a size mismatch, since the loop below indexes both vectors.
    ASSERT_EQ(got.size(), want.size());
    // The tolerance leaves room for sums, means and products that round differently depending on
    // the order of the operations.
    for (size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(got[j], want[j], 1e-5f) << j;
  }
}

TEST(ReduceFullInference, NeuronsWithHostDataAndNarrowOutputsAndShapeInputs) {
  GeneralGraph gg("QY7104X");
  auto obj = bound_to<ReduceFull>(gg);
  // A neuron with host data is computed but keeps its layer and input.
  GraphEdge* hn = gg.tensor<float>("hn", QYNET_NEURON, DTYPE_FP32, {2, 2}, {1.f, 2.f, 3.f, 4.f});
  GraphNode* l = gg.layer(reduce_full(REDUCE_SUM, {0}, 0, DTYPE_FP32), {hn}, "o1");
  ASSERT_TRUE(obj->tensor_inference(l->id));
  EXPECT_EQ(l->get_type(), QYNET_REDUCE_FULL);
  EXPECT_EQ(l->ins.size(), 1u);
  // Summing {{1, 2}, {3, 4}} over axis 0 gives 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(host_values<float>(l->outs[0]), (std::vector<float>{4.f, 6.f}));
  // Only FP32 outputs are folded.
  GraphNode* l8 = gg.layer(
      reduce_full(REDUCE_SUM, {0}, 0, DTYPE_INT8),
      {gg.tensor<float>("c8", QYNET_NEURON_CONST, DTYPE_FP32, {2, 2}, {1, 2, 3, 4})}, "o2");
  ASSERT_TRUE(obj->tensor_inference(l8->id));
  EXPECT_EQ(l8->get_type(), QYNET_REDUCE_FULL);
  // The requested output type is still applied although nothing is folded.
  EXPECT_EQ(l8->outs[0]->get_data_type(), DTYPE_INT8);
  EXPECT_FALSE(l8->outs[0]->has_host_data());
  // INT32 neurons and shape tensors become SHAPE_REDUCE with the same fields.
  GraphNode* li =
      gg.layer(reduce_full(REDUCE_MAX, {-1}, 1, DTYPE_INT32),
               {gg.tensor<int>("ii", QYNET_NEURON, DTYPE_INT32, {2, 2}, {1, 5, 7, 3})}, "o3");
  ASSERT_TRUE(obj->tensor_inference(li->id));
  EXPECT_EQ(li->get_type(), QYNET_SHAPE_REDUCE);
  // Read through shape_reduce_param because the retyped layer now uses that member of the
  // parameter union.
  const shape_reduce_layer_param& sr = li->param.layer_param_u.shape_reduce_param;
  EXPECT_EQ(sr.keep_dims, 1);
  EXPECT_EQ(sr.reduce_method, REDUCE_MAX);
  EXPECT_EQ(sr.axis_num, 1);
  // The axis is carried over as it was given: -1 stays -1 and is not turned into 1 for this 2-D
  // input.
  EXPECT_EQ(sr.axis_list[0], -1);
  // A shape tensor takes the same route as the INT32 neuron above.
  GraphNode* ls =
      gg.layer(reduce_full(REDUCE_SUM, {0}, 0, DTYPE_INT32), {gg.shape_tensor("s", {2, 3})}, "o4");
  ASSERT_TRUE(obj->tensor_inference(ls->id));
  EXPECT_EQ(ls->get_type(), QYNET_SHAPE_REDUCE);
}

TEST(ReduceArgAnswers, GroupingSplitReorderAndOpNames) {
  GeneralGraph gg("QY7104X");
  auto obj = bound_to<ReduceFull>(gg);
  struct Row {
    std::vector<int> axes;
    int keep, count;
    bool global, reorder;
    std::vector<int> refused;  // dims that may not be split
  };
  // Only the first count entries matter: {2, 3} with count 1 refuses 2 but lets 3 be split, and
  // {0} with count 0 refuses nothing. Axes are compared as given, so {-1} refuses dim -1 and
  // allows dim 4 of the 5-D input. Dropping the dimension also changes the answers: axis 2 without
  // keep is global and may not be reordered.
  const Row rows[] = {
      {{2, 3}, 1, 2, false, false, {2, 3}}, {{3, 3}, 1, 2, false, false, {3}},
      {{1}, 1, 1, true, true, {1}},         {{2}, 0, 1, true, false, {2}},
      {{4, 2}, 1, 2, false, true, {2, 4}},  {{0}, 1, 0, false, true, {}},
      {{-1}, 1, 1, true, true, {-1}},       {{2, 3}, 1, 1, false, true, {2}},
  };
  int k = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(k);
    GraphNode* l =
        gg.layer(reduce_full(REDUCE_MEAN, r.axes, r.keep, DTYPE_FP32, r.count),
                 {gg.neuron("x" + std::to_string(k), {1, 2, 3, 4, 5})}, "y" + std::to_string(k));
    ++k;
    EXPECT_EQ(obj->if_set_to_global_layer(l->id), r.global);
    EXPECT_EQ(obj->may_support_reorder(l->id), r.reorder);
    // Starts at -1 so that the row with axis -1 meets its own value.
    for (int dim = -1; dim < 5; ++dim) {
      const bool refused = std::find(r.refused.begin(), r.refused.end(), dim) != r.refused.end();
      EXPECT_EQ(obj->allow_data_split(l->id, dim), !refused) << dim;
    }
  }
  // Indexed by the value of reduce_method, so the order must follow that numbering. The last
  // value, 8, lies past the known methods and must give "(UNKNOWN)".
  const char* names[] = {"(MEAN)", "(SUM)", "(MAX)", "(MIN)",    "(PROD)",
                         "(ALL)",  "(ANY)", "(L2)",  "(UNKNOWN)"};
  for (int m = 0; m < 9; ++m) {
    GraphNode* l = gg.layer(reduce_full(m, {1}, 1, DTYPE_FP32),
                            {gg.neuron("m" + std::to_string(m), {2, 2})}, "n" + std::to_string(m));
    EXPECT_EQ(obj->get_specific_op(l->id), names[m]);
  }
  EXPECT_TRUE(obj->has_local_layer(0));
  EXPECT_EQ(obj->get_layer_name(0), "QYNET_REDUCE_FULL");

  auto arg = bound_to<Arg>(gg);
  layer_param ap(QYNET_ARG);
  ap.layer_param_u.arg_param.axis = -1;
  GraphNode* a = gg.layer(ap, {gg.neuron("a", {4, 10})}, "ai");
  // A negative axis refuses the split of the dimension it names: the last
  // of a 2-D input, H (-2) and W (-1) of a 4-D one.
  for (int dim = -1; dim < 4; ++dim) EXPECT_EQ(arg->allow_data_split(a->id, dim), dim != 1);
  // -2 on the 4-D input names dimension 4 - 2 = 2, the only one that may not be split.
  ap.layer_param_u.arg_param.axis = -2;
  GraphNode* a4 = gg.layer(ap, {gg.neuron("a4", {1, 3, 8, 8})}, "a4i");
  for (int dim = 0; dim < 4; ++dim) EXPECT_EQ(arg->allow_data_split(a4->id, dim), dim != 2);
  // Changing the layer's own parameter is enough, because the axis is read at each query: the
  // refused dimension moves from 2 to 3.
  a4->param.layer_param_u.arg_param.axis = -1;
  for (int dim = 0; dim < 4; ++dim) EXPECT_EQ(arg->allow_data_split(a4->id, dim), dim != 3);
  // A non-negative axis is compared directly. The input has two dimensions, yet 2 is the one
  // refused, so this query does not involve the input's rank.
  a->param.layer_param_u.arg_param.axis = 2;
  for (int dim = 0; dim < 4; ++dim) EXPECT_EQ(arg->allow_data_split(a->id, dim), dim != 2);
  EXPECT_TRUE(arg->if_set_to_global_layer(a->id));
  // A null second argument is acceptable here, as the answer is 0 bytes in any case.
  EXPECT_EQ(arg->get_local_buffer_size(a->id, nullptr), 0);

  // REDUCTION resolves to the every-chip placeholder everywhere.
  for (const char* chip : {"QY7102", "QY7104", "QY5180", "QY7104X"}) {
    // The graph selects the chip, so it has to exist before the lookup on the next line.
    GeneralGraph g2(chip);
    auto r = qycompiler_layer::get_qycompiler_layer(QYNET_REDUCTION);
    ASSERT_NE(dynamic_cast<qycompiler_reductionlayer*>(r.get()), nullptr) << chip;
    EXPECT_EQ(r->get_layer_name(0), "QYNET_REDUCTION");
    EXPECT_TRUE(r->has_local_layer(0));
    EXPECT_FALSE(r->if_set_to_global_layer(0));
  }
}

TEST(ArgInference, OutputsAgreeWithNumpyArgmax) {
  struct Row {
    std::vector<int> shape;
    int axis, outputs, index_int32;
    DATA_TYPE_T in;
  };
  // Axis 1 of {2, 3, 5, 7} gives {2, 1, 5, 7}, and -4 names dimension 0 and gives {1, 3, 5, 7}.
  // index_int32 sets only the type of the index output; the values output follows the input type
  // in.
  const Row rows[] = {
      {{4, 10}, -1, 2, 0, DTYPE_FP32},     {{4, 10}, -1, 2, 1, DTYPE_INT8},
      {{2, 3, 5, 7}, 1, 1, 0, DTYPE_FP32}, {{2, 3, 5, 7}, -4, 1, 1, DTYPE_FP16},
      {{9}, 0, 2, 1, DTYPE_FP32},
  };
  GeneralGraph gg("QY7104X");
  auto arg = bound_to<Arg>(gg);
  NumpyOracle np;
  std::vector<GraphNode*> layers;
  int k = 0;
  for (const Row& r : rows) {
    const std::string s = std::to_string(k++);
    layer_param lp(QYNET_ARG);
    lp.layer_param_u.arg_param.axis = r.axis;
    lp.layer_param_u.arg_param.is_index_int32 = r.index_int32;
    tensor_param o;
    o.dims = -1;
    // The index tensor comes first and the optional values tensor second; the type checks below
    // rely on that order.
    std::vector<GraphEdge*> outs = {gg.g->add_tensor("i" + s, o)};
    if (r.outputs == 2) outs.push_back(gg.g->add_tensor("v" + s, o));
    GraphNode* l = gg.g->add_layer(lp, {gg.neuron("x" + s, r.shape, r.in)}, outs);
    ASSERT_TRUE(arg->tensor_inference(l->id));
    layers.push_back(l);
    // The layer keeps the searched axis with extent 1, so numpy needs keepdims=True to agree.
    np.add(s, "np.array(np.argmax(np.zeros(" + py_tuple(r.shape) +
                  "), axis=" + std::to_string(r.axis) + ", keepdims=True).shape, dtype=np.int32)");
  }
  ASSERT_TRUE(np.run());
  for (size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    // Index and values share one shape, so a single numpy entry serves both.
    for (const GraphEdge* o : layers[i]->outs) {
      EXPECT_EQ(shape_of(o), np.get<int>(std::to_string(i)));
      EXPECT_EQ(o->get_type(), QYNET_NEURON);
    }
    EXPECT_EQ(layers[i]->outs[0]->get_data_type(), r.index_int32 ? DTYPE_INT32 : DTYPE_FP32);
    if (r.outputs == 2) { EXPECT_EQ(layers[i]->outs[1]->get_data_type(), r.in); }
  }
}

// Time step at which the local calls run. Tensor buffers made by put_buffer live from step 1 to 3
// and therefore cover it.
constexpr int kTs = 2;

// Adds an entry to the local memory table that the layers read their offsets from. A work buffer
// starts at kTs itself, while a tensor starts a step earlier.
void put_buffer(NetTimeStep& ts, int id, int offset, bool layer_buffer = false) {
  mem_buffer_key key;
  key.start_ts = layer_buffer ? kTs : 1;
  key.id = id;
  // Keeps layer work buffers apart from tensors, so a layer and a tensor with the same id do not
  // share an entry.
  key.is_layer_imm = layer_buffer ? 1 : 0;
  mem_buffer_value v;
  v.end_ts = 3;
  v.local_mem_offset = offset;
  v.local_mem_size = 0x100;
  ts.get_lmem_buffer()[key] = v;
}

// The first call hands over the step's arguments, and local_layer_proc then fills the public
// fields and calls the hook. count_only is set between the two so that local_layer_setParam cannot
// overwrite it.
template <typename T>
void run_local(T& obj, GraphNode* l, NetTimeStep* ts, bool count_only) {
  obj.local_layer_setParam(nullptr, nullptr, l->id, ts, kTs, false, false, false, nullptr, nullptr,
                           nullptr, nullptr, GROUP_NORMAL);
  obj.count_only = count_only;
  obj.local_layer_proc();
}

TEST(ReduceArgHandOver, OffsetsSlicesAndWorkBuffer) {
  GeneralGraph gg("QY7104X");
  NetTimeStep ts;
  layer_param rp = reduce_full(REDUCE_MAX, {3}, 1, DTYPE_FP32);
  // Goes with the work buffer registered under the layer's own id below, whose offset is expected
  // back as imm_offset.
  rp.imm_buffer_flag = 1;
  GraphNode* r = gg.layer(rp, {gg.neuron("x", {4, 8, 6, 10}, DTYPE_INT8)});
  GraphEdge* x = r->ins[0];
  // The slices are smaller than the full {4, 8, 6, 10} in N and H, so the expected {2, 8, 3, 10}
  // shows that the slice is handed over and not the whole tensor. C has no slice here and stays 8.
  x->param.n_slice = 2;
  x->param.h_slice = 3;
  x->param.w_slice = 10;
  // Every buffer gets a different offset, so input, output and work buffer cannot be mixed up
  // unnoticed.
  put_buffer(ts, x->id, 0x100);
  put_buffer(ts, r->outs[0]->id, 0x200);
  put_buffer(ts, r->id, 0x300, true);
  ReduceFull rf;
  rf.setParam(gg.net.get());
  run_local(rf, r, &ts, false);
  EXPECT_EQ(rf.calls, 1);
  EXPECT_EQ(rf.input_dtype, DTYPE_INT8);
  EXPECT_EQ(rf.input_offset, 0x100);
  EXPECT_EQ(rf.output_offset, 0x200);
  EXPECT_EQ(rf.imm_offset, 0x300);
  EXPECT_EQ(std::vector<int>(rf.input_shape, rf.input_shape + 4), (std::vector<int>{2, 8, 3, 10}));
  run_local(rf, r, nullptr, true);  // counting only: no table, no buffer
  // The same object held 0x300 after the first run, so a 0 here shows that the field is reset and
  // not left over. The null time step also means that no table lookup may take place on this path.
  EXPECT_EQ(rf.imm_offset, 0);

  layer_param ap(QYNET_ARG);
  // Reuses x together with its slices and its entry at 0x100, so only the outputs need new
  // buffers.
  GraphNode* a = gg.g->add_layer(
      ap, {x},
      std::vector<GraphEdge*>{gg.neuron("ai", {4, 8, 6, 1}), gg.neuron("av", {4, 8, 6, 1})});
  put_buffer(ts, a->outs[0]->id, 0x400);
  put_buffer(ts, a->outs[1]->id, 0x500);
  Arg arg;
  arg.setParam(gg.net.get());
  run_local(arg, a, &ts, false);
  EXPECT_EQ(arg.two_outputs, 1);
  EXPECT_EQ(arg.input_offset, 0x100);
  EXPECT_EQ(arg.output_offset, 0x400);
  EXPECT_EQ(arg.values_offset, 0x500);
  EXPECT_EQ(arg.imm_offset, 0);  // the layer needs no buffer
  EXPECT_EQ(std::vector<int>(arg.input_shape, arg.input_shape + 4),
            (std::vector<int>{2, 8, 3, 10}));
  // Runs on the same arg object as before: two_outputs must fall from 1 to 0 and values_offset
  // from 0x500 to -1, or the hook would see the values output of the previous layer.
  GraphNode* a1 = gg.g->add_layer(ap, {x}, std::vector<GraphEdge*>{gg.neuron("bi", {4, 8, 6, 1})});
  put_buffer(ts, a1->outs[0]->id, 0x600);
  run_local(arg, a1, &ts, false);
  EXPECT_EQ(arg.two_outputs, 0);
  EXPECT_EQ(arg.values_offset, -1);
  EXPECT_EQ(arg.output_offset, 0x600);
  // One hook call for each of the two runs.
  EXPECT_EQ(arg.calls, 2);
}

// Has no chip column, as every case here runs on QY7104X.
struct Fatal {
  const char* name;
  const char* message;
  void (*run)(GeneralGraph&);
};

const Fatal kFatals[] = {
    {"reduce axis",
     "axis>=0 && axis < in->param.dims\n.*ASSERT info: 0 <= axis:5 < ins\\[0\\] dims:4 "
     ",layer_id:[0-9]+",
     [](GeneralGraph& gg) {
       // Axis 1 is valid and 5 is not, so the check must go past the first entry of the list.
       GraphNode* l =
           gg.layer(reduce_full(REDUCE_SUM, {1, 5}, 1, DTYPE_FP32), {gg.neuron("x", {1, 2, 3, 4})});
       bound_to<ReduceFull>(gg)->tensor_inference(l->id);
     }},
    {"reduce negative axis", "ASSERT info: 0 <= axis:-1 < ins\\[0\\] dims:2 ,layer_id:[0-9]+",
     [](GeneralGraph& gg) {
       // The message shows the axis after the rank was added: -3 + 2 = -1, still below 0.
       GraphNode* l =
           gg.layer(reduce_full(REDUCE_SUM, {-3}, 1, DTYPE_FP32), {gg.neuron("x", {3, 4})});
       bound_to<ReduceFull>(gg)->tensor_inference(l->id);
     }},
    {"reduce axis count", "ASSERT info: layer_id:[0-9]+, axis_num:9 should be at most 8",
     [](GeneralGraph& gg) {
       // The list holds one axis while the count claims 9, one more than the limit, so the count
       // must be refused before the list is walked.
       GraphNode* l =
           gg.layer(reduce_full(REDUCE_SUM, {0}, 1, DTYPE_FP32, 9), {gg.neuron("x", {3, 4})});
       bound_to<ReduceFull>(gg)->tensor_inference(l->id);
     }},
    {"arg inputs",
     "\\(layer->ins.size\\(\\)\\) == \\(1\\)\n.*ASSERT info: layer->ins.size\\(\\)=2 vs 1=1",
     [](GeneralGraph& gg) {
       GraphNode* l =
           gg.layer(layer_param(QYNET_ARG), {gg.neuron("x", {3, 4}), gg.neuron("y", {3, 4})});
       bound_to<Arg>(gg)->tensor_inference(l->id);
     }},
    {"arg outputs",
     "\\(layer->outs.size\\(\\)\\) <= \\(2\\)\n.*ASSERT info: layer->outs.size\\(\\)=3 vs 2=2",
     [](GeneralGraph& gg) {
       // Three outputs are one more than index and values, the most that an arg layer may have.
       tensor_param o;
       o.dims = -1;
       layer_param lp(QYNET_ARG);
       GraphNode* l = gg.g->add_layer(
           lp, {gg.neuron("x", {3, 4})},
           std::vector<GraphEdge*>{gg.g->add_tensor("a", o), gg.g->add_tensor("b", o),
                                   gg.g->add_tensor("c", o)});
       bound_to<Arg>(gg)->tensor_inference(l->id);
     }},
    {"arg axis",
     "\\(axis\\)>=\\(0\\) && \\(axis\\)<\\(in_tensor->param.dims\\)\n.*ASSERT info: axis=2 should "
     "in range \\[0,2\\)",
     [](GeneralGraph& gg) {
       layer_param lp(QYNET_ARG);
       // For a 2-D input the valid range is [0, 2), so 2 is the first value past its end.
       lp.layer_param_u.arg_param.axis = 2;
       GraphNode* l = gg.layer(lp, {gg.neuron("x", {3, 4})});
       bound_to<Arg>(gg)->tensor_inference(l->id);
     }},
    {"reduction local", "layer id [0-9]+ unkown layer process!",
     [](GeneralGraph& gg) {
       // The class is created directly, with no registry lookup, since its local path is expected
       // to stop by itself.
       GraphNode* l = gg.layer(layer_param(QYNET_REDUCTION), {gg.neuron("x", {3, 4})});
       qycompiler_reductionlayer obj;
       obj.setParam(gg.net.get());
       obj.local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, 0, false, false, false,
                                       nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL);
     }},
};

TEST(ReduceArgFatalsDeathTest, EveryCheckEndsTheProcess) {
  for (const Fatal& f : kFatals) {
    SCOPED_TRACE(f.name);
    // The graph is built inside the statement, so it belongs to the child process and no case sees
    // another's layers. Reaching the last lines prints "no stop" and exits with 0, which fails
    // both the exit code and the message.
    EXPECT_EXIT(
        {
          GeneralGraph gg("QY7104X");
          f.run(gg);
          fprintf(stderr, "no stop\n");
          exit(0);
        },
        ::testing::ExitedWithCode(255), f.message);
  }
}

}  // namespace
}  // namespace qytest
