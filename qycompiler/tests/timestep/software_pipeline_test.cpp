// Software pipelining of a group's table: the three-stage loop body, the
// stages of the moves, the buffers of the pipelined table, and the slice
// records kept for the last loop iterations.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "optimizer/timestep/qycompiler_net_swpipl.h"
#include "timestep_fixture.h"

namespace qytest {
namespace {

using Move = std::pair<int, ld_st_type>;
using Row = std::pair<std::vector<int>, std::vector<Move>>;

// Turns the table into plain pairs, so that EXPECT_EQ compares whole schedules, including the
// order of steps and of the layers and moves within a step.
std::vector<Row> rows_of(TestTable& t) {
  std::vector<Row> r;
  for (const TimestepRow& row : t.get_timestep_table()) r.emplace_back(row.layers, row.tensors);
  return r;
}

// The layers are picked for the conflicts they cause: L2r reads a as well as b, so a load of a
// cannot share its step, while L2 leaves a free. LP writes q, one input of the concat K; the
// other, p, comes from a load.
class SoftwarePipeline : public TimeStepTest {
 protected:
  void SetUp() override {
    TimeStepTest::SetUp();
    layer("L1", QYNET_ACTIVE, {"a"}, {"b"});
    layer("L2", QYNET_ACTIVE, {"b"}, {"c"});
    layer("L2r", QYNET_ELTWISE_BINARY, {"b", "a"}, {"c2"});
    layer("LP", QYNET_ACTIVE, {"a"}, {"q"});
    layer("K", QYNET_CONCAT, {"p", "q"}, {"r"});
  }
  std::map<int, int> concat_inputs() const { return {{T("p"), L("K")}, {T("q"), L("K")}}; }
};

// Each case starts from four steps with the compute in the middle two. Pipelining drops the outer
// steps and wraps their moves around: {ld a}, {L1}, {L2}, {st c} becomes {L1 | st c}, {L2 | ld a}.
// One pass of the loop then stores slice k - 2, computes slice k - 1 and loads slice k, which is
// why ld a has stage 0 and st c stage 2.
TEST_F(SoftwarePipeline, SchedulesWrapFinalStoresAndFirstLoads) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    bool local_concat;
    std::vector<Row> expected;
    std::vector<std::pair<Move, int>> stages;
  };
  const int l1 = L("L1"), l2 = L("L2"), l2r = L("L2r"), lp = L("LP"), k = L("K");
  // Where a move would clash with the layer beside it, it gets a step without layers, so four
  // steps can end as three instead of two. A store that already sits in a compute step has stage
  // 1, as st r beside K in the fourth case.
  const Case cases[] = {
      {"nothing deferred: the first step disappears",
       {{{}, {ld("a")}}, {{l1}, {}}, {{l2}, {}}, {{}, {st("c")}}},
       false,
       {{{l1}, {st("c")}}, {{l2}, {ld("a")}}},
       {{ld("a"), 0}, {st("c"), 2}}},
      {"a store of a tensor the first compute step writes stays before it",
       {{{}, {ld("a")}}, {{l1}, {}}, {{l2}, {}}, {{}, {st("b"), st("c")}}},
       false,
       {{{}, {st("b")}}, {{l1}, {st("c")}}, {{l2}, {ld("a")}}},
       {{st("b"), 2}, {st("c"), 2}}},
      {"a load the last compute step still reads gets a step after it",
       {{{}, {ld("a")}}, {{l1}, {}}, {{l2r}, {}}, {{}, {st("c2")}}},
       false,
       {{{l1}, {st("c2")}}, {{l2r}, {}}, {{}, {ld("a")}}},
       {{ld("a"), 0}, {st("c2"), 2}}},
      {"a load into a concat the last compute step stores gets a step after it",
       {{{}, {ld("p"), ld("a")}}, {{lp}, {}}, {{k}, {st("r")}}, {{}, {}}},
       true,
       {{{lp}, {}}, {{k}, {st("r"), ld("a")}}, {{}, {ld("p")}}},
       {{ld("p"), 0}, {st("r"), 1}}},
      {"a concat filled by a stage-0 load is stored in stage 1, before the step writing into it",
       {{{}, {ld("p"), ld("a")}}, {{lp}, {}}, {{k}, {}}, {{}, {st("r")}}},
       true,
       {{{}, {st("r")}}, {{lp}, {}}, {{k}, {ld("p"), ld("a")}}},
       {{st("r"), 1}, {ld("p"), 0}}},
      {"a store hit by two findings is listed twice",
       {{{}, {ld("a")}}, {{lp}, {ld("p")}}, {{k}, {}}, {{}, {st("r")}}},
       true,
       {{{}, {st("r"), st("r")}}, {{lp}, {ld("p")}}, {{k}, {ld("a")}}},
       {{st("r"), 2}, {ld("p"), 1}}},
  };
  for (const Case& c : cases) {
    TestTable t;
    for (const Row& r : c.rows) t.add_tpu0_gdma0_ts_field(r.first, r.second);
    if (c.local_concat) t.set_local_concat_tensor_info(concat_inputs());
    t.software_pipepline(g);
    EXPECT_EQ(t.get_swpipl_stage_num(), 3) << c.what;
    EXPECT_EQ(rows_of(t), c.expected) << c.what;
    for (const auto& s : c.stages)
      EXPECT_EQ(t.get_tensor_swpipl_stage(s.first), s.second) << c.what;
  }
}

// a is loaded in step 0 and again beside L1. Step 0 comes first and gives stage 0; the later row,
// which would give stage 1, does not overwrite it.
TEST_F(SoftwarePipeline, TheFirstOccurrenceOfAMoveDecidesItsStage) {
  TestTable t;
  t.add_gdma0_ts_field({ld("a")});
  t.add_tpu0_gdma0_ts_field({L("L1")}, {ld("a")});
  t.add_tpu0_ts_field({L("L2")});
  t.add_gdma0_ts_field({st("c")});
  // As a store of the last step, st c would otherwise get stage 2, so finding 7 afterwards shows
  // that the entry was left alone.
  t.tensor_swpipl_stage[st("c")] = 7;  // recorded before: kept
  t.software_pipepline(g);
  EXPECT_EQ(t.get_tensor_swpipl_stage(ld("a")), 0);
  EXPECT_EQ(t.get_tensor_swpipl_stage(st("c")), 7);
}

// The pipelined steps form a loop, so a buffer may end at a lower step than it starts. b is
// written by L1 in step 1, read by L2 in step 2 and stored in step 0 of the next iteration: it
// starts at 1, ends at 0 and lives (3 - 1) + (0 + 1) = 3 steps.
TEST_F(SoftwarePipeline, PipelinedBuffersWrapPastTheLastStep) {
  TestTable t;
  t.add_gdma0_ts_field({ld("a")});
  t.add_tpu0_ts_field({L("L1")});
  t.add_tpu0_ts_field({L("L2")});
  t.add_gdma0_ts_field({st("b"), st("c")});
  t.software_pipepline(g);
  // Rows: [store b], [L1 | store c], [L2 | load a].
  t.gen_all_mem_buffer(g);
  EXPECT_EQ(t.buffer_end(2, T("a")), 1);  // loaded for the next slice, read by L1
  EXPECT_EQ(t.buffer_end(1, T("b")), 0);  // stored in the next iteration's step 0
  EXPECT_EQ(t.buffer_end(2, T("c")), 1);
  EXPECT_EQ(t.get_lmem_buffer().size(), 3u);
  EXPECT_EQ(t.get_tensor_life_time(T("b"), 1), 3);
  EXPECT_EQ(t.get_tensor_life_time(T("a"), 2), 3);
  for (int step : {0, 1, 2}) EXPECT_EQ(t.get_mem_buffer_locate(T("b"), step).first, 0) << step;
  EXPECT_EQ(t.get_mem_buffer_locate(T("a"), 0).first, 0);
}

using SoftwarePipelineDeathTest = SoftwarePipeline;

// A refused table ends the process with code 255, so the call runs under EXPECT_EXIT, in a child
// process. googletest runs suites whose names end in DeathTest ahead of the others.
TEST_F(SoftwarePipelineDeathTest, TablesThatCannotBePipelinedAreFatal) {
  struct Case {
    std::vector<Row> rows;
    const char* message;
  };
  const int l1 = L("L1"), l2 = L("L2");
  const Case cases[] = {
      {{{{l1}, {}}, {{l2}, {}}, {{}, {st("c")}}},
       "simple software pipeline schedule assume the first timestep only contains tensor gdma."},
      {{{{}, {ld("a")}}, {{l1}, {}}, {{l2}, {}}},
       "simple software pipeline schedule assume the last timestep only contains tensor gdma."},
      // Two steps leave nothing to compute in.
      {{{{}, {ld("a")}}, {{}, {st("a")}}},
       "simple software pipeline schedule needs a timestep between the first and the last"},
  };
  for (const Case& c : cases) {
    TestTable t;
    for (const Row& r : c.rows) t.add_tpu0_gdma0_ts_field(r.first, r.second);
    EXPECT_EXIT(t.software_pipepline(g), ::testing::ExitedWithCode(255), c.message);
  }
}

// ---------------------------------------------------------------- sw-loop buffers

class SwLoopBuffers : public SoftwarePipeline {
 protected:
  // The slice state of iteration k: n index k, h index 10 k, h flag k % 2.
  void slice_iteration(int k) {
    for (const char* n : {"a", "b", "c"}) {
      net->set_tensor_slice(T(n), k, 1, 0, 1, 10 * k, 10, 0, 8);
      net->set_hwslice_diff_flag(T(n), k % 2, 1);
    }
  }
  void expect_iteration(const char* n, int k) {
    const tensor_param& p = E(n)->param;
    EXPECT_EQ(p.n_idx, k) << n;
    EXPECT_EQ(p.h_idx, 10 * k) << n;
    EXPECT_EQ(p.h_slice_diff, k % 2) << n;
    EXPECT_EQ(p.w_slice, 8) << n;
  }
  qycompiler_net_swpipl swpipl;
};

// Stage s reads the record written s iterations before the newest. After four writes with three
// stages, stage 0 gives iteration 3, stage 1 iteration 2 and stage 2 iteration 1.
TEST_F(SwLoopBuffers, OnlyTheNewestRecordsAreKeptAndRestoredByStage) {
  const std::vector<int> group = {L("L1"), L("L2")};
  for (int k = 0; k < 4; ++k) {
    slice_iteration(k);
    swpipl.write_swloop_buffer(net.get(), group, false, 3);
  }
  const tensor_slice newest = swpipl.read_tensor_swloop_buffer(T("a"), 0);
  EXPECT_EQ(newest.n_idx, 3);
  EXPECT_EQ(newest.h_idx, 30);
  EXPECT_EQ(newest.h_slice_diff, 1);
  EXPECT_EQ(newest.w_slice_diff, 1);
  EXPECT_EQ(swpipl.read_tensor_swloop_buffer(T("c"), 2).n_idx, 1);

  // A layer restores its inputs and outputs; other tensors keep theirs.
  slice_iteration(9);
  // Iteration 9 was set on the tensors but not written to the buffer, so a tensor that still shows
  // 9 has not been restored. L2 reads b and writes c, hence a keeps 9.
  swpipl.use_swloop_buffer_for_layer(net.get(), L("L2"), 1);
  expect_iteration("b", 2);
  expect_iteration("c", 2);
  expect_iteration("a", 9);
  swpipl.use_swloop_buffer_for_tensor(net.get(), ld("a"), 2);
  expect_iteration("a", 1);
}

TEST_F(SwLoopBuffers, DrainingAndMissingRecordsAreFatalToRead) {
  const std::vector<int> group = {L("L1")};
  slice_iteration(5);
  swpipl.write_swloop_buffer(net.get(), group, false, 3);
  // The draining write records no slices but still counts as an iteration: the record of iteration
  // 5 moves from stage 0 to stage 1, and stage 0 has nothing to read.
  swpipl.write_swloop_buffer(net.get(), group, true, 3);
  EXPECT_EQ(swpipl.read_tensor_swloop_buffer(T("a"), 1).n_idx, 5);
  const std::string a = std::to_string(T("a"));
  EXPECT_EXIT(swpipl.read_tensor_swloop_buffer(T("a"), 0), ::testing::ExitedWithCode(255),
              "cannot find swloop buffer for tensor " + a + " with stage 0");
  // c belongs to no layer of the group.
  EXPECT_EXIT(swpipl.read_tensor_swloop_buffer(T("c"), 1), ::testing::ExitedWithCode(255),
              "cannot find swloop buffer for tensor " + std::to_string(T("c")) + " with stage 1");
  // Beyond the records kept there is nothing to read either.
  EXPECT_EXIT(swpipl.read_tensor_swloop_buffer(T("a"), 2), ::testing::ExitedWithCode(255),
              "cannot find swloop buffer for tensor " + a + " with stage 2");
  swpipl.clear_swloop_buffer();
  EXPECT_EXIT(swpipl.read_tensor_swloop_buffer(T("a"), 0), ::testing::ExitedWithCode(255),
              "with stage 0");
}

}  // namespace
}  // namespace qytest
