// The post pass that settles the concat-way stores of a subnet, on
// hand-built group tables.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "group_slicing_fixture.h"
#include "optimizer/memory/concat_way_update_pass.h"
#include "qycompiler_net_timestep.h"
#include "qylog.h"

namespace qytest {
namespace {

using Moves = std::vector<std::vector<std::pair<int, ld_st_type>>>;

// Holds the pieces of a test in the order they are needed: make_tensors() fills the ids in t,
// table() turns them into one group's steps and marks, run_pass() runs the pass over the groups,
// and moves_of() reads a table back for comparison.
class ConcatWayUpdate : public GroupSlicingTest {
 public:
  // run_pass() raises the log level to 4 and leaves it there, so it is put back here, even when an
  // assertion fails; otherwise later tests in the process would log at that level too.
  void TearDown() override {
    qylog::set_v(0);
    GroupSlicingTest::TearDown();
  }
  // Four tensors t1..t4 made by a chain of layers.
  void make_tensors() {
    // Layer k reads tk and writes t(k+1). The id goes to t[k + 1], so the index matches the name;
    // t0 is only the chain's input, and t[0] stays 0.
    for (int k = 0; k < 4; ++k) {
      GraphNode* l = layer(layer_param(QYNET_ACTIVE), {{"t" + std::to_string(k), {1, 4, 8, 8}}},
                           {{"t" + std::to_string(k + 1), {1, 4, 8, 8}}});
      t[k + 1] = l->get_output_tensors()[0]->get_id();
    }
  }
  // Each inner vector of steps becomes one row, in order, with only its tensor moves filled in.
  // Both maps go from a tensor id to the id of the concat layer it is stored for.
  BasicTimeStep* table(const Moves& steps, const std::map<int, int>& concatway,
                       const std::map<int, int>& local_concat) {
    BasicTimeStep* ts = create_time_step();
    for (const auto& moves : steps) {
      TimestepRow row;
      row.tensors = moves;
      ts->get_timestep_table().push_back(row);
    }
    for (const auto& kv : concatway) ts->set_st_by_concatway_flag(kv.first, kv.second);
    for (const auto& kv : local_concat) ts->set_st_by_localconcatway_flag(kv.first, kv.second);
    return ts;
  }
  // A row that lost its moves still yields an empty entry, so a comparison also proves that the
  // pass keeps the number and order of the steps.
  static Moves moves_of(BasicTimeStep* ts) {
    Moves out;
    for (const TimestepRow& row : ts->get_timestep_table()) out.push_back(row.tensors);
    return out;
  }
  // Returns what the pass wrote to stderr. The level must be raised before the run, because the
  // tests search this text for the messages on cancelled marks and removed moves.
  std::string run_pass(LgPassIR& ir) {
    ir.graph = g;
    std::unique_ptr<LgPass> pass = CreateConcatWayUpdatePass();
    qylog::set_v(4);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(pass->run(&ir, nullptr));
    return ::testing::internal::GetCapturedStderr();
  }
  int t[5] = {0, 0, 0, 0, 0};
};

// Marks are settled over the whole subnet, not group by group. Group 1 writes t2 by local concat,
// which cancels the mark from the earlier group 0. t1 and t3 keep theirs, so their TIMESTEP_MOVE
// entries go from every group, even from group 2, which marks nothing; their loads and stores
// stay.
TEST_F(ConcatWayUpdate, LocalConcatCancelsTheMarkAndOnlyMovesOfSurvivorsGo) {
  make_tensors();
  std::unique_ptr<LgPass> pass = CreateConcatWayUpdatePass();
  EXPECT_EQ(pass->name(), "ConcatWayUpdatePass");
  EXPECT_EQ(pass->brief(), "Update store by concat way tensors");

  LgPassIR ir;
  // Group 0 marks t1 and t2 (concat 500); group 1 marks t1 for another
  // concat and t3, and writes t2 by local concat; group 2 marks nothing.
  ir.time_steps.push_back(
      table({{{t[1], TIMESTEP_LOAD}, {t[1], TIMESTEP_MOVE}, {t[3], TIMESTEP_MOVE}},
             {{t[2], TIMESTEP_MOVE}, {t[2], TIMESTEP_STORE}}},
            {{t[1], 500}, {t[2], 500}}, {}));
  ir.time_steps.push_back(table({{{t[1], TIMESTEP_MOVE}}, {{t[2], TIMESTEP_MOVE}}},
                                {{t[1], 600}, {t[3], 700}}, {{t[2], 800}}));
  ir.time_steps.push_back(
      table({{{t[3], TIMESTEP_MOVE}, {t[4], TIMESTEP_MOVE}, {t[3], TIMESTEP_STORE}}}, {}, {}));
  const std::string log = run_pass(ir);

  // What one group must look like afterwards: the moves left in each step and the concat-way marks
  // left in its table.
  struct Row {
    int group;
    Moves moves;
    std::map<int, int> concatway;
  };
  const Row rows[] = {
      {0,
       {{{t[1], TIMESTEP_LOAD}}, {{t[2], TIMESTEP_MOVE}, {t[2], TIMESTEP_STORE}}},
       {{t[1], 500}}},
      {1, {{}, {{t[2], TIMESTEP_MOVE}}}, {{t[1], 600}, {t[3], 700}}},
      {2, {{{t[4], TIMESTEP_MOVE}, {t[3], TIMESTEP_STORE}}}, {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(moves_of(ir.time_steps[r.group]), r.moves) << r.group;
    EXPECT_EQ(ir.time_steps[r.group]->get_concatway_tensor_info(), r.concatway) << r.group;
  }
  // The local concat entry that cancelled the mark of t2 is itself left in place.
  EXPECT_EQ(ir.time_steps[1]->get_local_concat_tensor_info(), (std::map<int, int>{{t[2], 800}}));
  struct Param {
    int tensor, flag, concat;
  };
  // t1 is marked with 500 in group 0 and 600 in group 1. Each table keeps its own value, but the
  // tensor takes that of the first group, 500. The cancelled t2 and the unmarked t4 end with flag
  // and concat id 0.
  for (const Param& p :
       {Param{t[1], 1, 500}, Param{t[2], 0, 0}, Param{t[3], 1, 700}, Param{t[4], 0, 0}}) {
    const tensor_param& tp = g->must_get_tensor_by_id(p.tensor)->get_param();
    EXPECT_EQ(tp.st_by_concatway_flag, p.flag) << p.tensor;
    EXPECT_EQ(tp.concat_layer_id, p.concat) << p.tensor;
  }
  const std::string id2 = std::to_string(t[2]);
  EXPECT_NE(log.find("Cancel the concat way tensor " + id2 + " due to the local concat"),
            std::string::npos)
      << log;
  for (int id : {t[1], t[3]}) {
    EXPECT_NE(log.find("Tensor id " + std::to_string(id) + " TIMESTEP_MOVE is removed"),
              std::string::npos)
        << log;
  }
  // The moves of t2 stay in groups 0 and 1, so no removal may be logged for it.
  EXPECT_EQ(log.find("Tensor id " + id2 + " TIMESTEP_MOVE"), std::string::npos) << log;
  // The closing " \n" pins the end of the list, so an extra id after t3 would fail the search.
  EXPECT_NE(
      log.find("Concat way tensors: " + std::to_string(t[1]) + " " + std::to_string(t[3]) + " \n"),
      std::string::npos)
      << log;
}

// A local concat entry without a concat-way mark cancels nothing and sets nothing: the move of t1
// stays, its flag is 0 and the logged list is empty.
TEST_F(ConcatWayUpdate, WithoutMarksNothingChanges) {
  make_tensors();
  LgPassIR ir;
  ir.time_steps.push_back(table({{{t[1], TIMESTEP_MOVE}}}, {}, {{t[1], 500}}));
  const std::string log = run_pass(ir);
  EXPECT_EQ(moves_of(ir.time_steps[0]), (Moves{{{t[1], TIMESTEP_MOVE}}}));
  EXPECT_NE(log.find("Concat way tensors: \n"), std::string::npos) << log;
  EXPECT_EQ(g->must_get_tensor_by_id(t[1])->get_param().st_by_concatway_flag, 0);
}

}  // namespace
}  // namespace qytest
