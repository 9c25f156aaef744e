// Helper layers added by tensor name, shape constants and constant folding.
#include <gtest/gtest.h>

#include "graph_test_layer.h"
#include "qycompiler_utils.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Builds small graphs by hand and checks what the builder methods and constant folding leave in
// them. SetUp empties the graph and installs one test layer object, whose per-layer call counts
// show which layers had their values computed. Tests then add layers, call a builder or a folding
// method, and look tensors up by name, because a tensor can survive while its producing layer is
// replaced. check_links returns an empty string when the links between layers and tensors agree. A
// second constant_fold call has to return false, which proves the first one reached a stable
// graph.
class ConstantFoldingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g.clear();
    obj = install_test_layers(&g);
  }
  // The layer table belongs to the process and not to the fixture, so entries left here would
  // still be registered when the next test starts.
  void TearDown() override { qycompiler_layer::qycompiler_layers_.clear(); }

  GraphEdge* T(const std::string& name) { return g.get_tensor_by_name(name); }
  // The tensor must exist, since the lookup result is dereferenced unchecked; the result is null
  // for a tensor that no layer writes.
  GraphNode* producer(const std::string& name) { return T(name)->in; }

  Graph g;
  std::shared_ptr<TestLayer> obj;
};

// The builders' counters are process-wide and never reset: the names are
// checked in a fresh process.
TEST_F(ConstantFoldingTest, InventedNamesCountPerBuilder) {
  // The threadsafe style starts the test binary again for the child, so the counters begin at zero
  // there even when earlier tests in this process have used the builders.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, 7 when all names matched and 1 otherwise. The
  // activation counter is shared by its types: two RELU names take 0 and 1, the explicit name uses
  // up no number, and TANH continues with 2. Likewise SUB gets 1 after ADD took 0.
  EXPECT_EXIT(
      {
        add(g, QYNET_CONV, {"x"}, {"conv1"});
        bool ok = g.add_active_layer("conv1", ACTIVE_RELU, "") == "conv1(RELU)_0";
        ok = ok && g.add_active_layer("conv1", ACTIVE_RELU, "") == "conv1(RELU)_1";
        ok = ok && g.add_active_layer("conv1", ACTIVE_RELU, "mine") == "mine";
        ok = ok && g.add_active_layer("conv1", ACTIVE_TANH, "") == "conv1(TANH)_2";
        ok = ok && g.add_const_binary_layer("conv1", BINARY_ADD, 1.0f, 0, "") == "conv1(ADD)_0";
        ok = ok && g.add_eltwise_binary_layer("conv1", BINARY_MUL, "x", "") == "conv1(MUL)_0";
        ok = ok && g.add_eltwise_select_layer("c", "a", "b", "") == "c$select_0";
        ok = ok && g.add_dtype_convert_layer("conv1", DTYPE_FP16, "") == "conv1_F16_0";
        ok = ok && g.add_arg_layer("conv1", 1, 2, 1, "") == "conv1_1_2_0";
        ok = ok && g.add_const_binary_layer("conv1", BINARY_SUB, 1.0f, 0, "") == "conv1(SUB)_1";
        exit(ok ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

// The names are given explicitly, so that this test does not depend on how far the process-wide
// counters have advanced.
TEST_F(ConstantFoldingTest, BuildersFillTheirRecords) {
  add(g, QYNET_CONV, {"x"}, {"c"});
  const std::string a = g.add_active_layer("c", ACTIVE_SIGMOID, "act");
  GraphNode* l = producer(a);
  EXPECT_TRUE(l->is(QYNET_ACTIVE));
  EXPECT_EQ(l->param.layer_param_u.active_param.active_type, ACTIVE_SIGMOID);
  EXPECT_EQ(T("act")->param.toString(), "{1,4}");  // inferred at once
  EXPECT_EQ(T("act")->get_type(), QYNET_NEURON);

  l = producer(g.add_const_binary_layer("c", BINARY_DIV, 2.5f, 1, "cb"));
  EXPECT_TRUE(l->is(QYNET_CONST_BINARY));
  EXPECT_EQ(l->param.layer_param_u.const_binary_param.b_value, 2.5f);
  EXPECT_EQ(l->param.layer_param_u.const_binary_param.binary_op, BINARY_DIV);
  EXPECT_EQ(l->param.layer_param_u.const_binary_param.inversed, 1);

  l = producer(g.add_eltwise_binary_layer("c", BINARY_MAX, "act", "eb"));
  EXPECT_TRUE(l->is(QYNET_ELTWISE_BINARY));
  EXPECT_EQ(l->param.layer_param_u.eltwise_binary_param.binary_op, BINARY_MAX);
  EXPECT_EQ(names_of(l->ins), (std::vector<std::string>{"c", "act"}));

  l = producer(g.add_eltwise_select_layer("c", "act", "eb", "sel"));
  EXPECT_TRUE(l->is(QYNET_SELECT));
  EXPECT_EQ(names_of(l->ins), (std::vector<std::string>{"c", "act", "eb"}));
  EXPECT_EQ(l->param.layer_param_u.select_param.s0_is_const, 0);

  // The source type is not passed in; it is read from the input tensor, here FP32.
  l = producer(g.add_dtype_convert_layer("c", DTYPE_INT8, ROUND_EVEN, "dc"));
  EXPECT_TRUE(l->is(QYNET_DTYPE_CONVERT));
  EXPECT_EQ(l->param.layer_param_u.dtype_convert_param.dtype_i, DTYPE_FP32);
  EXPECT_EQ(l->param.layer_param_u.dtype_convert_param.dtype_o, DTYPE_INT8);
  EXPECT_EQ(l->param.layer_param_u.dtype_convert_param.round_mode, ROUND_EVEN);
  // Without a rounding argument the mode becomes ROUND_INF. The input name is new to the graph, so
  // the builder creates the tensor, and with no known type to copy it records -1.
  l = producer(g.add_dtype_convert_layer("nowhere", DTYPE_FP16, "dc2"));
  EXPECT_EQ(l->param.layer_param_u.dtype_convert_param.dtype_i, -1);
  EXPECT_EQ(l->param.layer_param_u.dtype_convert_param.round_mode, ROUND_INF);
  EXPECT_EQ(T("nowhere")->in, nullptr);  // an unconnected input of unknown shape
  EXPECT_EQ(T("nowhere")->param.dims, -1);

  l = producer(g.add_arg_layer("c", 0, 1, 1, "arg"));
  EXPECT_TRUE(l->is(QYNET_ARG));
  EXPECT_EQ(l->param.layer_param_u.arg_param.axis, 1);
  EXPECT_EQ(l->param.layer_param_u.arg_param.is_index_int32, 1);
  EXPECT_EQ(check_links(g), "");
}

TEST_F(ConstantFoldingTest, ShapeConstantLayers) {
  const int shape[] = {3};
  const int values[] = {2, 4, 6};
  GraphNode* user = add(g, QYNET_RESHAPE, {"x"}, {"y"});
  // The last argument is the id of a layer that gets the new tensor appended to its inputs; -1
  // attaches it to none.
  GraphEdge* s = g.add_shape_const_layer("s", shape, 1, DTYPE_INT32, values, user->id);
  EXPECT_EQ(s->name, "s");
  EXPECT_TRUE(s->in->is(QYNET_SHAPE_CONST));
  EXPECT_EQ(s->in->ins[0]->name, "s_in");
  // The constant flag sits on the holder's input "s_in" and not on "s" itself, although the values
  // can be read from "s" as well.
  EXPECT_EQ(s->in->ins[0]->param.const_flag, 1);
  EXPECT_EQ(s->param.const_flag, 0);
  EXPECT_EQ(s->param.host_mem.to_vector<int>(), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(user->ins.back(), s);
  const int layers = g.layer_num();
  // Asking again with the same name, shape and type returns the existing tensor. It adds neither a
  // layer nor a second link to the user, so repeated requests are harmless.
  EXPECT_EQ(g.add_shape_const_layer("s", shape, 1, DTYPE_INT32, nullptr, user->id), s);
  EXPECT_EQ(std::count(user->ins.begin(), user->ins.end(), s), 1);
  EXPECT_EQ(g.layer_num(), layers);

  // A null value pointer yields zeros rather than uninitialised memory.
  GraphEdge* z = g.add_shape_const_layer("zeros", shape, 1, DTYPE_FP32, nullptr, -1);
  EXPECT_EQ(z->param.host_mem.to_vector<float>(), (std::vector<float>{0, 0, 0}));
  EXPECT_TRUE(z->outs.empty());
  EXPECT_EQ(check_links(g), "");

  const int two[] = {1, 3};
  // A name can only be reused with the same dimensions, type and tensor kind; a mismatch ends the
  // process. These calls run in a child process, so the graph here stays as it was.
  EXPECT_EXIT(g.add_shape_const_layer("s", two, 2, DTYPE_INT32, nullptr, -1),
              ::testing::ExitedWithCode(255), "out_tensor->param.dims == dims");
  EXPECT_EXIT(g.add_shape_const_layer("s", shape, 1, DTYPE_FP32, nullptr, -1),
              ::testing::ExitedWithCode(255), "out_tensor->param.data_type == dtype");
  EXPECT_EXIT(g.add_shape_const_layer("x", shape, 1, DTYPE_FP32, nullptr, -1),
              ::testing::ExitedWithCode(255), "out_tensor->is\\(QYNET_NEURON_SHAPE\\)");
}

TEST_F(ConstantFoldingTest, MakeShapeConstLayer) {
  layer_param rank(QYNET_RANK);
  GraphNode* r = g.add_layer(rank, Named{{"x", neuron({1, 4})}},
                             Named{{"n", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {1})}});
  // The rank of "x" is known from its shape alone, so the layer converts although the values of
  // "x" are not constant.
  EXPECT_TRUE(g.try_to_make_shape_const_layer(r));
  EXPECT_TRUE(r->is(QYNET_SHAPE_CONST));
  EXPECT_EQ(names_of(r->ins), std::vector<std::string>{"n_in"});
  EXPECT_EQ(r->ins[0]->param.const_flag, 1);
  EXPECT_TRUE(T("x")->outs.empty());  // the old input stays, unread
  // An already converted layer reports no change.
  EXPECT_FALSE(g.try_to_make_shape_const_layer(r));

  add(g, QYNET_CONV, {"img"}, {"feat"});
  layer_param sr(QYNET_SHAPE_REF);
  GraphNode* ref = g.add_layer(sr, Named{{"feat", neuron({1, 4})}},
                               Named{{"shape", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  // A shape output is not enough for the conversion: this layer reads "feat", which a convolution
  // computes.
  EXPECT_FALSE(g.try_to_make_shape_const_layer(ref));
  GraphNode* act = add(g, QYNET_ACTIVE, {"feat"}, {"a"});
  EXPECT_FALSE(g.try_to_make_shape_const_layer(act));  // not a shape output

  // Over shape constants only: converted.
  const int shape[] = {2};
  const int v[] = {5, 6};
  g.add_shape_const_layer("k", shape, 1, DTYPE_INT32, v, -1);
  layer_param op(QYNET_SHAPE_OP);
  GraphNode* sop = g.add_layer(op, Named{{"k", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}},
                               Named{{"k2", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  EXPECT_TRUE(g.try_to_make_shape_const_layer(sop));
  EXPECT_EQ(check_links(g), "");
}

// w (coefficient) -> ACTIVE -> t1 -> CONST_BINARY(+1.5) -> t2 -> CONV <- x
TEST_F(ConstantFoldingTest, FoldsAConstantChainOneLayerPerSweep) {
  layer_param act(QYNET_ACTIVE);
  GraphNode* a =
      g.add_layer(act, Named{{"w", coeff({4}, {-1, 2, -3, 4})}}, Named{{"t1", neuron({4})}});
  layer_param cb(QYNET_CONST_BINARY);
  cb.layer_param_u.const_binary_param.b_value = 1.5f;
  GraphNode* b = g.add_layer(cb, Named{{"t1", neuron({4})}}, Named{{"t2", neuron({4})}});
  GraphNode* conv = add(g, QYNET_CONV, {"x", "t2"}, {"y"}, {4});
  // Folding removes both layers, so their ids are saved now and the pointers a and b must not be
  // read afterwards.
  const int a_id = a->id, b_id = b->id;

  EXPECT_TRUE(g.constant_fold());
  EXPECT_EQ(g.get_layer_by_id(a_id), nullptr);
  EXPECT_EQ(g.get_layer_by_id(b_id), nullptr);
  EXPECT_EQ(obj->infer_calls[a_id], 1);
  EXPECT_EQ(obj->infer_calls[b_id], 1);
  EXPECT_EQ(obj->infer_calls[conv->id], 0);  // a net input: never a candidate

  GraphEdge* t2 = T("t2");
  EXPECT_EQ(conv->ins[1], t2);  // same tensor, new producer
  ASSERT_TRUE(t2->in->is(QYNET_COEFF2NEURON));
  EXPECT_EQ(names_of(t2->in->ins), std::vector<std::string>{"t2_coeff"});
  EXPECT_TRUE(T("t2_coeff")->is(QYNET_COEFF));
  // The activation turns {-1, 2, -3, 4} into {0, 2, 0, 4}, and adding 1.5 gives these values.
  EXPECT_EQ(t2->param.host_mem.to_vector<float>(), (std::vector<float>{1.5f, 3.5f, 1.5f, 5.5f}));
  // Folded inputs read by nobody left, with their producers.
  EXPECT_EQ(T("w"), nullptr);
  EXPECT_EQ(T("t1"), nullptr);
  EXPECT_EQ(T("t1_coeff"), nullptr);
  // What remains is the convolution and the layer that turns "t2_coeff" into "t2".
  EXPECT_EQ(g.layer_num(), 2);
  EXPECT_EQ(check_links(g), "");
  EXPECT_FALSE(g.constant_fold());
}

TEST_F(ConstantFoldingTest, FoldsShapeTensorsIntoShapeConstants) {
  const int shape[] = {2};
  const int v[] = {3, 5};
  g.add_shape_const_layer("k", shape, 1, DTYPE_INT32, v, -1);
  layer_param op(QYNET_SHAPE_OP);
  g.add_layer(op, Named{{"k", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}},
              Named{{"s", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  GraphNode* user = add(g, QYNET_RESHAPE, {"x", "s"}, {"y"});
  EXPECT_TRUE(g.constant_fold());
  GraphEdge* s = T("s");
  // Shape tensors keep a shape constant as producer, where an ordinary tensor would get a
  // COEFF2NEURON layer.
  ASSERT_TRUE(s->in->is(QYNET_SHAPE_CONST));
  EXPECT_EQ(names_of(s->in->ins), std::vector<std::string>{"s_const"});
  EXPECT_EQ(T("s_const")->param.const_flag, 1);
  EXPECT_EQ(s->param.host_mem.to_vector<int>(), (std::vector<int>{3, 5}));
  EXPECT_EQ(user->ins[1], s);
  // Once "s" holds its own values nothing reads "k", so its holder and the holder's input go too.
  EXPECT_EQ(T("k"), nullptr);
  EXPECT_EQ(T("k_in"), nullptr);
  EXPECT_EQ(check_links(g), "");
}

TEST_F(ConstantFoldingTest, LeavesWhatCannotBeFolded) {
  // A random-number CPU layer over constants.
  layer_param rnd(QYNET_CPU);
  // Folding this layer would freeze a single random draw into the graph.
  rnd.layer_param_u.cpu_param.op_type = CPU_RANDOM_UNIFORM;
  GraphNode* r =
      g.add_layer(rnd, Named{{"shape", coeff({2}, {1, 2})}}, Named{{"rand", neuron({2})}});
  // A layer over constants whose class computes no values.
  layer_param conv(QYNET_CONV);
  GraphNode* c =
      g.add_layer(conv, Named{{"a", tp(QYNET_COEFF, DTYPE_INT8, {2})}}, Named{{"b", neuron({2})}});
  T("a")->param.host_mem.raw_assign(nullptr, 0, DTYPE_INT8);
  // A shared coefficient whose producer keeps another used output.
  layer_param split(QYNET_COEFF_LAYER);
  // Folding "f" leaves "c0" unread, but the layer writing it must survive because "c1" is still in
  // use.
  g.add_layer(split, Named{}, Named{{"c0", coeff({2}, {1, 1})}, {"c1", coeff({2}, {2, 2})}});
  GraphNode* keep = add(g, QYNET_ACTIVE, {"c1"}, {"k"});
  keep->ins[0]->set_type(QYNET_NEURON);  // not constant: never folded
  layer_param act(QYNET_ACTIVE);
  g.add_layer(act, Named{{"c0", coeff({2})}}, Named{{"f", neuron({2})}});

  // Only "f" gets folded here; the pointer comparisons below confirm that the two refused layers
  // are still the same nodes.
  EXPECT_TRUE(g.constant_fold());
  EXPECT_EQ(g.get_layer_by_id(r->id), r);
  EXPECT_EQ(g.get_layer_by_id(c->id), c);
  EXPECT_TRUE(T("f")->in->is(QYNET_COEFF2NEURON));
  EXPECT_NE(T("c1")->in, nullptr);  // the coefficient layer still feeds k
  EXPECT_EQ(check_links(g), "");
  // Refused layers must not count as progress, or a caller that repeats until nothing changes
  // would never stop.
  EXPECT_FALSE(g.constant_fold());
}

}  // namespace
