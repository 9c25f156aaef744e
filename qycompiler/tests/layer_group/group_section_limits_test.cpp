// Section limits of a layer group: the largest counts per dimension, the batch
// slice, the initial counts from per-layer sizes and the broadcast inputs.
#include <gtest/gtest.h>

#include "group_slicing_fixture.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"

namespace qytest {
namespace {

class SectionLimits : public GroupSlicingTest {};
// Reruns the same limit table and the initial counts on the other chip. chip() is the one
// override, so a difference in results between the two fixtures comes from the chip name.
class SectionLimitsQY7104 : public GroupSlicingTest {
 protected:
  const char* chip() const override { return "QY7104"; }
};

// Two layers x -> y -> z, every tensor with one shape, type and store mode.
LgInfo chain(GroupSlicingTest* t, std::vector<int> shape, DATA_TYPE_T dtype, int store_mode,
             group_type_t type = GROUP_NORMAL) {
  // Creates both x and y with their full description. The second layer then names y alone, so the
  // two layers share a single edge and the group is a real chain.
  GraphNode* a = t->layer(layer_param(QYNET_ACTIVE), {{"x", shape, QYNET_NEURON, dtype}},
                          {{"y", shape, QYNET_NEURON, dtype}});
  GraphNode* b = t->layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", shape, QYNET_NEURON, dtype}});
  // The store mode is set after the layers exist, since the edges are looked up by name, and on
  // all three tensors, so that no tensor in the group differs in how its batch is packed.
  for (GraphEdge* e : {t->E("x"), t->E("y"), t->E("z")}) e->param.global_store_mode = store_mode;
  LgInfo g;
  g.ids = {a->get_id(), b->get_id()};
  g.type = type;
  return g;
}

// One row of the limit table: how to build the two-layer chain, followed by the answers expected
// for it.
struct LimitCase {
  const char* what;
  std::vector<int> shape;
  DATA_TYPE_T dtype;
  int store_mode;
  group_type_t type;
  // The axis indexes the tensor shape, so its meaning follows the group type: height is axis 2 in
  // a normal group but axis 3 in a 3-D group, where axis 2 is depth.
  std::pair<int, int> forbid;  // (layer index, axis); layer -1: none
  // Expected largest counts. A batch of 10 gives n = 3 when four batches are packed together (10 /
  // 4 rounded up), 5 when two are packed, and 10 when each stands alone.
  int n, d, h, w;
  // Expected batch slice when the whole batch is cut into 2 or 3 sections. The slice is rounded up
  // to the packing: 10 over 2 is 5, which becomes 8 for 8-bit 4N and 6 for 16-bit 2N but stays 5
  // for 1N.
  int nslice_at_2, nslice_at_3;
};

// Packing depends on type and store mode together: 4N packs 8-bit data, but 16-bit and fp32
// tensors in 4N mode are expected to count like 1N. An unset mode (-1) with 8-bit data is expected
// to match 4N.
const LimitCase kLimitCases[] = {
    {"8-bit 4N", {10, 4, 6, 8}, DTYPE_INT8, STORE_MODE_4N, GROUP_NORMAL, {-1, 0}, 3, 1, 6, 8, 8, 4},
    {"8-bit unset", {10, 4, 6, 8}, DTYPE_UINT8, -1, GROUP_NORMAL, {-1, 0}, 3, 1, 6, 8, 8, 4},
    {"8-bit 1N",
     {10, 4, 6, 8},
     DTYPE_INT8,
     STORE_MODE_1N,
     GROUP_NORMAL,
     {-1, 0},
     10,
     1,
     6,
     8,
     5,
     4},
    {"16-bit 2N",
     {10, 4, 6, 8},
     DTYPE_INT16,
     STORE_MODE_2N,
     GROUP_NORMAL,
     {-1, 0},
     5,
     1,
     6,
     8,
     6,
     4},
    {"16-bit 4N",
     {10, 4, 6, 8},
     DTYPE_INT16,
     STORE_MODE_4N,
     GROUP_NORMAL,
     {-1, 0},
     10,
     1,
     6,
     8,
     5,
     4},
    {"fp32 4N", {10, 4, 6, 8}, DTYPE_FP32, STORE_MODE_4N, GROUP_NORMAL, {-1, 0}, 10, 1, 6, 8, 5, 4},
    {"normal group: W is the product of the trailing dims",
     {2, 4, 6, 8, 3},
     DTYPE_FP32,
     STORE_MODE_1N,
     GROUP_NORMAL,
     {-1, 0},
     2,
     1,
     6,
     24,
     1,
     1},
    {"3-D group", {2, 4, 5, 6, 7}, DTYPE_FP32, STORE_MODE_1N, GROUP_3D, {-1, 0}, 2, 5, 6, 7, 1, 1},
    {"height forbidden",
     {2, 4, 6, 8},
     DTYPE_FP32,
     STORE_MODE_1N,
     GROUP_NORMAL,
     {1, 2},
     2,
     1,
     1,
     8,
     1,
     1},
    {"width forbidden by the first layer",
     {2, 4, 6, 8},
     DTYPE_FP32,
     STORE_MODE_1N,
     GROUP_NORMAL,
     {0, 3},
     2,
     1,
     6,
     1,
     1,
     1},
    {"3-D depth forbidden",
     {2, 4, 5, 6, 7},
     DTYPE_FP32,
     STORE_MODE_1N,
     GROUP_3D,
     {0, 2},
     2,
     1,
     6,
     7,
     1,
     1},
    {"3-D height axis is 3",
     {2, 4, 5, 6, 7},
     DTYPE_FP32,
     STORE_MODE_1N,
     GROUP_3D,
     {1, 3},
     2,
     5,
     1,
     7,
     1,
     1},
};

void check_limits(GroupSlicingTest* t, const LimitCase& c) {
  LgInfo g = chain(t, c.shape, c.dtype, c.store_mode, c.type);
  // The table names a layer by its position in the chain. The node id is known only after chain()
  // has run, so the ban is entered here, before the limits are asked for.
  if (c.forbid.first >= 0) world().forbid.insert({g.ids[c.forbid.first], c.forbid.second});
  const shape_secs m = get_group_max_shape_secs(t->g, g);
  EXPECT_EQ(m.nsecs, c.n) << c.what;
  EXPECT_EQ(m.dsecs, c.d) << c.what;
  EXPECT_EQ(m.hsecs, c.h) << c.what;
  EXPECT_EQ(m.wsecs, c.w) << c.what;
  // The full batch is passed in as c.shape[0]; the section count 2 or 3 is independent of the
  // limits found above.
  EXPECT_EQ(get_group_nslice(t->g, g.ids, 2, c.shape[0]), c.nslice_at_2) << c.what;
  EXPECT_EQ(get_group_nslice(t->g, g.ids, 3, c.shape[0]), c.nslice_at_3) << c.what;
}

TEST_F(SectionLimits, LimitsAndBatchSlicesFollowTypesStoreModesAndGroupType) {
  for (const LimitCase& c : kLimitCases) {
    // The framework has already run SetUp, so each round tears down first and then builds anew.
    // This lets every case reuse the names x, y and z, and the last SetUp is matched by the
    // framework's own TearDown.
    TearDown();
    SetUp();
    check_limits(this, c);
  }
}

TEST_F(SectionLimitsQY7104, LimitsAreTheSameOnTheQY7104) {
  for (const LimitCase& c : kLimitCases) {
    TearDown();
    SetUp();
    check_limits(this, c);
  }
}

TEST_F(SectionLimits, CoefficientAndBroadcastInputsDoNotLimit) {
  // y = x * s with s broadcast (1, 64, 1, 1) and a forbidden weight of height 1.
  GraphNode* a = layer(layer_param(QYNET_BROADCAST_BINARY),
                       {{"x", {2, 64, 7, 7}}, {"s", {1, 64, 1, 1}}}, {{"y", {2, 64, 7, 7}}});
  GraphNode* b = layer(layer_param(QYNET_CONV), {{"y"}, {"w", {64, 64, 1, 1}, QYNET_COEFF}},
                       {{"z", {2, 64, 7, 7}}});
  // The group limit is the smallest one among the tensors that count. If s or w took part, their
  // height and width of 1 would pull both results down from 7 to 1.
  const shape_secs m = get_group_max_shape_secs(g, group_of({a, b}));
  EXPECT_EQ(m.hsecs, 7);
  EXPECT_EQ(m.wsecs, 7);
}

// A memo answers its own group (ids and type) and graph only, the innermost
// of nested ones counts, and once it ends the limits are found afresh. The
// shape edit below stands for a changed graph, which no check makes while
// its memo lives: the memo is seen by answering from before the edit.
TEST_F(SectionLimits, ShapeMemoAnswersOnlyItsOwnGroupWhileItLives) {
  const LgInfo both = chain(this, {10, 4, 6, 8}, DTYPE_INT8, STORE_MODE_1N);
  // Only as_3d is copied from both; first starts as a default LgInfo and gets its single layer id
  // on the next line.
  LgInfo first, as_3d = both;
  first.ids = {both.ids[0]};
  as_3d.type = GROUP_3D;
  const shape_secs before = get_group_max_shape_secs(g, both);
  ASSERT_EQ(before.hsecs, 6);
  std::vector<int> own;
  // Taken before any memo exists, so it serves as the independent reference for the output
  // tensors.
  const std::vector<int> outs_before = get_group_out_tensor(g, both.ids);
  shape_secs other_type;
  {
    const GroupShapeMemo memo(g, both);
    EXPECT_EQ(get_group_max_shape_secs(g, both).hsecs, 6);
    EXPECT_EQ(group_out_tensors(g, both.ids, own), outs_before);
    for (int round = 0; round < 2; ++round) {  // found, then answered
      EXPECT_EQ(get_group_nslice(g, both.ids, 2, 10), 5);
      EXPECT_EQ(get_group_nslice(g, both.ids, 3, 10), 4);
      // Same section count as the line above but a batch of 7, so 7 / 3 rounds up to 3. An answer
      // remembered by section count alone would wrongly give 4.
      EXPECT_EQ(get_group_nslice(g, both.ids, 3, 7), 3);
    }
    // y is the output of the first layer and the input of the second, so the edit lowers the
    // limits of both groups: height from 6 to 3 and width from 8 to 5.
    E("y")->param.shape[2] = 3;
    E("y")->param.shape[3] = 5;
    EXPECT_EQ(get_group_max_shape_secs(g, both).hsecs, 6) << "the memo answers";
    EXPECT_EQ(get_group_max_shape_secs(g, both).wsecs, 8) << "the memo answers";
    EXPECT_EQ(get_group_max_shape_secs(g, first).hsecs, 3) << "another group is found afresh";
    // Kept for comparison at the end of the test, where the same question is asked with no memo
    // alive and the edited shapes still in place.
    other_type = get_group_max_shape_secs(g, as_3d);
    {
      const GroupShapeMemo inner(g, first);
      // Getting 3 rather than 6 shows that a miss in the inner memo is not passed on to the outer
      // one, which still holds the old answer.
      EXPECT_EQ(get_group_max_shape_secs(g, both).hsecs, 3) << "only the innermost memo counts";
      EXPECT_EQ(get_group_max_shape_secs(g, first).wsecs, 5);
    }
    EXPECT_EQ(get_group_max_shape_secs(g, both).hsecs, 6) << "the outer memo is back";
    EXPECT_EQ(group_out_tensors(g, both.ids, own), outs_before);
    EXPECT_EQ(group_out_tensors(g, first.ids, own), get_group_out_tensor(g, first.ids));
    // Guards the check above: the two groups have different outputs, so a memo that answered for
    // the wrong group would be noticed.
    EXPECT_NE(get_group_out_tensor(g, first.ids), outs_before);
  }
  EXPECT_EQ(get_group_max_shape_secs(g, both).hsecs, 3) << "found afresh once the memo ended";
  EXPECT_EQ(get_group_max_shape_secs(g, both).wsecs, 5);
  const shape_secs fresh_type = get_group_max_shape_secs(g, as_3d);
  EXPECT_EQ(other_type.hsecs, fresh_type.hsecs) << "another type is found afresh";
  EXPECT_EQ(other_type.wsecs, fresh_type.wsecs) << "another type is found afresh";
  EXPECT_EQ(other_type.dsecs, fresh_type.dsecs) << "another type is found afresh";
}

TEST_F(SectionLimits, MaxNsecsOfZeroIsFatal) {
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"x", {0, 4, 6, 8}}}, {{"y", {0, 4, 6, 8}}});
  GraphNode* b = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {0, 4, 6, 8}}});
  // The exit happens in a child process, so the test run survives it. Both the exit code and the
  // message on stderr must match.
  EXPECT_EXIT(get_group_max_shape_secs(g, group_of({a, b})), ::testing::ExitedWithCode(255),
              "max_nsecs != 0");
}

// t_shape and kind describe the tensor being asked about; other_shape is used for the layer's
// other input and for its output.
struct BroadcastCase {
  const char* what;
  layer_type type;
  std::vector<int> t_shape, other_shape;
  TENSOR_TYPE_T kind;
  bool reshaped;
  bool expected;
};

TEST_F(SectionLimits, BroadcastInputs) {
  const BroadcastCase cases[] = {
      {"coeff neuron per channel",
       QYNET_ACTIVE,
       {1, 64, 1, 1},
       {2, 64, 7, 7},
       QYNET_COEFF_NEURON,
       false,
       true},
      {"coeff neuron with a plane",
       QYNET_ACTIVE,
       {1, 64, 7, 7},
       {2, 64, 7, 7},
       QYNET_COEFF_NEURON,
       false,
       false},
      {"reshaped for broadcast",
       QYNET_ACTIVE,
       {1, 64, 7, 7},
       {2, 64, 7, 7},
       QYNET_COEFF_NEURON,
       true,
       true},
      {"const neuron scalar",
       QYNET_ACTIVE,
       {1, 1, 1, 1},
       {2, 64, 7, 7},
       QYNET_NEURON_CONST,
       false,
       true},
      {"plain neuron", QYNET_ACTIVE, {1, 64, 1, 1}, {2, 64, 7, 7}, QYNET_NEURON, false, false},
      {"broadcast binary: a dim of 1 against 7",
       QYNET_BROADCAST_BINARY,
       {2, 64, 1, 7},
       {2, 64, 7, 7},
       QYNET_NEURON,
       false,
       true},
      {"broadcast binary: the larger operand",
       QYNET_BROADCAST_BINARY,
       {2, 64, 7, 7},
       {2, 64, 1, 7},
       QYNET_NEURON,
       false,
       false},
      {"broadcast binary: dim counts differ",
       QYNET_BROADCAST_BINARY,
       {2, 64, 1},
       {2, 64, 7, 7},
       QYNET_NEURON,
       false,
       false},
  };
  for (const BroadcastCase& c : cases) {
    TearDown();
    SetUp();
    GraphNode* l = layer(layer_param(c.type), {{"o", c.other_shape}, {"t", c.t_shape, c.kind}},
                         {{"y", c.other_shape}});
    // The flag lives on the edge, so it can be set only once the layer has created t.
    E("t")->param.broadcast_channel_flag = c.reshaped ? 1 : 0;
    EXPECT_EQ(is_broadcast_tensor(l, E("t")), c.expected) << c.what;
    GraphNode* other = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", c.other_shape}});
    // Holds even for the rows that expect true above: the answer belongs to a pair of layer and
    // tensor, not to the tensor alone.
    EXPECT_FALSE(is_broadcast_tensor(other, E("t"))) << c.what << ": not an input";
  }
}

// Per layer: 4 x 64 x 64 x 64 fp32 in and out, 4 MiB each.
struct InitCase {
  const char* what;
  bool forbid_height, w_split;
  // Counts are listed as n, d, h, w. In the plain case the sections left after the batch go to
  // height: 32 / 4 = 8 on the QY7104X and 16 / 4 = 4 on the QY7104.
  shape_secs on_7104x, on_7104;
};

void check_init(GroupSlicingTest* t, const InitCase& c, bool qy7104) {
  LgInfo g = chain(t, {4, 64, 64, 64}, DTYPE_FP32, STORE_MODE_1N);
  // Banning height on the first layer alone is enough to cap the whole group.
  if (c.forbid_height) world().forbid.insert({g.ids[0], 2});
  // Assigned in every case, whether true or false, so that no row depends on the value left by the
  // one before.
  use_w_split_optimize = c.w_split;
  const shape_secs s = init_group_data_secs(t->net.get(), g);
  const shape_secs& e = qy7104 ? c.on_7104 : c.on_7104x;
  // Comparing all four counts as one vector makes a failure print the full result.
  EXPECT_EQ(std::vector<int>({s.nsecs, s.dsecs, s.hsecs, s.wsecs}),
            std::vector<int>({e.nsecs, e.dsecs, e.hsecs, e.wsecs}))
      << c.what << (qy7104 ? " on the QY7104" : " on the QY7104X");
}

// Layer 1 needs 8 MiB: 32 sections of 256 KiB (QY7104X), 16 of 512 KiB
// (QY7104); the batch takes 4. Layer 2 sees a batch slice of 1: 2 MiB.
const InitCase kInitCases[] = {
    {"plain", false, true, {4, 1, 8, 1}, {4, 1, 4, 1}},
    // max_h 1: the excess goes to w, and the second layer's w replaces the first's.
    {"height forbidden, w split", true, true, {4, 1, 1, 2}, {4, 1, 1, 4}},
    {"height forbidden, no w split: h unclamped", true, false, {4, 1, 8, 1}, {4, 1, 4, 1}},
};

TEST_F(SectionLimits, InitialCountsFromLayerSizes) {
  for (const InitCase& c : kInitCases) {
    TearDown();
    SetUp();
    check_init(this, c, false);
  }
}

TEST_F(SectionLimitsQY7104, InitialCountsFromLayerSizes) {
  for (const InitCase& c : kInitCases) {
    TearDown();
    SetUp();
    // The flag only picks the column of expected counts; the chip itself comes from the fixture,
    // so the two must agree.
    check_init(this, c, true);
  }
}

TEST_F(SectionLimits, OneLayerGroupStartsWithOneSectionWithoutSizeQueries) {
  GraphNode* a =
      layer(layer_param(QYNET_ACTIVE), {{"x", {4, 64, 512, 512}}}, {{"y", {4, 64, 512, 512}}});
  // Tensors of 64 Mi elements and 1 GiB of scratch would call for many sections if sizes were
  // looked at, so counts of 1 show that a single layer skips that work.
  world().imm[a->get_id()] = 1 << 30;
  const shape_secs s = init_group_data_secs(net.get(), group_of({a}));
  EXPECT_EQ(std::vector<int>({s.nsecs, s.dsecs, s.hsecs, s.wsecs}), std::vector<int>({1, 1, 1, 1}));
  EXPECT_TRUE(world().imm_calls.empty());
}

// conv 3x3 stride 1, 16 x 32 x 32 -> 16 x 30 x 30, fp32, 200000 scratch bytes:
// 2 sections from memory, the fit test refuses h = 2 (input rows 17) and
// accepts h = 3 (input rows 12).
TEST_F(SectionLimits, ConvolutionFitTestGrowsHeightSections) {
  GraphNode* c = layer(conv(3, 1, 0), {{"x", {1, 16, 32, 32}}, {"w", {16, 16, 3, 3}, QYNET_COEFF}},
                       {{"y", {1, 16, 30, 30}}});
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 16, 30, 30}}});
  // In bytes: 65536 in, 57600 out and 200000 scratch make 323136, more than one 256 KiB section
  // (262144) and less than two. At h = 2 the slices need 34816 + 28800 + 200000 = 263616, just too
  // much; at h = 3 they need 24576 + 19200 + 200000 = 243776.
  world().imm[c->get_id()] = 200000;
  const shape_secs s = init_group_data_secs(net.get(), group_of({c, a}));
  EXPECT_EQ(std::vector<int>({s.nsecs, s.dsecs, s.hsecs, s.wsecs}), std::vector<int>({1, 1, 3, 1}));
  // Scratch queries: the layer's whole tensors, the fit tests of h = 2 and 3,
  // then the second layer. Every query gets one record per input.
  ASSERT_EQ(world().imm_calls.size(), 4u);
  using S = std::array<int, 5>;
  EXPECT_EQ(world().imm_calls[0], (std::vector<S>{{1, 16, 32, 32, 1}, {1, 16, 3, 3, 1}}));
  // Two sections of 30 output rows are 15 each, and a 3-row kernel at stride 1 reads 15 + 2 = 17
  // input rows. The weight record stays the same, as weights are not cut by height.
  EXPECT_EQ(world().imm_calls[1], (std::vector<S>{{1, 16, 17, 32, 1}, {1, 16, 3, 3, 1}}));
  // Three sections give 10 output rows, hence 12 input rows.
  EXPECT_EQ(world().imm_calls[2], (std::vector<S>{{1, 16, 12, 32, 1}, {1, 16, 3, 3, 1}}));
}

}  // namespace
}  // namespace qytest
