// The index, put, gather, embedding-bag and grid-sample layer classes: output
// shapes against numpy.take and PyTorch's embedding_bag and grid_sample, the
// global answers, the placeholders and every check.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/index/qycompiler_indexlayers.h"

namespace qytest {
namespace {

// The chip classes answer the global question; these stand in for them.
class TestIndexSelect : public qycompiler_indexselectlayer {
 public:
  bool if_set_to_global_layer(int) override { return true; }
};
class TestIndexPut : public qycompiler_indexputlayer {
 public:
  bool if_set_to_global_layer(int) override { return true; }
};
class TestGatherNdTf : public qycompiler_gatherndtflayer {
 public:
  bool if_set_to_global_layer(int) override { return true; }
};

// Makes a new layer object of class T for each call and binds it to the net that gg owns. No state
// passes from one inference to the next, but the object works through a raw pointer to the net, so
// gg has to outlive it.
template <typename T>
std::shared_ptr<T> bound_to(GeneralGraph& gg) {
  auto obj = std::make_shared<T>();
  obj->setParam(gg.net.get());
  return obj;
}

// Writes the values as a Python tuple with a comma after each one: {4, 5, 6} gives "(4,5,6,)" and
// {3} gives "(3,)". Without that last comma "(3)" would be a plain integer. The same text also
// serves as an argument list, as in torch.rand(100,16,), where Python accepts the trailing comma.
std::string py_list(const std::vector<int>& v) {
  std::ostringstream s;
  s << "(";
  for (int x : v) s << x << ",";
  s << ")";
  return s.str();
}

// Here idx is the shape of the index tensor, not its values; shape inference needs no index data.
// The tag is appended to all three tensor names, which keeps them apart when several layers are
// put into one graph.
GraphNode* index_select(GeneralGraph& gg, const std::vector<int>& in, int dim,
                        const std::vector<int>& idx, const std::string& tag = "") {
  layer_param lp(QYNET_INDEX_SELECT);
  lp.layer_param_u.index_select_param.dim = dim;
  return gg.layer(lp, {gg.neuron("x" + tag, in), gg.neuron("i" + tag, idx, DTYPE_INT32)},
                  "o" + tag);
}

// len is the extent of the one-dimensional index, and val is the shape of the values. The default
// types are the accepted ones, so a test that passes another type changes just that one condition.
GraphNode* index_put(GeneralGraph& gg, const std::vector<int>& in, int len,
                     const std::vector<int>& val, DATA_TYPE_T idx_type = DTYPE_INT32,
                     DATA_TYPE_T val_type = DTYPE_FP32) {
  return gg.layer(
      layer_param(QYNET_INDEX_PUT),
      {gg.neuron("x", in), gg.neuron("i", {len}, idx_type), gg.neuron("v", val, val_type)});
}

// The input order matters: table, then indices, then one offset for each bag. With a table of
// {100, 16}, 30 indices and 8 bags the inferred output is {8, 16}.
GraphNode* embedding_bag(GeneralGraph& gg, const std::vector<int>& table, int n_idx, int bags,
                         const std::string& tag = "") {
  return gg.layer(layer_param(QYNET_EMBEDDING_BAG),
                  {gg.neuron("t" + tag, table), gg.neuron("i" + tag, {n_idx}, DTYPE_INT32),
                   gg.neuron("b" + tag, {bags}, DTYPE_INT32)},
                  "o" + tag);
}

// The input is FP16 while the grid is FP32 by default, so the data type check in
// expect_oracle_shapes can tell an output that follows input 0 from one that follows the grid.
GraphNode* grid_sample(GeneralGraph& gg, const std::vector<int>& in, const std::vector<int>& grid,
                       DATA_TYPE_T grid_type = DTYPE_FP32, const std::string& tag = "") {
  return gg.layer(layer_param(QYNET_GRID_SAMPLE),
                  {gg.neuron("x" + tag, in, DTYPE_FP16), gg.neuron("g" + tag, grid, grid_type)},
                  "o" + tag);
}

// Runs `script` (which fills the list `out` with the oracle's shapes, one
// after another) and compares the layers' inferred outputs with them; every
// output is a neuron of input 0's data type.
void expect_oracle_shapes(const std::vector<GraphNode*>& layers, const std::string& script) {
  const std::string dir = make_temp_dir();
  // The added last line stores the numbers as int32 because read_binary<int> reads them back in
  // that width. The assertion leaves this function if Python fails, so no missing file is read
  // afterwards.
  ASSERT_EQ(run_python(dir, script + "np.array(out, dtype=np.int32).tofile('shapes.bin')\n"), 0);
  std::vector<int> got;
  for (GraphNode* l : layers) {
    // The shapes are joined end to end in layer order, so the script has to extend its list in the
    // same order as the layers were collected.
    const std::vector<int> s = shape_of(l->outs[0]);
    got.insert(got.end(), s.begin(), s.end());
    EXPECT_EQ(l->outs[0]->get_type(), QYNET_NEURON);
    EXPECT_EQ(l->outs[0]->get_data_type(), l->ins[0]->get_data_type());
  }
  EXPECT_EQ(got, read_binary<int>(dir + "/shapes.bin"));
}

TEST(IndexLayers, IndexSelectShapesAgreeWithNumpyTake) {
  // The skip returns from the test at once, so nothing below runs without the oracle's module.
  if (!python_has_module("numpy")) GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
  struct Row {
    std::vector<int> in;
    int dim;
    std::vector<int> idx;
  };
  // The chosen axis is replaced by all the index's dimensions, so the output has in + idx - 1 of
  // them. For {4, 5, 6}, axis -2 is axis 1, and an index of {2, 3} gives {4, 2, 3, 6}. The last
  // row reaches 5 + 3 - 1 = 7 dimensions, and {3} with a three-dimensional index covers an input
  // that has no other axis.
  const Row rows[] = {
      {{4, 5, 6}, -2, {2, 3}}, {{4, 5, 6}, 1, {1}},
      {{4, 5, 6}, 0, {7}},     {{4, 5, 6}, -1, {2, 2}},
      {{3}, 0, {4, 1, 2}},     {{2, 3, 4, 5}, 3, {6}},
      {{7, 2}, -2, {1, 1, 1}}, {{1, 2, 3, 4, 5}, 2, {2, 3, 2}},
  };
  GeneralGraph gg("QY7104X");
  std::ostringstream py;
  py << "import numpy as np\nout = []\n";
  std::vector<GraphNode*> layers;
  int k = 0;
  for (const Row& r : rows) {
    // All rows share one graph, so the running number becomes the tag: x0, i0 and o0 for the first
    // row, x1, i1 and o1 for the next.
    GraphNode* l = index_select(gg, r.in, r.dim, r.idx, std::to_string(k++));
    // Inference is run by hand on this one layer. A failure ends the test here, before an output
    // without a proper shape could reach the comparison.
    ASSERT_TRUE(bound_to<TestIndexSelect>(gg)->tensor_inference(l->id));
    layers.push_back(l);
    // Only the shape of the result counts, so the data and the indices are zeros; index 0 exists
    // on every axis used here. The axis is passed as written in the row, negative or not, so numpy
    // resolves it independently of the layer.
    py << "out.extend(np.take(np.zeros(" << py_list(r.in) << "), np.zeros(" << py_list(r.idx)
       << ", dtype=np.int64), axis=" << r.dim << ").shape)\n";
  }
  expect_oracle_shapes(layers, py.str());
}

TEST(IndexLayers, EmbeddingBagAndGridSampleShapesAgreeWithTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Bag {
    std::vector<int> table;
    int n_idx, bags;
  };
  // The expected outputs are bags by table width: {8, 16}, {1, 3} and {12, 7}. The last row has
  // more indices than its table has rows.
  const Bag bags[] = {{{100, 16}, 30, 8}, {{5, 3}, 1, 1}, {{10, 7}, 12, 12}};
  struct Grid {
    std::vector<int> in, grid;
  };
  // Batch and channels come from the input, height and width from the grid: {2, 3, 8, 8} with a
  // grid of {2, 5, 7, 2} gives {2, 3, 5, 7}.
  const Grid grids[] = {
      {{2, 3, 8, 8}, {2, 5, 7, 2}}, {{1, 1, 4, 9}, {1, 1, 1, 2}}, {{3, 16, 5, 5}, {3, 12, 2, 2}}};
  GeneralGraph gg("QY7104X");
  std::ostringstream py;
  // numpy is imported as well because the line that expect_oracle_shapes appends to the script
  // uses np to write the file.
  py << "import torch\nimport torch.nn.functional as F\nimport numpy as np\nout = []\n";
  std::vector<GraphNode*> layers;
  // The counter runs on through both loops. Bags take the tags 0 to 2 and grids 3 to 5, so the
  // output names, which begin with "o" in both helpers, stay distinct.
  int k = 0;
  for (const Bag& b : bags) {
    GraphNode* l = embedding_bag(gg, b.table, b.n_idx, b.bags, std::to_string(k++));
    ASSERT_TRUE(bound_to<qycompiler_embeddingbaglayer>(gg)->tensor_inference(l->id));
    layers.push_back(l);
    // Torch checks the values, so they have to be valid. The modulo keeps indices inside the
    // table: 12 indices into 10 rows become 0 to 9, then 0 and 1. Offsets start at 0 and step by
    // 30 // 8 = 3 for the first row, ending at 21, below the 30 indices.
    py << "idx = torch.arange(" << b.n_idx << ") % " << b.table[0] << "\n"
       << "off = torch.arange(" << b.bags << ") * (" << b.n_idx << " // " << b.bags << ")\n"
       << "out.extend(F.embedding_bag(idx, torch.rand" << py_list(b.table)
       << ", off, mode='sum').shape)\n";
  }
  for (const Grid& g : grids) {
    GraphNode* l = grid_sample(gg, g.in, g.grid, DTYPE_FP32, std::to_string(k++));
    ASSERT_TRUE(bound_to<qycompiler_gridsamplelayer>(gg)->tensor_inference(l->id));
    layers.push_back(l);
    // torch.rand yields values from 0 up to 1; times 2 minus 1 moves them to the range from -1 to
    // 1 that grid coordinates use. The align_corners setting affects sampled values, not the
    // shape.
    py << "out.extend(F.grid_sample(torch.rand" << py_list(g.in) << ", torch.rand"
       << py_list(g.grid) << " * 2 - 1, align_corners=False).shape)\n";
  }
  expect_oracle_shapes(layers, py.str());
}

TEST(IndexLayers, IndexPutKeepsInputAndTransfersACoefficientIndex) {
  GeneralGraph gg("QY7104X");
  // Three indices address three of the ten rows and the values supply three rows of 4. The output
  // has the input's shape, whatever the number of indices.
  GraphNode* l = index_put(gg, {10, 4}, 3, {3, 4}, DTYPE_INT32, DTYPE_FP32);
  ASSERT_TRUE(bound_to<TestIndexPut>(gg)->tensor_inference(l->id));
  EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{10, 4}));
  EXPECT_EQ(l->outs[0]->get_type(), QYNET_NEURON);
  EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_FP32);

  // The index of this second net is a coefficient with the values 0 and 5, the first and last row
  // of the input.
  GeneralGraph gc("QY7104X");
  GraphNode* c =
      gc.layer(layer_param(QYNET_INDEX_PUT),
               {gc.neuron("x", {6, 2}), gc.tensor<int>("i", QYNET_COEFF, DTYPE_INT32, {2}, {0, 5}),
                gc.neuron("v", {2, 2})});
  ASSERT_TRUE(bound_to<TestIndexPut>(gc)->tensor_inference(c->id));
  // The producer has to be read after inference, since inference itself puts the converting layer
  // in front of the index and so changes what c->ins[1] refers to.
  const GraphNode* producer = c->ins[1]->get_src_layer();
  ASSERT_NE(producer, nullptr);
  EXPECT_TRUE(producer->is(QYNET_COEFF2NEURON));
  EXPECT_EQ(shape_of(c->outs[0]), (std::vector<int>{6, 2}));
}

TEST(IndexLayers, GatherKeepsTheBuilderShape) {
  GeneralGraph gg("QY7104X");
  GraphNode* l = gg.layer(layer_param(QYNET_GATHER_ND_TF), {gg.neuron("x", {4, 5, 6}, DTYPE_INT8),
                                                            gg.neuron("i", {3, 2}, DTYPE_INT32)});
  // Three index pairs each pick a row of 6 from a {4, 5, 6} input, hence {3, 6}. The shape is set
  // before inference because the layer leaves it as it finds it and fills in only the tensor kind
  // and the data type, here INT8 from input 0.
  const int shape[2] = {3, 6};
  l->outs[0]->set_shape(shape, 2);
  ASSERT_TRUE(bound_to<TestGatherNdTf>(gg)->tensor_inference(l->id));
  EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{3, 6}));
  EXPECT_EQ(l->outs[0]->get_type(), QYNET_NEURON);
  EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_INT8);
}

// No layer is added to this graph, so id 0 names no node and the answers have to come from the
// class alone. The global answer is checked for just the two classes used directly; the three Test
// classes would merely repeat their own override.
TEST(IndexLayers, LocalAndGlobalAnswers) {
  GeneralGraph gg("QY7104X");
  EXPECT_FALSE(bound_to<TestIndexSelect>(gg)->has_local_layer(0));
  EXPECT_FALSE(bound_to<TestIndexPut>(gg)->has_local_layer(0));
  EXPECT_FALSE(bound_to<TestGatherNdTf>(gg)->has_local_layer(0));
  EXPECT_FALSE(bound_to<qycompiler_embeddingbaglayer>(gg)->has_local_layer(0));
  EXPECT_TRUE(bound_to<qycompiler_embeddingbaglayer>(gg)->if_set_to_global_layer(0));
  EXPECT_FALSE(bound_to<qycompiler_gridsamplelayer>(gg)->has_local_layer(0));
  EXPECT_TRUE(bound_to<qycompiler_gridsamplelayer>(gg)->if_set_to_global_layer(0));
  EXPECT_EQ(bound_to<TestIndexSelect>(gg)->get_layer_name(0), "QYNET_INDEX_SELECT");
  EXPECT_EQ(bound_to<TestIndexPut>(gg)->get_layer_name(0), "QYNET_INDEX_PUT");
  EXPECT_EQ(bound_to<TestGatherNdTf>(gg)->get_layer_name(0), "QYNET_GATHER_ND_TF");
  EXPECT_EQ(bound_to<qycompiler_embeddingbaglayer>(gg)->get_layer_name(0), "QYNET_EMBEDDING_BAG");
  EXPECT_EQ(bound_to<qycompiler_gridsamplelayer>(gg)->get_layer_name(0), "QYNET_GRID_SAMPLE");
}

// One death test: a name for the trace, a regular expression to be found in the child's error
// output, and the code that must end the process. The member run is a plain function pointer, so
// the lambdas in the table cannot capture anything.
struct Fatal {
  const char* name;
  const char* message;
  void (*run)(GeneralGraph&);
};

// The result is dropped on purpose: each caller expects the process to end inside
// tensor_inference.
template <typename T>
void infer_with(GeneralGraph& gg, GraphNode* l) {
  bound_to<T>(gg)->tensor_inference(l->id);
}

// Sets the layer id by hand and calls the local step directly, without a binding to a real layer.
// The id only has to show up in the message, which is why each row uses a different number.
template <typename T>
void run_local(GeneralGraph& gg, int id) {
  auto obj = bound_to<T>(gg);
  obj->layer_id = id;
  obj->local_layer_proc();
}

const Fatal kFatals[] = {
    {"index select axis", "axis>=0 && axis<in_dims\n.*ASSERT info: 0 <= axis:-1 < in_dims:3",
     [](GeneralGraph& gg) {
       // A negative axis gets the rank added once: -4 + 3 = -1, which is still below zero, and the
       // message prints that adjusted value.
       infer_with<TestIndexSelect>(gg, index_select(gg, {4, 5, 6}, -4, {2}));
     }},
    {"index select axis high", "ASSERT info: 0 <= axis:3 < in_dims:3",
     [](GeneralGraph& gg) {
       // Axis 3 is not negative and stays as it is, one past the last valid axis 2.
       infer_with<TestIndexSelect>(gg, index_select(gg, {4, 5, 6}, 3, {2}));
     }},
    {"index select dims", "ASSERT info: layer_id:0, an index select output of 9 dims exceeds 8",
     [](GeneralGraph& gg) {
       // 4 input dimensions and 6 index dimensions give 4 + 6 - 1 = 9, the first count beyond the
       // limit of 8.
       infer_with<TestIndexSelect>(gg, index_select(gg, {2, 2, 2, 2}, 1, {1, 1, 1, 1, 1, 1}));
     }},
    {"index put inputs",
     "\\(layer->ins.size\\(\\)\\) == \\(3\\)\n.*ASSERT info: layer->ins.size\\(\\)=2 vs 3=3",
     [](GeneralGraph& gg) {
       infer_with<TestIndexPut>(
           gg, gg.layer(layer_param(QYNET_INDEX_PUT), {gg.neuron("x", {2}), gg.neuron("i", {1})}));
     }},
    {"index put outputs",
     "\\(layer->outs.size\\(\\)\\) == \\(1\\)\n.*ASSERT info: layer->outs.size\\(\\)=2 vs 1=1",
     [](GeneralGraph& gg) {
       layer_param lp(QYNET_INDEX_PUT);
       // The two outputs are created as neurons and handed straight to the graph's add_layer. The
       // three inputs are right in number, so the output count is what stops the run.
       infer_with<TestIndexPut>(
           gg, gg.g->add_layer(
                   lp, {gg.neuron("x", {2}), gg.neuron("i", {1}, DTYPE_INT32), gg.neuron("v", {1})},
                   std::vector<GraphEdge*>{gg.neuron("o", {1}), gg.neuron("p", {1})}));
     }},
    {"index put index dims", "ASSERT info: idx_tensor->param.dims=2 vs 1=1",
     [](GeneralGraph& gg) {
       // The index holds a single element, but in two dimensions; the check is on the rank, not on
       // the element count.
       infer_with<TestIndexPut>(
           gg, gg.layer(layer_param(QYNET_INDEX_PUT),
                        {gg.neuron("x", {4, 2}), gg.neuron("i", {1, 1}, DTYPE_INT32),
                         gg.neuron("v", {1, 2})}));
     }},
    {"index put value dims", "ASSERT info: in_tensor->param.dims=2 vs val_tensor->param.dims=3",
     [](GeneralGraph& gg) {
       infer_with<TestIndexPut>(gg, index_put(gg, {10, 4}, 3, {3, 4, 1}));
     }},
    {"index put length",
     "name=out: an index put of 11 indices into 10 rows has no plan: the chip's kernel takes at "
     "most one index a row of the first axis",
     [](GeneralGraph& gg) {
       // The values have 11 rows too, so index and values agree and only the comparison with the
       // 10 input rows can fail.
       infer_with<TestIndexPut>(gg, index_put(gg, {10, 4}, 11, {11, 4}));
     }},
    {"index put value rows", "ASSERT info: indice_len=3 vs val_tensor->param.shape\\[0\\]=2",
     [](GeneralGraph& gg) {
       // Ranks and row widths agree here; only the 2 value rows do not match the 3 indices.
       infer_with<TestIndexPut>(gg, index_put(gg, {10, 4}, 3, {2, 4}));
     }},
    {"index put extents",
     "\\(in_tensor->param.shape\\[i\\]\\) == \\(val_tensor->param.shape\\[i\\]\\)\n.*ASSERT info: "
     "in_tensor->param.shape\\[i\\]=4 vs val_tensor->param.shape\\[i\\]=5",
     [](GeneralGraph& gg) {
       // The first axis may differ between input and values, 10 against 3. The axes after it must
       // be equal, and here they are 4 and 5.
       infer_with<TestIndexPut>(gg, index_put(gg, {10, 4}, 3, {3, 5}));
     }},
    {"index put index type", "ASSERT info: idx_tensor->param.data_type=0 vs DTYPE_INT32=",
     [](GeneralGraph& gg) {
       infer_with<TestIndexPut>(gg, index_put(gg, {10, 4}, 3, {3, 4}, DTYPE_FP32));
     }},
    {"index put value type",
     "ASSERT info: in_tensor->param.data_type=0 vs val_tensor->param.data_type=1",
     [](GeneralGraph& gg) {
       infer_with<TestIndexPut>(gg, index_put(gg, {10, 4}, 3, {3, 4}, DTYPE_INT32, DTYPE_FP16));
     }},
    {"embedding bag inputs",
     "\\(ins.size\\(\\)\\) == \\(3\\)\n.*ASSERT info: ins.size\\(\\)=2 vs 3=3",
     [](GeneralGraph& gg) {
       infer_with<qycompiler_embeddingbaglayer>(
           gg, gg.layer(layer_param(QYNET_EMBEDDING_BAG),
                        {gg.neuron("t", {4, 2}), gg.neuron("i", {3}, DTYPE_INT32)}));
     }},
    {"embedding bag table dims",
     "\\(out->param.dims\\) == \\(2\\)\n.*ASSERT info: out->param.dims=3 vs 2=2",
     [](GeneralGraph& gg) {
       // The message speaks of the output's dimensions although the table is what has three: the
       // output has taken over the table's rank by the time it is checked.
       infer_with<qycompiler_embeddingbaglayer>(gg, embedding_bag(gg, {100, 16, 2}, 30, 8));
     }},
    {"grid sample inputs", "ins.size\\(\\) == 2 && outs.size\\(\\) == 1\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       // The grid sample checks carry no text of their own, so the patterns of these rows rely on
       // the printed condition followed by "none.".
       infer_with<qycompiler_gridsamplelayer>(
           gg, gg.layer(layer_param(QYNET_GRID_SAMPLE), {gg.neuron("x", {1, 1, 2, 2})}));
     }},
    {"grid sample dims", "in->param.dims == 4 && gd->param.dims == 4\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       // The grid is a valid one; the input lacks its fourth dimension.
       infer_with<qycompiler_gridsamplelayer>(gg, grid_sample(gg, {2, 3, 8}, {2, 5, 7, 2}));
     }},
    {"grid sample batch", "in->param.shape\\[0\\] == gd->param.shape\\[0\\]\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       // Each batch item needs its own grid, so 2 items against 1 grid is refused rather than
       // broadcast.
       infer_with<qycompiler_gridsamplelayer>(gg, grid_sample(gg, {2, 3, 8, 8}, {1, 5, 7, 2}));
     }},
    {"grid sample last extent", "gd->param.shape\\[3\\] == 2\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       // The last extent holds the x and y coordinates of one sample point, so 3 is refused.
       infer_with<qycompiler_gridsamplelayer>(gg, grid_sample(gg, {2, 3, 8, 8}, {2, 5, 7, 3}));
     }},
    {"grid sample grid type", "gd->get_data_type\\(\\) == DTYPE_FP32\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       infer_with<qycompiler_gridsamplelayer>(
           gg, grid_sample(gg, {2, 3, 8, 8}, {2, 5, 7, 2}, DTYPE_FP16));
     }},
    {"index select local", "layer id 7 unkown layer process!",
     [](GeneralGraph& gg) { run_local<TestIndexSelect>(gg, 7); }},
    {"gather local", "layer id 8 unkown layer process!",
     [](GeneralGraph& gg) { run_local<TestGatherNdTf>(gg, 8); }},
    {"grid sample local", "layer id 9 unknown local layer process!",
     [](GeneralGraph& gg) { run_local<qycompiler_gridsamplelayer>(gg, 9); }},
    {"grid sample global", "layer id 10 unknown global layer process!",
     [](GeneralGraph& gg) {
       // Written out here because run_local calls only the local step. As there, the id is set by
       // hand and no layer is bound.
       auto obj = bound_to<qycompiler_gridsamplelayer>(gg);
       obj->layer_id = 10;
       obj->global_layer_proc();
     }},
};

TEST(IndexLayersDeathTest, EveryCheckEndsTheProcess) {
  for (const Fatal& f : kFatals) {
    // The patterns are similar, so the row's name is added to any failure message to show which
    // one failed.
    SCOPED_TRACE(f.name);
    // The statement runs in a child process, which builds its own graph, so the rows cannot affect
    // each other and the test itself survives. If a check lets the run go on, the child prints "no
    // stop" and exits with 0, which is not the expected 255, and the row fails.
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
