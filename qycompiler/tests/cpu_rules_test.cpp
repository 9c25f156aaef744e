// Host gathers whose constant indices ascend by a fixed step become strided
// slices; numpy evaluates every graph before and after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qycpu_params.h"
#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Builds a graph in which a host gather feeds a ReLU and checks whether the rule turns the gather
// into a strided slice. Each case pairs a builder calling gather() with the layer kinds expected
// afterwards and an optional check that reads the new layer through slice().
class CpuRules : public RuleGraphTest {
 public:
  // GATHER(axis) of x [2, 7, 4] by constant indices, then a ReLU.
  void gather(int axis, std::vector<int32_t> idx) {
    input("x", {2, 7, 4});
    shape_const("i", idx);
    GraphNode* l = uninferred(QYNET_CPU, {"x", "i"}, {"y"});
    cpu_gather rec{axis};
    l->to_cpu_layer(CPU_GATHER, rec);
    // The record keeps the axis as given, so the rule sees -2; the output shape, set by hand here,
    // needs it as 1.
    const int a = axis < 0 ? axis + 3 : axis;
    std::vector<int> shape = {2, 7, 4};
    shape[a] = static_cast<int>(idx.size());
    l->outs[0]->param = rule_tensor(QYNET_NEURON, DTYPE_FP32, shape);
    L(QYNET_RELU, {"y"}, {"z"});
  }
  // Valid once y comes from a strided slice, since this reads that member of a parameter union.
  const stride_slice_layer_param& slice() const {
    return T("y")->in->param.layer_param_u.stride_slice_param;
  }
};

using Case = RuleCase<CpuRules>;

TEST(CpuRulesTables, AscendingConstantGathersBecomeStridedSlices) {
  const std::vector<std::string> kept = {"QYNET_CPU", "QYNET_RELU", "QYNET_SHAPE_CONST"};
  const std::vector<Case> cases = {
      {"axis -2, indices 1 3 5",
       [](CpuRules& f) {
         f.gather(-2, {1, 3, 5});
       },
       {"QYNET_RELU", "QYNET_STRIDESLICE"},
       [](CpuRules& f) {
         const stride_slice_layer_param& s = f.slice();
         EXPECT_EQ(s.shape_size, 3);
         EXPECT_EQ(s.begin_index[1], 1);
         EXPECT_EQ(s.end_index[1], 6);
         EXPECT_EQ(std::vector<int>(s.stride, s.stride + 3), (std::vector<int>{1, 2, 1}));
         // 5 is binary 101: axes 0 and 2 are taken whole, axis 1 by its bounds.
         EXPECT_EQ(s.begin_mask, 5);
         EXPECT_EQ(s.end_mask, 5);
         EXPECT_EQ(f.T("y")->param.shape[1], 3);
         EXPECT_EQ(f.T("y")->in->ins.size(), 1u);
       }},
      {"axis 1, index -1",
       [](CpuRules& f) { f.gather(1, {-1}); },
       {"QYNET_RELU", "QYNET_STRIDESLICE"},
       [](CpuRules& f) {
         EXPECT_EQ(f.slice().begin_index[1], -1);
         // An end of -1 + 1 = 0 would select nothing, so bit 1 is set as well and the end stays
         // open.
         EXPECT_EQ(f.slice().end_mask, 7);
       }},
      {"indices 1 3 6",
       [](CpuRules& f) {
         f.gather(1, {1, 3, 6});
       },
       kept, nullptr},
      {"indices -1 0",
       [](CpuRules& f) {
         // The step is +1, but the positions run from 6 back to 0.
         f.gather(1, {-1, 0});
       },
       kept, nullptr},
      {"indices 3 2 1",
       [](CpuRules& f) {
         f.gather(1, {3, 2, 1});
       },
       kept, nullptr},
  };
  run_rule_cases(cases);
}

// An index past the axis is no slice of it (numpy cannot evaluate it).
TEST_F(CpuRules, IndexPastTheAxisStaysOnTheHost) {
  gather(1, {1, 7});
  // The step of 6 is regular, so it is index 7, beyond the last position 6, that rules the slice
  // out.
  EXPECT_FALSE(qy_filter_cpu_gather(g, T("y")->in));
  EXPECT_TRUE(T("y")->in->is(CPU_GATHER));
}

}  // namespace
