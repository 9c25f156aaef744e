// Matrix-product and normalisation converters on modules traced by PyTorch
// at test time: the layers they emit, what those layers compute (evaluated
// by the numpy interpreter of recorded layers, against torch's own result
// within 1e-5) and their fatal checks.
#include <gtest/gtest.h>
#include <torch/csrc/jit/ir/irparser.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layer_dump.h"
#include "layers/qycompiler_layer_type.h"
#include "nn_convert_fixture.h"
#include "qynn/framework/op.h"
#include "qynn/framework/register.h"

namespace {

using namespace qycompiler;
using qytest::ConvertedModule;
using qytest::input_names;
using qytest::node_prefix;
using qytest::output_names;
using qytest::shape_of;

using Ints = std::vector<int>;
using Types = std::vector<layer_type>;

// The layers that compute, constants apart.
std::vector<GraphNode*> computing(const ConvertedModule& c) {
  std::vector<GraphNode*> out;
  for (GraphNode* l : c.layers()) {
    if (!l->is(QYNET_COEFF_LAYER) && !l->is(QYNET_SHAPE_CONST)) out.push_back(l);
  }
  return out;
}

// The recorded layers dumped to `dir`/dump with the numpy interpreter's
// arguments: run on the module's inputs they must give torch's outputs.
void dump_for_torch_result(const ConvertedModule& c, const std::string& dir) {
  ASSERT_TRUE(qytest::dump_layers(c.net, dir + "/dump"));
  std::vector<std::pair<std::string, std::string>> inputs, expected;
  for (size_t i = 1; i < c.graph->inputs().size(); ++i) {
    const std::string name = qy::input(c.graph, i);
    const std::string file = dir + "/in" + std::to_string(i) + ".npy";
    ASSERT_TRUE(qytest::write_npy(file, c.value(name).toTensor()));
    inputs.emplace_back(name, file);
  }
  for (size_t k = 0; k < c.outputs.size(); ++k) {
    const std::string file = dir + "/out" + std::to_string(k) + ".npy";
    ASSERT_TRUE(qytest::write_npy(file, c.value(c.outputs[k]).toTensor()));
    expected.emplace_back(c.outputs[k], file);
  }
  ASSERT_TRUE(qytest::write_layer_interpreter_args(dir + "/dump", inputs, expected,
                                                   "--atol 1e-5 --rtol 1e-5"));
}

// The interpreter's verdicts on the dumps of dump_for_torch_result, from
// one Python process.
void expect_torch_results(const std::vector<std::string>& dirs,
                          const std::vector<std::string>& names) {
  std::vector<std::string> dumps;
  for (const std::string& d : dirs) dumps.push_back(d + "/dump");
  const std::vector<int> status = qytest::run_layer_interpreter_batch(dumps);
  for (size_t i = 0; i < dumps.size(); ++i) {
    EXPECT_EQ(status[i], 0) << names[i] << "\n" << qytest::read_text(dumps[i] + "/interpreter.log");
  }
}

// The recorded layers, run by the numpy interpreter on the module's inputs,
// give torch's outputs.
void expect_torch_result(const ConvertedModule& c) {
  const std::string dir = qytest::make_temp_dir();
  dump_for_torch_result(c, dir);
  if (::testing::Test::HasFatalFailure()) return;
  expect_torch_results({dir}, {"the conversion"});
}

// The decomposition of statistics of the data: mean, subtract, square,
// mean, add eps, reciprocal square root, multiply.
const Types kStatistics = {QYNET_REDUCE_FULL,     QYNET_BROADCAST_BINARY, QYNET_ACTIVE,
                           QYNET_REDUCE_FULL,     QYNET_CONST_BINARY,     QYNET_ACTIVE,
                           QYNET_BROADCAST_BINARY};

Types with(Types t, std::initializer_list<layer_type> more) {
  t.insert(t.end(), more);
  return t;
}

Ints reduce_axes(const GraphNode* l) {
  const reduce_full_layer_param& p = l->get_param().layer_param_u.reduce_full_param;
  return Ints(p.axis_list, p.axis_list + p.axis_num);
}

struct Case {
  const char* model;
  Types types;  // of the computing layers
  bool numeric;
  std::function<void(const ConvertedModule&)> check;
};

const auto kNothing = [](const ConvertedModule&) {};

// Each case converted in a child process of its own; one interpreter run
// then checks the values of the numeric ones.
void run_cases(const std::vector<Case>& cases) {
  std::vector<std::string> dirs, names;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    const std::string dir = qytest::make_temp_dir();
    QY_FRONT_END_CHILD({
      const ConvertedModule c(k.model);
      EXPECT_EQ(qytest::types_of(computing(c)), k.types);
      if (::testing::Test::HasFailure()) return;
      k.check(c);
      if (k.numeric) dump_for_torch_result(c, dir);
    });
    if (k.numeric) {
      dirs.push_back(dir);
      names.push_back(k.model);
    }
  }
  if (!::testing::Test::HasFailure()) expect_torch_results(dirs, names);
}

class MatmulNormConverters : public ::testing::Test {
 protected:
  void SetUp() override { QY_REQUIRE_NN_FIXTURES(); }
};

TEST_F(MatmulNormConverters, MatrixProducts) {
  run_cases({
      // A constant right matrix: one fully connected layer of its weights.
      {"mm_const",
       {QYNET_FC},
       true,
       [](const ConvertedModule& c) {
         const GraphNode* l = computing(c)[0];
         EXPECT_EQ(input_names(l).at(0), qy::input(c.graph, 1));
         EXPECT_EQ(output_names(l), c.outputs);
         EXPECT_EQ(l->ins.size(), 2u);
       }},
      // Two computed operands: expand, expand, multiply, sum over axis 1.
      {"mm_computed",
       {QYNET_EXPAND_DIM, QYNET_EXPAND_DIM, QYNET_BROADCAST_BINARY, QYNET_REDUCE_FULL},
       true,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         const std::string p = node_prefix(l[0]);
         EXPECT_EQ(output_names(l[2]), std::vector<std::string>{p + "@mul"});
         EXPECT_EQ(shape_of(l[2]->outs[0]), (Ints{3, 4, 5}));
         EXPECT_EQ(reduce_axes(l[3]), Ints{1});
         EXPECT_EQ(l[3]->get_param().layer_param_u.reduce_full_param.keep_dims, 0);
         EXPECT_EQ(l[3]->get_param().layer_param_u.reduce_full_param.reduce_method, 1);
       }},
      // The constant left operand is emitted, so the multiply reads a tensor.
      {"mm_const_left",
       {QYNET_EXPAND_DIM, QYNET_EXPAND_DIM, QYNET_BROADCAST_BINARY, QYNET_REDUCE_FULL},
       true,
       kNothing},
      // The batch matmul layer takes matrices: a vector is lifted, and its
      // unit axis squeezed off the product.
      {"matmul_1d",
       {QYNET_EXPAND_DIM, QYNET_BATCH_MATMUL, QYNET_SQUEEZE_DIM},
       false,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         const std::string p = node_prefix(l[0]);
         EXPECT_EQ(input_names(l[1]),
                   (std::vector<std::string>{p + "@left", qy::input(c.graph, 2)}));
         EXPECT_EQ(shape_of(l[1]->ins[1]), (Ints{4, 5}));
         EXPECT_EQ(output_names(l[2]), c.outputs);
         EXPECT_EQ(l[2]->get_param().layer_param_u.squeeze_dim_param.axis_list[0], 0);
       }},
      {"matmul_const",
       {QYNET_BATCH_MATMUL},
       false,
       [](const ConvertedModule& c) {
         const GraphNode* l = computing(c)[0];
         EXPECT_EQ(shape_of(l->ins[1]), (Ints{2, 4, 5}));
         EXPECT_TRUE(l->ins[1]->has_host_data());
       }},
      {"bmm", {QYNET_BATCH_MATMUL}, false, kNothing},
      // beta = alpha = 1: the product and one add.
      {"addmm",
       {QYNET_FC, QYNET_BROADCAST_BINARY},
       true,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         EXPECT_EQ(output_names(l[0]), std::vector<std::string>{node_prefix(l[0]) + "@fc"});
       }},
      {"addmm_scaled",
       {QYNET_FC, QYNET_CONST_BINARY, QYNET_CONST_BINARY, QYNET_BROADCAST_BINARY},
       true,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         const std::string p = node_prefix(l[0]);
         EXPECT_EQ(output_names(l[1]), std::vector<std::string>{p + "@afc"});
         EXPECT_EQ(l[1]->get_param().layer_param_u.const_binary_param.b_value, 2.0f);
         EXPECT_EQ(output_names(l[2]), std::vector<std::string>{p + "@bs"});
         EXPECT_EQ(l[2]->get_param().layer_param_u.const_binary_param.b_value, 0.5f);
       }},
      // beta 0: the added term (all NaN here) is left out, as torch does.
      {"addmm_beta0",
       {QYNET_FC, QYNET_CONST_BINARY},
       true,
       [](const ConvertedModule& c) { EXPECT_EQ(output_names(computing(c)[1]), c.outputs); }},
      {"linear",
       {QYNET_FC},
       true,
       [](const ConvertedModule& c) { EXPECT_EQ(computing(c)[0]->ins.size(), 3u); }},
      // The leading dimensions become the layer's rows and come back after
      // it; no bias.
      {"linear_nobias_rank3",
       {QYNET_RESHAPE, QYNET_FC, QYNET_RESHAPE},
       true,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         EXPECT_EQ(l[1]->ins.size(), 2u);
         EXPECT_EQ(shape_of(l[1]->outs[0]), (Ints{6, 5}));
         EXPECT_EQ(output_names(l[2]), c.outputs);
       }},
  });
}

// The constant operand is emitted under its element name before the einsum
// builder lowers the equation.
TEST_F(MatmulNormConverters, EinsumEmitsConstantOperandsFirst) {
  QY_FRONT_END_CHILD({
    const ConvertedModule c("einsum");
    const torch::jit::Node* list = nullptr;
    for (const torch::jit::Node* n : c.graph->nodes()) {
      if (n->kind() == c10::prim::ListConstruct) list = n;
    }
    ASSERT_NE(list, nullptr);
    const std::string w = list->input(1)->debugName();
    const GraphEdge* t = c.tensor(w);
    ASSERT_NE(t, nullptr);
    const at::Tensor ref = c.value(w).toTensor().contiguous();
    EXPECT_EQ(t->get_param().host_mem.to_vector<float>(),
              std::vector<float>(ref.data_ptr<float>(), ref.data_ptr<float>() + ref.numel()));
    EXPECT_FALSE(computing(c).empty());
    expect_torch_result(c);
  });
}

TEST_F(MatmulNormConverters, Normalisations) {
  run_cases({
      // Evaluation mode, identity affine part: one batch-norm layer.
      {"bn_identity",
       {QYNET_BATCHNORM},
       true,
       [](const ConvertedModule& c) {
         const GraphNode* l = computing(c)[0];
         EXPECT_EQ(output_names(l), c.outputs);
         EXPECT_EQ(l->ins.size(), 3u);
       }},
      {"bn_affine",
       {QYNET_BATCHNORM, QYNET_SCALE},
       true,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         const std::string p = node_prefix(l[0]);
         EXPECT_EQ(output_names(l[0]), std::vector<std::string>{p + "@batch_norm"});
         EXPECT_EQ(output_names(l[1]), c.outputs);
         EXPECT_EQ(node_prefix(l[1]), p);
         EXPECT_EQ(l[1]->ins.size(), 3u);  // the zero bias is passed
       }},
      {"bn_plain", {QYNET_BATCHNORM}, true, kNothing},
      {"bn_bias_only", {QYNET_BATCHNORM, QYNET_BIASADD}, true, kNothing},
      // Training mode: statistics of the batch over every axis but 1.
      {"bn_train", with(kStatistics, {QYNET_SCALE}), true,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         EXPECT_EQ(reduce_axes(l[0]), (Ints{0, 2, 3}));
         EXPECT_EQ(shape_of(l[0]->outs[0]), (Ints{1, 3, 1, 1}));
         EXPECT_EQ(l[4]->get_param().layer_param_u.const_binary_param.b_value, 1e-3f);
       }},
      {"bn_train_2d", kStatistics, true,
       [](const ConvertedModule& c) { EXPECT_EQ(reduce_axes(computing(c)[0]), Ints{0}); }},
      // Input statistics: one group per channel; identity weight and zero
      // bias passed as absent.
      {"in_identity",
       {QYNET_GROUP_NORM},
       true,
       [](const ConvertedModule& c) {
         const group_norm_layer_param& p =
             computing(c)[0]->get_param().layer_param_u.group_norm_param;
         EXPECT_EQ(p.group_num, 3);
         EXPECT_EQ(p.affine, 0);
       }},
      {"in_running", {QYNET_BATCHNORM, QYNET_SCALE}, true, kNothing},
      {"ln_affine",
       with(kStatistics,
            {QYNET_EXPAND_DIM, QYNET_BROADCAST_BINARY, QYNET_EXPAND_DIM, QYNET_BROADCAST_BINARY}),
       true,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         const std::string p = node_prefix(l[0]);
         EXPECT_EQ(reduce_axes(l[0]), (Ints{2, 3}));
         EXPECT_EQ(shape_of(l[0]->outs[0]), (Ints{2, 3, 1, 1}));
         EXPECT_EQ(output_names(l[6]), std::vector<std::string>{p + "@layer_norm"});
         EXPECT_EQ(output_names(l[8]), std::vector<std::string>{p + "@weight"});
         EXPECT_EQ(output_names(l[10]), c.outputs);
       }},
      {"ln_bias_only", with(kStatistics, {QYNET_EXPAND_DIM, QYNET_BROADCAST_BINARY}), true,
       kNothing},
      // A computed weight is applied though it holds only ones.
      {"ln_computed_weight", with(kStatistics, {QYNET_EXPAND_DIM, QYNET_BROADCAST_BINARY}), true,
       [](const ConvertedModule& c) {
         EXPECT_EQ(input_names(computing(c)[7]).at(0), qy::input(c.graph, 2));
       }},
      {"gn_identity",
       {QYNET_GROUP_NORM},
       true,
       [](const ConvertedModule& c) {
         const group_norm_layer_param& p =
             computing(c)[0]->get_param().layer_param_u.group_norm_param;
         EXPECT_EQ(p.group_num, 2);
         EXPECT_EQ(p.affine, 0);
       }},
      {"gn_affine",
       {QYNET_GROUP_NORM},
       true,
       [](const ConvertedModule& c) {
         EXPECT_EQ(computing(c)[0]->get_param().layer_param_u.group_norm_param.affine, 3);
       }},
      // The 2-norm: square, sum, square root.
      {"norm",
       {QYNET_ACTIVE, QYNET_REDUCE_FULL, QYNET_ACTIVE},
       true,
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> l = computing(c);
         EXPECT_EQ(reduce_axes(l[1]), Ints{1});
         EXPECT_EQ(shape_of(l[2]->outs[0]), Ints{3});
       }},
      {"norm_keep", {QYNET_ACTIVE, QYNET_REDUCE_FULL, QYNET_ACTIVE}, true, kNothing},
  });
}

// torch.mm refuses operands of other ranks, so no module reaches these
// paths: the converter is driven on a parsed node holding the values the
// walker would have recorded.
std::vector<std::string> convert_mm_node(const at::Tensor& a, int a_flags, const at::Tensor& b,
                                         int b_flags, const at::Tensor& out) {
  auto g = std::make_shared<torch::jit::Graph>();
  torch::jit::parseIR(
      "graph(%a : Tensor, %b : Tensor):\n  %c : Tensor = aten::mm(%a, %b)\n  return (%c)\n",
      g.get());
  void* handle = create_qycompiler_dir("QY7104X", qytest::make_temp_dir().c_str());
  qy::setHandle(handle);
  qy::QYNet net({});
  const torch::jit::Node* node = g->outputs()[0]->node();
  net.setValue(node->input(0)->debugName(), qy::ValueInfo{a_flags, new c10::IValue(a)});
  net.setValue(node->input(1)->debugName(), qy::ValueInfo{b_flags, new c10::IValue(b)});
  net.setValue(node->output(0)->debugName(), qy::ValueInfo{0x10, new c10::IValue(out)});
  std::unique_ptr<qy::QYOp> op(qy::getOp(node));
  op->setNet(&net);
  EXPECT_EQ(op->addLayerInternal(), std::vector<int>{0x10});
  std::vector<std::string> outs;
  for (const auto& kv : qytest::net_graph_of(handle)->get_basic_graph()->get_layers()) {
    for (const GraphEdge* t : kv.second->get_output_tensors()) outs.push_back(t->get_name());
  }
  // The node's output last, under a fixed name.
  if (!outs.empty() && outs.back() == node->output(0)->debugName()) outs.back() = "<out>";
  return outs;
}

// A left operand [2, 3, K] is flattened to [6, K] for the fully connected
// layer, and the product gets its leading dimensions back from the shapes.
TEST_F(MatmulNormConverters, MmFlattensALeftOperandOfRankThree) {
  QY_FRONT_END_CHILD({
    const std::string p = "layer-" + std::to_string(qy::QYOp::count_);
    const std::vector<std::string> outs =
        convert_mm_node(at::randn({2, 3, 4}), 0x10, at::randn({4, 5}), 0x120, at::randn({2, 3, 5}));
    EXPECT_EQ(outs, (std::vector<std::string>{p + "@ishape", p + "@head", p + "@2-dim-left",
                                              p + "@2-dim-output", p + "@oshape", p + "@tail",
                                              p + "@os", "<out>"}));
    const GraphNode* fc = qytest::net_graph_of(qy::getHandle())
                              ->get_tensor_by_name(p + "@2-dim-output")
                              ->get_src_layer();
    ASSERT_TRUE(fc->is(QYNET_FC));
    EXPECT_EQ(shape_of(fc->ins[0]), (Ints{6, 4}));
    EXPECT_EQ(shape_of(fc->outs[0]), (Ints{6, 5}));
  });
}

TEST_F(MatmulNormConverters, FatalChecksEndWithTheirTexts) {
  qytest::expect_fatal_conversions({
      {"addmm_computed_right", "addmm:10\\] Check failed: IS_CONST\\(2\\) "},
      {"gn_weight_only", "group_norm:16\\] Check failed: IS_TENSOR\\(2\\) == IS_TENSOR\\(3\\) "},
      {"norm_p1", "norm:11\\] Check failed: TO_FLOAT\\(1\\) == 2.f "},
  });
  // A right operand of rank 3 needs a left one of rank 3.
  EXPECT_DEATH(
      convert_mm_node(at::randn({3, 4}), 0x10, at::randn({2, 4, 5}), 0x10, at::randn({2, 3, 5})),
      "mm:41\\] Check failed: ID\\(0\\) == ID\\(1\\) ");
}

}  // namespace
