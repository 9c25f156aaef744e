// The subnet split: subnet kinds, run order and next ids of whole nets, the
// input/output limit, copy layers at subnet borders, dynamic flags, the
// layer order inside a subnet and tensor-array sync words.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "subnet_test_fixture.h"
#include "subnets/qycompiler_subnet_cpu.h"
#include "subnets/qycompiler_subnet_tpu_cmd.h"
#include "subnets/qycompiler_subnet_tpu_ir.h"
#include "subnets/subnet_split_internal.h"

namespace qytest {
namespace {

using Subnets = std::vector<std::shared_ptr<qycompiler_subnet>>;

class SubnetSplitTest : public SubnetTest {};

TEST_F(SubnetSplitTest, WholeNetKindsOrderAndNextIds) {
  struct Case {
    const char* what;
    std::function<void(SubnetSplitTest*)> build;
    // One line per subnet in run order: its kind, its layers, each named after its first output,
    // and the next ids in brackets. Empty brackets mark the end of the net.
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {"linear TPU",
       [](SubnetSplitTest* t) {
         t->L(QYNET_ACTIVE, {"x"}, {"a"});
         t->L(QYNET_ACTIVE, {"a"}, {"b"});
         t->L(QYNET_ACTIVE, {"b"}, {"y"});
       },
       {"CMD a,b,y []"}},
      {"TPU, CPU, TPU",
       [](SubnetSplitTest* t) {
         t->L(QYNET_ACTIVE, {"x"}, {"a"});
         t->L(QYNET_CPU, {"a"}, {"c"});
         t->L(QYNET_ACTIVE, {"c"}, {"y"});
       },
       {"CMD a [1]", "CPU c [2]", "CMD y []"}},
      {"independent branches without a SWITCH share a subnet",
       [](SubnetSplitTest* t) {
         t->L(QYNET_ACTIVE, {"x1"}, {"y1"});
         t->L(QYNET_ACTIVE, {"x2"}, {"y2"});
       },
       {"CMD y1,y2 []"}},
      // Split apart by the base split, joined again as run-order neighbours.
      {"independent branches beside a SWITCH",
       [](SubnetSplitTest* t) {
         t->L(QYNET_ACTIVE, {"x1"}, {"a1"});
         t->L(QYNET_ACTIVE, {"x2"}, {"b2"});
         t->L(QYNET_SWITCH, {"a1", "c"}, {"f", "t"});
       },
       {"CMD a1,b2 [1]", "SWITCH f []"}},
      {"a constant with one consumer joins that consumer's subnet",
       [](SubnetSplitTest* t) {
         t->L(QYNET_ACTIVE, {"x"}, {"a"});
         t->L(QYNET_CPU, {"a"}, {"c"});
         // This layer has no inputs, so no dependency ties it to a place in the run order. It must
         // end up beside y, its only reader, and not in the first subnet.
         t->L(QYNET_SHAPE_CONST, {}, {"k"});
         t->L(QYNET_ELTWISE_BINARY, {"c", "k"}, {"y"});
       },
       {"CMD a [1]", "CPU c [2]", "CMD k,y []"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already called SetUp for this test. Tearing down first gives each case an
    // empty graph and keeps the calls paired with the framework's final TearDown.
    TearDown();
    SetUp();
    c.build(this);
    Subnets subnets = split();
    EXPECT_EQ(summary(subnets), c.expect);
    // A subnet's id is its position in the run order, so next ids can be used as indices into this
    // vector.
    for (size_t i = 0; i < subnets.size(); ++i) EXPECT_EQ(subnets[i]->get_subnet_id(), int(i));
    // The split may insert layers and rewire tensors; an empty string means the check found no
    // broken link afterwards.
    EXPECT_EQ(check_links(*g), "");
  }
}

TEST_F(SubnetSplitTest, SubnetObjectsCarryBoundaryTensorsAndClasses) {
  L(QYNET_ACTIVE, {"x"}, {"a"});
  L(QYNET_CPU, {"a"}, {"c"});
  // This layer reads the CPU result and also the net input x, so x is a boundary input of two
  // subnets, the first and the third.
  L(QYNET_ELTWISE_BINARY, {"c", "x"}, {"y"});
  Subnets s = split();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NE(dynamic_cast<qycompiler_subnet_tpu_cmd*>(s[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<qycompiler_subnet_cpu*>(s[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<qycompiler_subnet_tpu_cmd*>(s[2].get()), nullptr);
  EXPECT_EQ(names_of(s[0]->get_input_tensors()), (std::vector<std::string>{"x"}));
  EXPECT_EQ(names_of(s[0]->get_output_tensors()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names_of(s[2]->get_input_tensors()), (std::vector<std::string>{"c", "x"}));
  EXPECT_EQ(s[2]->get_input_names(), (std::vector<std::string>{"c", "x"}));
  // The layer-group state starts with the subnet's layers and no groups.
  ASSERT_NE(s[2]->get_pass_ir(), nullptr);
  // The ids must match the subnet's layers in order as well, not just as a set.
  EXPECT_EQ(s[2]->get_pass_ir()->layer_ids, ids_of(s[2]->get_layers()));
  EXPECT_EQ(s[2]->get_pass_ir()->net_graph, ng);
  EXPECT_TRUE(s[2]->get_time_steps().empty());
}

TEST_F(SubnetSplitTest, BaseSplitSeparatesUnconnectedLayersOnlyWithASwitch) {
  // The same two unconnected layers are split twice; the only difference is whether a SWITCH is in
  // the net.
  for (bool with_switch : {false, true}) {
    SCOPED_TRACE(with_switch ? "with SWITCH" : "without SWITCH");
    TearDown();
    SetUp();
    L(QYNET_ACTIVE, {"x1"}, {"a1"});
    L(QYNET_ACTIVE, {"x2"}, {"b2"});
    if (with_switch) L(QYNET_SWITCH, {"a1", "c"}, {"f", "t"});
    std::vector<GraphEdge*> ins, outs;
    // The base split needs the net's input tensors; the outputs are collected only because the
    // call returns both.
    ng->get_subnet_input_output_tensors(g->all_layers(), ins, outs);
    SubnetSet records = base_subnet_split(ng, g->all_layers(), ins, false);
    std::vector<std::vector<std::string>> got;
    for (subnet_basic_info* r : records) {
      std::vector<std::string> names;
      for (GraphNode* l : r->layers) names.push_back(l->name);
      got.push_back(names);
      // The caller owns the returned records. The layer names have been copied out by now, so the
      // record can be deleted.
      delete r;
    }
    if (with_switch) {
      // a1 and b2 share no tensor, so each gets a record here. The full split later joins such
      // neighbours again, as the case with a SWITCH in the table above shows.
      EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"a1"}, {"b2"}, {"f"}}));
    } else {
      EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"a1", "b2"}}));
    }
  }
}

TEST_F(SubnetSplitTest, DynamicLayersStartDynamicSubnetsAndTheFlagPropagates) {
  L(QYNET_ACTIVE, {"x"}, {"a"});
  GraphNode* d = L(QYNET_ACTIVE, {"a"}, {"d"});
  L(QYNET_ACTIVE, {"d"}, {"b"});
  L(QYNET_CONV, {"b"}, {"y"});
  // The layer is marked by its id, which exists only once the layer has been added.
  layers->dynamic_ids.insert(d->id);

  // Static compile: the convolution refuses the dynamic subnet and starts a
  // static record, which becomes dynamic because it follows one.
  Subnets s = split(false);
  // b is not marked dynamic but still joins d's record. a runs before d and stays static, so the
  // flag travels down the run order and not back up.
  EXPECT_EQ(summary(s), (std::vector<std::string>{"CMD a [1]", "IR d,b [2]", "IR y []"}));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NE(dynamic_cast<qycompiler_subnet_tpu_cmd*>(s[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<qycompiler_subnet_tpu_ir*>(s[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<qycompiler_subnet_tpu_ir*>(s[2].get()), nullptr);

  // Dynamic compile: one dynamic record from the start.
  EXPECT_EQ(summary(split(true)), (std::vector<std::string>{"IR a,d,b,y []"}));
}

TEST_F(SubnetSplitTest, MustDynamicLayerWaitsForARecordOfItsOwn) {
  L(QYNET_ACTIVE, {"x"}, {"a"});
  GraphNode* m = L(QYNET_ACTIVE, {"a"}, {"m"});
  L(QYNET_ACTIVE, {"m"}, {"y"});
  layers->must_dyn_ids.insert(m->id);
  // a's static record cannot take m, so m opens a new one. The unmarked y then joins m there.
  EXPECT_EQ(summary(split(false)), (std::vector<std::string>{"CMD a [1]", "IR m,y []"}));
}

TEST_F(SubnetSplitTest, TooManyInputsAndOutputsSplitAgainUnderTheLimit) {
  // The chains are independent and each has its own input, so nothing but the limit can separate
  // them.
  for (int i = 0; i < 70; ++i) {
    L(QYNET_ACTIVE, {"x" + std::to_string(i)}, {"y" + std::to_string(i)});
  }
  Subnets s = split();
  ASSERT_EQ(s.size(), 2u);
  // Outputs without consumers add nothing to the running count: 64 inputs.
  EXPECT_EQ(s[0]->get_layers().size(), 64u);
  // Each layer adds one to the count, so the 65th starts the second subnet and 70 layers fall into
  // 64 + 6.
  EXPECT_EQ(s[1]->get_layers().size(), 6u);
  EXPECT_EQ(s[0]->get_next_subnet_ids(), std::vector<int>{1});
  EXPECT_TRUE(s[1]->get_next_subnet_ids().empty());
}

TEST_F(SubnetSplitTest, NewIoNumCountsTheChangeOfBoundaryTensors) {
  GraphNode* a = L(QYNET_ACTIVE, {"x"}, {"a"});
  // a is listed twice, and the count goes by use: -2 and +2 for a, then +1 for b, gives 1.
  GraphNode* b = L(QYNET_ELTWISE_BINARY, {"a", "a"}, {"b"});
  // This reader stays outside when b joins, so it keeps a on the boundary.
  L(QYNET_ACTIVE, {"a"}, {"a2"});
  L(QYNET_ACTIVE, {"b"}, {"y"});
  // a: +1 input x, +1 output a used outside.
  EXPECT_EQ(new_io_num(LayerSet(), a), 2);
  // b joining {a}: a is inside, -1 twice, +1 twice for the other consumer
  // outside; +1 for its output b used outside.
  EXPECT_EQ(new_io_num(LayerSet{a}, b), 1);
}

// ---- copy layers at subnet borders

TEST_F(SubnetSplitTest, ShapeOutputReadByACpuSubnetGetsAHostToDeviceCopyOnly) {
  L(QYNET_ACTIVE, {"x"}, {"s"});
  // The type has to be set before the split, which picks the copy layers by the type of the
  // boundary tensor.
  T("s")->set_type(QYNET_NEURON_SHAPE);
  GraphNode* cpu = L(QYNET_CPU, {"s"}, {"c"});
  Subnets s = split();
  EXPECT_EQ(summary(s), (std::vector<std::string>{"CMD s,s@h2d [1]", "CPU c []"}));
  // Only the copy crosses the border; s itself is now internal to the first subnet.
  EXPECT_EQ(names_of(s[0]->get_output_tensors()), (std::vector<std::string>{"s@h2d"}));
  // The reader's input has been replaced in the graph itself, so the layer no longer refers to s.
  EXPECT_EQ(names_of(cpu->ins), (std::vector<std::string>{"s@h2d"}));
  EXPECT_EQ(names_of(s[1]->get_input_tensors()), (std::vector<std::string>{"s@h2d"}));
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(SubnetSplitTest, ShapeOutputReadByATpuSubnetGetsBothCopies) {
  L(QYNET_ACTIVE, {"x"}, {"s"});
  T("s")->set_type(QYNET_NEURON_SHAPE);
  GraphNode* cpu = L(QYNET_CPU, {"s"}, {"c"});
  // y reads the shape s directly as well as the CPU result, so s has one reader in a CPU subnet
  // and one in a TPU subnet.
  GraphNode* b = L(QYNET_ELTWISE_BINARY, {"c", "s"}, {"y"});
  Subnets s = split();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(summary(s)[0], "CMD s,s@h2d [1]");
  EXPECT_EQ(summary(s)[1], "CPU c [2]");
  // The device-to-host copy runs first in the reading subnet, which turns
  // dynamic; the copy is named after the reader's run position.
  EXPECT_EQ(summary(s)[2], "IR s@h2d@d2h2,y []");
  EXPECT_EQ(s[2]->get_subnet_type(), SUBNET_IR);
  EXPECT_EQ(names_of(cpu->ins), (std::vector<std::string>{"s@h2d"}));
  // The second copy reads the first one and not s, so the suffixes stack up: s, s@h2d, s@h2d@d2h2.
  // The final 2 is the run position of this subnet.
  EXPECT_EQ(names_of(b->ins), (std::vector<std::string>{"c", "s@h2d@d2h2"}));
  // After the trip through the device, y again reads a tensor of the shape type.
  EXPECT_TRUE(T("s@h2d@d2h2")->is(QYNET_NEURON_SHAPE));
  // The subnet takes in the device copy; the copy back to the host is made inside it and is not a
  // boundary tensor.
  EXPECT_EQ(names_of(s[2]->get_input_tensors()), (std::vector<std::string>{"c", "s@h2d"}));
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(SubnetSplitTest, ShapeOutputOfACpuSubnetBecomesANeuron) {
  L(QYNET_CPU, {"x"}, {"s"});
  T("s")->set_type(QYNET_NEURON_SHAPE);
  L(QYNET_ACTIVE, {"s"}, {"y"});
  Subnets s = split();
  // The CPU subnet gets no host-to-device copy. The single copy sits in the reader at run position
  // 1, hence the suffix @d2h1, and makes that subnet dynamic.
  EXPECT_EQ(summary(s), (std::vector<std::string>{"CPU s [1]", "IR s@d2h1,y []"}));
  EXPECT_TRUE(T("s")->is(QYNET_NEURON));
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(SubnetSplitTest, TensorArrayOutputMakesItsProducerDynamic) {
  L(QYNET_ACTIVE, {"x"}, {"ta"});
  T("ta")->set_type(QYNET_NEURON_ARRAY);
  L(QYNET_CPU, {"ta"}, {"c"});
  Subnets s = split();
  // No layer is marked dynamic here; the array type of ta alone turns the subnet from CMD into IR.
  // The CPU layer reads ta through a copy, as it would a shape.
  EXPECT_EQ(summary(s), (std::vector<std::string>{"IR ta,ta@h2d [1]", "CPU c []"}));
}

// ---- layer order inside a subnet

class LayerOrderTest : public SubnetTest {
 public:
  void TearDown() override {
    // The switch is a global variable, so a value left set would change the layer order in tests
    // that run later in this process.
    default_reorder_layer = false;
    SubnetTest::TearDown();
  }
  // Puts the whole graph into one record, orders it with calc_subnet_layer_order and returns the
  // layer names in run order. The record's inputs are filled in before the ordering.
  std::vector<std::string> order_of(bool reorder) {
    default_reorder_layer = reorder;
    subnet_basic_info info;
    info.layers = g->all_layers();
    std::vector<GraphEdge*> outs;
    ng->get_subnet_input_output_tensors(info.layers, info.inputs, outs);
    calc_subnet_layer_order(ng, &info);
    std::vector<std::string> names;
    for (GraphNode* l : info.sorted_layers) names.push_back(l->name);
    // The layer list and the id list describe the same order and must agree entry by entry.
    EXPECT_EQ(ids_of(info.sorted_layers), info.sorted_layer_ids);
    return names;
  }
};

TEST_F(LayerOrderTest, AlternatesBetweenGlobalAndLocalRuns) {
  // Pool layers count as global in these tests; the other layers used count as local.
  layers->global_types = {QYNET_POOL};
  // global, local, local, global, each needing the previous one
  L(QYNET_POOL, {"x"}, {"g1"});
  L(QYNET_ACTIVE, {"g1"}, {"l1"});
  L(QYNET_ACTIVE, {"l1"}, {"l2"});
  L(QYNET_POOL, {"l2"}, {"g2"});
  // Each layer needs the one before it, so only one order is valid and the reordering must leave
  // it alone.
  EXPECT_EQ(order_of(true), (std::vector<std::string>{"g1", "l1", "l2", "g2"}));
}

TEST_F(LayerOrderTest, IndependentChainsComeGlobalFirst) {
  layers->global_types = {QYNET_POOL};
  L(QYNET_ACTIVE, {"x1"}, {"l1"});
  L(QYNET_POOL, {"x2"}, {"g1"});
  L(QYNET_ACTIVE, {"l1"}, {"l2"});
  L(QYNET_POOL, {"g1"}, {"g2"});
  // Both chains can start at once. The global run goes on until no global layer is left, then the
  // local one follows. That is one change of kind, where the id order l1, g1, l2, g2 has three.
  EXPECT_EQ(order_of(true), (std::vector<std::string>{"g1", "g2", "l1", "l2"}));
  // Without the switch the valid id order stands.
  EXPECT_EQ(order_of(false), (std::vector<std::string>{"l1", "g1", "l2", "g2"}));
}

TEST_F(LayerOrderTest, InvalidIdOrderIsRebuilt) {
  T("x");
  T("a");
  L(QYNET_ACTIVE, {"a"}, {"y"});  // lower id, reads a later layer's output
  L(QYNET_ACTIVE, {"x"}, {"a"});
  // The id order would run y before a, which writes its input, so a new order is built even with
  // reordering off.
  EXPECT_EQ(order_of(false), (std::vector<std::string>{"a", "y"}));
}

TEST_F(LayerOrderTest, LayerThatNeverRunsIsFatal) {
  // A cycle inside the subnet: neither layer can run.
  L(QYNET_ACTIVE, {"p"}, {"q"});
  // With q and p feeding each other no layer is ever ready, and the message reports 0 of 2 layers
  // placed.
  L(QYNET_ACTIVE, {"q"}, {"p"});
  EXPECT_EXIT(order_of(false), ::testing::ExitedWithCode(255),
              "sorted_layers size:0 ,layers size:2");
}

// Runs fn on a thread with a 1 MiB stack: a walk that recurses once per
// layer of a long chain overflows it whatever the process's stack limit.
void run_on_small_stack(std::function<void()> fn) {
  pthread_attr_t attr;
  // A failed ASSERT returns from this helper only, not from the test that called it. The caller's
  // names then stay empty and its size check fails.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so this lambda captures nothing and receives fn
  // through the void pointer.
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
  // The thread works on the address of the parameter fn, so the helper must not return before the
  // thread has ended.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(LayerOrderTest, DeepChainIsPlacedInOrder) {
  // 1 MiB spread over 100000 layers leaves about 10 bytes for each, far less than a stack frame,
  // so one call per layer cannot fit.
  const int n = 100000;
  std::vector<GraphEdge*> t;
  // n layers in a chain need n + 1 tensors: layer i reads t[i] and writes t[i + 1].
  for (int i = 0; i <= n; ++i) {
    t.push_back(g->add_tensor("t" + std::to_string(i), tp(QYNET_NEURON, DTYPE_FP32, {1, 4})));
  }
  for (int i = 0; i < n; ++i) {
    layer_param p(QYNET_ACTIVE);
    g->add_layer(p, std::vector<GraphEdge*>{t[i]}, std::vector<GraphEdge*>{t[i + 1]});
  }
  std::vector<std::string> names;
  // Only the ordering runs on the small stack; the graph was built on the test's own thread.
  run_on_small_stack([&] { names = order_of(true); });
  ASSERT_EQ(names.size(), static_cast<size_t>(n));
  // ASSERT stops at the first misplaced layer, where EXPECT could report up to 100000 failures.
  for (int i = 0; i < n; ++i) ASSERT_EQ(names[i], "t" + std::to_string(i + 1)) << "position " << i;
}

// ---- tensor-array sync words

class TaSyncTest : public SubnetTest {
 public:
  // Adds a layer that writes to `array`, which must be input 0, and turns its sync word on. The
  // value input is named after the output, so each writer gets its own.
  GraphNode* writer(layer_type type, const std::string& array, const std::string& out) {
    GraphNode* l = L(type, {array, "v" + out}, {out});
    const uint32_t sync = 1;
    // The sync word is the first four bytes of the raw parameter block. memcpy reads and writes it
    // without relying on the block's alignment or type.
    memcpy(l->param.layer_param_u.raw, &sync, 4);
    return l;
  }
  static uint32_t sync_of(const GraphNode* l) {
    uint32_t v;
    memcpy(&v, l->param.layer_param_u.raw, 4);
    return v;
  }
};

TEST_F(TaSyncTest, OnlyTheLastWriterWithoutAFollowingCopyKeepsItsSync) {
  // The arrays get their type before any writer uses them, because subnet_optimize stops on a
  // writer whose input 0 is not an array.
  T("ta", QYNET_NEURON_ARRAY);
  T("tb", QYNET_NEURON_ARRAY);
  for (bool copy_after : {false, true}) {
    SCOPED_TRACE(copy_after ? "copy after" : "no copy");
    subnet_basic_info info;
    // Both rounds share one graph, so the flag is added to the names as 0 or 1 and the second
    // round gets new tensors.
    GraphNode* w1 = writer(QYNET_TA_WRITE, "ta", "w1" + std::to_string(copy_after));
    GraphNode* w2 = writer(QYNET_TA_SCATTER, "ta", "w2" + std::to_string(copy_after));
    GraphNode* other = writer(QYNET_TA_SPLIT, "tb", "w3" + std::to_string(copy_after));
    // Which writer counts as last depends on this list, so the run order is set by hand here.
    info.sorted_layers = {w1, w2, other};
    if (copy_after) info.sorted_layers.push_back(L(QYNET_HOST2DEVICE, {"ta"}, {"dev"}));
    subnet_optimize(&info);
    EXPECT_EQ(sync_of(w1), 0u);
    // w2 is the last writer of ta and keeps its sync, unless the copy layer that follows reads the
    // same array.
    EXPECT_EQ(sync_of(w2), copy_after ? 0u : 1u);
    // Writers are judged per array: the copy of ta has no effect on the only writer of tb.
    EXPECT_EQ(sync_of(other), 1u);
  }
}

TEST_F(TaSyncTest, WriterOfANonArrayIsFatal) {
  subnet_basic_info info;
  // Nothing gives this tensor the array type, so the check on input 0 must stop the run.
  info.sorted_layers = {writer(QYNET_TA_WRITE, "plain", "w")};
  EXPECT_EXIT(subnet_optimize(&info), ::testing::ExitedWithCode(255),
              "layer ins\\[0\\] is not QYNET_NEURON_ARRAY:9");
}

// ---- the subnet base

TEST_F(SubnetSplitTest, OutputDataCopiesAreReplacedOrDropped) {
  L(QYNET_ACTIVE, {"x"}, {"y"});
  T("z");
  T("f", QYNET_NEURON_FLOW);
  // The subnet is built directly, without a split. The net's outputs have not been determined in
  // this test, so data is kept for any output tensor of the subnet.
  qycompiler_subnet s(net.get(), SUBNET_MERGE, {T("y")->in}, {T("f"), T("x")}, {T("y"), T("z")});
  const float first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 8};
  s.save_output_data(T("y")->id, first);
  s.save_output_data(T("y")->id, second);
  ASSERT_NE(s.get_output_data(T("y")->id), nullptr);
  // The second call for the same tensor must replace the first copy, not leave it in place.
  EXPECT_EQ(memcmp(s.get_output_data(T("y")->id), second, sizeof(second)), 0);
  s.save_output_data(T("x")->id, first);  // not an output: ignored
  EXPECT_EQ(s.get_output_data(T("x")->id), nullptr);
  s.save_output_data(T("y")->id, nullptr);  // logged only
  // A null source does not remove the copy saved earlier.
  EXPECT_NE(s.get_output_data(T("y")->id), nullptr);
  T("y")->param.shape[0] = 0;  // memory size 0: the earlier copy goes
  s.save_output_data(T("y")->id, first);
  EXPECT_EQ(s.get_output_data(T("y")->id), nullptr);
  // Flow tensors are boundary tensors but not device tensors.
  EXPECT_EQ(names_of(s.get_input_tensors()), (std::vector<std::string>{"x"}));
  // The name list still has the flow tensor f, which get_input_tensors leaves out, so the two
  // lists cannot be matched by index.
  EXPECT_EQ(s.get_input_names(), (std::vector<std::string>{"f", "x"}));
}

// Once the net's outputs are known, a subnet keeps the copy of a net output
// only (read for the reference dumps): a tensor handed to the next subnet,
// such as an embedding's table on its way to a host gather, is not copied.
TEST_F(SubnetSplitTest, OnlyTheNetOutputsDataAreKept) {
  GraphNode* first = L(QYNET_ACTIVE, {"x"}, {"h"});
  GraphNode* second = L(QYNET_ACTIVE, {"h"}, {"y"});
  Context ctx;
  // This has to come before the saves below: it determines the net's outputs, and those decide
  // which copies are kept. y has no reader and is the only output.
  net->set_input_output_tensor(&ctx);
  ASSERT_EQ(net->get_output_names(), (std::vector<std::string>{"y"}));
  qycompiler_subnet s1(net.get(), SUBNET_MERGE, {first}, {T("x")}, {T("h")});
  qycompiler_subnet s2(net.get(), SUBNET_MERGE, {second}, {T("h")}, {T("y")});
  const float values[4] = {1, 2, 3, 4};
  s1.save_output_data(T("h")->id, values);
  s2.save_output_data(T("y")->id, values);
  // h is an output of its subnet but not of the net, so nothing was stored for it.
  EXPECT_EQ(s1.get_output_data(T("h")->id), nullptr);
  ASSERT_NE(s2.get_output_data(T("y")->id), nullptr);
  EXPECT_EQ(memcmp(s2.get_output_data(T("y")->id), values, sizeof(values)), 0);
}

// ---- the layer-group pass list of a subnet

class RecordingPass : public LgPass {
 public:
  // The log belongs to the test and is only borrowed here, so it must outlive the pass.
  RecordingPass(std::string n, bool ok, std::vector<std::string>* log)
      : n_(n), ok_(ok), log_(log) {}
  bool run(LgPassIR* ir, Context*) override {
    log_->push_back(n_);
    // Each run leaves a table on the IR, which owns it until clear() deletes it.
    ir->time_steps.push_back(new NetTimeStep());
    return ok_;
  }
  std::string name() override { return n_; }

 private:
  std::string n_;
  bool ok_;
  std::vector<std::string>* log_;
};

TEST(LgPassManagerTest, RunsPassesInOrderAndAFailingPassIsFatal) {
  std::vector<std::string> log;
  LgPassIR ir;
  ir.layer_ids = {4, 5};
  LgPassManager pm;
  pm.add_pass(std::unique_ptr<LgPass>(new RecordingPass("first", true, &log)));
  pm.add_pass(std::unique_ptr<LgPass>(new RecordingPass("second", true, &log)));
  // A null context will do because these passes never touch it.
  pm.run(&ir, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  ir.layer_groups.resize(2);
  ir.clear();  // deletes the two tables
  EXPECT_TRUE(ir.time_steps.empty());
  EXPECT_TRUE(ir.layer_groups.empty());
  // clear() drops the results of the passes but keeps the layer ids, their input, so the same IR
  // can be run again.
  EXPECT_EQ(ir.layer_ids, (std::vector<int>{4, 5}));

  pm.add_pass(std::unique_ptr<LgPass>(new RecordingPass("broken", false, &log)));
  // The manager still holds the first two passes, so this run repeats them before it reaches the
  // broken one. It happens in a child process, and neither the log nor the IR changes here.
  EXPECT_EXIT(pm.run(&ir, nullptr), ::testing::ExitedWithCode(255), "Pass broken failed");
}

}  // namespace
}  // namespace qytest
