// Regions of element-wise-like layers over 2-dim tensors get a leading 1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graph_pass_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Copies the shape into a vector so that gtest compares and prints it as a whole. Clamping dims at
// 0 keeps a negative count from forming a reversed range, so such a tensor gives an empty vector.
std::vector<int> dims_of(const GraphEdge* t) {
  return std::vector<int>(t->param.shape, t->param.shape + std::max(t->param.dims, 0));
}

class ExpandDimTest : public GraphPassTest {};

TEST_F(ExpandDimTest, ReluChainIsWrapped) {
  layer_param a(QYNET_RELU), b(QYNET_RELU);
  GraphNode* r1 = g->add_layer(a, Named{{"x", neuron({32, 100})}}, Named{{"m", neuron({32, 100})}});
  // unknown_tensor() gives no shape here: m is already known by name as the output of the first
  // layer, and that shared name is what makes the two layers a chain.
  g->add_layer(b, Named{{"m", unknown_tensor()}}, Named{{"y", neuron({32, 100})}});
  net->expand_dim_op();
  GraphEdge* in = T("x@expand_dims");
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(in->in->is(QYNET_EXPAND_DIM));
  EXPECT_EQ(in->in->param.layer_param_u.expand_dim_param.ndims, 1);
  EXPECT_EQ(r1->ins[0], in);
  EXPECT_EQ(dims_of(in), (std::vector<int>{1, 32, 100}));
  // x and y are the ends of the region and keep two dimensions for whoever reads them, while new
  // 3-dim tensors stand beside them. m lies between the two layers, so it is reshaped in place to
  // {1, 32, 100}.
  EXPECT_EQ(dims_of(T("x")), (std::vector<int>{32, 100}));
  EXPECT_EQ(dims_of(T("m")), (std::vector<int>{1, 32, 100}));
  GraphNode* sq = producer("y");
  ASSERT_TRUE(sq->is(QYNET_SQUEEZE_DIM));
  EXPECT_EQ(sq->param.layer_param_u.squeeze_dim_param.axis_num, 1);
  EXPECT_EQ(dims_of(T("y")), (std::vector<int>{32, 100}));
  EXPECT_EQ(sq->ins[0]->name, "y@squeeze_dims");
  EXPECT_EQ(dims_of(sq->ins[0]), (std::vector<int>{1, 32, 100}));
  EXPECT_EQ(check_links(*g), "");
}

// Runs a RELU followed by the layer of each case. Where wrapped is false, the pass must leave the
// RELU alone too, so m keeps {4, 8} and no x@expand_dims appears.
TEST_F(ExpandDimTest, JoiningRulesAndAdjustedAttributes) {
  struct Case {
    const char* what;
    const char* chip;
    DATA_TYPE_T dtype;
    layer_type second;
    std::function<void(layer_param&)> prepare;
    std::vector<std::pair<std::string, tensor_param>> extra;  // more inputs of the second
    bool wrapped;
    std::function<void(const layer_param_u_t&)> check;
  };
  using V = std::vector<int>;
  const Case cases[] = {
      {"broadcast with one element", "QY7104X", DTYPE_FP32, QYNET_BROADCAST_BINARY, nullptr,
       {{"k", neuron({1, 1})}}, true, nullptr},
      {"broadcast with a row", "QY7104X", DTYPE_FP32, QYNET_BROADCAST_BINARY, nullptr,
       {{"k", neuron({1, 8})}}, false, nullptr},
      {"int8 on QY7104", "QY7104", DTYPE_INT8, QYNET_RELU, nullptr, {}, false, nullptr},
      {"int8 on QY7104X", "QY7104X", DTYPE_INT8, QYNET_RELU, nullptr, {}, true, nullptr},
      {"reduce axes", "QY7104X", DTYPE_FP32, QYNET_REDUCE_FULL,
       [](layer_param& p) {
         // With a new leading dimension, axis 1 becomes 2, while -1 counts from the end and stays:
         // {1, -1} must turn into {2, -1}.
         p.layer_param_u.reduce_full_param.axis_num = 2;
         p.layer_param_u.reduce_full_param.axis_list[0] = 1;
         p.layer_param_u.reduce_full_param.axis_list[1] = -1;
         p.layer_param_u.reduce_full_param.keep_dims = 1;
       },
       {}, true,
       [](const layer_param_u_t& u) {
         EXPECT_EQ(V(u.reduce_full_param.axis_list, u.reduce_full_param.axis_list + 2), (V{2, -1}));
       }},
      {"tile counts", "QY7104X", DTYPE_FP32, QYNET_TILE,
       [](layer_param& p) {
         p.layer_param_u.tile_param.coeff_is_fixed = 1;
         // The counts move one place right behind a leading 1, so {2, 3, 1, ...} becomes {1, 2, 3,
         // 1, ...}; the entry pushed out at the end is a 1.
         int32_t c[8] = {2, 3, 1, 1, 1, 1, 1, 1};
         std::copy(c, c + 8, p.layer_param_u.tile_param.tile_coeff);
       },
       {}, true,
       [](const layer_param_u_t& u) {
         EXPECT_EQ(V(u.tile_param.tile_coeff, u.tile_param.tile_coeff + 8),
                   (V{1, 2, 3, 1, 1, 1, 1, 1}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture runs SetUp once per test, not per loop turn. Resetting it by hand gives each
    // case an empty graph in which x, m and y can be declared again.
    TearDown();
    SetUp();
    use_chip(c.chip);
    layer_param a(QYNET_RELU), b(c.second);
    if (c.prepare) c.prepare(b);
    g->add_layer(a, Named{{"x", tp(QYNET_NEURON, c.dtype, {4, 8})}},
                 Named{{"m", tp(QYNET_NEURON, c.dtype, {4, 8})}});
    Named ins{{"m", unknown_tensor()}};
    ins.insert(ins.end(), c.extra.begin(), c.extra.end());
    GraphNode* l = g->add_layer(b, ins, Named{{"y", tp(QYNET_NEURON, c.dtype, {4, 8})}});
    net->expand_dim_op();
    EXPECT_EQ(T("x@expand_dims") != nullptr, c.wrapped);
    EXPECT_EQ(dims_of(T("m")), c.wrapped ? (V{1, 4, 8}) : (V{4, 8}));
    EXPECT_EQ(dims_of(T("y")), (V{4, 8}));
    if (c.check) c.check(l->param.layer_param_u);
    EXPECT_EQ(check_links(*g), "");
  }
}

// k feeds both a layer inside the region and one outside it. The inner layer must get its own {1,
// 4, 8} constant, because reshaping k itself would change the input of the outer layer.
TEST_F(ExpandDimTest, SharedConstantIsCopiedForTheAdaptedLayer) {
  layer_param a(QYNET_RELU), b(QYNET_ELTWISE_BINARY), o(QYNET_ELTWISE_BINARY);
  g->add_layer(a, Named{{"x", neuron({4, 8})}}, Named{{"m", neuron({4, 8})}});
  GraphNode* l = g->add_layer(b, Named{{"m", unknown_tensor()}, {"k", coeff({4, 8})}},
                              Named{{"y", neuron({4, 8})}});
  // Another reader of k outside any region (3-dim data).
  GraphNode* other = g->add_layer(o, Named{{"z", neuron({2, 4, 8})}, {"k", unknown_tensor()}},
                                  Named{{"w", neuron({2, 4, 8})}});
  net->expand_dim_op();
  EXPECT_NE(l->ins[1], T("k"));
  EXPECT_TRUE(l->ins[1]->is(QYNET_COEFF_NEURON));
  EXPECT_EQ(dims_of(l->ins[1]), (std::vector<int>{1, 4, 8}));
  EXPECT_EQ(other->ins[1], T("k"));
  EXPECT_EQ(dims_of(T("k")), (std::vector<int>{4, 8}));
  EXPECT_EQ(check_links(*g), "");
}

}  // namespace
