// Chains of element-wise layers over one-dimensional tensors are spread over
// the lanes as (1, c, w), with reshapes at their borders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_pass_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Builds small graphs, runs reshape_1dim_op on them and inspects the layers and tensors it leaves
// behind. The chain helper makes two linked layers x -> m -> y, and shape_of turns a tensor's dims
// into a vector that can be compared. One test follows the accepted chains through entry, middle
// and exit for several chips, one shows graphs that must come out unchanged, and one covers a
// constant read by both layers of a group. The chip has to be chosen before the graph is built and
// the pass is run.
tensor_param typed(DATA_TYPE_T dtype, std::initializer_list<int> shape) {
  return tp(QYNET_NEURON, dtype, shape);
}

// A negative dims is clamped to 0, which gives an empty vector instead of a range that ends before
// it starts.
std::vector<int> shape_of(const GraphEdge* t) {
  return std::vector<int>(t->param.shape, t->param.shape + std::max(t->param.dims, 0));
}

class Reshape1DimTest : public GraphPassTest {
 public:
  // x -> first -> m -> second -> y, every tensor of `shape`.
  void chain(layer_type first, layer_type second, DATA_TYPE_T dtype,
             std::initializer_list<int> shape) {
    layer_param a(first), b(second);
    g->add_layer(a, Named{{"x", typed(dtype, shape)}}, Named{{"m", typed(dtype, shape)}});
    // Layers are linked by tensor name: "m" already exists with its shape from the first layer, so
    // an unknown tensor is enough here.
    g->add_layer(b, Named{{"m", unknown_tensor()}}, Named{{"y", typed(dtype, shape)}});
  }
  int reshape_layers() const {
    int n = 0;
    for (auto& kv : g->get_layers()) n += kv.second->is(QYNET_RESHAPE);
    return n;
  }
};

// The (1, c, w) shape follows the chip's lanes and execution units:
// row = eu * ceil(128 / (bytes * eu)); q = n / row picks the pattern.
TEST_F(Reshape1DimTest, ChainShapesFollowTheChip) {
  // The pattern is what the reshape layer stores, with -1 for the dimension to derive; shape is
  // the result, rounded up. For 1000 floats at 16 EU, row = 16 * ceil(128 / 64) = 32 and q = 31,
  // below the 64 lanes, so c = ceil(1000 / 32) = 32. That holds 1024 elements, so elem_field keeps
  // the true 1000; it is 0 where the shape fits exactly, as for 2048 = 64 * 32.
  struct Case {
    const char* chip;
    DATA_TYPE_T dtype;
    int n;
    std::vector<int> pattern;
    std::vector<int> shape;
    int elem_field;
  } cases[] = {
      {"QY7104X", DTYPE_FP32, 1000, {1, -1, 32}, {1, 32, 32}, 1000},  // 64 lanes, 16 EU
      {"QY7104X", DTYPE_FP32, 10, {1, 1, -1}, {1, 1, 10}, 0},
      {"QY7104X", DTYPE_FP32, 5000, {1, 64, -1}, {1, 64, 79}, 5000},
      {"QY7104X", DTYPE_INT8, 1000, {1, -1, 128}, {1, 8, 128}, 1000},  // 64 EU of 1 byte
      {"QY5180", DTYPE_FP32, 5000, {1, 32, -1}, {1, 32, 157}, 5000},   // 32 lanes, 4 EU
      {"QY7102", DTYPE_FP32, 2048, {1, 64, -1}, {1, 64, 32}, 0},
      {"QY7104", DTYPE_FP32, 1000, {1, -1, 32}, {1, 32, 32}, 1000},
      {"Corvid2", DTYPE_INT8, 100, {1, 1, -1}, {1, 1, 100}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " n=" + std::to_string(c.n));
    // gtest has already called SetUp once, so the pair is run in this order to give each chip a
    // new graph and still leave one TearDown for the end.
    TearDown();
    SetUp();
    use_chip(c.chip);
    chain(QYNET_ACTIVE, QYNET_RELU, c.dtype, {1, c.n});
    // Taken before the pass, so the check on its input below also shows that the layer object was
    // kept and merely rewired.
    GraphNode* first = producer("m");
    net->reshape_1dim_op();

    GraphEdge* entry = T("x@reshape");
    ASSERT_NE(entry, nullptr);
    GraphNode* r = entry->in;
    ASSERT_TRUE(r->is(QYNET_RESHAPE));
    EXPECT_EQ(r->ins, std::vector<GraphEdge*>{T("x")});
    const auto& rp = r->param.layer_param_u.reshape_param;
    EXPECT_EQ(rp.new_shape_size, 3);
    EXPECT_EQ(std::vector<int>(rp.new_shape, rp.new_shape + 3), c.pattern);
    EXPECT_EQ(first->ins[0], entry);
    EXPECT_EQ(shape_of(entry), c.shape);
    EXPECT_EQ(entry->param.reshape_elem_num, c.elem_field);
    // A tensor inside the group changes shape in place, with no reshape layer of its own.
    EXPECT_EQ(shape_of(T("m")), c.shape);
    EXPECT_EQ(T("m")->param.reshape_elem_num, c.elem_field);
    EXPECT_EQ(shape_of(T("x")), (std::vector<int>{1, c.n}));
    // The net output keeps its name and shape behind a restoring reshape.
    GraphEdge* y = T("y");
    ASSERT_TRUE(y->in->is(QYNET_RESHAPE));
    EXPECT_EQ(shape_of(y), (std::vector<int>{1, c.n}));
    const auto& bp = y->in->param.layer_param_u.reshape_param;
    EXPECT_EQ(std::vector<int>(bp.new_shape, bp.new_shape + bp.new_shape_size),
              (std::vector<int>{1, -1}));
    // The tensor inside the group takes the new name, so whoever asks for the net output "y" still
    // finds the old shape.
    EXPECT_EQ(y->in->ins[0]->name, "y@reshape");
    EXPECT_EQ(shape_of(y->in->ins[0]), c.shape);
    EXPECT_EQ(check_links(*g), "");
  }
}

TEST_F(Reshape1DimTest, IneligibleGraphsStayUntouched) {
  // Each case misses a condition for the rewrite. Some depend on the chip: 1000 INT8 elements are
  // reshaped on QY7104X in the test above, but not on QY7104.
  struct Case {
    const char* what;
    const char* chip;
    std::function<void(Reshape1DimTest&)> build;
  } cases[] = {
      {"single layer", "QY7104X",
       [](Reshape1DimTest& t) {
         layer_param a(QYNET_ACTIVE), p(QYNET_POOL);
         t.g->add_layer(a, Named{{"x", neuron({1, 1000})}}, Named{{"m", neuron({1, 1000})}});
         t.g->add_layer(p, Named{{"m", unknown_tensor()}}, Named{{"y", neuron({1, 1000})}});
       }},
      {"two dims above 1", "QY7104X",
       [](Reshape1DimTest& t) { t.chain(QYNET_ACTIVE, QYNET_RELU, DTYPE_FP32, {2, 3}); }},
      {"8-bit chain on QY7104", "QY7104",
       [](Reshape1DimTest& t) { t.chain(QYNET_RELU, QYNET_RELU, DTYPE_INT8, {1, 1000}); }},
      {"broadcast binary border", "QY7104X",
       [](Reshape1DimTest& t) {
         // The added layer reads m against a {4, 1000} operand, so the chain that would be
         // accepted alone has a border that relies on m's old shape.
         t.chain(QYNET_ACTIVE, QYNET_RELU, DTYPE_FP32, {1, 1000});
         layer_param b(QYNET_BROADCAST_BINARY);
         t.g->add_layer(b, Named{{"m", unknown_tensor()}, {"z", neuron({4, 1000})}},
                        Named{{"w", neuron({4, 1000})}});
       }},
      {"biasadd with different biases", "QY7104X",
       [](Reshape1DimTest& t) {
         layer_param a(QYNET_ACTIVE), b(QYNET_BIASADD);
         t.g->add_layer(a, Named{{"x", neuron({1, 1000})}}, Named{{"m", neuron({1, 1000})}});
         tensor_param bias = tp(QYNET_NEURON_CONST, DTYPE_FP32, {1});
         bias.host_mem.assign_vector(std::vector<float>{1.0f, 2.0f});
         t.g->add_layer(b, Named{{"m", unknown_tensor()}, {"bias", bias}},
                        Named{{"y", neuron({1, 1000})}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    use_chip(c.chip);
    c.build(*this);
    const int layers_before = g->layer_num();
    std::map<std::string, std::vector<int>> shapes;
    for (auto& kv : g->get_tensors()) shapes[kv.second->name] = shape_of(kv.second);
    net->reshape_1dim_op();
    EXPECT_EQ(g->layer_num(), layers_before);
    EXPECT_EQ(reshape_layers(), 0);
    // A tensor the pass had added would have no entry, so operator[] would yield an empty shape
    // and the comparison would fail.
    for (auto& kv : g->get_tensors()) EXPECT_EQ(shape_of(kv.second), shapes[kv.second->name]);
  }
}

TEST_F(Reshape1DimTest, SharedConstantOperandIsCopiedForTheFirstLayer) {
  layer_param a(QYNET_ELTWISE_BINARY), b(QYNET_ELTWISE_BINARY);
  tensor_param k = coeff({1, 1000});
  GraphNode* l1 = g->add_layer(a, Named{{"x", neuron({1, 1000})}, {"k", k}},
                               Named{{"m", neuron({1, 1000})}});
  // Naming "k" again makes both layers read one tensor, which the pass then can't simply reshape
  // for one of them alone.
  GraphNode* l2 = g->add_layer(b, Named{{"m", unknown_tensor()}, {"k", unknown_tensor()}},
                               Named{{"y", neuron({1, 1000})}});
  layer_param o(QYNET_POOL);
  g->add_layer(o, Named{{"y", unknown_tensor()}}, Named{{"z", neuron({1, 1000})}});
  net->reshape_1dim_op();
  // The first layer gets its own copy and the second keeps the original; both must still end up in
  // the padded shape, 1000 values in 32 * 32 = 1024 places.
  EXPECT_NE(l1->ins[1], T("k"));
  EXPECT_EQ(l2->ins[1], T("k"));
  for (GraphNode* l : {l1, l2}) {
    const GraphEdge* c = l->ins[1];
    EXPECT_TRUE(c->is(QYNET_COEFF_NEURON));
    EXPECT_EQ(shape_of(c), (std::vector<int>{1, 32, 32}));
    EXPECT_EQ(c->param.reshape_elem_num, 1000);
  }
  // y leaves the group: the pool still reads its old shape.
  GraphNode* pool = producer("z");
  EXPECT_TRUE(pool->ins[0]->in->is(QYNET_RESHAPE));
  EXPECT_EQ(shape_of(pool->ins[0]), (std::vector<int>{1, 1000}));
  // The reverse of the net output case: here the restored tensor gets the new name, since its
  // reader is linked by pointer and not by name.
  EXPECT_EQ(pool->ins[0]->name, "y@reshape");
  EXPECT_EQ(check_links(*g), "");
}

}  // namespace
