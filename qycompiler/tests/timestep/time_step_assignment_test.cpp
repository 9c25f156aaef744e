// Layer-nearest time-step assignment of hand-built groups: chains, L2 inputs,
// a concat as last layer, local concat, the concat way, bank-conflict moves
// and pipelining; the pass over the groups of a subnet.
#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "group_slicing_fixture.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"

namespace qytest {
namespace {

// The switches set in SetUp are globals that single tests flip, so they are put back to known
// values before each test. The expected schedules depend on them: with pipelining left on, for
// example, a chain would come out wrapped.
class TimeStepAssignment : public GroupSlicingTest {
 public:
  void SetUp() override {
    GroupSlicingTest::SetUp();
    use_software_pipeline = false;
    concat_local_layer_optimize = true;
    // Coefficient reload needs the cycle model: its tests bind the stub.
    use_partial_coeff_reload = false;
    // SetUp can run twice within one test, when a second graph is built there, so the layers of
    // the first graph must be dropped here.
    subnet.clear();
    names.clear();
  }
  // Layers are named; every new layer joins the subnet.
  GraphNode* L(const std::string& name, layer_param p, const std::vector<TensorDesc>& ins,
               const std::vector<TensorDesc>& outs) {
    // A layer joins the subnet even if the test leaves it out of the group. That is how a test
    // makes a consumer that is outside the group but still known to the assignment.
    GraphNode* l = layer(p, ins, outs);
    names[l->get_id()] = name;
    subnet.push_back(l->get_id());
    return l;
  }
  static TensorDesc N(const std::string& n) { return {n, {1, 4, 8, 8}}; }
  static TensorDesc W(const std::string& n) { return {n, {4, 4, 3, 3}, QYNET_COEFF}; }
  // Concatenates along the channels: two tensors made by N give 8 channels, three give 12, and the
  // output shapes in the tests are written to match.
  static layer_param cat() {
    layer_param p(QYNET_CONCAT);
    p.layer_param_u.concat_param.concat_axis = 1;
    return p;
  }
  // One row per step: "L1 L2 | ld x, st y".
  std::vector<std::string> rows(NetTimeStep& t) {
    // The move type is used as the index, so the order of these words must follow the values of
    // the enum.
    static const char* kWord[] = {"ld", "st", "mv", "l2"};
    std::vector<std::string> out;
    for (int s = 0; s < t.get_timestep_num(); ++s) {
      std::string r;
      for (int id : t.get_layers(s)) r += names[id] + " ";
      r += "|";
      // The first move follows a space and later ones a comma, so a step without moves ends in a
      // bare bar, as in "L3 |".
      const char* sep = " ";
      for (const auto& m : t.get_tensors(s)) {
        r += sep + std::string(kWord[m.second]) + " " + g->get_tensor_by_id(m.first)->get_name();
        sep = ", ";
      }
      out.push_back(r);
    }
    return out;
  }
  std::map<int, int> by_name(const std::map<int, int>& m) { return m; }
  // Gives "a>L3" for a tensor mapped to a concat layer. The entries come in the order of the
  // tensor ids, since the map is sorted by them.
  std::vector<std::string> names_of(const std::map<int, int>& m) {
    std::vector<std::string> out;
    for (const auto& kv : m)
      out.push_back(g->get_tensor_by_id(kv.first)->get_name() + ">" + names[kv.second]);
    return out;
  }
  LgInfo grp(const std::vector<GraphNode*>& layers) { return group_of(layers); }

  std::vector<int> subnet;
  std::map<int, std::string> names;
};

using Rows = std::vector<std::string>;

// Each load sits one step ahead of the layer that reads it: w2 is read by L2 in step 2 and so
// loads beside L1 in step 1. Three layers make five steps, with an outer step on either side for
// the first loads and the last store.
TEST_F(TimeStepAssignment, ChainLoadsAheadAndStoresBehind) {
  GraphNode* l1 = L("L1", conv(3, 1, 1), {N("x"), W("w1")}, {N("a")});
  GraphNode* l2 = L("L2", conv(3, 1, 1), {N("a"), W("w2")}, {N("b")});
  GraphNode* l3 = L("L3", layer_param(QYNET_ACTIVE), {N("b")}, {N("c")});
  NetTimeStep t;
  layer_nearest_time_step_assignment(g, grp({l1, l2, l3}), &t, subnet);
  EXPECT_EQ(rows(t), (Rows{"| ld x, ld w1", "L1 | ld w2", "L2 |", "L3 |", "| st c"}));
}

// a also leaves the group: its store follows L2, which reads a, so it moves
// on to the final step.
TEST_F(TimeStepAssignment, StoreOfATensorTheNpuReadsMovesOn) {
  GraphNode* l1 = L("L1", layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  GraphNode* l2 = L("L2", layer_param(QYNET_ACTIVE), {N("a")}, {N("b")});
  // This reader is left out of the group below, which makes a an output of the group that has to
  // be stored although L2 reads it inside.
  L("out", layer_param(QYNET_ACTIVE), {N("a")}, {N("q")});
  NetTimeStep t;
  layer_nearest_time_step_assignment(g, grp({l1, l2}), &t, subnet);
  EXPECT_EQ(rows(t), (Rows{"| ld x", "L1 |", "L2 |", "| st b, st a"}));
}

TEST_F(TimeStepAssignment, BankConflictStoreInTheLastStepGetsAStepOfItsOwn) {
  GraphNode* l1 = L("L1", layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  GraphNode* l2 = L("L2", layer_param(QYNET_ACTIVE), {N("a")}, {N("b")});
  (void)l2;
  NetTimeStep t;
  // The table is filled by hand so that both stores clash with the layer of their own step: L1
  // reads x and L2 reads a.
  t.add_tpu0_gdma0_ts_field({l1->get_id()}, {{T("x"), TIMESTEP_STORE}});
  t.add_tpu0_gdma0_ts_field({l2->get_id()}, {{T("a"), TIMESTEP_STORE}});
  avoid_bank_conflict_in_timestep(g, &t);
  // x is read in step 0: to step 1, where L2 does not touch it; a is read in
  // step 1: to a new step.
  EXPECT_EQ(rows(t), (Rows{"L1 |", "L2 | st x", "| st a"}));
  // The predicate is asked about step 1, where L2 runs: it reads a, so a conflicts, and it does
  // not touch x, which is why st x could settle there.
  EXPECT_TRUE(tensor_conflict_with_npu_exe(g, &t, T("a"), 1));
  EXPECT_FALSE(tensor_conflict_with_npu_exe(g, &t, T("x"), 1));
}

TEST_F(TimeStepAssignment, InputsReadFromL2AreLoadedIntoL2) {
  GraphNode* l1 = L("L1", conv(3, 1, 1), {N("x"), W("w1")}, {N("a")});
  GraphNode* l2 = L("L2", conv(3, 1, 1), {N("a"), W("w2")}, {N("b")});
  // The pair is the layer id and the index of the input, so 1 names the weight and 0 the neuron
  // input, which keeps its plain load.
  world().l2_inputs.insert({l2->get_id(), 1});
  world().l2_inputs.insert({l1->get_id(), 1});
  EXPECT_EQ(get_load_type(l2, 1), TIMESTEP_LD_G2L2);
  EXPECT_EQ(get_load_type(l2, 0), TIMESTEP_LOAD);
  NetTimeStep t;
  layer_nearest_time_step_assignment(g, grp({l1, l2}), &t, subnet);
  EXPECT_EQ(rows(t), (Rows{"| ld x, l2 w1", "L1 | l2 w2", "L2 |", "| st b"}));
}

TEST_F(TimeStepAssignment, ConcatAsLastLayerIsAssembledByMovesAndTheConcatWay) {
  GraphNode* l1 = L("L1", layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  GraphNode* l2 = L("L2", layer_param(QYNET_ACTIVE), {N("y")}, {N("b")});
  GraphNode* l3 = L("L3", cat(), {N("a"), N("b"), N("z")}, {{"c", {1, 12, 8, 8}}});
  NetTimeStep t;
  layer_nearest_time_step_assignment(g, grp({l1, l2, l3}), &t, subnet);
  // L3 gets no step of its own. a and b are each stored in the step after the one that makes them,
  // and z, which no layer of the group makes, is brought in by a move. The concat is recorded in
  // the table's list of concat layers instead.
  EXPECT_EQ(rows(t), (Rows{"| ld x", "L1 | ld y", "L2 | mv z, st a", "| st b"}));
  EXPECT_EQ(names_of(t.get_concatway_tensor_info()), (std::vector<std::string>{"a>L3", "b>L3"}));
  EXPECT_EQ(t.get_layer_for_concat(), std::vector<int>{l3->get_id()});
  EXPECT_TRUE(t.get_local_concat_tensor_info().empty());
}

TEST_F(TimeStepAssignment, TensorTwiceAmongConcatInputsIsNotStoredByTheConcatWay) {
  GraphNode* l1 = L("L1", layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  GraphNode* l2 = L("L2", cat(), {N("a"), N("a")}, {{"c", {1, 8, 8, 8}}});
  int id = -1;
  // a fills two channel ranges of c, 0 to 3 and 4 to 7, and the judge refuses such a tensor
  // although its only consumer is a concat.
  EXPECT_FALSE(tensor_st_by_concatway_judge(E("a"), grp({l1, l2}).ids, id, subnet));
  // A consumer outside the subnet, or a non-concat outside the group, refuses it too.
  GraphNode* l3 = L("L3", cat(), {N("b"), N("x")}, {{"d", {1, 8, 8, 8}}});
  GraphNode* l0 = L("L0", layer_param(QYNET_ACTIVE), {N("w")}, {N("b")});
  id = -1;
  // The concat L3 is outside the group but inside the subnet, which is enough here; the judge
  // returns its id through the reference argument. The id is reset first, so the value checked
  // next must come from this call.
  EXPECT_TRUE(tensor_st_by_concatway_judge(E("b"), grp({l0, l1}).ids, id, subnet));
  EXPECT_EQ(id, l3->get_id());
  // Only the subnet differs from the accepted call: L3 is no longer in it.
  EXPECT_FALSE(tensor_st_by_concatway_judge(E("b"), grp({l0, l1}).ids, id,
                                            std::vector<int>{l0->get_id(), l1->get_id()}));
  // Only the group differs from the accepted call: it shrinks from two layers to one, and the
  // answer turns to false.
  EXPECT_FALSE(tensor_st_by_concatway_judge(E("b"), grp({l0}).ids, id, subnet));
}

// A convolution writes a straight into the concat's output in local memory.
TEST_F(TimeStepAssignment, LocalConcatWay) {
  GraphNode* l1 = L("L1", conv(3, 1, 1), {N("x"), W("w")}, {N("a")});
  GraphNode* l2 = L("L2", layer_param(QYNET_ACTIVE), {N("y")}, {N("b")});
  GraphNode* l3 = L("L3", cat(), {N("a"), N("b")}, {{"c", {1, 8, 8, 8}}});
  GraphNode* l4 = L("L4", layer_param(QYNET_ACTIVE), {{"c"}}, {{"d", {1, 8, 8, 8}}});
  NetTimeStep t;
  layer_nearest_time_step_assignment(g, grp({l1, l2, l3, l4}), &t, subnet);
  // Unlike a concat that ends the group, L3 keeps its step here, and neither a nor b is stored,
  // because L4 goes on reading c in local memory. Only a is written in place; b comes from a layer
  // that is not a convolution.
  EXPECT_EQ(rows(t), (Rows{"| ld x, ld w", "L1 | ld y", "L2 |", "L3 |", "L4 |", "| st d"}));
  EXPECT_EQ(names_of(t.get_local_concat_tensor_info()), (std::vector<std::string>{"a>L3"}));
  // The concat reads a through c: the NPU of L3 and L4 touches a's place.
  EXPECT_TRUE(tensors_accessed_by_npu(g, &t, 4).count(T("a")));
  // The sharing counts in the other direction too: L1 in step 1 names only a as its output, but a
  // lies inside c, so c is reported as touched.
  EXPECT_TRUE(tensors_accessed_by_npu(g, &t, 1).count(T("c")));
  // Off: no local concat way.
  concat_local_layer_optimize = false;
  int id = -1;
  EXPECT_FALSE(tensor_st_by_localconcatway_judge(g, E("a"), grp({l1, l2, l3, l4}).ids, id));
}

TEST_F(TimeStepAssignment, ConvolutionsSharingAWeightNeverBothUseTheLocalConcatWay) {
  GraphNode* l1 = L("L1", conv(3, 1, 1), {N("x"), W("w")}, {N("a")});
  GraphNode* l2 = L("L2", conv(3, 1, 1), {N("y"), W("w")}, {N("b")});
  GraphNode* l3 = L("L3", cat(), {N("a"), N("b")}, {{"c", {1, 8, 8, 8}}});
  GraphNode* l4 = L("L4", layer_param(QYNET_ACTIVE), {{"c"}}, {{"d", {1, 8, 8, 8}}});
  const LgInfo g4 = grp({l1, l2, l3, l4});
  int id = -1;
  // Both convolutions are asked about and both are refused, so neither a nor b goes the local
  // concat way while w is shared.
  EXPECT_FALSE(tensor_st_by_localconcatway_judge(g, E("a"), g4.ids, id));
  EXPECT_FALSE(tensor_st_by_localconcatway_judge(g, E("b"), g4.ids, id));
  // A depthwise convolution (4 groups of 4 channels) does not qualify either.
  TearDown();
  // The second half builds a new graph under the same tensor names, so the fixture is taken down
  // and set up by hand. SetUp has to follow, since googletest calls TearDown once more at the end.
  // The layers of the first graph are not used past this point.
  SetUp();
  GraphNode* d1 = L("D1", conv(3, 1, 1, 1, 4), {N("x"), W("w")}, {N("a")});
  GraphNode* d2 = L("D2", layer_param(QYNET_ACTIVE), {N("y")}, {N("b")});
  GraphNode* d3 = L("D3", cat(), {N("a"), N("b")}, {{"c", {1, 8, 8, 8}}});
  GraphNode* d4 = L("D4", layer_param(QYNET_ACTIVE), {{"c"}}, {{"d", {1, 8, 8, 8}}});
  EXPECT_FALSE(tensor_st_by_localconcatway_judge(g, E("a"), grp({d1, d2, d3, d4}).ids, id));
  // An input from outside the group qualifies.
  EXPECT_TRUE(tensor_st_by_localconcatway_judge(g, E("b"), grp({d1, d3, d4}).ids, id));
  EXPECT_EQ(id, d3->get_id());
}

TEST_F(TimeStepAssignment, OneLayerGroup) {
  GraphNode* l1 = L("L1", conv(3, 1, 1), {N("x"), W("w1")}, {N("a"), N("a2")});
  use_software_pipeline = true;
  NetTimeStep t;
  layer_nearest_time_step_assignment(g, grp({l1}), &t, subnet);
  EXPECT_EQ(rows(t), (Rows{"| ld x, ld w1", "L1 |", "| st a, st a2"}));
  // Pipelining is switched on, yet a group of one layer keeps its plain three steps and a single
  // stage.
  EXPECT_EQ(t.get_swpipl_stage_num(), 1);
  int id = -1;
  EXPECT_FALSE(tensor_st_by_localconcatway_judge(g, E("x"), grp({l1}).ids, id));
  EXPECT_FALSE(tensor_st_by_concatway_judge(E("a"), grp({l1}).ids, id, subnet));
}

TEST_F(TimeStepAssignment, ShapeTensorsAreNeverMoved) {
  GraphNode* l1 =
      L("L1", layer_param(QYNET_ACTIVE), {N("x"), {"s", {4}, QYNET_NEURON_SHAPE}}, {N("a")});
  GraphNode* l2 = L("L2", layer_param(QYNET_ACTIVE), {N("a"), N("x")}, {N("b")});
  NetTimeStep t;
  layer_nearest_time_step_assignment(g, grp({l1, l2}), &t, subnet);
  // s appears in no step although L1 reads it. x is read by both layers but loaded once, and stays
  // in local memory until L2 has run.
  EXPECT_EQ(rows(t), (Rows{"| ld x", "L1 |", "L2 |", "| st b"}));
}

TEST_F(TimeStepAssignment, PipelinedChainRunsInThreeStages) {
  GraphNode* l1 = L("L1", layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  GraphNode* l2 = L("L2", layer_param(QYNET_ACTIVE), {N("a")}, {N("b")});
  use_software_pipeline = true;
  NetTimeStep t;
  layer_nearest_time_step_assignment(g, grp({l1, l2}), &t, subnet);
  EXPECT_EQ(t.get_swpipl_stage_num(), 3);
  EXPECT_EQ(t.get_tensor_swpipl_stage({T("x"), TIMESTEP_LOAD}), 0);
  EXPECT_EQ(t.get_tensor_swpipl_stage({T("b"), TIMESTEP_STORE}), 2);
}

// Any timestep_method but 1 selects layer-nearest; slices are derived first
// and held coefficients recorded.
TEST_F(TimeStepAssignment, EntryPointSlicesThenAssigns) {
  GraphNode* l1 = L("L1", conv(3, 1, 1), {N("x"), W("w1")}, {N("a")});
  GraphNode* l2 = L("L2", layer_param(QYNET_ACTIVE), {N("a")}, {N("b")});
  shape_secs secs;
  secs.hsecs = 2;
  // Neither value is 1, so both must give the same layer-nearest schedule.
  for (int method : {0, 2}) {
    timestep_method = method;
    NetTimeStep t;
    t.add_tpu0_ts_field({l2->get_id()});  // cleared first
    ASSERT_EQ(time_step_assignment(g, grp({l1, l2}), &t, nullptr, secs, subnet), 0);
    EXPECT_EQ(rows(t), (Rows{"| ld x, ld w1", "L1 |", "L2 |", "| st b"}));
    // Two sections cut the 8 output rows into 4 each. The 3-row kernel at stride 1 then needs (4 -
    // 1) * 1 + 3 = 6 rows of x, which shows that the slices were derived before the steps were
    // assigned.
    EXPECT_EQ(E("x")->get_param().h_slice, 6);
    EXPECT_TRUE(t.is_tensor_hold_in_memory(T("w1")));
  }
  // Counts the back-slicing refuses are returned unchanged.
  secs.hsecs = 9;
  NetTimeStep t;
  // The tensors have 8 rows, so 9 sections in height cannot be made, and the caller gets 1 instead
  // of a schedule.
  EXPECT_EQ(time_step_assignment(g, grp({l1, l2}), &t, nullptr, secs, subnet), 1);
}

// A kept memory-aware assignment comes back as a new one would be: the
// schedule, the holds and the buffers with the sizes the assignment gave
// them; only when armed, and only for the same sections.
TEST_F(TimeStepAssignment, KeptAssignmentComesBackAsANewOne) {
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    tensor_gdma_ctrl::init(QY7104);
    reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
    timestep_method = 1;
    use_partial_coeff_reload = true;
    GraphNode* l1 = L("L1", conv(3, 1, 1), {N("x"), W("w1")}, {N("a")});
    GraphNode* l2 = L("L2", conv(3, 1, 1), {N("a"), W("w2")}, {N("b")});
    GraphNode* l3 = L("L3", layer_param(QYNET_ACTIVE), {N("b")}, {N("c")});
    world().bdc_cycles[l1->get_id()] = 10;
    world().bdc_cycles[l2->get_id()] = 200;
    world().move_cycles[T("w2")] = 150;
    world().move_cycles[T("x")] = 40;
    const LgInfo group = grp({l1, l2, l3});
    shape_secs one, two;
    two.hsecs = 2;
    Context ctx;
    auto sizes = [](NetTimeStep& t) {
      std::vector<int> out;
      for (const auto& kv : t.get_lmem_buffer()) out.push_back(kv.second.local_mem_size);
      return out;
    };
    for (const shape_secs* asked : {&one, &two}) {
      // The reference has no AssignmentReuse attached, so it is worked out anew for the sections
      // asked.
      NetTimeStep fresh;
      ASSERT_EQ(time_step_assignment(g, group, &fresh, &ctx, *asked, subnet), 0);
      for (bool armed : {true, false}) {
        NetTimeStep t;
        AssignmentReuse reuse(&t);
        ASSERT_EQ(time_step_assignment(g, group, &t, &ctx, one, subnet), 0);
        // Changes the sizes in the table, so that a kept assignment handed back with the current
        // sizes instead of the assigned ones would differ from the reference.
        for (auto& kv : t.get_lmem_buffer()) kv.second.local_mem_size += 7;  // resized meanwhile
        if (armed) reuse.reuse_next();
        // The first assignment was made for one. When two is asked, the kept result does not apply
        // even if armed, and the schedule must be that of two.
        ASSERT_EQ(time_step_assignment(g, group, &t, &ctx, *asked, subnet), 0);
        EXPECT_EQ(rows(t), rows(fresh)) << armed;
        EXPECT_EQ(sizes(t), sizes(fresh)) << armed;
        for (const char* w : {"w1", "w2"})
          EXPECT_EQ(t.is_tensor_hold_in_memory(T(w)), fresh.is_tensor_hold_in_memory(T(w))) << w;
      }
    }
    // The first assignment of the table refused: nothing is kept.
    NetTimeStep t;
    AssignmentReuse reuse(&t);
    shape_secs many;
    many.hsecs = 9;
    EXPECT_EQ(time_step_assignment(g, group, &t, &ctx, many, subnet), 1);
    reuse.reuse_next();
    EXPECT_EQ(time_step_assignment(g, group, &t, &ctx, many, subnet), 1);
  });
}

// While the counts are kept for a search, an assignment and a kept one taken
// back ask the backend for what the plain kept counts ask it: the same calls
// in the same order, also when counts of other sections were kept meanwhile
// (the counts taken back then miss and run again), and the same schedule.
TEST_F(TimeStepAssignment, CountsKeptForASearchMakeTheSameBackendCalls) {
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    tensor_gdma_ctrl::init(QY7104);
    reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
    timestep_method = 1;
    use_partial_coeff_reload = true;
    GraphNode* l1 = L("L1", conv(3, 1, 1), {N("x"), W("w1")}, {N("a")});
    GraphNode* l2 = L("L2", conv(3, 1, 1), {N("a"), W("w2")}, {N("b")});
    GraphNode* l3 = L("L3", layer_param(QYNET_ACTIVE), {N("b")}, {N("c")});
    GraphNode* l4 = L("L4", conv(3, 1, 1), {N("c"), W("w4")}, {N("d")});
    world().bdc_cycles[l1->get_id()] = 10;
    world().bdc_cycles[l2->get_id()] = 200;
    world().bdc_cycles[l3->get_id()] = 30;
    world().bdc_cycles[l4->get_id()] = 90;
    world().move_cycles[T("w2")] = 150;
    world().move_cycles[T("w4")] = 60;
    world().move_cycles[T("x")] = 40;
    const LgInfo group = grp({l1, l2, l3, l4});
    shape_secs one, two;
    two.hsecs = 2;
    Context ctx;
    struct Run {
      std::vector<std::string> calls;
      std::vector<Rows> rows;
      std::vector<std::vector<int>> sizes;
    };
    // The search's order: assign, other sections elsewhere, take it back.
    auto run = [&](bool others_between) {
      Run r;
      // The log runs on across runs, so each run notes where it starts and collects just the calls
      // made after that.
      const int first = StubLog::count();
      NetTimeStep t;
      AssignmentReuse reuse(&t);
      // The lambda returns a Run, and googletest's ASSERT macros need a function returning void,
      // so EXPECT is used inside it.
      EXPECT_EQ(time_step_assignment(g, group, &t, &ctx, one, subnet), 0);
      r.rows.push_back(rows(t));
      if (others_between) {
        NetTimeStep other;
        AssignmentReuse other_reuse(&other);
        EXPECT_EQ(time_step_assignment(g, group, &other, &ctx, two, subnet), 0);
        r.rows.push_back(rows(other));
      }
      reuse.reuse_next();
      EXPECT_EQ(time_step_assignment(g, group, &t, &ctx, one, subnet), 0);
      r.rows.push_back(rows(t));
      std::vector<int> sizes;
      for (const auto& kv : t.get_lmem_buffer()) sizes.push_back(kv.second.local_mem_size);
      r.sizes.push_back(sizes);
      for (int i = first; i < StubLog::count(); ++i) r.calls.push_back(StubLog::at(i)->symbol);
      return r;
    };
    for (bool others_between : {false, true}) {
      Run plain, search;
      {
        // The inner blocks end the life of one way of keeping counts before the other begins, so
        // the second run cannot draw on the counts of the first.
        CycleCountMemo kept;
        plain = run(others_between);
      }
      {
        KeptCountsScope kept;
        search = run(others_between);
      }
      // Two empty call lists would compare equal, so the run must first be shown to have reached
      // the backend at all.
      ASSERT_FALSE(plain.calls.empty());
      EXPECT_EQ(search.calls, plain.calls) << others_between;
      EXPECT_EQ(search.rows, plain.rows) << others_between;
      EXPECT_EQ(search.sizes, plain.sizes) << others_between;
    }
  });
}

TEST_F(TimeStepAssignment, PassBuildsOneTablePerGroupAndReportsTheFailingGroup) {
  timestep_method = 0;
  GraphNode* l1 = L("L1", layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  GraphNode* l2 = L("L2", layer_param(QYNET_ACTIVE), {N("a")}, {N("b")});
  GraphNode* l3 = L("L3", layer_param(QYNET_ACTIVE), {N("b")}, {N("c")});
  LgPassIR ir;
  ir.graph = g;
  ir.net_graph = net.get();
  ir.layer_ids = subnet;
  ir.layer_groups = {grp({l1, l2}), grp({l3})};
  // A table already in the list must not survive the run, or the size check below would find three
  // instead of two.
  ir.time_steps.push_back(new NetTimeStep());  // replaced
  std::unique_ptr<LgPass> pass = CreateTimeStepAssignmentPass();
  EXPECT_EQ(pass->name(), "TimeStepAssignmentPass");
  EXPECT_EQ(pass->brief(), "Assign time step task for each group.");
  ASSERT_TRUE(pass->run(&ir, nullptr));
  ASSERT_EQ(ir.time_steps.size(), 2u);
  EXPECT_EQ(rows(*dynamic_cast<NetTimeStep*>(ir.time_steps[0])),
            (Rows{"| ld x", "L1 |", "L2 |", "| st b"}));
  // b crosses the groups: the first one stores it as its output and the second loads it as its
  // input.
  EXPECT_EQ(rows(*dynamic_cast<NetTimeStep*>(ir.time_steps[1])),
            (Rows{"| ld b", "L3 |", "| st c"}));
  EXPECT_TRUE(ir.group_secs.empty());

  // Group 1 needs 256 sections of 256 KiB and may only cut its 8 rows.
  GraphNode* b1 = L("B1", layer_param(QYNET_ACTIVE), {{"big", {1, 1024, 8, 1024}}},
                    {{"m", {1, 1024, 8, 1024}}});
  GraphNode* b2 = L("B2", layer_param(QYNET_ACTIVE), {{"m"}}, {{"o", {1, 1024, 8, 1024}}});
  // With the cut in width switched off, the height is what is left to cut, and its 8 rows fall far
  // short of the sections needed.
  use_w_split_optimize = false;
  ir.layer_groups = {grp({l1, l2}), grp({b1, b2})};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(pass->run(&ir, nullptr));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("time step assign failed for group 1"), std::string::npos) << log;
  // The table of group 0 stays in the list, the failing group adds none, and the two tables of the
  // earlier run are gone.
  EXPECT_EQ(ir.time_steps.size(), 1u);
}

}  // namespace
}  // namespace qytest
