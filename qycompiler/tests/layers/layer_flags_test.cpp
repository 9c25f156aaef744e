// Layer flags before optimisation, CPU debug layers, expand-dims and
// squeeze wrappers, and connected regions of the net graph.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycpu_params.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

namespace qytest {
namespace {

// Answers the flag questions per layer type and records what it was asked.
class FlagLayer : public qycompiler_layer {
 public:
  std::set<int> inplace_types, global_types, scratch_types;
  std::map<int, std::vector<std::vector<int>>> rows;  // layer id -> rows of the scratch query
  std::map<int, DATA_TYPE_T> inplace_dtype;           // layer id -> type of the in-place query

  int type(int id) const { return net_graph->get_layer_type(id); }
  bool if_set_to_global_layer(int id) override { return global_types.count(type(id)) != 0; }
  bool get_layer_inplace(int id, DATA_TYPE_T dtype) override {
    inplace_dtype[id] = dtype;
    return inplace_types.count(type(id)) != 0;
  }
  int get_local_buffer_size(int id, const int** shapes) override {
    const size_t n = net_graph->get_layer_input_edges(id).size();
    for (size_t i = 0; i < n; ++i) rows[id].emplace_back(shapes[i], shapes[i] + 5);
    return scratch_types.count(type(id)) ? 64 : 0;
  }
};

class LayerFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    flags = std::make_shared<FlagLayer>();
    flags->setParam(net.get());
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, flags);
  }
  void TearDown() override { net.reset(); }

  GraphNode* layer(layer_type type, const Named& ins, const Named& outs) {
    layer_param p(type);
    return g->add_layer(p, ins, outs);
  }
  GraphNode* layer(layer_type type, const std::vector<std::string>& ins,
                   const std::vector<std::string>& outs) {
    Named in, out;
    for (const auto& n : ins) in.emplace_back(n, neuron({1, 4}));
    for (const auto& n : outs) out.emplace_back(n, neuron({1, 4}));
    return layer(type, in, out);
  }
  GraphEdge* T(const std::string& name) const { return g->get_tensor_by_name(name); }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
  std::shared_ptr<FlagLayer> flags;
};

TEST_F(LayerFlagsTest, InplaceAndScratchFlags) {
  flags->inplace_types = {QYNET_ACTIVE, QYNET_SOFTMAX, QYNET_COEFF_LAYER};
  flags->global_types = {QYNET_SOFTMAX};
  flags->scratch_types = {QYNET_ACTIVE, QYNET_CONV3D, QYNET_CONV};
  GraphNode* active = layer(QYNET_ACTIVE, {{"a", tp(QYNET_NEURON, DTYPE_FP16, {1, 2, 3, 4})}},
                            {{"a1", neuron({1})}});
  GraphNode* conv3d = layer(QYNET_CONV3D, {{"v", neuron({2, 3, 4, 5, 6})}, {"w", neuron({7})}},
                            {{"v1", neuron({1})}});
  GraphNode* conv = layer(QYNET_CONV, {{"v", neuron({2, 3, 4, 5, 6})}}, {{"c1", neuron({1})}});
  GraphNode* pool = layer(QYNET_POOL, {"p"}, {"p1"});
  GraphNode* global = layer(QYNET_SOFTMAX, {"s"}, {"s1"});
  GraphNode* unknown = layer(LAYER_UNKNOWN, {"u"}, {"u1"});
  GraphNode* no_inputs =
      layer(QYNET_COEFF_LAYER, Named{}, {{"k", tp(QYNET_COEFF, DTYPE_INT8, {4})}});
  for (GraphNode* l : {active, conv3d, conv, pool, global, unknown, no_inputs}) {
    l->param.inplace_flag = 1;
    l->param.imm_buffer_flag = 1;
  }
  net->set_layer_inplace_and_imm_buffer();

  struct Want {
    GraphNode* layer;
    int inplace;
    int imm;
  };
  for (const Want& w : {Want{active, 1, 1}, Want{conv3d, 0, 1}, Want{conv, 0, 1}, Want{pool, 0, 0},
                        Want{global, 1, 1}, Want{unknown, 1, 1}, Want{no_inputs, 1, 1}}) {
    EXPECT_EQ(w.layer->param.inplace_flag, w.inplace) << w.layer->get_type();
    EXPECT_EQ(w.layer->param.imm_buffer_flag, w.imm) << w.layer->get_type();
  }
  // Rows are N, C, H, W, D; the 3-D layout takes D from shape[2].
  using Rows = std::vector<std::vector<int>>;
  EXPECT_EQ(flags->rows[active->get_id()], (Rows{{1, 2, 3, 4, 1}}));
  EXPECT_EQ(flags->rows[conv3d->get_id()], (Rows{{2, 3, 5, 6, 4}, {7, 1, 1, 1, 1}}));
  EXPECT_EQ(flags->rows[conv->get_id()], (Rows{{2, 3, 4, 30, 1}}));
  EXPECT_EQ(flags->rows.count(global->get_id()), 0u);
  EXPECT_EQ(flags->rows.count(unknown->get_id()), 0u);
  EXPECT_EQ(flags->inplace_dtype.count(unknown->get_id()), 0u);
  EXPECT_EQ(flags->inplace_dtype[active->get_id()], DTYPE_FP16);
  EXPECT_EQ(flags->inplace_dtype[no_inputs->get_id()], DTYPE_INT8);  // its output's type
}

TEST_F(LayerFlagsTest, InplaceIsDroppedForSharedInputs) {
  GraphNode* shared = layer(QYNET_ACTIVE, {"t"}, {"t1"});
  GraphNode* other = layer(QYNET_ACTIVE, {"t"}, {"t2"});
  GraphNode* second_shared = layer(QYNET_ELTWISE_BINARY, {"x", "t"}, {"t3"});
  GraphNode* alone = layer(QYNET_ACTIVE, {"u"}, {"u1"});
  GraphNode* not_inplace = layer(QYNET_ACTIVE, {"t1"}, {"t4"});
  for (GraphNode* l : {shared, other, second_shared, alone}) l->param.inplace_flag = 1;
  net->check_inplace();
  EXPECT_EQ(shared->param.inplace_flag, 0);
  EXPECT_EQ(other->param.inplace_flag, 0);
  EXPECT_EQ(second_shared->param.inplace_flag, 0);
  EXPECT_EQ(alone->param.inplace_flag, 1);
  EXPECT_EQ(not_inplace->param.inplace_flag, 0);
}

TEST_F(LayerFlagsTest, UseMaxAsThresholdOfTheLastCpuLayer) {
  layer(QYNET_ACTIVE, {"a"}, {"b"});
  GraphNode* cpu = layer(QYNET_CPU, {"b"}, {"o1", "o2"});
  bool set[2] = {false, true};
  net->set_last_cpulayer_use_max_as_th(set, 2);
  EXPECT_EQ(T("o1")->get_param().use_max_as_th, 0);
  EXPECT_EQ(T("o2")->get_param().use_max_as_th, 1);
  EXPECT_EQ(T("b")->get_param().use_max_as_th, 1);  // a new record's value
  EXPECT_EXIT(net->set_last_cpulayer_use_max_as_th(set, 1), ::testing::ExitedWithCode(255),
              "last_layer->outs.size\\(\\) == \\(unsigned int\\)num(.|\n)*ASSERT info: "
              "use_max_as_th should be per output tensor!");
  layer(QYNET_ACTIVE, {"o1"}, {"z"});
  EXPECT_EXIT(net->set_last_cpulayer_use_max_as_th(set, 2), ::testing::ExitedWithCode(255),
              "last_layer->param.layer_type == QYNET_CPU(.|\n)*ASSERT info: last layer must be cpu "
              "layer");
  g->clear();
  EXPECT_EXIT(net->set_last_cpulayer_use_max_as_th(set, 2), ::testing::ExitedWithCode(255),
              "last_layer(.|\n)*ASSERT info: add_cpu_layer should be forward before set "
              "use_max_as_th");
  (void)cpu;
}

TEST_F(LayerFlagsTest, CpuDebugLayersAfterChosenTensors) {
  QY_CHILD_DIES(false, 0, "tensor is not found for cpu_debug, tensor_id=9999", {
    qylog::set_v(2);
    GraphNode* conv =
        layer(QYNET_CONV, {{"in", tp(QYNET_NEURON, DTYPE_FP16, {1, 4})}}, {{"t", neuron({1, 4})}});
    GraphNode* a = layer(QYNET_ACTIVE, {"t"}, {"ya"});
    GraphNode* b = layer(QYNET_POOL, {"t"}, {"yb"});
    GraphEdge* in = T("in");
    GraphEdge* t = T("t");
    GraphEdge* yb = T("yb");
    const std::string ids = std::to_string(yb->get_id()) + ", " + std::to_string(t->get_id()) +
                            "x9999;" + std::to_string(in->get_id());
    setenv("QYCOMPILER_DUMP_TENSOR_BY_CPU", ids.c_str(), 1);
    const int first_new_layer = g->get_layer_max_id();
    net->add_cpu_debug_layers();

    // One debug layer per found id, in ascending tensor id order.
    std::vector<GraphNode*> added;
    for (const auto& kv : g->get_layers()) {
      if (kv.first >= first_new_layer) added.push_back(kv.second);
    }
    ASSERT_EQ(added.size(), 3u);
    struct Want {
      GraphEdge* watched;
      cpu_debug_param_t block;
    };
    const Want wants[] = {
        {in, {in->get_id(), DTYPE_FP16, -1, LAYER_UNKNOWN}},
        {t, {t->get_id(), DTYPE_FP32, conv->get_id(), QYNET_CONV}},
        {yb, {yb->get_id(), DTYPE_FP32, b->get_id(), QYNET_POOL}},
    };
    for (int i = 0; i < 3; ++i) {
      GraphNode* d = added[i];
      const Want& w = wants[i];
      EXPECT_TRUE(d->is(CPU_DEBUG));
      int size = 0;
      const cpu_debug_param_t* p = d->cpu_param<cpu_debug_param_t>(&size);
      EXPECT_EQ(size, 16);
      EXPECT_EQ(memcmp(p, &w.block, 16), 0) << i;
      ASSERT_EQ(d->get_input_tensors().size(), 1u);
      EXPECT_EQ(d->get_input_tensors()[0], w.watched);
      ASSERT_EQ(w.watched->get_dst_layers().size(), 1u);
      EXPECT_EQ(w.watched->get_dst_layers()[0], d);
      EXPECT_EQ(d->get_output_tensors()[0]->get_name(), w.watched->get_name() + "@cpu_debug");
    }
    EXPECT_EQ(a->get_input_tensors()[0]->get_name(), "t@cpu_debug");
    EXPECT_EQ(b->get_input_tensors()[0]->get_name(), "t@cpu_debug");
    EXPECT_EQ(conv->get_input_tensors()[0]->get_name(), "in@cpu_debug");
    EXPECT_EQ(T("t@cpu_debug")->get_data_type(), DTYPE_FP32);

    // Unset: nothing is added.
    unsetenv("QYCOMPILER_DUMP_TENSOR_BY_CPU");
    const int layers = g->layer_num();
    net->add_cpu_debug_layers();
    EXPECT_EQ(g->layer_num(), layers);
    exit(child_exit_status());
  });
}

TEST_F(LayerFlagsTest, ExpandDimsWrapsTensorsOnce) {
  std::vector<std::pair<std::string, tensor_param>> outs;
  const Named ins = {{"x", neuron({5, 7})}, {"w", tp(QYNET_COEFF, DTYPE_FP32, {3})}};
  EXPECT_EQ(net->add_expand_dims_layer(ins, outs), 1);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].first, "x_expand_dims");
  EXPECT_EQ(outs[0].second.dims, 3);
  EXPECT_EQ(std::vector<int>(outs[0].second.shape, outs[0].second.shape + 3),
            (std::vector<int>{1, 5, 7}));
  GraphNode* ex = T("x_expand_dims")->get_src_layer();
  ASSERT_NE(ex, nullptr);
  EXPECT_TRUE(ex->is(QYNET_EXPAND_DIM));
  EXPECT_EQ(ex->get_param().layer_param_u.expand_dim_param.axis, 0);
  EXPECT_EQ(ex->get_param().layer_param_u.expand_dim_param.ndims, 1);
  EXPECT_EQ(ex->get_input_tensors()[0], T("x"));
  GraphNode* coeff = T("w_expand_dims")->get_src_layer();
  ASSERT_NE(coeff, nullptr);
  EXPECT_TRUE(coeff->is(QYNET_COEFF_LAYER));
  EXPECT_TRUE(coeff->get_input_tensors().empty());
  EXPECT_EQ(T("w_expand_dims")->get_param().dims, 2);

  // A second coefficient gets its own wrapper; repeated entries get none.
  net->add_expand_dims_layer({{"w2", tp(QYNET_COEFF, DTYPE_FP32, {4})}}, outs);
  ASSERT_NE(T("w2_expand_dims"), nullptr);
  EXPECT_TRUE(T("w2_expand_dims")->get_src_layer()->is(QYNET_COEFF_LAYER));
  const int layers = g->layer_num();
  net->add_expand_dims_layer({ins[0], ins[1]}, outs);
  EXPECT_EQ(g->layer_num(), layers);
  ASSERT_EQ(outs.size(), 5u);
  EXPECT_EQ(outs[3].first, "x_expand_dims");
  EXPECT_EQ(outs[4].first, "w_expand_dims");

  EXPECT_EXIT(net->add_expand_dims_layer({{"q", neuron({1, 2, 3, 4})}}, outs),
              ::testing::ExitedWithCode(255),
              "top_tensor.second.dims < 4 && top_tensor.second.dims >= 1(.|\n)*"
              "ASSERT info:  1=< top_tensor.second.dims:4 < 4 ");
}

TEST_F(LayerFlagsTest, SqueezeLayersPairInputsWithOutputs) {
  EXPECT_EQ(net->add_squeeze_layer({{"a", neuron({1, 3})}, {"b", neuron({1, 4})}},
                                   {{"a1", neuron({3})}, {"b1", neuron({4})}}),
            1);
  for (const char* name : {"a1", "b1"}) {
    GraphNode* sq = T(name)->get_src_layer();
    ASSERT_NE(sq, nullptr);
    EXPECT_TRUE(sq->is(QYNET_SQUEEZE_DIM));
    EXPECT_EQ(sq->get_param().layer_param_u.squeeze_dim_param.axis_list[0], 0);
    EXPECT_EQ(sq->get_param().layer_param_u.squeeze_dim_param.axis_num, 1);
  }
  EXPECT_EQ(T("b1")->get_src_layer()->get_input_tensors()[0], T("b"));
  EXPECT_EXIT(net->add_squeeze_layer({{"c", neuron({1})}}, {}), ::testing::ExitedWithCode(255),
              "outs.size\\(\\) >= ins.size\\(\\)");
}

// Walk rule of the region tests: every tensor of an ACTIVE or POOL layer,
// nothing of other layers.
TensorSet follow_active_pool(const GraphNode* layer, const GraphEdge*) {
  TensorSet s;
  if (!layer->is(QYNET_ACTIVE) && !layer->is(QYNET_POOL)) return s;
  for (GraphEdge* t : layer->get_input_tensors()) s.insert(t);
  for (GraphEdge* t : layer->get_output_tensors()) s.insert(t);
  return s;
}

TensorSet follow_nothing(const GraphNode*, const GraphEdge*) { return {}; }

TEST_F(LayerFlagsTest, ConnectedRegion) {
  GraphNode* a = layer(QYNET_ACTIVE, {"x"}, {"t1"});
  GraphNode* b = layer(QYNET_POOL, {"t1"}, {"t2"});
  GraphNode* c = layer(QYNET_CONV, {"t2"}, {"t3"});  // stops the walk
  GraphNode* d = layer(QYNET_ACTIVE, {"t3"}, {"t4"});
  GraphNode* e = layer(QYNET_ACTIVE, {"t1"}, {"t5"});
  LayerSet layers = {d};
  TensorSet tensors = {T("t4")};
  net->get_connected_layers(b, follow_active_pool, layers, tensors);
  EXPECT_EQ(layers, (LayerSet{a, b, e}));
  EXPECT_EQ(tensors, (TensorSet{T("x"), T("t1"), T("t2"), T("t5")}));
  (void)c;

  net->get_connected_layers(c, follow_nothing, layers, tensors);
  EXPECT_TRUE(layers.empty());
  EXPECT_TRUE(tensors.empty());
}

}  // namespace
}  // namespace qytest
