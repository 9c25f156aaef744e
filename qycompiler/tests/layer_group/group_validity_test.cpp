// Base groups, the concat limits and the validity rules of candidate layer
// groups, on hand-built graphs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fw_layer_types.h"
#include "group_slicing_fixture.h"
#include "layers/dynamic_layer.h"
#include "optimizer/layer_group/qycompiler_net_group.h"
#include "qycompiler_net_config.h"

namespace qytest {
namespace {

// Builds small layer graphs by hand and asks the layer-group code whether chosen layers may form
// one group. A test makes its layers with L, which also records their ids in creation order in
// subnet, then hands some of those ids to a single rule or, in the last tests, to the whole check
// in is_layer_group_valid. Facts that are not part of the graph, such as layers that must run
// alone, are set through world(). Table tests that need a fresh graph run TearDown and SetUp by
// hand at the top of their loop, so both have to work several times within one test.
class GroupValidity : public GroupSlicingTest {
 public:
  void SetUp() override {
    GroupSlicingTest::SetUp();
    // Saved before the override below, so that TearDown can put it back. A table test runs
    // TearDown before it runs SetUp again, so what is saved is the outside value and not the 0 set
    // here.
    saved_method_ = timestep_method;
    use_software_pipeline = false;
    use_partial_coeff_reload = false;
    timestep_method = 0;  // no cycle model: the checks run without a backend
    concat_local_layer_optimize = false;
    // The fixture object outlives the repeated SetUp calls of a table test, so the ids of the
    // previous case's graph have to be dropped here.
    subnet.clear();
  }
  void TearDown() override {
    timestep_method = saved_method_;
    GroupSlicingTest::TearDown();
  }
  // Layers are linked by tensor name: an output described as N("a") and a later input {"a"} are
  // the same tensor. Creation order is therefore also a valid running order for the ids in subnet.
  int L(layer_param p, const std::vector<TensorDesc>& ins, const std::vector<TensorDesc>& outs) {
    const int id = layer(p, ins, outs)->get_id();
    subnet.push_back(id);
    return id;
  }
  // The dimensions are batch, channels, height and width, so a test that gives just a name gets a
  // float tensor of batch 1 with 4 channels of 8 by 8.
  static TensorDesc N(const std::string& n, std::vector<int> shape = {1, 4, 8, 8},
                      DATA_TYPE_T dtype = DTYPE_FP32) {
    return {n, shape, QYNET_NEURON, dtype};
  }
  static layer_param concat(int axis) {
    layer_param p(QYNET_CONCAT);
    p.layer_param_u.concat_param.concat_axis = axis;
    return p;
  }
  // Sets the ids and the type and leaves the rest of the LgInfo at its defaults. The type is taken
  // as given, not derived from the layers.
  LgInfo G(const std::vector<int>& ids, group_type_t type = GROUP_NORMAL) {
    LgInfo info;
    info.ids = ids;
    info.type = type;
    return info;
  }
  // Holds the layers outside the tested group as well; is_layer_group_valid receives it beside the
  // group.
  std::vector<int> subnet;

 private:
  int saved_method_ = 0;
};

// ---------------------------------------------------------------- base groups

TEST_F(GroupValidity, BaseGroupsCutAtLoneLayersAndClosingLayers) {
  struct Layer {
    // An int and not a layer_type, so that the table can hold the bare kind 5; the cast happens
    // when the layer is built.
    int type;
    bool global;
  };
  const int kActive = QYNET_ACTIVE;
  struct Case {
    const char* what;
    std::vector<Layer> chain;
    std::vector<std::vector<int>> expected;  // positions in the chain
  };
  // In the fourth case positions 1 and 2 are skipped without ending the run, so 0 and 3 share a
  // group. Position 4 is also unknown but marked to run alone: it ends that run and gets its own
  // group, which leaves 5 to start another. A closing layer differs from a lone one in that it
  // stays in the run it ends, as {0, 1} shows for the reorg.
  const Case cases[] = {
      {"a lone layer in the middle",
       {{kActive, false}, {kActive, false}, {kActive, true}, {kActive, false}},
       {{0, 1}, {2}, {3}}},
      {"a reorg closes its run",
       {{kActive, false}, {QYNET_REORG, false}, {kActive, false}, {kActive, false}},
       {{0, 1}, {2, 3}}},
      {"a concat that cannot be local closes its run",
       {{kActive, false}, {QYNET_CONCAT, false}, {kActive, false}},
       {{0, 1}, {2}}},
      {"unknown and kind-5 layers are left out unless they must run alone",
       {{kActive, false},
        {LAYER_UNKNOWN, false},
        {5, false},
        {kActive, false},
        {LAYER_UNKNOWN, true},
        {kActive, false}},
       {{0, 3}, {4}, {5}}},
      {"a lone first and last layer", {{kActive, true}, {kActive, true}}, {{0}, {1}}},
      {"no layers", {}, {}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    std::vector<int> ids;
    for (size_t i = 0; i < c.chain.size(); ++i) {
      // Layer i reads t<i> and writes t<i+1>, which makes the layers one straight chain.
      const int id = L(layer_param(static_cast<layer_type>(c.chain[i].type)),
                       {N("t" + std::to_string(i))}, {N("t" + std::to_string(i + 1))});
      if (c.chain[i].global) world().global_only.insert(id);
      ids.push_back(id);
    }
    // The table names positions because ids exist only once the layers are built; {0, 3} becomes
    // {ids[0], ids[3]}.
    std::vector<std::vector<int>> expected;
    for (const auto& group : c.expected) {
      expected.emplace_back();
      for (int pos : group) expected.back().push_back(ids[pos]);
    }
    // The stale {99} would survive in a function that merely appends. It matters most for the case
    // without layers, where the result has to come back empty.
    std::vector<std::vector<int>> got = {{99}};  // cleared first
    get_base_layer_group(net.get(), ids, got);
    EXPECT_EQ(got, expected) << c.what;
  }
}

// A run of local layers longer than one search handles is cut every 1,024
// layers, a closing layer included.
TEST_F(GroupValidity, ALongRunIsCutEvery1024Layers) {
  // 2,050 is 2 * 1,024 + 2, so two full groups are followed by one that holds the layers at
  // positions 2048 and 2049, the latter being the reorg.
  const int n = 2050;
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) {
    const layer_type type = i == n - 1 ? QYNET_REORG : QYNET_ACTIVE;
    ids.push_back(L(layer_param(type), {N("t" + std::to_string(i))}, {N("t" + std::to_string(i + 1))}));
  }
  std::vector<std::vector<int>> got;
  get_base_layer_group(net.get(), ids, got);
  const std::vector<std::vector<int>> expected = {{ids.begin(), ids.begin() + 1024},
                                                  {ids.begin() + 1024, ids.begin() + 2048},
                                                  {ids.begin() + 2048, ids.end()}};
  EXPECT_EQ(got, expected);
}

// ---------------------------------------------------------------- concat limits

TEST_F(GroupValidity, ConcatInputsOfAnOutgoingConcatStartOnLanes) {
  const int lanes = TPUInfo::current().get_npu_num();
  struct Case {
    int c1, c2;
    bool conv_second;  // the second input comes from a convolution
    bool expected;
  };
  // The second input starts at channel c1 of the result. With 64 lanes, for example, c1 = 32 is no
  // multiple of 64 and fails, while c1 = 64 is one and passes. The third case keeps the failing
  // offset and changes nothing but the layer that makes q.
  const Case cases[] = {
      {lanes / 2, lanes / 2, false, false},  // second input starts mid-lane
      {lanes, lanes / 2, false, true},       // second input starts on a lane
      {lanes / 2, lanes / 2, true, true},    // a convolution places it anywhere
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const int l0 =
        L(layer_param(QYNET_ACTIVE), {N("a", {1, c.c1, 8, 8})}, {N("p", {1, c.c1, 8, 8})});
    const int l1 =
        c.conv_second
            ? L(conv(1, 1, 0), {N("b", {1, 4, 8, 8}), {"w", {c.c2, 4, 1, 1}, QYNET_COEFF}},
                {N("q", {1, c.c2, 8, 8})})
            : L(layer_param(QYNET_ACTIVE), {N("b", {1, c.c2, 8, 8})}, {N("q", {1, c.c2, 8, 8})});
    const int l2 = L(concat(1), {{"p"}, {"q"}}, {N("r", {1, c.c1 + c.c2, 8, 8})});
    // This layer reads u and not r. It is there so that the concat is not the group's last layer,
    // while r is still read by nobody inside the group.
    const int l3 = L(layer_param(QYNET_ACTIVE), {N("u")}, {N("v")});
    L(layer_param(QYNET_ACTIVE), {{"r"}}, {N("s", {1, c.c1 + c.c2, 8, 8})});  // outside
    EXPECT_EQ(consider_concat_limit_group_strategy(net.get(), {l0, l1, l2, l3}), c.expected)
        << c.c1 << "+" << c.c2 << (c.conv_second ? " conv" : "");
    // As the group's last layer the concat asks nothing of its inputs.
    EXPECT_TRUE(consider_concat_limit_group_strategy(net.get(), {l0, l1, l2}));
  }
}

TEST_F(GroupValidity, AConcatReadInsideSwitchesOnTheBatchSplitCheck) {
  const int lanes = TPUInfo::current().get_npu_num();
  struct Case {
    const char* what;
    DATA_TYPE_T first_dtype;
    int first_store_mode;
    bool expected;
  };
  // Batch 3: an 8-bit 4N tensor allows 1 section, a float one 3.
  const Case cases[] = {
      {"all float", DTYPE_FP32, STORE_MODE_1N, true},
      {"8-bit 4N beside float", DTYPE_INT8, STORE_MODE_4N, false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // With lanes / 2 channels, q starts at the offset that fails for the outgoing concat in the
    // test above. Here l3 reads r inside the group and the float case passes, so the outcome turns
    // on the batch and not on the lane start.
    const std::vector<int> s = {3, lanes / 2, 8, 8};
    const int l0 = L(layer_param(QYNET_ACTIVE), {N("a", s, c.first_dtype)}, {N("p", s)});
    const int l1 = L(layer_param(QYNET_ACTIVE), {N("b", s)}, {N("q", s)});
    const int l2 = L(concat(1), {{"p"}, {"q"}}, {N("r", {3, lanes, 8, 8})});
    const int l3 = L(layer_param(QYNET_ACTIVE), {{"r"}}, {N("o", {3, lanes, 8, 8})});
    // Set once the layers exist, since E looks up a tensor of the built graph. Tensor a is the one
    // input that changes; b stays float, so the second case mixes the section limits 1 and 3 in
    // one group.
    E("a")->param.global_store_mode = c.first_store_mode;
    EXPECT_EQ(consider_concat_limit_group_strategy(net.get(), {l0, l1, l2, l3}), c.expected)
        << c.what;
    // Without a channel-axis concat before the last layer the batch is not checked.
    EXPECT_TRUE(consider_concat_limit_group_strategy(net.get(), {l0, l1})) << c.what;
  }
}

// Runs the same fixture with another chip name, so the tests below get the rules of that chip.
class GroupValidityQy7102 : public GroupValidity {
 public:
  const char* chip() const override { return "QY7102"; }
};

TEST_F(GroupValidityQy7102, AGroupMayNotEndInAChannelConcat) {
  const int l0 = L(layer_param(QYNET_ACTIVE), {N("a")}, {N("p")});
  const int l1 = L(concat(1), {{"p"}, N("b")}, {N("r", {1, 8, 8, 8})});
  // Ends a group just as l1 does but joins along height: 8 + 8 gives the 16 in r2. The pair shows
  // that the axis decides, not the place at the end. On the chip of the plain fixture a group
  // ending in a concat over axis 1 passes this same check.
  const int l2 = L(concat(2), {{"p"}, N("c")}, {N("r2", {1, 4, 16, 8})});
  EXPECT_FALSE(consider_concat_limit_group_strategy(net.get(), {l0, l1}));
  EXPECT_TRUE(consider_concat_limit_group_strategy(net.get(), {l0, l2}));
}

// ---------------------------------------------------------------- structural rules

TEST_F(GroupValidity, BatchCheckComparesNeuronsWithTheFirstBatch) {
  struct Case {
    TENSOR_TYPE_T operand_kind;
    int operand_batch;
    bool expected;
  };
  // Batch 1 comes from x, the first neuron input of the group, and y is then held against it. Of
  // the three operands of batch 2, only the plain neuron is compared; the constant and the
  // coefficient are passed over.
  const Case cases[] = {
      {QYNET_NEURON, 2, false},
      {QYNET_NEURON_CONST, 2, true},  // constants do not count as inputs
      {QYNET_NEURON, 1, true},
      {QYNET_COEFF, 2, true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const int l0 = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
    const int l1 = L(layer_param(QYNET_ELTWISE),
                     {{"a"}, {"y", {c.operand_batch, 4, 8, 8}, c.operand_kind}}, {N("b")});
    EXPECT_EQ(group_batch_check(net.get(), {l0, l1}), c.expected)
        << c.operand_kind << " batch " << c.operand_batch;
    EXPECT_TRUE(group_batch_check(net.get(), {l1}));  // one layer always passes
  }
}

TEST_F(GroupValidity, ANeuronOutputOfAnotherBatchFailsToo) {
  const int l0 = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  // The kind is the one that the check skips on an input. On an output it is compared all the
  // same, and 2 against the batch 1 of x fails.
  const int l1 = L(layer_param(QYNET_ACTIVE), {{"a"}}, {{"b", {2, 4, 8, 8}, QYNET_NEURON_CONST}});
  EXPECT_FALSE(group_batch_check(net.get(), {l0, l1}));
}

// The group's batch is taken from a neuron input, so a group of several layers must have one; the
// neuron outputs a and b do not supply it. Without one the process exits with code 255 instead of
// returning false, which is why the call runs as a death test. Two layers are used because a
// single layer passes without a neuron input being asked for.
TEST_F(GroupValidity, BatchCheckWithoutAnyNeuronInputIsFatal) {
  const int l0 = L(layer_param(QYNET_ACTIVE), {{"w", {4, 4, 1, 1}, QYNET_COEFF}}, {N("a")});
  const int l1 = L(layer_param(QYNET_ACTIVE), {{"v", {4, 4, 1, 1}, QYNET_COEFF}}, {N("b")});
  EXPECT_EXIT(group_batch_check(net.get(), {l0, l1}), ::testing::ExitedWithCode(255),
              "batch_num > 0[^\n]*\n[^\n]*ASSERT info: none\\.");
}

TEST_F(GroupValidity, AnL2InputMayNotComeFromInsideTheGroup) {
  const int l0 = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  const int l1 = L(layer_param(QYNET_ELTWISE), {{"a"}, N("y")}, {N("b")});
  struct Case {
    int l2_input;
    bool invalid;
  };
  // The pair inserted below is a layer id and an input index. Input 0 of l1 is a, made by l0 in
  // the group, and is reported; input 1 is y, which comes from outside, and is not. True means
  // that the group is invalid. For l1 alone, a comes from outside too, so the answer is false in
  // all three cases.
  for (const Case& c : {Case{-1, false}, Case{0, true}, Case{1, false}}) {
    // The graph is kept from case to case, so the previous mark has to be removed by hand.
    world().l2_inputs.clear();
    if (c.l2_input >= 0) world().l2_inputs.insert({l1, c.l2_input});
    EXPECT_EQ(is_l2mem_tensor_in_lmem(net.get(), {l0, l1}), c.invalid) << c.l2_input;
    EXPECT_FALSE(is_l2mem_tensor_in_lmem(net.get(), {l1}));
  }
}

TEST_F(GroupValidity, AClosingChannelConcatNeedsAnInputMadeOnlyForIt) {
  const int lanes = TPUInfo::current().get_npu_num();
  const std::vector<int> s = {1, lanes, 8, 8};
  const int l0 = L(layer_param(QYNET_ACTIVE), {N("x", s)}, {N("p", s)});
  const int l1 = L(layer_param(QYNET_ACTIVE), {N("y", s)}, {N("q", s)});
  const int cat = L(concat(1), {{"p"}, {"q"}}, {N("r", {1, 2 * lanes, 8, 8})});
  const int cat_outside = L(concat(1), {N("m", s), N("n", s)}, {N("r2", {1, 2 * lanes, 8, 8})});
  struct Case {
    const char* what;
    std::vector<int> group;
    bool q_read_after;
    bool expected;
  };
  // In the second case p is still made for the concat alone, yet the group fails, so one input
  // that is also needed afterwards is enough. In the third the group does make q, but cat_outside
  // reads m and n.
  const Case cases[] = {
      {"inputs made in the group for the concat only", {l0, l1, cat}, false, true},
      {"an input made in the group is also read after it", {l0, l1, cat}, true, false},
      {"every input comes from outside", {l1, cat_outside}, false, false},
  };
  for (const Case& c : cases) {
    // The cases share one graph, and a reader added here stays for those that follow. The case
    // that needs q to have no other reader therefore has to come first.
    if (c.q_read_after) L(layer_param(QYNET_ACTIVE), {{"q"}}, {N("after", s)});
    EXPECT_EQ(group_concat_check(net.get(), c.group), c.expected) << c.what;
  }
}

TEST_F(GroupValidity, LayerKindsAgainstTheGroupLayout) {
  auto arg = [](int axis) {
    layer_param p(QYNET_ARG);
    p.layer_param_u.arg_param.axis = axis;
    return p;
  };
  struct Case {
    const char* what;
    layer_param param;
    std::vector<std::vector<int>> in_shapes;
    group_type_t type;
    bool expected;
  };
  const std::vector<int> s5 = {1, 4, 2, 8, 8};
  // In the 5-dim broadcast cases with a normal group, 4 against 1 on axis 3 fails, whether or not
  // axis 4 differs too, while 4 against 1 on axis 4 alone passes. Operands of 4 dims may broadcast
  // both ways. In a 3-D group, axis 2 is the depth: concat and arg may not work along it, though
  // both may work along the channels. A binary layer there may pair depth 2 with depth 1 at batch
  // 1.
  const Case cases[] = {
      {"3-D concat over axis 2", concat(2), {s5, s5}, GROUP_3D, false},
      {"3-D concat over channels", concat(1), {s5, s5}, GROUP_3D, true},
      {"3-D arg over axis 1", arg(1), {s5}, GROUP_3D, true},
      {"3-D arg over axis 2", arg(2), {s5}, GROUP_3D, false},
      {"arg over axis 3 of a 5-dim input", arg(3), {s5}, GROUP_NORMAL, false},
      {"arg over axis 3 of a 4-dim input", arg(3), {{1, 4, 8, 8}}, GROUP_NORMAL, true},
      {"broadcast both ways in W (a)",
       layer_param(QYNET_BROADCAST_BINARY),
       {{1, 1, 1, 4, 1}, {1, 1, 1, 1, 4}},
       GROUP_NORMAL,
       false},
      {"broadcast both ways in W (b)",
       layer_param(QYNET_BROADCAST_BINARY),
       {{1, 1, 1, 4, 4}, {1, 1, 1, 1, 4}},
       GROUP_NORMAL,
       false},
      {"broadcast one way in W",
       layer_param(QYNET_BROADCAST_BINARY),
       {{1, 1, 1, 4, 4}, {1, 1, 1, 4, 1}},
       GROUP_NORMAL,
       true},
      {"4-dim operands",
       layer_param(QYNET_BROADCAST_BINARY),
       {{1, 1, 4, 1}, {1, 1, 1, 4}},
       GROUP_NORMAL,
       true},
      {"binary shift broadcasting both ways",
       layer_param(QYNET_BINARY_SHIFT),
       {{1, 1, 1, 4, 1}, {1, 1, 1, 1, 4}},
       GROUP_NORMAL,
       false},
      {"3-D binary with depths 2 and 1 over one batch",
       layer_param(QYNET_BROADCAST_BINARY),
       {{1, 4, 2, 8, 8}, {1, 4, 1, 8, 8}},
       GROUP_3D,
       true},
      {"3-D binary with depths 2 and 3 over batches 2 and 2",
       layer_param(QYNET_BROADCAST_BINARY),
       {{2, 4, 2, 8, 8}, {2, 4, 3, 8, 8}},
       GROUP_3D,
       false},
      {"reshape changing the depth",
       layer_param(QYNET_RESHAPE),
       {{1, 4, 2, 8, 8}},
       GROUP_3D,
       false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    std::vector<TensorDesc> ins;
    for (size_t i = 0; i < c.in_shapes.size(); ++i)
      ins.push_back(N("i" + std::to_string(i), c.in_shapes[i]));
    // The output has depth 1 in every case. For the reshape, whose input has depth 2, this is the
    // change of depth that makes it fail.
    const int id = L(c.param, ins, {N("o", {1, 4, 1, 8, 8})});
    EXPECT_EQ(group_type_check(net.get(), G({id}, c.type)), c.expected) << c.what;
  }
}

TEST_F(GroupValidity, AGroupTypeIsThreeDimensionalOnlyWithAThreeDimensionalLayer) {
  const int l0 = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  const int l1 = L(layer_param(QYNET_POOL3D), {{"a"}}, {N("b")});
  const int l2 = L(layer_param(QYNET_CONV3D), {{"b"}}, {N("c")});
  struct Case {
    std::vector<int> ids;
    group_type_t expected;
  };
  for (const Case& c : {Case{{l0, l1}, GROUP_3D}, Case{{l2}, GROUP_NORMAL},
                        Case{{l0}, GROUP_NORMAL}, Case{{l1, l2}, GROUP_3D}}) {
    // Starts from the opposite of the expected type, so a call that left the field alone would
    // fail in each case. The CONV3D layer forming a group by itself stays normal.
    LgInfo g = G(c.ids, c.expected == GROUP_3D ? GROUP_NORMAL : GROUP_3D);
    set_group_type(net.get(), g);
    EXPECT_EQ(g.type, c.expected) << c.ids.size();
  }
}

TEST_F(GroupValidity, ADynamicGroupHasAtMostNinetySixNeuronInputs) {
  struct Case {
    int inputs;
    bool dynamic;
    bool expected;
  };
  // Both kinds run slice by slice in the chip's interpreter.
  class LocallyRun : public dynamic_layer {
   public:
    bool if_set_to_global_layer(int) override { return false; }
    int get_fw_layer_type() const override { return FW_QYNET_ACTIVE; }
    int write_global_ir_param(void*) override { return 0; }
    int write_local_ir_param(void*) override { return 0; }
    bool writes_local_ir() const override { return true; }
  };
  // Only l0 has inputs from outside; a, read by l1, is made in the group and does not add to the
  // count. The limit is inclusive, 96 passing and 97 failing, and the last case shows that it does
  // not bind a static group.
  for (const Case& c : {Case{96, true, true}, Case{97, true, false}, Case{97, false, true}}) {
    TearDown();
    SetUp();
    // One object serves both layer kinds and is made again in each turn, because it is tied to the
    // net of that turn through setParam.
    auto local = std::make_shared<LocallyRun>();
    local->setParam(net.get());
    qycompiler_layer::qycompiler_layers_[QYNET_ELTWISE] = local;
    qycompiler_layer::qycompiler_layers_[QYNET_ACTIVE] = local;
    std::vector<TensorDesc> ins;
    for (int i = 0; i < c.inputs; ++i) ins.push_back(N("i" + std::to_string(i)));
    const int l0 = L(layer_param(QYNET_ELTWISE), ins, {N("a")});
    const int l1 = L(layer_param(QYNET_ACTIVE), {{"a"}}, {N("b")});
    g->set_dynamic(c.dynamic);
    EXPECT_EQ(group_dynamic_valid_check(net.get(), G({l0, l1})), c.expected) << c.inputs;
  }
}

// ---------------------------------------------------------------- whole check

TEST_F(GroupValidity, OneLayerIsAlwaysValidWithOneSection) {
  // A reorg on 512 by 512 would be a poor candidate in a larger group: with two layers, 128 by 128
  // is already refused below. Alone it passes, even under the type GROUP_3D.
  const int l0 =
      L(layer_param(QYNET_REORG), {N("x", {1, 4, 512, 512})}, {N("y", {1, 4, 512, 512})});
  LgInfo grp = G({l0}, GROUP_3D);
  // The 3s and the cost of -5 are wrong on purpose, so the test sees that both are overwritten.
  // Section counts start at 1, so a sum of 4 means one section along each dimension.
  shape_secs secs{3, 3, 3, 3};
  int cost = -5;
  EXPECT_TRUE(is_layer_group_valid(net.get(), grp, nullptr, false, &cost, secs, subnet));
  EXPECT_EQ(cost, 0);
  EXPECT_EQ(secs.nsecs + secs.dsecs + secs.hsecs + secs.wsecs, 4);
}

TEST_F(GroupValidity, AReorgIsValidOnlyWhileTheGroupIsNotSplitInHeight) {
  struct Case {
    const char* what;
    int second;
    int side;  // height and width
    bool expected;
  };
  // Batch 1, no width sections: a large group needs height sections.
  const Case cases[] = {
      {"small with a reorg", QYNET_REORG, 8, true},
      {"large with a reorg", QYNET_REORG, 128, false},
      {"large without a reorg", QYNET_ACTIVE, 128, true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    use_w_split_optimize = false;
    const std::vector<int> s = {1, 16, c.side, c.side};
    const int l0 = L(layer_param(QYNET_ACTIVE), {N("x", s)}, {N("a", s)});
    const int l1 = L(layer_param(static_cast<layer_type>(c.second)), {{"a"}}, {N("b", s)});
    LgInfo grp = G({l0, l1});
    shape_secs secs;
    EXPECT_EQ(is_layer_group_valid(net.get(), grp, nullptr, false, nullptr, secs, subnet),
              c.expected)
        << c.what;
    // The section counts are read for accepted groups only: more than one in height for side 128,
    // exactly one for side 8.
    if (c.expected) { EXPECT_EQ(secs.hsecs > 1, c.side == 128) << c.what; }
  }
}

TEST_F(GroupValidity, AStructuralRuleRejectsBeforeAnyTrial) {
  const int l0 = L(layer_param(QYNET_ACTIVE), {N("x")}, {N("a")});
  // Batch 2 of y against batch 1 of x breaks the rule tested by group_batch_check. The tensors are
  // as small as the fixture's defaults apart from that, so memory is no reason to refuse the
  // group.
  const int l1 = L(layer_param(QYNET_ELTWISE), {{"a"}, N("y", {2, 4, 8, 8})}, {N("b")});
  LgInfo grp = G({l0, l1});
  shape_secs secs;
  EXPECT_FALSE(is_layer_group_valid(net.get(), grp, nullptr, false, nullptr, secs, subnet));
}

// A default LgInfo has no ids. The whole check treats that as a broken precondition and ends the
// process, so a caller has to drop empty groups beforehand; the 0 in the expected message is the
// size of the list.
TEST_F(GroupValidity, AnEmptyGroupIsFatal) {
  LgInfo grp;
  shape_secs secs;
  EXPECT_EXIT(
      is_layer_group_valid(net.get(), grp, nullptr, false, nullptr, secs, subnet),
      ::testing::ExitedWithCode(255),
      "layer_group.ids.size\\(\\) > 0[^\n]*\n[^\n]*ASSERT info: layer_group.ids.size\\(\\):0 ");
}

}  // namespace
}  // namespace qytest
