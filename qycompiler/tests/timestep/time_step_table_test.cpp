// The time-step table of a layer group: the buffers its rows imply (keys,
// inclusive and wrapped lives, sizes), the queries by life and by key, the
// held coefficients, local-concat answers and the listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "qylog.h"
#include "timestep_fixture.h"

namespace qytest {
namespace {

// (start, id, layer flag, end), in key order.
using Buf = std::tuple<int, int, int, int>;

std::vector<Buf> buffers(const mem_buffer_table& table) {
  std::vector<Buf> r;
  for (const auto& kv : table)
    r.emplace_back(kv.first.start_ts, kv.first.id, kv.first.is_layer_imm, kv.second.end_ts);
  return r;
}

std::vector<Buf> sorted(std::vector<Buf> v) {
  std::sort(v.begin(), v.end());
  return v;
}

using TimeStepBuffers = TimeStepTest;

TEST_F(TimeStepBuffers, LivesRunFromProducerOrLoadToLastConsumerOrStore) {
  layer("L1", QYNET_CONV, {"a", "w1"}, {"b"});
  layer("L2", QYNET_ACTIVE, {"b"}, {"c"});
  layer("L2b", QYNET_ACTIVE, {"c"}, {"e"});
  layer("L3", QYNET_ELTWISE_BINARY, {"e", "a"}, {"d"});
  g->must_get_layer_by_id(L("L2"))->param.imm_buffer_flag = 1;
  TestTable t;
  t.add_gdma0_ts_field({ld("a"), ld("w1")});
  t.add_tpu0_ts_field({L("L1")});
  t.add_tpu0_ts_field({L("L2"), L("L2b")});
  t.add_tpu0_ts_field({L("L3")});
  t.add_gdma0_ts_field({st("d")});
  t.stage_all();
  t.gen_all_mem_buffer(g);
  // a is read at steps 1 and 3; c only by a later layer of its own step.
  EXPECT_EQ(buffers(t.get_lmem_buffer()),
            sorted({Buf{0, T("a"), 0, 3}, Buf{0, T("w1"), 0, 1}, Buf{1, T("b"), 0, 2},
                    Buf{2, T("c"), 0, 2}, Buf{2, T("e"), 0, 3}, Buf{2, L("L2"), 1, 2},
                    Buf{3, T("d"), 0, 4}}));
  EXPECT_TRUE(t.get_l2mem_buffer().empty());
}

TEST_F(TimeStepBuffers, ATensorLoadedTwiceHasTwoBuffers) {
  layer("L1", QYNET_ACTIVE, {"a"}, {"b"});
  layer("L2", QYNET_ACTIVE, {"a"}, {"c"});
  TestTable t;
  t.add_gdma0_ts_field({ld("a")});
  t.add_tpu0_ts_field({L("L1")});
  t.add_gdma0_ts_field({st("b")});
  t.add_tpu0_ts_field({});
  t.add_gdma0_ts_field({ld("a")});
  t.add_tpu0_ts_field({L("L2")});
  t.add_gdma0_ts_field({st("c")});
  t.stage_all();
  t.gen_all_mem_buffer(g);
  EXPECT_EQ(buffers(t.get_lmem_buffer()), sorted({Buf{0, T("a"), 0, 1}, Buf{1, T("b"), 0, 2},
                                                  Buf{4, T("a"), 0, 5}, Buf{5, T("c"), 0, 6}}));
}

TEST_F(TimeStepBuffers, LocalConcatInputsShareTheConcatOutputBuffer) {
  layer("L1", QYNET_ACTIVE, {"a"}, {"p"});
  layer("L2", QYNET_ACTIVE, {"a"}, {"q"});
  layer("K", QYNET_CONCAT, {"p", "q"}, {"r"});
  TestTable t;
  t.add_gdma0_ts_field({ld("a")});
  t.add_tpu0_ts_field({L("L1")});
  t.add_tpu0_ts_field({L("L2")});
  t.add_tpu0_ts_field({L("K")});
  t.add_gdma0_ts_field({st("r")});
  t.set_local_concat_tensor_info({{T("p"), L("K")}, {T("q"), L("K")}});
  t.stage_all();
  t.gen_all_mem_buffer(g);
  EXPECT_EQ(buffers(t.get_lmem_buffer()), sorted({Buf{0, T("a"), 0, 2}, Buf{1, T("r"), 0, 4}}));
}

TEST_F(TimeStepBuffers, L2LoadsAndGlobalMovesKeepOutOfLocalMemory) {
  layer("L1", QYNET_ELTWISE_BINARY, {"x", "a"}, {"b"});
  layer("other", QYNET_ACTIVE, {"y"}, {"m"});
  layer_cls->l2_inputs.insert({L("L1"), 0});
  TestTable t;
  t.add_gdma0_ts_field({l2("x"), l2("y"), ld("a")});
  t.add_tpu0_gdma0_ts_field({L("L1")}, {mv("m")});
  t.add_gdma0_ts_field({st("b")});
  t.stage_all();
  LgInfo group;
  group.ids = {L("L1")};
  // Sizing builds the buffers itself when there are none yet.
  EXPECT_TRUE(t.update_all_mem_buffer_size(g, group));
  EXPECT_EQ(buffers(t.get_lmem_buffer()), sorted({Buf{0, T("a"), 0, 1}, Buf{1, T("b"), 0, 2}}));
  // y is read by no layer of the group: its L2 buffer stays open.
  EXPECT_EQ(buffers(t.get_l2mem_buffer()), sorted({Buf{0, T("x"), 0, 1}, Buf{0, T("y"), 0, -1}}));
  // L2 buffers hold the whole tensor: 1 x 4 x 8 x 8 floats.
  EXPECT_EQ(t.get_l2mem_buffer().at({0, T("x"), 0}).local_mem_size, 1024);
  EXPECT_EQ(t.get_lmem_buffer().at({0, T("a"), 0}).local_mem_size, 100 * T("a"));
}

// A convolution writing into a local concat behind a 20-channel input, its
// weight double-buffered for Winograd, in a 3-D group.
TEST_F(TimeStepBuffers, SizesFollowSlicesLanesDoubleBufferAndGroupType) {
  layer("L1", QYNET_CONV, {"a", "w1"}, {"b"});
  layer("K", QYNET_CONCAT, {"q", "b"}, {"r"});
  channels("q", 20);
  GraphNode* conv = g->must_get_layer_by_id(L("L1"));
  conv->param.imm_buffer_flag = 1;
  conv->param.layer_param_u.conv_param.use_winograd = 2;
  layer_cls->imm_size[L("L1")] = 1000;
  net->set_tensor_slice(T("a"), 0, 1, 0, 2, 0, 3, 0, 5);
  net->set_tensor_slice(T("w1"), 0, 4, 0, 1, 0, 3, 0, 3);
  TestTable t;
  t.add_gdma0_ts_field({ld("a"), ld("w1"), ld("q")});
  t.add_tpu0_ts_field({L("L1")});
  t.add_tpu0_ts_field({L("K")});
  t.add_gdma0_ts_field({st("r")});
  t.set_local_concat_tensor_info({{T("q"), L("K")}, {T("b"), L("K")}});
  t.set_double_buffer_tensor_info({{T("w1"), L("L1")}});
  t.stage_all();
  LgInfo group;
  group.ids = {L("L1"), L("K")};
  group.type = GROUP_3D;
  t.update_all_mem_buffer_size(g, group);

  auto size_of = [&](int start, int id, int imm = 0) {
    return t.get_lmem_buffer().at({start, id, static_cast<uint8_t>(imm)}).local_mem_size;
  };
  const int lane = 20;  // b starts after q's 20 channels
  EXPECT_EQ(size_of(0, T("a")), sized_tensor_bytes(T("a"), 0, false, GROUP_3D));
  EXPECT_EQ(size_of(0, T("w1")), sized_tensor_bytes(T("w1"), lane, true, GROUP_3D));
  EXPECT_EQ(size_of(0, T("r")), sized_tensor_bytes(T("r"), 0, false, GROUP_3D));
  EXPECT_EQ(size_of(1, L("L1"), 1), 1000 + sized_tensor_bytes(T("w1"), lane, true, GROUP_3D));
  // a: n, h, w slices and the depth slice folded into the batch; the weight
  // is never split. Both channel counts start at the lane of b.
  const std::vector<Shape5> expected = {{2, 24, 3, 5, 1}, {4, 24, 3, 3, 1}};
  EXPECT_EQ(layer_cls->shapes_seen[L("L1")], expected);
}

// The library's own coefficient class sizes w1 (its size follows shape,
// lane and double buffering). While a check's memo lives, every table of
// the group gets the sizes a table without the memo gets: for another lane
// (no local concat), for double buffering, and in a later memo after w1's
// shape changed.
TEST_F(TimeStepBuffers, CoefficientSizesUnderACheckMemoEqualThoseWithout) {
  auto coeff = std::make_shared<qycompiler_coefftensor>("coeff");
  coeff->setParam(net.get());
  qycompiler_tensor::qycompiler_tensors_[QYNET_COEFF] = coeff;
  layer("L1", QYNET_CONV, {"a", "w1"}, {"b"});
  layer("K", QYNET_CONCAT, {"q", "b"}, {"r"});
  channels("q", 62);  // b, and so w1, starts at lane 62: 4 channels take two lanes' rows
  LgInfo group;
  group.ids = {L("L1"), L("K")};
  group.type = GROUP_NORMAL;
  auto w1_size = [&](bool concat, bool double_buffer) {
    TestTable t;
    t.add_gdma0_ts_field({ld("a"), ld("w1"), ld("q")});
    t.add_tpu0_ts_field({L("L1")});
    t.add_tpu0_ts_field({L("K")});
    t.add_gdma0_ts_field({st("r")});
    if (concat) t.set_local_concat_tensor_info({{T("q"), L("K")}, {T("b"), L("K")}});
    if (double_buffer) t.set_double_buffer_tensor_info({{T("w1"), L("L1")}});
    t.stage_all();
    t.update_all_mem_buffer_size(g, group);
    return t.get_lmem_buffer().at({0, T("w1"), 0}).local_mem_size;
  };
  const bool kinds[][2] = {{true, false}, {false, false}, {false, true}, {true, true}};
  std::vector<int> without;
  for (const auto& k : kinds) without.push_back(w1_size(k[0], k[1]));
  ASSERT_NE(without[0], without[1]) << "the lane must change the size for this test";
  {
    const GroupShapeMemo memo(g, group);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(w1_size(kinds[i][0], kinds[i][1]), without[i]) << "kind " << i;
      EXPECT_EQ(w1_size(kinds[i][0], kinds[i][1]), without[i]) << "kind " << i << ", again";
    }
  }
  E("w1")->param.shape[2] = 5;
  E("w1")->param.shape[3] = 5;
  const int larger = w1_size(true, false);
  ASSERT_GT(larger, without[0]);
  const GroupShapeMemo later(g, group);
  EXPECT_EQ(w1_size(true, false), larger) << "a later memo starts afresh";
}

class TimeStepBuffersQy7104 : public TimeStepTest {
 protected:
  const char* chip() const override { return "QY7104"; }
};

TEST_F(TimeStepBuffersQy7104, DepthSliceGoesWhereTheLayerAndDataTypeSayIt) {
  struct Case {
    layer_type type;
    DATA_TYPE_T dtype;
    Shape5 shape;
  };
  // Input {1, 4, 8, 8} with slices n 1, d 3, h 2, w 5.
  const Case cases[] = {
      {QYNET_ACTIVE, DTYPE_FP32, {3, 4, 2, 5, 1}},
      {QYNET_ACTIVE, DTYPE_INT8, {1, 12, 2, 5, 1}},
      {QYNET_POOL3D, DTYPE_INT8, {1, 4, 2, 5, 3}},
      {QYNET_REDUCE_FULL, DTYPE_FP32, {1, 4, 2, 5, 3}},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string in = "x" + std::to_string(i), out = "y" + std::to_string(i);
    const int id = layer("L" + std::to_string(i++), c.type, {in}, {out});
    g->must_get_layer_by_id(id)->param.imm_buffer_flag = 1;
    E(in)->param.data_type = c.dtype;
    net->set_tensor_slice(T(in), 0, 1, 0, 3, 0, 2, 0, 5);
    TestTable t;
    t.add_gdma0_ts_field({{T(in), TIMESTEP_LOAD}});
    t.add_tpu0_ts_field({id});
    t.add_gdma0_ts_field({{T(out), TIMESTEP_STORE}});
    t.stage_all();
    LgInfo group;
    group.ids = {id};
    t.update_all_mem_buffer_size(g, group);
    EXPECT_EQ(layer_cls->shapes_seen[id], std::vector<Shape5>{c.shape}) << c.type;
  }
}

// ---------------------------------------------------------------- fatal texts

using TimeStepBuffersDeathTest = TimeStepTest;

TEST_F(TimeStepBuffersDeathTest, EveryGenerationFailureNamesItsTensor) {
  layer("L1", QYNET_ELTWISE_BINARY, {"x", "a"}, {"b"});
  layer_cls->l2_inputs.insert({L("L1"), 0});
  const int a = T("a"), b = T("b"), x = T("x");
  struct Case {
    std::vector<TimestepRow> rows;
    bool stages;
    std::string message;
  };
  auto row = [](std::vector<int> l, std::vector<std::pair<int, ld_st_type>> m) {
    TimestepRow r;
    r.layers = l;
    r.tensors = m;
    return r;
  };
  const int l1 = L("L1");
  const Case cases[] = {
      // a is read but never loaded
      {{row({}, {{x, TIMESTEP_LD_G2L2}}), row({l1}, {}), row({}, {{b, TIMESTEP_STORE}})},
       true,
       "cannot find the producer that is consumed by layer, tensor_id " + std::to_string(a)},
      // x is read from L2 memory but loaded into local memory
      {{row({}, {{x, TIMESTEP_LOAD}, {a, TIMESTEP_LOAD}}), row({l1}, {}),
        row({}, {{b, TIMESTEP_STORE}})},
       true,
       "cannot find the producer that is consumed by layer, tensor_id " + std::to_string(x)},
      {{row({}, {{a, TIMESTEP_LOAD}})},
       false,
       "Cannot find tensor stage for tensor id " + std::to_string(a)},
      {{row({}, {{b, TIMESTEP_STORE}})},
       true,
       "cannot find the producer that is consumed by storing, tensor_id " + std::to_string(b)},
      {{row({}, {{a, static_cast<ld_st_type>(9)}})}, true, "unknown tensor operation"},
      // b is produced and never read or stored
      {{row({}, {{x, TIMESTEP_LD_G2L2}, {a, TIMESTEP_LOAD}}), row({l1}, {})},
       true,
       "tensor " + std::to_string(b) + " has no end timestep."},
  };
  for (const Case& c : cases) {
    TestTable t;
    for (const TimestepRow& r : c.rows) t.add_tpu0_gdma0_ts_field(r.layers, r.tensors);
    if (c.stages) t.stage_all();
    EXPECT_EXIT(t.gen_all_mem_buffer(g), ::testing::ExitedWithCode(255), c.message) << c.message;
  }
}

// The generation keeps its look-up storage from table to table: a tensor
// loaded in an earlier table is no producer in the next one, and a table
// made again after others gets the buffers it got first.
TEST_F(TimeStepBuffersDeathTest, NothingOfAnEarlierTableCarriesOver) {
  layer("L1", QYNET_ACTIVE, {"a"}, {"b"});
  layer("L2", QYNET_ACTIVE, {"b"}, {"c"});
  auto first = [&](TestTable& t) {
    t.add_gdma0_ts_field({ld("a")});
    t.add_tpu0_ts_field({L("L1")});
    t.add_tpu0_ts_field({L("L2")});
    t.add_gdma0_ts_field({st("c"), ld("a")});
    t.add_tpu0_ts_field({L("L1")});
    t.add_gdma0_ts_field({st("b")});
    t.stage_all();
  };
  TestTable once;
  first(once);
  once.gen_all_mem_buffer(g);
  const std::vector<Buf> expected = buffers(once.get_lmem_buffer());
  EXPECT_EQ(expected, sorted({Buf{0, T("a"), 0, 1}, Buf{1, T("b"), 0, 2}, Buf{2, T("c"), 0, 3},
                              Buf{3, T("a"), 0, 4}, Buf{4, T("b"), 0, 5}}));
  TestTable other;
  other.add_gdma0_ts_field({ld("b")});
  other.add_tpu0_ts_field({L("L2")});
  other.add_gdma0_ts_field({st("c")});
  other.stage_all();
  other.gen_all_mem_buffer(g);
  TestTable again;
  first(again);
  again.gen_all_mem_buffer(g);
  EXPECT_EQ(buffers(again.get_lmem_buffer()), expected);
  // L1 reads a, which only the table before loaded.
  TestTable unloaded;
  unloaded.add_tpu0_ts_field({L("L1")});
  unloaded.add_gdma0_ts_field({st("b")});
  unloaded.stage_all();
  EXPECT_EXIT(unloaded.gen_all_mem_buffer(g), ::testing::ExitedWithCode(255),
              "cannot find the producer that is consumed by layer, tensor_id " +
                  std::to_string(T("a")));
}

// A table the checks clear and fill again reuses its rows and buffer nodes:
// every schedule gets what a fresh table gets, all fields included, also
// when a step opens one buffer twice and after larger and smaller tables.
TEST_F(TimeStepBuffers, AClearedTableFilledAgainEqualsAFreshOne) {
  layer("L1", QYNET_ACTIVE, {"a"}, {"b"});
  layer("L2", QYNET_ACTIVE, {"b"}, {"c"});
  layer("L3", QYNET_ELTWISE_BINARY, {"c", "a"}, {"d"});
  g->must_get_layer_by_id(L("L2"))->param.imm_buffer_flag = 1;
  using Rows = std::vector<std::pair<std::vector<int>, std::vector<std::pair<int, ld_st_type>>>>;
  const std::vector<Rows> schedules = {
      {{{}, {ld("a")}}, {{L("L1")}, {}}, {{L("L2")}, {}}, {{L("L3")}, {st("d")}}},
      {{{}, {ld("b")}}, {{L("L2")}, {st("c")}}},
      // b is produced and loaded in step 1: its buffer is opened twice.
      {{{}, {ld("a")}}, {{L("L1")}, {ld("b")}}, {{L("L2")}, {st("c"), l2("a")}}},
      {{{}, {ld("a"), ld("b")}}, {{L("L2")}, {}}, {{L("L3")}, {st("d")}}},
      {},
  };
  auto fill = [&](TestTable& t, const Rows& rows) {
    for (const auto& r : rows) {
      TimestepRow row = t.spare_row();
      EXPECT_TRUE(row.layers.empty() && row.tensors.empty());
      row.layers = r.first;
      row.tensors = r.second;
      t.get_timestep_table().push_back(std::move(row));
    }
    t.stage_all();
    t.gen_all_mem_buffer(g);
  };
  auto all_fields = [](const mem_buffer_table& table) {
    std::vector<std::vector<int>> r;
    for (const auto& kv : table)
      r.push_back({kv.first.start_ts, kv.first.id, kv.first.is_layer_imm, kv.second.end_ts,
                   kv.second.local_mem_offset, kv.second.local_mem_size});
    return r;
  };
  TestTable reused;
  for (int round = 0; round < 2; ++round) {
    for (const Rows& rows : schedules) {
      reused.clear();
      fill(reused, rows);
      TestTable fresh;
      fill(fresh, rows);
      ASSERT_EQ(reused.get_timestep_num(), fresh.get_timestep_num());
      for (int s = 0; s < fresh.get_timestep_num(); ++s) {
        EXPECT_EQ(reused.get_layers(s), fresh.get_layers(s));
        EXPECT_EQ(reused.get_tensors(s), fresh.get_tensors(s));
      }
      EXPECT_EQ(all_fields(reused.get_lmem_buffer()), all_fields(fresh.get_lmem_buffer()));
      EXPECT_EQ(all_fields(reused.get_l2mem_buffer()), all_fields(fresh.get_l2mem_buffer()));
      // Leave marks in the buffers for the next round to overwrite.
      for (auto* table : {&reused.get_lmem_buffer(), &reused.get_l2mem_buffer()}) {
        for (auto& kv : *table) kv.second = mem_buffer_value{77, 88, 99};
      }
      // Building the buffers again on the same rows gives them anew too.
      reused.gen_all_mem_buffer(g);
      EXPECT_EQ(all_fields(reused.get_lmem_buffer()), all_fields(fresh.get_lmem_buffer()));
    }
  }
  // A cancelled hold takes the held step, also over an earlier cancel.
  reused.hold_coeff_tensor = {{T("a"), 5}, {T("b"), 1}};
  reused.get_canceled_hold_coeff() = {{T("a"), 2}};
  reused.cancel_tensor_hold_in_memory(T("a"));
  reused.cancel_tensor_hold_in_memory(T("b"));
  EXPECT_TRUE(reused.hold_coeff_tensor.empty());
  EXPECT_EQ(reused.get_canceled_hold_coeff(), (std::map<int, int>{{T("a"), 5}, {T("b"), 1}}));
}

TEST_F(TimeStepBuffersDeathTest, APipelinedMoveWithoutStageIsFatal) {
  layer("L1", QYNET_ACTIVE, {"a"}, {"b"});
  TestTable t;
  t.add_gdma0_ts_field({ld("a")});
  // One stage answers 0 even without an entry.
  EXPECT_EQ(t.get_tensor_swpipl_stage(ld("a")), 0);
  EXPECT_EQ(t.get_layer_swpipl_stage(L("L1")), 0);
  t.swpipl_stage_num = 3;
  EXPECT_EQ(t.get_layer_swpipl_stage(L("L1")), 1);
  EXPECT_EXIT(t.get_tensor_swpipl_stage(ld("a")), ::testing::ExitedWithCode(255),
              "cannot find the software pipeline stage of tensor id " + std::to_string(T("a")));
}

// ---------------------------------------------------------------- queries

TEST(TimeStepLives, WrappedLivesCountTheStepsPastTheEnd) {
  TestTable t;
  for (int i = 0; i < 7; ++i) t.add_tpu0_ts_field({});
  const int id = 42;
  t.get_lmem_buffer()[{5, id, 0}] = {1, 64, 32};
  t.get_lmem_buffer()[{0, id, 0}] = {2, 0, 10};
  t.get_l2mem_buffer()[{1, id, 0}] = {3, 4096, 30};
  EXPECT_EQ(t.get_tensor_life_time(id, 5), 4);  // 5, 6, 0, 1
  EXPECT_EQ(t.get_tensor_life_time(id, 0), 3);
  // Step 1 is covered by both; the first in key order answers.
  EXPECT_EQ(t.get_mem_buffer_locate(id, 1), std::make_pair(0, 10));
  EXPECT_EQ(t.get_mem_buffer_locate(id, 3), std::make_pair(-1, -1));
  EXPECT_EQ(t.get_l2_buffer_locate(id, 3), std::make_pair(4096, 30));
  EXPECT_EQ(t.get_l2_buffer_locate(id, 4), std::make_pair(-1, -1));
}

// The cycle records of a table read back as a map of the last value set per
// id would, across clears, for ids filed by index and for the others
// (negative, past 2^20, the int extremes).
TEST(TimeStepCycleRecords, ReadBackAsAMapOfTheLastValues) {
  NetTimeStep t;
  std::map<int, int> layers, moves;
  const int ids[] = {0, 1, 2, 7, 4095, 1 << 20, (1 << 20) + 1, -1, -7, 2147483647,
                     -2147483647 - 1, 300, 301};
  std::mt19937 rng(12345);
  for (int round = 0; round < 6; ++round) {
    for (int k = 0; k < 40; ++k) {
      const int id = ids[rng() % (sizeof(ids) / sizeof(ids[0]))];
      const int cycles = static_cast<int>(rng() % 1000) - 10;
      if (rng() % 2 == 0) {
        t.set_layer_cycle(id, cycles);
        layers[id] = cycles;
      } else {
        t.set_gdma_cycle(id, cycles);
        moves[id] = cycles;
      }
      ASSERT_EQ(t.get_layer_cycle(), layers) << "round " << round << ", id " << id;
      ASSERT_EQ(t.get_gdma_cycle(), moves) << "round " << round << ", id " << id;
    }
    // Clear one kind, then the table: the records of earlier rounds are gone.
    if (round % 2 == 0) {
      t.clear_layer_cycle();
      layers.clear();
    } else {
      t.clear_gdma_cycle();
      moves.clear();
    }
    EXPECT_EQ(t.get_layer_cycle(), layers) << "round " << round;
    EXPECT_EQ(t.get_gdma_cycle(), moves) << "round " << round;
    if (round == 3) {
      t.clear();
      layers.clear();
      moves.clear();
      EXPECT_TRUE(t.get_layer_cycle().empty());
      EXPECT_TRUE(t.get_gdma_cycle().empty());
    }
  }
}

TEST(TimeStepKeys, ExactKeysReadAndWriteTheStoredBuffer) {
  TestTable t;
  const mem_buffer_key key{2, 7, 0}, imm{2, 7, 1}, missing{3, 7, 0};
  t.get_lmem_buffer()[key] = {4, 16, 48};
  t.get_lmem_buffer()[imm] = {2, 80, 8};
  EXPECT_EQ(t.get_mem_buffer_size(&key), 48);
  EXPECT_EQ(t.get_mem_buffer_size(7, 2), 48);
  EXPECT_EQ(t.get_mem_buffer_size(&imm), 8);
  EXPECT_EQ(t.get_mem_buffer_end_timestep(&key), 4);
  t.set_local_mem_offset(&key, 512);
  EXPECT_EQ(t.get_mem_buffer_offset(&key), 512);
  t.get_mem_buffer_value(&imm).local_mem_offset = 96;
  EXPECT_EQ(t.get_mem_buffer_offset(&imm), 96);
  EXPECT_EQ(t.try_get_mem_buffer_value(&key), &t.get_lmem_buffer().at(key));
  EXPECT_EQ(t.try_get_mem_buffer_value(&missing), nullptr);
}

TEST(TimeStepKeysDeathTest, MissingKeysAndRecordsAreFatal) {
  TestTable t;
  const mem_buffer_key missing{3, 7, 0};
  EXPECT_EXIT(t.get_mem_buffer_value(&missing), ::testing::ExitedWithCode(255),
              "ASSERT info: No key in mem buffer");
  const std::vector<std::function<void()>> key_forms = {
      [&] { t.get_mem_buffer_size(&missing); },
      [&] { t.get_mem_buffer_offset(&missing); },
      [&] { t.get_mem_buffer_end_timestep(&missing); },
      [&] { t.set_local_mem_offset(&missing, 0); },
      [&] { t.get_mem_buffer_size(7, 3); },
      [&] { t.get_tensor_life_time(7, 3); },
  };
  for (const auto& f : key_forms)
    EXPECT_EXIT(f(), ::testing::ExitedWithCode(255), "No key in mem buffer");
  EXPECT_EXIT(t.recover_canceled_hold_coeff({11}), ::testing::ExitedWithCode(255),
              "recovered tensor 11 is not canceled hold coeff");
  t.insert_other_up_op(2, overlap_info{});
  t.insert_other_down_op(1, overlap_info{});
  EXPECT_EXIT(t.get_other_group_up_op(3), ::testing::ExitedWithCode(255),
              "cannot get other group up op in timestep 3");
  EXPECT_EXIT(t.get_other_group_down_op(2), ::testing::ExitedWithCode(255),
              "cannot get other group down op in timestep 2");
}

TEST_F(TimeStepBuffers, HeldCoefficientsAndL2TensorsComeFromTheMoves) {
  layer("L1", QYNET_CONV, {"a", "w1"}, {"b"});
  layer("L2", QYNET_CONV, {"b", "w2"}, {"c"});
  layer("L3", QYNET_ACTIVE, {"x"}, {"y"});
  TestTable t;
  t.add_gdma0_ts_field({ld("a"), ld("w1"), l2("x")});
  t.add_tpu0_gdma0_ts_field({L("L1")}, {ld("w2")});
  t.add_tpu0_gdma0_ts_field({L("L2")}, {ld("w1")});
  t.set_use_double_buffer_flag(T("w2"), L("L2"));
  t.generate_hold_coeff_tensor(g);
  // The later load of w1 wins; the double-buffered w2 is never held.
  EXPECT_EQ(t.hold_coeff_tensor, (std::map<int, int>{{T("w1"), 2}}));
  EXPECT_EQ(t.l2_hold_tensor, std::set<int>{T("x")});
  EXPECT_TRUE(t.is_tensor_hold_in_l2(T("x")));

  t.cancel_tensor_hold_in_memory(T("w1"));
  t.cancel_tensor_hold_in_memory(T("a"));  // not held: nothing happens
  EXPECT_FALSE(t.is_tensor_hold_in_memory(T("w1")));
  EXPECT_EQ(t.get_canceled_hold_coeff(), (std::map<int, int>{{T("w1"), 2}}));
  t.recover_canceled_hold_coeff({T("w1")});
  EXPECT_TRUE(t.is_tensor_hold_in_memory(T("w1")));
  EXPECT_TRUE(t.get_canceled_hold_coeff().empty());

  // Clearing keeps the double-buffer flags.
  t.clear();
  EXPECT_TRUE(t.get_use_double_buffer_flag(T("w2")));
  EXPECT_TRUE(t.l2_hold_tensor.empty());
  t.cancel_use_double_buffer_flag(T("w2"));
  EXPECT_FALSE(t.get_use_double_buffer_flag(T("w2")));
}

TEST_F(TimeStepBuffers, LocalConcatAnswersGiveOutputAndChannelOffset) {
  layer("K", QYNET_CONCAT, {"c1", "c2", "c3"}, {"r"});
  channels("c1", 16);
  channels("c2", 48);
  TestTable t;
  t.set_st_by_localconcatway_flag(T("c3"), L("K"));
  t.set_st_by_localconcatway_flag(T("c3"), 12345);  // present keys keep their value
  int out = -7, offset = 0;
  EXPECT_EQ(t.get_tensor_to_concat_info(T("c3"), out, offset, net.get()), L("K"));
  EXPECT_EQ(out, T("r"));
  EXPECT_EQ(offset, 64);
  out = -7;
  offset = 5;
  EXPECT_EQ(t.get_tensor_to_concat_info(T("c1"), out, offset, net.get()), -1);
  EXPECT_EQ(std::make_pair(out, offset), std::make_pair(-7, 5));
  EXPECT_EQ(t.get_local_concat_out_by_input(T("c3"), net.get()), T("r"));
  EXPECT_EQ(t.get_local_concat_out_by_input(T("c2"), net.get()), -1);
  t.get_out_tensor_stwithconcat_info(T("c3"), out, offset, 0, net.get());
  EXPECT_EQ(std::make_pair(out, offset), std::make_pair(T("c3"), 0));
  t.get_out_tensor_stwithconcat_info(T("c3"), out, offset, 1, net.get());
  EXPECT_EQ(std::make_pair(out, offset), std::make_pair(T("r"), 64));
  // Lanes wrap at the NPU count (64 on this chip).
  t.set_st_by_localconcatway_flag(T("c2"), L("K"));
  EXPECT_EQ(get_local_concat_npu_idx(g, E("c3"), t.get_local_concat_tensor_info()), 0);
  EXPECT_EQ(get_local_concat_npu_idx(g, E("c2"), t.get_local_concat_tensor_info()), 16);
  EXPECT_EQ(get_local_concat_npu_idx(g, E("c1"), t.get_local_concat_tensor_info()), 0);
}

TEST_F(TimeStepBuffers, ListingsShowRowsBuffersOverlapAndPerStepUsage) {
  layer("L1", QYNET_CONV, {"a", "w1"}, {"b"});
  g->add_layer_name(L("L1"), "conv1");
  layer("L2", QYNET_ACTIVE, {"b"}, {"c"});
  TestTable t;
  t.add_gdma0_ts_field({ld("a"), ld("w1")});
  t.add_tpu0_ts_field({L("L1")});
  t.add_tpu0_gdma0_ts_field({L("L2")}, {st("c")});
  t.stage_all();
  t.gen_all_mem_buffer(g);
  for (auto& kv : t.get_lmem_buffer()) kv.second.local_mem_size = 10 * (kv.first.start_ts + 1);
  t.get_lmem_buffer()[{2, 999, 0}] = {0, 0, 5000};  // wrapped: counted nowhere
  overlap_info op{};
  op.tensor_id = 77;
  t.insert_other_up_op(1, op);
  t.insert_self_down_op(5);

  qylog::set_v(3);
  ::testing::internal::CaptureStderr();
  t.show_timestep();
  t.show_mem_buffer();
  t.show_overlap();
  const std::string log = ::testing::internal::GetCapturedStderr();
  qylog::set_v(0);
  const std::string rule(36, '=');
  const std::string lines[] = {
      rule,
      "== show time step",
      "Time step 0: load " + std::to_string(T("a")) + "(0), load " + std::to_string(T("w1")) +
          "(0), ",
      "Time step 2: layer " + std::to_string(L("L2")) + "(0), store " + std::to_string(T("c")) +
          "(0), ",
      "== show mem buffer",
      "mem buffer 0: tensor_id " + std::to_string(T("a")) +
          " start 0 end 1 local_mem_offset 0 local_mem_size 10",
      "== overlap information",
      "Self tensor op to down group: 5 ",
      "Other tensor op up to this group: (77, 1) ",
  };
  for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  t.show_per_step_mem_usage(net.get(), f);
  rewind(f);
  char buf[512];
  std::string usage;
  while (fgets(buf, sizeof(buf), f) != nullptr) usage += buf;
  fclose(f);
  // Step 1: a (10) and b (20) are features, w1 (10) a weight; step 2: b, c.
  EXPECT_EQ(usage, "layer_id=" + std::to_string(L("L1")) +
                       " layer_name=conv1 total_size=40 feature_size=30 weight_size=10\n"
                       "layer_id=" +
                       std::to_string(L("L2")) + " total_size=50 feature_size=50 weight_size=0\n");
}

}  // namespace
}  // namespace qytest
