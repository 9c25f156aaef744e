// Edits of a group's schedule (moving a tensor move, folding empty steps,
// replacing the schedule) and the rules that say when an edit keeps the
// data flow intact.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "qylog.h"
#include "timestep_fixture.h"

namespace qytest {
namespace {

using Move = std::pair<int, ld_st_type>;
using Rows = std::vector<std::pair<std::vector<int>, std::vector<Move>>>;

// The net behind these tests. L1, L2 and L3 form the chain a, b, c, d. LP makes p, which K joins
// with q into r. A layer counts in a schedule only when a row names it, so each test picks the
// part of the net it needs and leaves the rest out.
class TimeStepEdits : public TimeStepTest {
 protected:
  void SetUp() override {
    TimeStepTest::SetUp();
    layer("L1", QYNET_CONV, {"a", "w1"}, {"b"});
    layer("L2", QYNET_ACTIVE, {"b"}, {"c"});
    layer("L3", QYNET_ACTIVE, {"c"}, {"d"});
    layer("LP", QYNET_ACTIVE, {"a"}, {"p"});
    // r is read by two kinds of layer, the activation LQ and the convolution LR. The last cases on
    // tensor_can_move need the convolution, because it changes the answer for a load of r.
    layer("K", QYNET_CONCAT, {"p", "q"}, {"r"});
    layer("LQ", QYNET_ACTIVE, {"r"}, {"s"});
    layer("LR", QYNET_CONV, {"r", "w1"}, {"e"});
    layer("LW", QYNET_CONV, {"s", "w2"}, {"f"});
  }
  // [ | load a, load w1], [L1], [L2], [L3], [ | store d], with its buffers
  // {0,a}..1, {0,w1}..1, {1,b}..2, {2,c}..3, {3,d}..4.
  void base(TestTable& t) {
    t.add_gdma0_ts_field({ld("a"), ld("w1")});
    t.add_tpu0_ts_field({L("L1")});
    t.add_tpu0_ts_field({L("L2")});
    t.add_tpu0_ts_field({L("L3")});
    t.add_gdma0_ts_field({st("d")});
    // Stages come first: generating buffers for a move without a stage is fatal.
    t.stage_all();
    t.gen_all_mem_buffer(g);
  }
  // Appends rows as they are, layers first and then moves. It sets no stages and builds no
  // buffers, so a test that needs a buffer after this puts it in by hand.
  static void fill(TestTable& t, const Rows& rows) {
    for (const auto& r : rows) t.add_tpu0_gdma0_ts_field(r.first, r.second);
  }
  // Steps without moves give empty lists, so comparing the result with an expected table also
  // checks the number of steps.
  static std::vector<std::vector<Move>> moves_of(TestTable& t) {
    std::vector<std::vector<Move>> r;
    for (const TimestepRow& row : t.get_timestep_table()) r.push_back(row.tensors);
    return r;
  }
};

// A buffer is keyed by its start step and holds its end. Moving a load therefore has to file the
// buffer under a new key, while moving a store can at most change the end: d goes from 3..4 to
// 3..5 when its store moves to step 5, but stays 3..4 when the store moves back to step 3.
TEST_F(TimeStepEdits, MovingAMoveKeepsItsBufferWhenAsked) {
  struct Case {
    const char* what;
    bool with_buffers;
    Move move;
    int src, dst;
    std::vector<std::vector<Move>> moves;
    std::vector<std::tuple<int, int, int>> buffers;  // (start, id, end) expected present
    std::vector<std::pair<int, int>> gone;           // (start, id) expected absent
  };
  const Case cases[] = {
      {"a load takes its buffer's start along",
       true,
       ld("a"),
       0,
       1,
       {{ld("w1")}, {ld("a")}, {}, {}, {st("d")}},
       {{1, T("a"), 1}},
       {{0, T("a")}}},
      {"a store past the last step makes a new step and stretches the buffer",
       true,
       st("d"),
       4,
       5,
       {{ld("a"), ld("w1")}, {}, {}, {}, {}, {st("d")}},
       {{3, T("d"), 5}},
       {}},
      {"a store moved earlier leaves a longer life alone",
       true,
       st("d"),
       4,
       3,
       {{ld("a"), ld("w1")}, {}, {}, {st("d")}, {}},
       {{3, T("d"), 4}},
       {}},
      {"without buffers only the rows change",
       false,
       ld("a"),
       0,
       2,
       {{ld("w1")}, {}, {ld("a")}, {}, {st("d")}},
       {{0, T("a"), 1}},
       {{2, T("a")}}},
  };
  for (const Case& c : cases) {
    // Edits change the table in place, so each case starts from a new one.
    TestTable t;
    base(t);
    if (c.with_buffers) {
      t.move_tensor_timestep(c.move.first, c.src, c.dst);
    } else {
      // Only the row entry moves here. The load of a ends up at step 2 while its buffer still
      // reads 0..1, so a caller of this form has to bring the buffers up to date itself.
      t.move_tensor_timestep_without_membuf(c.move.first, c.src, c.dst);
    }
    EXPECT_EQ(moves_of(t), c.moves) << c.what;
    for (const auto& b : c.buffers)
      EXPECT_EQ(t.buffer_end(std::get<0>(b), std::get<1>(b)), std::get<2>(b)) << c.what;
    // buffer_end answers -100 when no buffer starts at that step.
    for (const auto& b : c.gone) EXPECT_EQ(t.buffer_end(b.first, b.second), -100) << c.what;
    // a, w1, b, c and d have one buffer each. An edit that left the old key behind, or lost the
    // buffer, would change the count.
    EXPECT_EQ(t.get_lmem_buffer().size(), 5u) << c.what;
  }
  // The first entry of the tensor moves; a second one stays.
  TestTable t;
  fill(t, {{{}, {ld("a"), ld("w1"), ld("a")}}, {{L("L1")}, {}}});
  t.move_tensor_timestep_without_membuf(T("a"), 0, 1);
  EXPECT_EQ(moves_of(t), (std::vector<std::vector<Move>>{{ld("w1"), ld("a")}, {ld("a")}}));
  // The given list replaces the moves of the step instead of joining them, so the load of a that
  // was just moved to step 1 is gone.
  t.update_tensor_timestep(1, {st("b")});
  EXPECT_EQ(t.get_tensors(1), std::vector<Move>{st("b")});
}

// Steps 1 and 3 run no layer, so their moves join steps 0 and 2, behind the moves already there.
// Step 4 runs no layer either, but it is the last step and stays, which leaves three steps out of
// five.
TEST_F(TimeStepEdits, EmptyInteriorStepsFoldIntoTheStepBefore) {
  TestTable t;
  fill(t, {{{L("L1")}, {ld("a")}},
           {{}, {ld("w1")}},
           {{L("L2")}, {st("b")}},
           {{}, {st("c")}},
           {{}, {st("d")}}});
  t.combine_timestep();
  ASSERT_EQ(t.get_timestep_num(), 3);
  EXPECT_EQ(t.get_layers(0), std::vector<int>{L("L1")});
  EXPECT_EQ(moves_of(t),
            (std::vector<std::vector<Move>>{{ld("a"), ld("w1")}, {st("b"), st("c")}, {st("d")}}));
  EXPECT_TRUE(t.get_layers(2).empty());
}

// The question is whether the given step can be joined with the one after it. It fails when a
// value would be made, moved and used across the two steps, since within one step that order is
// lost.
TEST_F(TimeStepEdits, MergingBackwardFollowsTheDataFlowRules) {
  struct Case {
    const char* what;
    Rows rows;
    int step;
    bool strict;
    bool expected;
  };
  const int l1 = L("L1"), l2 = L("L2"), lp = L("LP"), k = L("K"), lq = L("LQ"), lw = L("LW");
  const Case cases[] = {
      {"independent neighbours", {{{l1}, {}}, {{l2}, {}}}, 0, false, true},
      {"the last step has no step after it", {{{l1}, {}}, {{l2}, {}}}, 1, false, false},
      {"a load read by the next step", {{{}, {ld("a")}}, {{l1}, {}}}, 0, false, false},
      {"a held coefficient read by the next step",
       {{{l1}, {}}, {{}, {ld("w2")}}, {{lw}, {}}},
       1,
       false,
       true},
      {"the same, strict", {{{l1}, {}}, {{}, {ld("w2")}}, {{lw}, {}}}, 1, true, false},
      {"the same at step 0", {{{}, {ld("w2")}}, {{lw}, {}}}, 0, false, false},
      {"a store of what the next step produces", {{{l1}, {st("c")}}, {{l2}, {}}}, 0, false, false},
      {"a store in the next step of what this step produces",
       {{{l1}, {}}, {{l2}, {st("b")}}},
       0,
       false,
       false},
      {"a load in the next step of what this step reads",
       {{{l1}, {}}, {{l2}, {ld("a")}}},
       0,
       false,
       false},
      {"a load into a local concat this step reads",
       {{{lq}, {}}, {{}, {ld("p")}}},
       0,
       false,
       false},
      {"a channel concat reading this step", {{{lp}, {}}, {{k}, {}}}, 0, false, false},
      {"a local-concat input produced", {{{lp}, {}}, {{l2}, {}}}, 0, false, false},
  };
  for (const Case& c : cases) {
    TestTable t;
    fill(t, c.rows);
    // w2 is marked as held in every case, but only the rows that load it depend on the mark. They
    // show that the hold permits the merge only when the check is not strict and the step is not
    // step 0.
    t.hold_coeff_tensor[T("w2")] = 1;
    // The wording of a case decides its setup: "local" in the text makes p an input of a local
    // concat. Rewording such a case, or using the word in another one, changes what is tested.
    if (std::string(c.what).find("local") != std::string::npos)
      t.set_local_concat_tensor_info({{T("p"), k}});
    EXPECT_EQ(t.layer_can_merge_backward(net.get(), c.step, c.strict), c.expected) << c.what;
  }
  // An input of this step whose buffer ends in the next one.
  TestTable t;
  fill(t, {{{l1}, {}}, {{l2}, {}}});
  // The same two rows merge in the first case above, where there are no buffers. Letting a live
  // until step 1 is enough to turn the answer around.
  t.get_lmem_buffer()[{0, T("a"), 0}] = {1, 0, 0};
  EXPECT_FALSE(t.layer_can_merge_backward(net.get(), 0, false));
}

// Loads search towards step 0, stores and global moves towards the last step. The result is the
// furthest step the move may reach.
TEST_F(TimeStepEdits, RangeEndsStopAtTheNearestUseInPipelinedGroups) {
  const int l1 = L("L1"), l2 = L("L2"), l3 = L("L3"), lp = L("LP"), k = L("K"), lq = L("LQ");
  std::vector<std::list<Move>> none(6);
  TestTable flat;
  fill(flat, {{{}, {}}, {{l1}, {}}, {{l2}, {}}, {{}, {}}});
  // Without pipelining the uses do not count: L1 reads a at step 1, yet the load may go from step
  // 3 to step 0.
  EXPECT_EQ(flat.tensor_range_end_timestep(ld("a"), 3, g, none), 0);
  EXPECT_EQ(flat.tensor_range_end_timestep(st("b"), 0, g, none), 3);
  EXPECT_EQ(flat.tensor_range_end_timestep(mv("b"), 2, g, none), 3);

  struct Case {
    const char* what;
    Rows rows;
    bool local_concat;
    Move move;
    int step;
    std::vector<std::pair<int, Move>> listed;  // (step, move) in the caller's lists
    int expected;
  };
  // In the first case L1 reads a at step 0, so a load coming from step 2 stops at 1. In the store
  // case L1 writes b at step 2, so a store coming from step 0 also stops at 1. For a local concat
  // the uses of the output r count for the input p, and the other way round.
  const Case cases[] = {
      {"a load stops after its nearest earlier reader",
       {{{l1}, {}}, {{l2}, {}}, {{l3}, {}}, {{}, {}}},
       false,
       ld("a"),
       2,
       {},
       1},
      {"a load nobody reads before may go to step 0",
       {{{l2}, {}}, {{l3}, {}}, {{}, {}}},
       false,
       ld("a"),
       2,
       {},
       0},
      {"a global move may go to the last step",
       {{{l2}, {}}, {{l3}, {}}, {{}, {}}},
       false,
       mv("a"),
       0,
       {},
       2},
      {"a load into a local concat stops after a reader of the concat",
       {{{lq}, {}}, {{}, {}}, {{}, {}}},
       true,
       ld("p"),
       2,
       {},
       1},
      {"a load into a local concat stops after a store of the concat",
       {{{lq}, {}}, {{}, {}}, {{}, {}}},
       true,
       ld("p"),
       2,
       {{1, st("r")}},
       2},
      {"a store stops before its producer",
       {{{l2}, {}}, {{}, {}}, {{l1}, {}}, {{}, {}}},
       false,
       st("b"),
       0,
       {},
       1},
      {"a concat store stops before its inputs are written or loaded",
       {{{}, {}}, {{}, {}}, {{}, {}}, {{lp}, {}}, {{k}, {}}},
       true,
       st("r"),
       0,
       {{2, ld("q")}},
       1},
  };
  for (const Case& c : cases) {
    TestTable t;
    fill(t, c.rows);
    // More than one stage turns on the search for the nearest use.
    t.swpipl_stage_num = 3;
    if (c.local_concat) t.set_local_concat_tensor_info({{T("p"), k}, {T("q"), k}});
    // One list per step. The rows of these cases hold no moves, so a move that limits the range,
    // such as the store of r at step 1, is seen only through these lists.
    std::vector<std::list<Move>> lists(c.rows.size());
    for (const auto& l : c.listed) lists[l.first].push_back(l.second);
    EXPECT_EQ(t.tensor_range_end_timestep(c.move, c.step, g, lists), c.expected) << c.what;
  }
}

TEST_F(TimeStepEdits, MovesMayNotCrossTheirConsumersOrProducers) {
  struct Case {
    const char* what;
    Move move;
    int src, dst;
    bool expected;
  };
  // The source step is taken as given and need not be where the table has the move: a is loaded at
  // step 0, but cases ask from 1 and 3. Step 5 is refused here, although move_tensor_timestep
  // accepts it and adds a step.
  const Case on_base[] = {
      {"a load to its own step", ld("a"), 0, 0, true},
      {"a load later, past its reader", ld("a"), 0, 1, false},
      {"a load earlier, over its reader's step", ld("a"), 3, 1, false},
      {"a load earlier, short of its reader", ld("a"), 3, 2, true},
      {"a load later, behind its reader", ld("a"), 1, 4, true},
      {"a step outside the table", ld("a"), 0, 5, false},
      {"a step below the table", ld("a"), -1, 0, false},
      {"a store to its producer's step", st("d"), 4, 3, false},
      {"a store after its producer", st("d"), 4, 4, true},
      {"a global move", mv("d"), 4, 0, true},
  };
  for (const Case& c : on_base) {
    TestTable t;
    base(t);
    EXPECT_EQ(t.tensor_can_move(net.get(), c.move, c.src, c.dst), c.expected) << c.what;
  }
  // d's buffer set by hand: (start, end) and the answers.
  struct StoreCase {
    int start, end, src, dst;
    bool expected;
  };
  // A start greater than the end means the life runs past the last step into the first ones: 3..1
  // covers steps 3, 4, 0 and 1. The life 1..4 includes step 2, but L3 writes d only at step 3, so
  // the store still may not go there.
  const StoreCase stores[] = {
      {3, 1, 4, 2, false},                       // wrapped, from after its start to before it
      {3, 1, 0, 3, false},                       // wrapped, from before its start to its start
      {3, 1, 0, 1, true},  {1, 4, 4, 2, false},  // the buffer starts before the producer's step 3
      {1, 4, 4, 4, true},
  };
  for (const StoreCase& c : stores) {
    TestTable t;
    base(t);
    // The start is part of the key, so writing a buffer with another start would leave the
    // generated one beside it.
    t.get_lmem_buffer().erase({3, T("d"), 0});
    t.get_lmem_buffer()[{c.start, T("d"), 0}] = {c.end, 0, 0};
    EXPECT_EQ(t.tensor_can_move(net.get(), st("d"), c.src, c.dst), c.expected)
        << c.start << " " << c.end << " " << c.src << " " << c.dst;
  }
  TestTable t;
  base(t);
  // The same question, step 0 to step 0, is answered with yes on the plain table. Being an input
  // of a local concat pins the load completely.
  t.set_local_concat_tensor_info({{T("a"), L("K")}});
  EXPECT_FALSE(t.tensor_can_move(net.get(), ld("a"), 0, 0));
  // A concatenation read by a convolution of the group keeps its moves.
  TestTable u;
  fill(u, {{{}, {ld("r")}}, {{L("LR")}, {}}, {{}, {st("e")}}});
  // fill makes no buffers, and tensor_can_move stops the program when a load has none.
  u.get_lmem_buffer()[{0, T("r"), 0}] = {1, 0, 0};
  EXPECT_FALSE(u.tensor_can_move(net.get(), ld("r"), 0, 0));
  // A load into L2 memory only has its L2 buffer.
  TestTable v;
  fill(v, {{{}, {l2("a")}}, {{L("L1")}, {}}});
  v.get_l2mem_buffer()[{0, T("a"), 0}] = {1, 0, 0};
  EXPECT_TRUE(v.tensor_can_move(net.get(), l2("a"), 0, 0));
}

TEST_F(TimeStepEdits, ResetReplacesTheScheduleAndRereadsHeldLoadSteps) {
  TestTable t;
  base(t);
  // Both records start at 0, which differs from the steps expected below, so a value that was not
  // read again would show.
  t.hold_coeff_tensor[T("w1")] = 0;
  t.get_canceled_hold_coeff()[T("w2")] = 0;
  mem_buffer_table lmem;
  lmem[{1, T("w1"), 0}] = {2, 0, 0};
  lmem[{2, T("w1"), 0}] = {3, 0, 0};  // the last buffer of an id wins
  lmem[{1, T("w2"), 0}] = {3, 0, 0};
  lmem[{0, T("b"), 0}] = {1, 0, 0};  // not held: no entry is made
  mem_buffer_table l2mem;
  l2mem[{0, T("a"), 0}] = {1, 0, 0};
  // Layers and moves come as separate lists, one entry per step, and must have equal lengths.
  t.reset_timestep({{}, {L("L1")}}, {{ld("a")}, {}}, lmem, l2mem, 12345);
  ASSERT_EQ(t.get_timestep_num(), 2);
  EXPECT_EQ(t.get_layers(1), std::vector<int>{L("L1")});
  EXPECT_EQ(t.get_tensors(0), std::vector<Move>{ld("a")});
  EXPECT_EQ(t.get_lmem_buffer().size(), 4u);
  EXPECT_EQ(t.get_l2mem_buffer().size(), 1u);
  // Buffers are ordered by start step first, so of the two for w1 the one starting at 2 is met
  // last and replaces 1.
  EXPECT_EQ(t.hold_coeff_tensor, (std::map<int, int>{{T("w1"), 2}}));
  EXPECT_EQ(t.get_canceled_hold_coeff(), (std::map<int, int>{{T("w2"), 1}}));
}

using TimeStepEditsDeathTest = TimeStepEdits;

// Each EXPECT_EXIT statement runs in a child process. The tables here, and the log level raised
// below, stay unchanged for the checks that follow.
TEST_F(TimeStepEditsDeathTest, ImpossibleEditsAreFatal) {
  TestTable t;
  base(t);
  // The table has steps 0 to 4. Step 5 would be added at the end, but 6 would leave a gap.
  EXPECT_EXIT(t.move_tensor_timestep(T("a"), 0, 6), ::testing::ExitedWithCode(255),
              "invalid dst timestep when moving tensor timestep");
  // The form without buffers lists the table before it stops.
  EXPECT_EXIT(
      {
        qylog::set_v(3);
        t.move_tensor_timestep_without_membuf(T("b"), 0, 1);
      },
      ::testing::ExitedWithCode(255),
      "cannot find the tensor when moving tensor timestep(.|\n)*== show time step");
  // d is stored at step 4; step 3 only runs L3 and has no moves to search.
  EXPECT_EXIT(t.move_tensor_timestep(T("d"), 3, 4), ::testing::ExitedWithCode(255),
              "cannot find the tensor when moving tensor timestep");
  // c's buffer starts at step 2, not at the step its move comes from.
  TestTable u;
  base(u);
  // Added to the row without building the buffers again, so the move is found and only the search
  // for its buffer fails.
  u.get_tensors(1).push_back(ld("c"));
  EXPECT_EXIT(u.move_tensor_timestep(T("c"), 1, 3), ::testing::ExitedWithCode(255),
              "cannot find the mem buffer when moving tensor timestep");
  // A buffer that starts and ends at one step never takes a store.
  u.get_lmem_buffer()[{3, T("d"), 0}] = {3, 0, 0};
  EXPECT_EXIT(u.move_tensor_timestep(T("d"), 4, 3), ::testing::ExitedWithCode(255),
              "cannot find the mem buffer when moving tensor timestep");

  TestTable none;
  // Rows alone give q no buffer. A load is looked up in local and L2 memory before it fails, as
  // its message shows.
  fill(none, {{{}, {ld("q")}}, {{}, {st("q")}}});
  EXPECT_EXIT(none.tensor_can_move(net.get(), ld("q"), 0, 1), ::testing::ExitedWithCode(255),
              "iter != lmem_buffer.end\\(\\) \\|\\| l2_iter != l2mem_buffer.end\\(\\)(.|\n)*"
              "ASSERT info: none.");
  EXPECT_EXIT(none.tensor_can_move(net.get(), st("q"), 1, 0), ::testing::ExitedWithCode(255),
              "iter != lmem_buffer.end\\(\\)(.|\n)*ASSERT info: none.");
  EXPECT_EXIT(t.reset_timestep({{}, {}}, {{}}, {}, {}, 0), ::testing::ExitedWithCode(255),
              "layers.size\\(\\) == tensors.size\\(\\)(.|\n)*"
              "ASSERT info: layers.size\\(\\): 2 should be euqal to tensors.size\\(\\): 1");
}

}  // namespace
}  // namespace qytest
