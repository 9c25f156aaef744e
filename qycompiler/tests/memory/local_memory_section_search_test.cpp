// The section search of local-memory allocation: a group too large for
// local memory gets more sections until its buffers are placed, and fails
// when the limits are passed.
#include <gtest/gtest.h>

#include "group_slicing_fixture.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_net_config.h"

namespace qytest {
namespace {

class LocalMemorySectionSearch : public GroupSlicingTest {
 public:
  void SetUp() override {
    GroupSlicingTest::SetUp();
    use_software_pipeline = false;
    use_partial_coeff_reload = false;
    timestep_method = 0;
  }
  // x -> a -> b, all FP32 neurons of `shape`.
  LgInfo chain(std::vector<int> shape) {
    GraphNode* l1 = layer(layer_param(QYNET_ACTIVE), {{"x", shape, QYNET_NEURON, DTYPE_FP32}},
                          {{"a", shape, QYNET_NEURON, DTYPE_FP32}});
    GraphNode* l2 =
        layer(layer_param(QYNET_ACTIVE), {{"a"}}, {{"b", shape, QYNET_NEURON, DTYPE_FP32}});
    subnet = {l1->get_id(), l2->get_id()};
    return group_of({l1, l2});
  }
  std::vector<int> subnet;
};

TEST_F(LocalMemorySectionSearch, RaisesBatchSectionsUntilTheBuffersFit) {
  // Two and a half local memories live at the peak with one section.
  const LgInfo grp = chain({4, 20, 32, 32});
  NetTimeStep t;
  shape_secs s;
  ASSERT_EQ(local_memory_allocate(g, grp, &t, s, nullptr, subnet), 0);
  EXPECT_GT(s.nsecs, 1);
  EXPECT_LE(t.get_lmem_occupation(), TPUInfo::current().get_lmem_size());
  ASSERT_FALSE(t.get_lmem_buffer().empty());
  for (const auto& kv : t.get_lmem_buffer()) {
    EXPECT_GE(kv.second.local_mem_offset, 0);
    EXPECT_LE(kv.second.local_mem_offset + kv.second.local_mem_size, t.get_lmem_occupation());
  }
  // One batch section less does not fit.
  NetTimeStep u;
  shape_secs fewer = s;
  --fewer.nsecs;
  ASSERT_EQ(time_step_assignment(g, grp, &u, nullptr, fewer, subnet), 0);
  ASSERT_TRUE(u.update_all_mem_buffer_size(g, grp));
  EXPECT_EQ(lmem_allocate_method_select(g, grp.ids, &u, fewer), 1);
}

TEST_F(LocalMemorySectionSearch, FailsWhenNoSectionsWithinTheLimitsFit) {
  const LgInfo grp = chain({1, 80, 32, 32});
  world().forbid.insert({grp.ids[0], 2});  // no height split
  use_d_split_optimize = false;
  use_w_split_optimize = false;
  NetTimeStep t;
  shape_secs s;
  EXPECT_EQ(local_memory_allocate(g, grp, &t, s, nullptr, subnet), 1);
}

}  // namespace
}  // namespace qytest
