// Double buffering of local Winograd weights on hand-built groups.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "group_slicing_fixture.h"
#include "optimizer/timestep/use_double_buffer_pass.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

namespace qytest {
namespace {

class DoubleBuffer : public GroupSlicingTest {
 public:
  const char* chip() const override { return "QY7104"; }
  void SetUp() override {
    GroupSlicingTest::SetUp();
    use_software_pipeline = false;
    use_partial_coeff_reload = false;
    timestep_method = 0;
  }
  // active -> Winograd conv with `oc` outputs -> active, as one group.
  std::vector<int> group_with_conv(const std::string& p, int oc) {
    std::vector<int> ids;
    ids.push_back(
        layer(layer_param(QYNET_ACTIVE), {{p + "a", {1, 4, 8, 8}}}, {{p + "b", {1, 4, 8, 8}}})
            ->get_id());
    layer_param c = conv(3, 1, 1);
    c.layer_param_u.conv_param.use_winograd = 2;
    GraphNode* cv =
        layer(c, {{p + "b"}, {p + "w", {oc, 4, 3, 3}, QYNET_COEFF}}, {{p + "c", {1, oc, 8, 8}}});
    ids.push_back(cv->get_id());
    ids.push_back(
        layer(layer_param(QYNET_ACTIVE), {{p + "c"}}, {{p + "d", {1, oc, 8, 8}}})->get_id());
    return ids;
  }
};

// Only a Winograd convolution inside a multi-layer group, with more than
// two rows of output channels per lane and a weight load that hides behind
// the layer, is tried; a try either wins (flag, table, immediate buffer) or
// leaves everything as it was.
TEST_F(DoubleBuffer, CandidatesAndTheirOutcome) {
  struct Case {
    const char* what;
    int oc_rows;  // output channels in rows of NPU count (+1 channel when odd_channel)
    bool odd_channel;
    bool alone;       // the convolution is a group of its own
    int load_cycles;  // of the weight; the layer costs 1000
    bool tried;
  };
  const Case cases[] = {
      {"two rows exactly", 2, false, false, 0, false},
      {"one more channel", 2, true, false, 0, true},
      {"the load is slower than the layer", 4, false, false, 5000, false},
      {"a one-layer group", 4, false, true, 0, false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    QY_IN_CHILD(true, {
      QYFunc::init(QY7104);
      tensor_gdma_ctrl::init(QY7104);
      reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
      const int oc = c.oc_rows * TPUInfo::current().get_npu_num() + (c.odd_channel ? 1 : 0);
      std::vector<int> ids = group_with_conv("x", oc);
      const int conv_id = ids[1];
      GraphNode* cv = g->must_get_layer_by_id(conv_id);
      const int w = cv->get_input_tensors()[1]->get_id();
      world().bdc_cycles[conv_id] = 1000;
      world().move_cycles[w] = c.load_cycles;
      std::vector<std::vector<int>> groups =
          c.alone ? std::vector<std::vector<int>>{{ids[0]}, {ids[1]}, {ids[2]}}
                  : std::vector<std::vector<int>>{ids};
      LgPassIR ir;
      ir.graph = g;
      ir.net_graph = net.get();
      ir.layer_ids = ids;
      Context ctx;
      for (const auto& gids : groups) {
        LgInfo group;
        group.ids = gids;
        shape_secs secs = init_group_data_secs(net.get(), group);
        BasicTimeStep* t = create_time_step();
        ASSERT_EQ(time_step_assignment(g, group, t, &ctx, secs, ids), 0) << c.what;
        ASSERT_EQ(local_memory_allocate(g, group, t, secs, &ctx, ids), 0) << c.what;
        ir.layer_groups.push_back(group);
        ir.time_steps.push_back(t);
        ir.group_secs.push_back(secs);
      }
      const std::vector<BasicTimeStep*> before = ir.time_steps;
      std::unique_ptr<LgPass> pass = CreateUseDoubleBufferPass();
      EXPECT_EQ(pass->name(), "UseDoubleBUfferPass");
      qylog::set_v(4);
      ::testing::internal::CaptureStderr();
      ::testing::internal::CaptureStdout();
      EXPECT_TRUE(pass->run(&ir, &ctx));
      ::testing::internal::GetCapturedStdout();
      const std::string log = ::testing::internal::GetCapturedStderr();
      qylog::set_v(0);
      EXPECT_EQ(ir.layer_groups.size(), ir.time_steps.size()) << c.what;
      EXPECT_EQ(ir.layer_groups.size(), ir.group_secs.size()) << c.what;
      const bool won =
          log.find("tensor id " + std::to_string(w) + " in layer id " + std::to_string(conv_id) +
                   " use double buffer.") != std::string::npos;
      if (!c.tried) {
        EXPECT_FALSE(won) << c.what;
        EXPECT_EQ(ir.time_steps, before) << c.what;
        EXPECT_EQ(log.find("merged group is better"), std::string::npos) << c.what;
      }
      // Whatever the outcome, the flags agree with it.
      EXPECT_EQ(cv->need_imm_buffer(), won) << c.what << log;
      bool flagged = false;
      for (BasicTimeStep* t : ir.time_steps) {
        flagged = flagged || static_cast<NetTimeStep*>(t)->get_use_double_buffer_flag(w);
      }
      EXPECT_EQ(flagged, won) << c.what;
      if (c.tried) {
        EXPECT_TRUE(won) << c.what << log;  // equal costs accept
      }
    });
  }
}

// After a won double buffer the neighbours merge when the output of the
// first, stored and loaded again, costs more than keeping it local; a lone
// layer that cannot run in a group, or a layer reading from L2, keeps them
// apart. The groups still cover the layers in order, one table and one
// split count each.
TEST_F(DoubleBuffer, GroupMergeAfterAWonDoubleBuffer) {
  struct Case {
    const char* what;
    bool first_global, first_reads_l2;
    bool merges;
  };
  const Case cases[] = {
      {"a lone global layer", true, false, false},
      {"a layer reading from L2", false, true, false},
      {"two local groups", false, false, true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    QY_IN_CHILD(true, {
      QYFunc::init(QY7104);
      tensor_gdma_ctrl::init(QY7104);
      reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
      const int first =
          layer(layer_param(c.first_reads_l2 ? QYNET_ELTWISE : QYNET_ACTIVE),
                c.first_reads_l2 ? std::vector<TensorDesc>{{"p", {1, 4, 8, 8}}, {"q", {1, 4, 8, 8}}}
                                 : std::vector<TensorDesc>{{"p", {1, 4, 8, 8}}},
                {{"xa", {1, 4, 8, 8}}})
              ->get_id();
      if (c.first_global) world().global_only.insert(first);
      if (c.first_reads_l2) world().l2_inputs.insert({first, 1});
      std::vector<int> ids = group_with_conv("x", 3 * TPUInfo::current().get_npu_num());
      world().bdc_cycles[ids[1]] = 1000;
      // Moving the first group's output out and back in costs much.
      world().move_cycles[g->must_get_layer_by_id(first)->get_output_tensors()[0]->get_id()] =
          100000;
      world().bdc_cycles[first] = 1000;
      ids.insert(ids.begin(), first);
      LgPassIR ir;
      ir.graph = g;
      ir.net_graph = net.get();
      ir.layer_ids = ids;
      Context ctx;
      for (const std::vector<int>& gids :
           {std::vector<int>{ids[0]}, std::vector<int>{ids[1], ids[2], ids[3]}}) {
        LgInfo group;
        group.ids = gids;
        shape_secs secs = init_group_data_secs(net.get(), group);
        BasicTimeStep* t = create_time_step();
        ASSERT_EQ(time_step_assignment(g, group, t, &ctx, secs, ids), 0) << c.what;
        ASSERT_EQ(local_memory_allocate(g, group, t, secs, &ctx, ids), 0) << c.what;
        ir.layer_groups.push_back(group);
        ir.time_steps.push_back(t);
        ir.group_secs.push_back(secs);
      }
      qylog::set_v(4);
      ::testing::internal::CaptureStderr();
      ::testing::internal::CaptureStdout();
      EXPECT_TRUE(CreateUseDoubleBufferPass()->run(&ir, &ctx));
      ::testing::internal::GetCapturedStdout();
      const std::string log = ::testing::internal::GetCapturedStderr();
      qylog::set_v(0);
      EXPECT_NE(log.find(" use double buffer."), std::string::npos) << c.what << log;
      const bool merged = log.find("merged group is better: 0 and 1") != std::string::npos;
      EXPECT_EQ(merged, c.merges) << c.what << log;
      ASSERT_EQ(ir.layer_groups.size(), merged ? 1u : 2u) << c.what;
      EXPECT_EQ(ir.time_steps.size(), ir.layer_groups.size()) << c.what;
      EXPECT_EQ(ir.group_secs.size(), ir.layer_groups.size()) << c.what;
      std::vector<int> order;
      for (const LgInfo& gr : ir.layer_groups)
        order.insert(order.end(), gr.ids.begin(), gr.ids.end());
      EXPECT_EQ(order, ids) << c.what;
      // The double-buffer mark survives in the group that holds the convolution.
      const int w = g->must_get_layer_by_id(ids[2])->get_input_tensors()[1]->get_id();
      EXPECT_TRUE(static_cast<NetTimeStep*>(ir.time_steps.back())->get_use_double_buffer_flag(w))
          << c.what;
    });
  }
}

}  // namespace
}  // namespace qytest
