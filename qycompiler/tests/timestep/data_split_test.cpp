// The data split: the peak of the live buffers, the spread of sections over
// depth, height and width, both split methods and the passes' failures.
#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "group_slicing_fixture.h"
#include "optimizer/timestep/data_split_pass.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_context.h"

namespace qytest {
namespace {

// Checks how many sections a layer group is cut into so that its live tensors fit local memory.
// The tests build small groups on the slicing fixture, fill a time step table, and then ask the
// split functions for section counts along batch, depth, height and width. The table has to exist
// before a split is requested, because the peak is read from the buffers it records. The optimiser
// switches are shared state, so a test that goes through several setups rebuilds the fixture
// between them. The last tests run the same steps through the pass manager, including the fatal
// exits.
class DataSplit : public GroupSlicingTest {
 public:
  void SetUp() override {
    GroupSlicingTest::SetUp();
    use_software_pipeline = false;
    use_partial_coeff_reload = false;
    timestep_method = 0;
    // Method 0 is the starting point for each test; the cycle-based test switches to method 1
    // after this has run.
    data_split_method = 0;
  }
  // Flattens the counts in the order batch, depth, height, width, so that one comparison covers
  // all four and a failure prints them.
  std::vector<int> v(const shape_secs& s) { return {s.nsecs, s.dsecs, s.hsecs, s.wsecs}; }
  static shape_secs secs(int n, int d, int h, int w) {
    shape_secs s;
    s.nsecs = n;
    s.dsecs = d;
    s.hsecs = h;
    s.wsecs = w;
    return s;
  }
  // x -> a -> b; the layer-nearest table keeps two tensors live at its peak.
  LgInfo chain(std::vector<int> shape, DATA_TYPE_T dtype = DTYPE_FP32) {
    GraphNode* l1 = layer(layer_param(QYNET_ACTIVE), {{"x", shape, QYNET_NEURON, dtype}},
                          {{"a", shape, QYNET_NEURON, dtype}});
    // Input "a" is given by name alone and refers to the tensor the first layer has just declared,
    // which is what links the two layers.
    GraphNode* l2 = layer(layer_param(QYNET_ACTIVE), {{"a"}}, {{"b", shape, QYNET_NEURON, dtype}});
    // assign() passes this list on, so chain(), or a test that builds its own layers, must set it
    // first.
    subnet = {l1->get_id(), l2->get_id()};
    return group_of({l1, l2});
  }
  // Returns void because ASSERT_EQ can only be used in a void function; a failure there leaves
  // this helper, not the calling test.
  void assign(const LgInfo& grp, NetTimeStep& t) {
    ASSERT_EQ(time_step_assignment(g, grp, &t, nullptr, shape_secs(), subnet), 0);
  }
  std::vector<int> subnet;
};

TEST_F(DataSplit, PeakOfTheLiveBuffersWrappedLivesIncluded) {
  NetTimeStep t;
  // Three empty steps give the table the step indices 0 to 2 that the entries below use.
  for (int i = 0; i < 3; ++i) t.add_tpu0_ts_field({});
  mem_buffer_table& m = t.get_lmem_buffer();
  // The key starts with the first live step, the value with the last one, and the value ends with
  // the size in bytes. Step 1 therefore holds 100000 + 150000 + 50000 = 300000, which needs two
  // sections of 262144.
  m[{0, 1, 0}] = {1, 0, 100000};
  m[{1, 2, 0}] = {2, 0, 150000};
  m[{2, 3, 0}] = {0, 0, 100000};  // steps 2 and 0
  m[{1, 9, 1}] = {1, 0, 50000};   // a layer's scratch
  // Steps hold 200000, 300000 and 250000 bytes; local memory 262144.
  EXPECT_EQ(get_split_max_secs(net.get(), &t), 2);
  // Step 1 now holds 100000 + 150000 + 12144 = 262144 bytes, exactly the local memory: an exact
  // fit still counts as one section.
  m[{1, 9, 1}] = {1, 0, 12144};
  EXPECT_EQ(get_split_max_secs(net.get(), &t), 1);
}

struct SpreadCase {
  const char* what;
  std::vector<int> out_shape;
  DATA_TYPE_T dtype;
  group_type_t type;
  bool d_split, w_split;
  // The section count asked for; the call takes it by reference, and the last entry of `expected`
  // is its value afterwards.
  int total;
  // Upper bounds per axis, but not a guarantee about the result: with both switches off, height
  // receives 5 sections against a limit of 2.
  shape_secs limits;
  std::vector<int> expected;  // d, h, w, total afterwards
};

TEST_F(DataSplit, SectionsSpreadOverDepthHeightAndWidth) {
  const SpreadCase cases[] = {
      // depth 8, height 16: costs 3, 2, 2, 2 for d = 4 .. 1; the first 2 wins.
      {"depth",
       {1, 4, 8, 16, 4},
       DTYPE_FP32,
       GROUP_3D,
       true,
       true,
       6,
       secs(1, 4, 16, 16),
       {3, 2, 1, 6}},
      {"depth, height overflow into width",
       {1, 4, 8, 16, 4},
       DTYPE_FP32,
       GROUP_3D,
       true,
       true,
       6,
       secs(1, 4, 1, 16),
       {3, 1, 2, 6}},
      // height 8 = width 8: costs of h = 3, 2, 1 are all 2; the first one met wins.
      {"height before width on a tie",
       {1, 4, 8, 8},
       DTYPE_FP32,
       GROUP_NORMAL,
       true,
       true,
       3,
       secs(1, 1, 8, 8),
       {1, 3, 1, 3}},
      {"width when it is cheaper",
       {1, 4, 4, 64},
       DTYPE_FP32,
       GROUP_NORMAL,
       true,
       true,
       4,
       secs(1, 1, 4, 64),
       {1, 1, 4, 4}},
      {"width limit",
       {1, 4, 4, 64},
       DTYPE_FP32,
       GROUP_NORMAL,
       true,
       true,
       4,
       secs(1, 1, 4, 2),
       {1, 2, 2, 4}},
      {"both off: all to height",
       {1, 4, 8, 8},
       DTYPE_FP32,
       GROUP_NORMAL,
       false,
       false,
       5,
       secs(1, 1, 2, 8),
       {1, 5, 1, 5}},
      // 300 one-byte columns: halves of 150 bytes are refused below max_h.
      {"256-byte floor",
       {1, 4, 8, 300},
       DTYPE_INT8,
       GROUP_NORMAL,
       false,
       true,
       2,
       secs(1, 1, 8, 300),
       {1, 2, 1, 2}},
      {"256-byte floor met",
       {1, 4, 8, 600},
       DTYPE_INT8,
       GROUP_NORMAL,
       false,
       true,
       2,
       secs(1, 1, 8, 600),
       {1, 1, 2, 2}},
  };
  for (const SpreadCase& c : cases) {
    // Each row declares "x" and "y" again and changes the switches, so it needs a fresh fixture.
    // The extra pair stays balanced with the SetUp and TearDown that gtest runs around the test
    // body.
    TearDown();
    SetUp();
    GraphNode* l = layer(layer_param(QYNET_ACTIVE), {{"x", c.out_shape, QYNET_NEURON, c.dtype}},
                         {{"y", c.out_shape, QYNET_NEURON, c.dtype}});
    use_d_split_optimize = c.d_split;
    use_w_split_optimize = c.w_split;
    // The 9s are deliberately wrong starting counts: a depth, height or width that the call failed
    // to write would show up in the comparison.
    shape_secs s = secs(1, 9, 9, 9);
    int total = c.total;
    assign_dhwsecs(g, group_of({l}, c.type), s, total, c.limits);
    EXPECT_EQ(std::vector<int>({s.dsecs, s.hsecs, s.wsecs, total}), c.expected) << c.what;
  }
}

TEST_F(DataSplit, WidthFloorAppliesOnlyBelowMaxHeight) {
  GraphNode* l = layer(layer_param(QYNET_ACTIVE), {{"x", {1, 4, 8, 300}, QYNET_NEURON, DTYPE_INT8}},
                       {{"y", {1, 4, 8, 300}, QYNET_NEURON, DTYPE_INT8}});
  const LgInfo grp = group_of({l});
  // Two of at most 8 height sections are in use, so the floor applies: 300 one-byte columns in 2
  // parts give 150 bytes, below 256.
  EXPECT_FALSE(can_split_w(g, grp, 2, 8, 2));
  EXPECT_TRUE(can_split_w(g, grp, 2, 8, 1));
  // Height is already at its maximum of 8, so the floor no longer blocks a width cut.
  EXPECT_TRUE(can_split_w(g, grp, 8, 8, 2));
  // Only the output's type changes while "x" stays INT8, so the new answer comes from the output:
  // 600 bytes per half clears the floor.
  E("y")->param.data_type = DTYPE_FP32;  // 150 x 4 bytes
  EXPECT_TRUE(can_split_w(g, grp, 2, 8, 2));
}

// 4 x 20 x 32 x 32 fp32 tensors of 327680 bytes each: the peak holds two,
// 2.5 times the QY7104X's 262144 bytes.
TEST_F(DataSplit, PeakOfTwoAndAHalfLocalMemoriesTakesThreeBatchSections) {
  const LgInfo grp = chain({4, 20, 32, 32});
  NetTimeStep t;
  assign(grp, t);
  shape_secs s = secs(7, 7, 7, 7);
  ASSERT_EQ(max_data_split_scheme(net.get(), grp, &t, s), 0);
  EXPECT_EQ(v(s), (std::vector<int>{3, 1, 1, 1}));
}

TEST_F(DataSplit, SingleBatchTakesHeightSections) {
  // The tensors are again 327680 bytes each, so three sections are needed, but a batch of 1 cannot
  // be cut and they go to height.
  const LgInfo grp = chain({1, 80, 32, 32});
  NetTimeStep t;
  assign(grp, t);
  shape_secs s;
  ASSERT_EQ(max_data_split_scheme(net.get(), grp, &t, s), 0);
  EXPECT_EQ(v(s), (std::vector<int>{1, 1, 3, 1}));
}

TEST_F(DataSplit, NoSplitFitsWithinTheLimits) {
  const LgInfo grp = chain({1, 80, 32, 32});
  world().forbid.insert({grp.ids[0], 2});  // max_h 1
  // With depth and width off, the three sections needed could only go to height, which is limited
  // to 1.
  use_d_split_optimize = false;
  use_w_split_optimize = false;
  NetTimeStep t;
  assign(grp, t);
  shape_secs s;
  EXPECT_EQ(max_data_split_scheme(net.get(), grp, &t, s), 1);
  // The same failure must come back through the general entry point; method 0 gets by here with a
  // null context.
  EXPECT_EQ(data_split(net.get(), grp, &t, s, nullptr, subnet), 1);
}

TEST_F(DataSplit, LocalConcatInputTakesEveryBatchSection) {
  GraphNode* l1 = layer(conv(3, 1, 1), {{"x", {4, 4, 8, 8}}, {"w", {4, 4, 3, 3}, QYNET_COEFF}},
                        {{"a", {4, 4, 8, 8}}});
  layer_param cat(QYNET_CONCAT);
  cat.layer_param_u.concat_param.concat_axis = 1;
  GraphNode* l2 = layer(cat, {{"a"}, {"y", {4, 4, 8, 8}}}, {{"c", {4, 8, 8, 8}}});
  GraphNode* l3 = layer(layer_param(QYNET_ACTIVE), {{"c"}}, {{"d", {4, 8, 8, 8}}});
  subnet = {l1->get_id(), l2->get_id(), l3->get_id()};
  const LgInfo grp = group_of({l1, l2, l3});
  NetTimeStep t;
  assign(grp, t);
  ASSERT_TRUE(t.get_st_by_localconcatway_flag(T("a")));
  shape_secs s;
  ASSERT_EQ(max_data_split_scheme(net.get(), grp, &t, s), 0);
  // These tensors are far smaller than local memory, so the four sections come from the local
  // concat and not from the peak.
  EXPECT_EQ(v(s), (std::vector<int>{4, 1, 1, 1}));
  concat_local_layer_optimize = false;
  // The concat flag is recorded during time step assignment, so the changed switch needs a new
  // table; `s` still holds 4 batch sections, which the next call must overwrite.
  NetTimeStep u;
  assign(grp, u);
  ASSERT_EQ(max_data_split_scheme(net.get(), grp, &u, s), 0);
  EXPECT_EQ(v(s), (std::vector<int>{1, 1, 1, 1}));
}

// Each layer costs 50, 20 or 10 cycles for batch slices 4, 2 and 1: the
// group costs 100 (1 section), 80 (2) and 80 (4).
TEST_F(DataSplit, CycleOptimisedMethodKeepsTheFirstCheapestCount) {
  // -1 matches no batch slice, so nothing is refused; 2 makes the trial with two sections fail.
  for (int refuse : {-1, 2}) {
    TearDown();
    SetUp();
    QY_IN_CHILD(true, {
      QYFunc::init(QY7104X == TPUInfo::current().get_qytpu_arch() ? QY7104 : QY7104);
      tensor_gdma_ctrl::init(QY7104);
      reinterpret_cast<stub_count_cycles_fn>(QYFunc::get_func_ptr_check("stub_count_cycles"))(1);
      data_split_method = 1;
      const LgInfo grp = chain({4, 4, 8, 8});
      for (int id : grp.ids) {
        // Two layers at 50 cycles in 1 section cost 100, at 20 in 2 sections 80, and at 10 in 4
        // sections 80. The tie stays with 2 sections.
        world().bdc_by_nslice[{id, 4}] = 50;
        world().bdc_by_nslice[{id, 2}] = 20;
        world().bdc_by_nslice[{id, 1}] = 10;
      }
      world().refuse_nslice = refuse;
      Context ctx;
      NetTimeStep t;
      assign(grp, t);
      shape_secs s;
      ASSERT_EQ(data_split(net.get(), grp, &t, s, &ctx, subnet), 0);
      // A failed trial after a success ends the search at the count before.
      EXPECT_EQ(v(s), (std::vector<int>{refuse == 2 ? 1 : 2, 1, 1, 1})) << refuse;
    });
  }
}

// Adds nothing to the fixture; gtest runs suites whose names end in DeathTest before the others.
class DataSplitDeathTest : public DataSplit {};

TEST_F(DataSplitDeathTest, PassesListSectionsAndStopWhenNoSplitFits) {
  std::unique_ptr<LgPass> pass = CreateDataSplitPass();
  EXPECT_EQ(pass->name(), "DataSplitPass");
  EXPECT_EQ(pass->brief(), "Split data according to memory occupation");
  const LgInfo grp = chain({4, 20, 32, 32});
  GraphNode* lone = layer(layer_param(QYNET_ACTIVE), {{"b"}}, {{"q", {4, 20, 32, 32}}});
  LgPassIR ir;
  ir.graph = g;
  ir.net_graph = net.get();
  ir.layer_ids = {grp.ids[0], grp.ids[1], lone->get_id()};
  ir.layer_groups = {grp, group_of({lone})};
  LgPassManager pm;
  // Time steps come first because the split pass works from the tables this pass produces.
  pm.add_pass(CreateTimeStepAssignmentPass());
  pm.add_pass(CreateDataSplitPass());
  pm.run(&ir, nullptr);
  ASSERT_EQ(ir.group_secs.size(), 2u);
  EXPECT_EQ(v(ir.group_secs[0]), (std::vector<int>{3, 1, 1, 1}));
  // A group of one layer keeps a single section, even though "b" alone takes 327680 bytes.
  EXPECT_EQ(v(ir.group_secs[1]), (std::vector<int>{1, 1, 1, 1}));

  // Height may not be cut and the batch is 1: nothing fits.
  TearDown();
  SetUp();
  const LgInfo tall = chain({1, 80, 32, 32});
  world().forbid.insert({tall.ids[0], 2});
  use_d_split_optimize = false;
  use_w_split_optimize = false;
  LgPassIR ir2;
  ir2.graph = g;
  ir2.net_graph = net.get();
  ir2.layer_ids = tall.ids;
  ir2.layer_groups = {tall};
  LgPassManager pm2;
  pm2.add_pass(CreateTimeStepAssignmentPass());
  pm2.add_pass(CreateDataSplitPass());
  // EXPECT_EXIT runs the passes in a child process, so `ir2` is unchanged here and can be used
  // again below. The pattern spans lines because both messages must appear, in this order.
  EXPECT_EXIT(pm2.run(&ir2, nullptr), ::testing::ExitedWithCode(255),
              "data split failed for group 0(.|\n)*Pass DataSplitPass failed");
  // The initial counts already ask more rows than there are: 3 of 2.
  for (GraphEdge* e : {E("x"), E("a"), E("b")}) {
    // 80 x 2 x 512 x 4 is still 327680 bytes, so three sections are still needed, but only two
    // rows remain to cut.
    e->param.shape[2] = 2;
    e->param.shape[3] = 512;
  }
  LgPassManager pm3;
  // The time step pass is enough here, since the failure now comes before any data split.
  pm3.add_pass(CreateTimeStepAssignmentPass());
  EXPECT_EXIT(pm3.run(&ir2, nullptr), ::testing::ExitedWithCode(255),
              "time step assign failed for group 0(.|\n)*Pass TimeStepAssignmentPass failed");
}

}  // namespace
}  // namespace qytest
