// Embedding converters on traced and scripted fixtures: the host CPU
// layers (gather and embedding bag) with their tensors, types and parameter
// blocks, a numpy evaluation against torch, and the bag form's checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "nn_converter_fixtures.h"
#include "qycpu_params.h"

namespace {

using namespace qycompiler;
using qytest::Converted;

class Embedding : public ::testing::Test {
 protected:
  void SetUp() override { QY_REQUIRE_NN_FIXTURES(); }
};

std::vector<int32_t> block_of(const GraphNode* l) {
  const cpu_layer_param& p = l->get_param().layer_param_u.cpu_param;
  std::vector<int32_t> v(static_cast<size_t>(p.param_size) / 4);
  if (!v.empty()) std::memcpy(v.data(), p.param, v.size() * 4);
  return v;
}

std::vector<DATA_TYPE_T> types_of(const std::vector<GraphEdge*>& tensors) {
  std::vector<DATA_TYPE_T> t;
  for (const GraphEdge* e : tensors) t.push_back(e->get_data_type());
  return t;
}

// Look-ups gather rows (axis 0) of the table; int64 indices are declared
// INT32; a padding index changes nothing; a constant table is emitted.
TEST_F(Embedding, LookupsAreGatherLayers) {
  QY_FRONT_END_CHILD({
    Converted c("embedding");
    ASSERT_EQ(c.outputs.size(), 2u);
    const char* tables[] = {"plain", "padded"};
    for (size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr);
      ASSERT_EQ(l->get_type(), QYNET_CPU);
      EXPECT_EQ(l->get_param().layer_param_u.cpu_param.op_type, CPU_GATHER);
      EXPECT_EQ(block_of(l), std::vector<int32_t>{0});
      const auto ins = l->get_input_tensors();
      ASSERT_EQ(ins.size(), 2u);
      EXPECT_EQ(types_of(ins), (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_INT32}));
      EXPECT_EQ(qytest::shape_of(ins[0]), (std::vector<int>{10, 3}));
      EXPECT_EQ(qytest::shape_of(ins[1]), (std::vector<int>{2, 3}));
      EXPECT_EQ(qytest::data_of<float>(ins[0]),
                qytest::floats_of(qytest::nn_value("embedding", tables[k])));
      EXPECT_EQ(qytest::shape_of(l->get_output_tensors()[0]), (std::vector<int>{2, 3, 3}));
    }
  });
}

// A computed table is read by name like the indices.
TEST_F(Embedding, LookupOfAComputedTable) {
  QY_FRONT_END_CHILD({
    Converted c("embedding_table");
    const GraphNode* l = c.producer(c.outputs.at(0));
    ASSERT_NE(l, nullptr);
    const auto ins = l->get_input_tensors();
    ASSERT_EQ(ins.size(), 2u);
    EXPECT_EQ(qytest::names_of(ins),
              (std::vector<std::string>{qy::input(c.graph, 1), qy::input(c.graph, 2)}));
    EXPECT_EQ(ins[0]->get_src_layer(), nullptr);
    EXPECT_EQ(qytest::shape_of(l->get_output_tensors()[0]), (std::vector<int>{4, 4}));
  });
}

// Sum, mean and max bags: the block holds rows, width and PyTorch's mode;
// the table is a constant, indices and offsets keep their names.
TEST_F(Embedding, BagsCarryRowsWidthAndMode) {
  QY_FRONT_END_CHILD({
    Converted c("bags");
    ASSERT_EQ(c.outputs.size(), 3u);
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(mode);
      const GraphNode* l = c.producer(c.outputs[mode]);
      ASSERT_NE(l, nullptr);
      ASSERT_EQ(l->get_type(), QYNET_CPU);
      EXPECT_EQ(l->get_param().layer_param_u.cpu_param.op_type, CPU_EMBEDDING_BAG);
      EXPECT_EQ(block_of(l), (std::vector<int32_t>{10, 3, mode}));
      const auto ins = l->get_input_tensors();
      ASSERT_EQ(ins.size(), 3u);
      EXPECT_TRUE(ins[0]->is_const() || ins[0]->get_src_layer()->get_type() == QYNET_COEFF_LAYER);
      EXPECT_EQ(qytest::shape_of(ins[1]), std::vector<int>{8});
      EXPECT_EQ(qytest::shape_of(ins[2]), std::vector<int>{4});
      EXPECT_EQ(qytest::shape_of(l->get_output_tensors()[0]), (std::vector<int>{4, 3}));
      EXPECT_EQ(l->get_output_tensors().size(), 1u);
    }
  });
}

// A double table passes (it maps to FP32) and is copied as floats.
TEST_F(Embedding, DoubleTableIsCopiedAsFloats) {
  QY_FRONT_END_CHILD({
    Converted c("bag_double");
    const GraphNode* l = c.producer(c.outputs.at(0));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(block_of(l), (std::vector<int32_t>{10, 3, 2}));
    // Every output is flagged as produced, although only the bags are.
    EXPECT_EQ(qytest::output_flags(c, "aten::embedding_bag"), std::vector<int>(4, 0x10));
    EXPECT_EQ(l->get_input_tensors()[0]->get_data_type(), DTYPE_FP32);
    EXPECT_EQ(qytest::data_of<float>(l->get_input_tensors()[0]),
              qytest::floats_of(qytest::nn_value("bag_double", "table")));
  });
}

TEST_F(Embedding, LayersEqualTorch) {
  qytest::expect_layers_equal_torch_each({"embedding", "embedding_table", "bags", "bag_double"});
}

TEST_F(Embedding, BagChecks) {
  const std::pair<const char*, const char*> cases[] = {
      {"bag_grad", "Check failed: TO_BOOL\\(3\\) == false "},
      {"bag_last", "Check failed: TO_BOOL\\(7\\) == false "},
      {"bag_weighted", "Check failed: ISV\\(6\\).size\\(\\) == 0 "},
      {"bag_2d", "Check failed: ISV\\(1\\).size\\(\\) == 1 && ISV\\(2\\).size\\(\\) == 1 "},
      {"bag_table", "Check failed: IS_CONST\\(0\\) "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_DEATH({ Converted converted(c.first); }, c.second);
  }
}

}  // namespace

namespace {

// A large table reaches the compiler as the tensor's own bytes: the front
// end adds no copy of its own, and the compiler holds one more copy at most.
TEST(EmbeddingMemory, ALargeTableIsHeldByTheModuleAndOneCopy) {
  const int64_t rows = 8192, cols = 4096;  // 128 MiB of FP32
  const std::string dir = qytest::make_temp_dir();
  const std::string path = dir + "/big_table.pt";
  {
    torch::jit::Module m("BigTable");
    m.register_parameter("table", torch::arange(rows * cols, torch::kFloat).reshape({rows, cols}),
                         false);
    m.define("def forward(self, x):\n  return torch.embedding(self.table, x)\n");
    m.save(path);
  }
  const long size_kib = static_cast<long>(rows * cols * 4 / 1024);
  const long growth = qytest::peak_growth_kib([&] {
    qytest::ConvertedForward c =
        qytest::convert_forward(path, {torch::tensor({3, 5}, torch::kLong).reshape({1, 2})});
    const qycompiler::GraphEdge* t = nullptr;
    auto* net = static_cast<qycompiler::Qycompiler*>(c.handle)->get_qycompiler_net();
    for (const auto& entry : net->get_net_graph()->get_basic_graph()->get_tensors()) {
      const qycompiler::GraphEdge* e = entry.second;
      if (e->get_param().host_mem.mem_size() == static_cast<uint64_t>(rows * cols * 4)) t = e;
    }
    if (t == nullptr) _exit(2);
    if (t->get_param().host_mem.float_data()[5 * cols + 7] != static_cast<float>(5 * cols + 7))
      _exit(3);
  });
  ASSERT_GE(growth, 0) << "the child could not convert the net";
  // The loaded module's table and the compiler's copy; each extra copy of
  // the table would add a whole size_kib.
  EXPECT_LT(growth, size_kib * 5 / 2) << "peak growth " << growth << " KiB for a table of "
                                      << size_kib << " KiB";
}

}  // namespace
