// Host-memory offsets of the tensors of CPU and SWITCH layers against
// hand-derived layouts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_pass_fixture.h"
#include "graph_test_layer.h"
#include "optimizer/memory/qycompiler_cpu_mem_alloc.h"
#include "qycompiler_context.h"

namespace qytest {
namespace {

struct HostLayer {
  layer_type type;
  std::vector<std::string> ins, outs;
};

struct CpuCase {
  const char* name;
  std::map<std::string, tensor_param> tensors;  // others: FP32 of 1x1x1x4
  std::vector<std::vector<HostLayer>> groups;
  std::map<std::string, int> offsets;  // tensors that get CPU memory
  unsigned int total;
};

tensor_param f32(std::initializer_list<int> shape) { return tp(QYNET_NEURON, DTYPE_FP32, shape); }

const CpuCase kCpuCases[] = {
    // a is released at group 1, so c takes offset 0; b is released at group
    // 2 and d fits behind c.
    {"first_fit_reuse",
     {{"b", f32({1, 2, 1, 4})}},
     {{{QYNET_CPU, {"a"}, {"b"}}}, {{QYNET_CPU, {"b"}, {"c"}}}, {{QYNET_CPU, {"c"}, {"d"}}}},
     {{"a", 0}, {"b", 16}, {"c", 0}, {"d", 16}},
     48},
    // q and s are freed at group 1; the 16-byte hole between p and r is
    // exactly t's size and is not used.
    {"gap_of_equal_size_unused",
     {},
     {{{QYNET_CPU, {"p", "q", "r"}, {"s"}}}, {{QYNET_CPU, {"p", "r"}, {"t"}}}},
     {{"p", 0}, {"q", 16}, {"r", 32}, {"s", 48}, {"t", 48}},
     64},
    // A tensor read in group 0 and group 3 keeps its space throughout; e
    // takes the hole b left.
    {"long_lived_tensor",
     {},
     {{{QYNET_CPU, {"a"}, {"b"}}},
      {{QYNET_CPU, {"b"}, {"c"}}},
      {{QYNET_CPU, {"c"}, {"d"}}},
      {{QYNET_CPU, {"a", "d"}, {"e"}}}},
     {{"a", 0}, {"b", 16}, {"c", 32}, {"d", 48}, {"e", 16}},
     64},
    // CPU constants never get memory; of the counted inputs of every SWITCH
    // layer the first is skipped and the second recorded.
    {"switch_inputs",
     {{"k", tp(QYNET_CPU_CONST, DTYPE_FP32, {1, 1, 1, 4})},
      {"d1", f32({1, 3, 1, 1})},
      {"d2", f32({1, 2, 1, 1})}},
     {{{QYNET_SWITCH, {"k", "c1", "d1", "e1"}, {"o1"}}}, {{QYNET_SWITCH, {"c2", "d2"}, {"o2"}}}},
     {{"d1", 0}, {"d2", 0}},
     12},
    // A net without host layers needs no host memory.
    {"no_host_layers", {}, {{{QYNET_ACTIVE, {"a"}, {"b"}}}}, {}, 0},
};

class CpuMemory : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuMemory, OffsetsAndTotalMatchTheHandTable) {
  const CpuCase& c = GetParam();
  use_chip("QY7104X");
  NetGraph net;
  Graph* g = net.get_basic_graph();
  auto layers = install_test_layers(g);
  std::vector<std::vector<int>> groups;
  for (const auto& group : c.groups) {
    groups.emplace_back();
    for (const HostLayer& l : group) {
      Named in, out;
      auto desc = [&](const std::string& n) {
        auto it = c.tensors.find(n);
        return it != c.tensors.end() ? it->second : f32({1, 1, 1, 4});
      };
      for (auto& n : l.ins) in.emplace_back(n, desc(n));
      for (auto& n : l.outs) out.emplace_back(n, desc(n));
      layer_param p(l.type);
      groups.back().push_back(g->add_layer(p, in, out)->get_id());
    }
  }
  for (auto& kv : g->get_tensors()) kv.second->param.cpu_mem_offset = -7;
  Context ctx;
  ctx.m_net_cpu_mem_size[0] = 99;
  qycompiler_cpu_mem_alloc alloc(&net);
  alloc.alloc_all_cpu_memory(groups, &ctx);
  EXPECT_EQ(ctx.m_net_cpu_mem_size[0], c.total);
  std::map<std::string, int> got;
  for (auto& kv : g->get_tensors()) {
    if (kv.second->param.cpu_mem_offset != -7)
      got[kv.second->name] = kv.second->param.cpu_mem_offset;
  }
  EXPECT_EQ(got, c.offsets);
  qycompiler_layer::qycompiler_layers_.clear();
}

INSTANTIATE_TEST_SUITE_P(Groups, CpuMemory, ::testing::ValuesIn(kCpuCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qytest
