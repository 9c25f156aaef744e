// Local-memory placement of a group's buffers: order and tie-breaks of the
// compact placement, wrapped lives, held coefficients, in-place reuse, bank
// avoidance, and a randomised check that live buffers never overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "optimizer/layer_group/qycompiler_group_check_scratch.h"
#include "optimizer/memory/first_lowest.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "qycompiler_net_config.h"
#include "qylog.h"
#include "timestep_fixture.h"

namespace qytest {
namespace {

int round_up(int v, int a) { return (v + a - 1) / a * a; }

bool lives_meet(int s1, int e1, int s2, int e2, int steps) {
  auto alive = [](int s, int e, int t) {
    return e < s ? (t >= s || t <= e) : (t >= s && t <= e);
  };
  for (int t = 0; t < steps; ++t)
    if (alive(s1, e1, t) && alive(s2, e2, t)) return true;
  return false;
}

class LocalMemoryPlacement : public TimeStepTest {
 protected:
  // `count` neuron tensors n0.. and coefficients w0.., each made by a layer.
  void tensors(int count) {
    for (int i = 0; i < count; ++i) {
      layer("N" + std::to_string(i), QYNET_ACTIVE, {"in" + std::to_string(i)},
            {"n" + std::to_string(i)});
      layer("W" + std::to_string(i), QYNET_ACTIVE, {"win" + std::to_string(i)},
            {"w" + std::to_string(i)});
    }
  }
  void steps(TestTable& t, int count) {
    for (int i = 0; i < count; ++i) t.add_tpu0_ts_field({});
  }
  void buffer(TestTable& t, const std::string& name, int start, int end, int size) {
    t.get_lmem_buffer()[{start, T(name), 0}] = {end, -1, size};
  }
  int offset(TestTable& t, const std::string& name, int start) {
    return t.get_lmem_buffer().at({start, T(name), 0}).local_mem_offset;
  }
  int place(TestTable& t, shape_secs secs = shape_secs()) {
    return membuf_compact_local_mem_allocate(g, {}, &t, secs);
  }
  // The tensors of `tensors(count)` and a layer C0.. over each n and w,
  // making c0..; the names of every n, w and c.
  std::vector<std::string> chain(int count) {
    tensors(count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      const std::string n = "n" + std::to_string(i), w = "w" + std::to_string(i);
      layer("C" + std::to_string(i), QYNET_ACTIVE, {n, w}, {"c" + std::to_string(i)});
      for (const std::string& name : {n, w, "c" + std::to_string(i)}) names.push_back(name);
    }
    return names;
  }
  // `steps` random steps of a chain of `count`: each runs 1 to `layers`
  // layers (N0.. then C0..) and loads up to `loads` of `names` (at least
  // `least`), never one that a layer of the step uses.
  void random_steps(TestTable& t, std::mt19937& rng, int count, int steps, int layers, int least,
                    int loads, const std::vector<std::string>& names) {
    const auto uses = [count](int l, const std::string& name) {
      const std::string i = std::to_string(l % count);
      return l < count ? name == "n" + i || name == "in" + i
                       : name == "n" + i || name == "w" + i || name == "c" + i;
    };
    for (int s = 0; s < steps; ++s) {
      std::vector<int> picked;
      for (int n = 1 + rng() % layers; n > 0; --n) picked.push_back(rng() % (2 * count));
      std::vector<int> ids;
      for (int l : picked) ids.push_back(L((l < count ? "N" : "C") + std::to_string(l % count)));
      std::vector<std::pair<int, ld_st_type>> moves;
      for (int n = least + rng() % (loads - least + 1); n > 0; --n) {
        const std::string& name = names[rng() % names.size()];
        if (std::none_of(picked.begin(), picked.end(), [&](int l) { return uses(l, name); }))
          moves.push_back(ld(name));
      }
      t.add_tpu0_gdma0_ts_field(ids, moves);
    }
  }
  // A digest of the statuses and offsets of many placements (FNV-1a).
  struct Digest {
    uint64_t value = 1469598103934665603ull;
    void mix(int64_t v) {
      for (int b = 0; b < 8; ++b) value = (value ^ ((v >> (8 * b)) & 0xff)) * 1099511628211ull;
    }
  };
  // n2 is loaded at step 1 while layer L reads n0, and fills all local memory
  // but one row; n0 fits only into that row, inside a bank n2 uses. With
  // `load` false n2 is not moved at that step.
  int bank_case(TestTable& t, bool load) {
    const int row = TPUInfo::current().get_eu_num(DTYPE_FP32) * 4;
    t.add_tpu0_gdma0_ts_field({}, {ld("n0")});
    if (load) {
      t.add_tpu0_gdma0_ts_field({L("L")}, {ld("n2")});
    } else {
      t.add_tpu0_ts_field({L("L")});
    }
    t.add_tpu0_ts_field({L("M")});
    t.get_lmem_buffer()[{0, T("n0"), 0}] = {1, -1, row};
    t.get_lmem_buffer()[{1, T("n2"), 0}] = {2, -1, TPUInfo::current().get_lmem_size() - row};
    return place(t);
  }
};

TEST_F(LocalMemoryPlacement, LargestAreaFirstAtZeroThenLowestOffsetWins) {
  tensors(4);
  TestTable t;
  steps(t, 4);
  buffer(t, "n0", 0, 1, 100);   // area 200
  buffer(t, "n1", 1, 3, 100);   // area 300: placed first
  buffer(t, "n2", 2, 2, 1000);  // area 1000: conflicts only with n1
  buffer(t, "n3", 0, 0, 50);    // meets none of n1, n2
  ASSERT_EQ(place(t), 0);
  // n2 at 0; each later round places the pending buffer with the lowest
  // offset, the earlier in sorted order on ties: n0 at 0 beside n2, then n3
  // above n0 (100 rounded to 64-byte rows), then n1 above n2.
  EXPECT_EQ(offset(t, "n2", 2), 0);
  EXPECT_EQ(offset(t, "n0", 0), 0);
  EXPECT_EQ(offset(t, "n3", 0), 128);
  EXPECT_EQ(offset(t, "n1", 1), 1024);
  EXPECT_EQ(t.get_lmem_occupation(), 1124);
}

TEST_F(LocalMemoryPlacement, WrappedLivesConflictAsTheyShareSteps) {
  tensors(4);
  struct Case {
    int s1, e1, s2, e2;
    bool conflict;
  };
  const Case cases[] = {
      {3, 1, 2, 0, true},   // both wrap
      {4, 1, 2, 3, false},  // one wraps past the other
      {4, 1, 1, 3, true},   // meet at step 1
      {0, 2, 3, 4, false},
  };
  for (const Case& c : cases) {
    TestTable t;
    steps(t, 5);
    buffer(t, "n0", c.s1, c.e1, 640);  // larger area: placed first
    buffer(t, "n1", c.s2, c.e2, 10);
    ASSERT_EQ(place(t), 0);
    EXPECT_EQ(offset(t, "n0", c.s1), 0);
    EXPECT_EQ(offset(t, "n1", c.s2), c.conflict ? 640 : 0) << c.s1 << c.e1 << c.s2 << c.e2;
    EXPECT_EQ(c.conflict, lives_meet(c.s1, c.e1, c.s2, c.e2, 5));
  }
}

TEST_F(LocalMemoryPlacement, HeldCoefficientBlocksOnlyWithSeveralSections) {
  tensors(2);
  for (int sections : {1, 2}) {
    TestTable t;
    steps(t, 4);
    buffer(t, "w0", 0, 0, 256);  // held, area 256 x 4 with sections
    buffer(t, "n0", 2, 3, 100);
    t.hold_coeff_tensor[T("w0")] = 0;
    shape_secs secs;
    secs.hsecs = sections;
    ASSERT_EQ(place(t, secs), 0);
    EXPECT_EQ(offset(t, "w0", 0), 0);
    EXPECT_EQ(offset(t, "n0", 2), sections == 1 ? 0 : 256) << sections;
  }
}

TEST_F(LocalMemoryPlacement, BufferLargerThanLocalMemoryFails) {
  tensors(2);
  TestTable t;
  steps(t, 2);
  buffer(t, "n0", 0, 1, TPUInfo::current().get_lmem_size() + 1);
  buffer(t, "n1", 0, 1, 10);
  EXPECT_EQ(place(t), 1);
  TestTable u;
  steps(u, 2);
  buffer(u, "n0", 0, 1, TPUInfo::current().get_lmem_size() - 32);
  buffer(u, "n1", 0, 1, 64);  // no room left above the first
  EXPECT_EQ(place(u), 1);
}

// A load at the step where a layer reads the tensor is an inconsistent table.
TEST_F(LocalMemoryPlacement, TensorLoadedWhileALayerReadsItEndsTheProcess) {
  layer("L", QYNET_ACTIVE, {"n0"}, {"n1"});
  TestTable t;
  t.add_tpu0_gdma0_ts_field({L("L")}, {ld("n0")});
  buffer(t, "n1", 0, 0, 640);  // larger area: placed first
  buffer(t, "n0", 0, 0, 64);
  const std::string id = std::to_string(T("n0"));
  EXPECT_EXIT(
      {
        qylog::set_v(4);
        place(t);
      },
      ::testing::ExitedWithCode(255),
      "tensor " + id + " is used by npu and gdma simultaneously in timestep 0");
  // At the default level the stop still names the stage, tensor and layer.
  EXPECT_EXIT(
      {
        qylog::set_v(0);
        place(t);
      },
      ::testing::ExitedWithCode(255),
      "local memory allocation: tensor n0 \\(" + id + "\\) is loaded in time step 0 where layer " +
          std::to_string(L("L")) + " ");
}

TEST_F(LocalMemoryPlacement, BanksOfTheBlockTouchedAreFound) {
  std::set<int> banks;
  const TPUInfo& chip = TPUInfo::current();
  const int bank = chip.get_lmem_bank_size();
  find_used_local_mem_banks(chip, bank - 1, 2, banks);
  EXPECT_EQ(banks, (std::set<int>{0, 1}));
  banks.clear();
  find_used_local_mem_banks(chip, 2 * bank, bank, banks);
  EXPECT_EQ(banks, (std::set<int>{2}));
}

// A load into a bank used by the layer of the same step: the QY7104X refuses
// the shared bank, the QY7104 takes the first free region instead.
template <const char* Chip>
class BankAvoidance : public LocalMemoryPlacement {
 protected:
  const char* chip() const override { return Chip; }
};
constexpr char kQY7104X[] = "QY7104X";
constexpr char kQY7104[] = "QY7104";
constexpr char kQY7102[] = "QY7102";
using BankAvoidance7104X = BankAvoidance<kQY7104X>;
using BankAvoidance7104 = BankAvoidance<kQY7104>;
using InPlace7102 = BankAvoidance<kQY7102>;

TEST_F(BankAvoidance7104X, ConcurrentLoadMakesTheLayersBufferAvoidItsBanks) {
  layer("L", QYNET_ACTIVE, {"n0"}, {"n1"});
  layer("M", QYNET_ACTIVE, {"n2"}, {"n3"});
  TestTable t;
  EXPECT_EQ(bank_case(t, true), 1);
  TestTable u;
  ASSERT_EQ(bank_case(u, false), 0);
  EXPECT_EQ(offset(u, "n2", 1), 0);
  EXPECT_EQ(offset(u, "n0", 0), TPUInfo::current().get_lmem_size() - 64);
}

TEST_F(BankAvoidance7104, ConcurrentLoadOnlyPrefersOtherBanks) {
  layer("L", QYNET_ACTIVE, {"n0"}, {"n1"});
  layer("M", QYNET_ACTIVE, {"n2"}, {"n3"});
  TestTable t;
  ASSERT_EQ(bank_case(t, true), 0);
  EXPECT_EQ(offset(t, "n0", 0), TPUInfo::current().get_lmem_size() - 128);
}

TEST_F(InPlace7102, OutputOfAnInPlaceLayerTakesItsInputsOffset) {
  layer("L", QYNET_ACTIVE, {"n0"}, {"n1"});
  layer("P", QYNET_ACTIVE, {"n5"}, {"n6"});
  g->must_get_layer_by_id(L("L"))->param.inplace_flag = 1;
  TestTable t;
  steps(t, 3);
  buffer(t, "n0", 0, 1, 1000);  // larger area: placed first
  buffer(t, "n1", 1, 2, 900);
  buffer(t, "n5", 0, 2, 64);  // after n0, as its area is smaller
  ASSERT_EQ(place(t), 0);
  EXPECT_EQ(offset(t, "n0", 0), 0);
  EXPECT_EQ(offset(t, "n5", 0), 1024);
  EXPECT_EQ(offset(t, "n1", 1), 0);
  // Without the in-place flag the output goes above its input (1000 rounded
  // to 128-byte rows) and wins the tie with n5 by its larger area.
  g->must_get_layer_by_id(L("L"))->param.inplace_flag = 0;
  ASSERT_EQ(place(t), 0);
  EXPECT_EQ(offset(t, "n1", 1), 1024);
  EXPECT_EQ(offset(t, "n5", 0), 2048);
}

// Local size of a block: n x c x d x h x w four-byte elements.
class VolumeTensor : public SizedTensor {
 public:
  VolumeTensor() : SizedTensor(false) {}
  using SizedTensor::get_tensor_local_mem_size;
  int64_t get_tensor_local_mem_size(int n, int c, int d, int h, int w, DATA_TYPE_T,
                                    STORE_MODE_T) override {
    return int64_t{4} * n * c * d * h * w;
  }
};

class MaxDhwSecs : public TimeStepTest {
 protected:
  void SetUp() override {
    TimeStepTest::SetUp();
    auto t = std::make_shared<VolumeTensor>();
    t->setParam(net.get());
    qycompiler_tensor::qycompiler_tensors_[QYNET_NEURON] = t;
  }
  void TearDown() override {
    use_software_pipeline = saved_[0];
    use_d_split_optimize = saved_[1];
    TimeStepTest::TearDown();
  }
  void shape(const std::string& n, int c, int h, int w) {
    E(n)->param.shape[1] = c;
    E(n)->param.shape[2] = h;
    E(n)->param.shape[3] = w;
  }
  const bool saved_[2] = {use_software_pipeline, use_d_split_optimize};
};

// Local memory of the QY7104X is 256 KiB: the limit is 32 KiB with software
// pipelining, else 64 KiB. Only h is split (w is left whole once the size
// falls below the limit); the result is the square of ceil(sqrt(hsecs)).
TEST_F(MaxDhwSecs, HeightSectionsOfTheLargestTensorBoundTheProduct) {
  layer("A", QYNET_ACTIVE, {"x"}, {"y"});
  layer("B", QYNET_ACTIVE, {"y"}, {"z"});
  struct Case {
    const char* what;
    int out_c;  // channels of z; x and y have 16 x 64 x 64
    bool pipeline, d_split;
    int expected;
  };
  const Case cases[] = {
      // 16*h'*64*4 < 32768 first at h' = 7 = ceil(64/10): hsecs 11 -> 4*4
      {"input is the largest", 16, true, true, 16},
      // 32*h'*64*4 < 32768 first at h' = 3 = ceil(64/22): hsecs 23 -> 5*5
      {"a larger output is the candidate", 32, true, true, 25},
      // 16*h'*64*4 < 65536 first at h' = 13 = ceil(64/5): hsecs 6 -> 3*3
      {"no software pipeline", 16, false, true, 9},
      {"no d/h/w split optimisation", 32, true, false, 1},
  };
  for (const Case& c : cases) {
    shape("x", 16, 64, 64);
    shape("y", 16, 64, 64);
    shape("z", c.out_c, 64, 64);
    use_software_pipeline = c.pipeline;
    use_d_split_optimize = c.d_split;
    LgInfo group;
    group.ids = {L("A"), L("B")};
    EXPECT_EQ(select_max_dhwsecs(g, group, shape_secs()), c.expected) << c.what;
  }
}

TEST_F(LocalMemoryPlacement, PassSkipsSingleLayerGroups) {
  LgPassIR ir;
  ir.graph = g;
  ir.layer_groups.resize(2);
  ir.layer_groups[0].ids = {1};
  ir.layer_groups[1].ids = {2};
  ir.time_steps = {nullptr, nullptr};
  ir.group_secs.resize(2);
  EXPECT_TRUE(CreateLocalMemoryAllocationPass()->run(&ir, nullptr));
  ir.time_steps.clear();
}

// Random lives (wrapped ones included), sizes and held coefficients, with
// one and several sections: buffers alive in a common step never overlap,
// each end rounded to the 64-byte rows of the QY7104X.
TEST_F(LocalMemoryPlacement, RandomTablesNeverOverlapLiveBuffers) {
  const int kTensors = 12;
  tensors(kTensors);
  std::mt19937 rng(2026);
  const int lmem = TPUInfo::current().get_lmem_size();
  int placed_tables = 0;
  for (int round = 0; round < 200; ++round) {
    TestTable t;
    const int nsteps = 1 + rng() % 6;
    steps(t, nsteps);
    struct B {
      std::string name;
      int start, end, size;
      bool hold;
    };
    std::vector<B> bufs;
    const int count = 1 + rng() % kTensors;
    for (int i = 0; i < count; ++i) {
      const bool coeff = rng() % 3 == 0;
      B b{(coeff ? "w" : "n") + std::to_string(i), static_cast<int>(rng() % nsteps),
          static_cast<int>(rng() % nsteps), 1 + static_cast<int>(rng() % (lmem / 6)),
          coeff && rng() % 2 == 0};
      buffer(t, b.name, b.start, b.end, b.size);
      if (b.hold) t.hold_coeff_tensor[T(b.name)] = b.start;
      bufs.push_back(b);
    }
    shape_secs secs;
    secs.nsecs = 1 + rng() % 2;
    const bool several = secs.nsecs > 1;
    if (place(t, secs) != 0) continue;
    ++placed_tables;
    int top = 0;
    for (size_t i = 0; i < bufs.size(); ++i) {
      const int oi = offset(t, bufs[i].name, bufs[i].start);
      ASSERT_GE(oi, 0);
      ASSERT_LE(oi + bufs[i].size, lmem);
      top = std::max(top, oi + bufs[i].size);
      for (size_t j = i + 1; j < bufs.size(); ++j) {
        const int oj = offset(t, bufs[j].name, bufs[j].start);
        const bool meet =
            lives_meet(bufs[i].start, bufs[i].end, bufs[j].start, bufs[j].end, nsteps) ||
            (several && (bufs[i].hold || bufs[j].hold));
        if (!meet) continue;
        EXPECT_TRUE(oj >= round_up(oi + bufs[i].size, 64) || oi >= round_up(oj + bufs[j].size, 64))
            << "round " << round << ": " << bufs[i].name << " at " << oi << " and " << bufs[j].name
            << " at " << oj;
      }
    }
    EXPECT_EQ(t.get_lmem_occupation(), top);
  }
  EXPECT_GT(placed_tables, 100);
}

// The placement keeps its working storage from one table to the next: a
// table placed after larger and smaller ones (more steps, more buffers)
// gets the offsets it gets first thing, so nothing of an earlier table
// leaks into a later one.
TEST_F(LocalMemoryPlacement, PlacementDoesNotDependOnTheTablesBefore) {
  const qycompiler::GroupCheckScratch scratch;  // every placement below shares its storage
  const int kTensors = 12;
  tensors(kTensors);
  std::mt19937 rng(7);
  const int lmem = TPUInfo::current().get_lmem_size();
  struct Case {
    TestTable table;
    shape_secs secs;
  };
  std::vector<Case> cases(60);
  for (Case& c : cases) {
    const int nsteps = 1 + rng() % 7;
    const int count = 1 + rng() % kTensors;
    // A layer in most steps and a load of another tensor in some: the sets
    // of buffers the engines share a step with are not empty.
    for (int s = 0; s < nsteps; ++s) {
      const int a = static_cast<int>(rng() % kTensors);
      const int b = (a + 1 + static_cast<int>(rng() % (kTensors - 1))) % kTensors;
      std::vector<int> layers;
      if (rng() % 4 != 0) layers.push_back(L("N" + std::to_string(a)));
      std::vector<std::pair<int, ld_st_type>> moves;
      if (rng() % 2 == 0) moves.push_back(ld("n" + std::to_string(b)));
      c.table.add_tpu0_gdma0_ts_field(layers, moves);
    }
    for (int i = 0; i < count; ++i) {
      const bool coeff = rng() % 3 == 0;
      const std::string name = (coeff ? "w" : "n") + std::to_string(i);
      const int start = static_cast<int>(rng() % nsteps);
      buffer(c.table, name, start, static_cast<int>(rng() % nsteps),
             1 + static_cast<int>(rng() % (lmem / 5)));
      if (coeff && rng() % 2 == 0) c.table.hold_coeff_tensor[T(name)] = start;
    }
    c.secs.nsecs = 1 + rng() % 2;
  }
  using Result = std::pair<int, std::vector<int>>;  // status, then every offset
  auto place_copy = [&](Case& c) {
    TestTable t;
    for (int s = 0; s < c.table.get_timestep_num(); ++s)
      t.add_tpu0_gdma0_ts_field(c.table.get_layers(s), c.table.get_tensors(s));
    t.get_lmem_buffer() = c.table.get_lmem_buffer();
    t.hold_coeff_tensor = c.table.hold_coeff_tensor;
    Result r{place(t, c.secs), {}};
    for (const auto& kv : t.get_lmem_buffer()) r.second.push_back(kv.second.local_mem_offset);
    return r;
  };
  std::vector<Result> forward;
  for (Case& c : cases) forward.push_back(place_copy(c));
  int placed = 0;
  for (size_t i = cases.size(); i-- > 0;) {
    const Result again = place_copy(cases[i]);
    EXPECT_EQ(again, forward[i]) << "table " << i;
    placed += again.first == 0 ? 1 : 0;
  }
  EXPECT_GT(placed, 20);
}

// Random tables whose layers share buffers and whose loads run beside them,
// on the QY7104X (which stalls on a shared bank), give the offsets and
// statuses their placement gave before its bookkeeping was reworked: the
// offsets are part of the model files. The digest was recorded with that
// placement.
TEST_F(LocalMemoryPlacement, RandomTablesKeepTheirRecordedOffsets) {
  const int kTensors = 8;
  const std::vector<std::string> names = chain(kTensors);
  std::mt19937 rng(4242);
  const int lmem = TPUInfo::current().get_lmem_size();
  const int row = TPUInfo::current().get_eu_num(DTYPE_FP32) * 4;
  Digest digest;
  int placed = 0;
  for (int round = 0; round < 300; ++round) {
    TestTable t;
    const int nsteps = 3 + rng() % 6;
    random_steps(t, rng, kTensors, nsteps, 2, 0, 2, names);
    std::vector<std::string> chosen = names;
    std::shuffle(chosen.begin(), chosen.end(), rng);
    chosen.resize(2 + rng() % (names.size() - 2));
    for (const std::string& name : chosen) {
      // One draw a statement: the order in which a call's arguments are
      // evaluated is the compiler's (clang left to right, GCC right to left).
      const int start = static_cast<int>(rng() % nsteps);
      const int end = static_cast<int>(rng() % nsteps);
      const int size = row * (1 + static_cast<int>(rng() % (lmem / row / 5)));
      buffer(t, name, start, end, size);
      if (name[0] == 'w' && rng() % 3 == 0) t.hold_coeff_tensor[T(name)] = start;
    }
    shape_secs secs;
    secs.nsecs = 1 + rng() % 2;
    const int status = place(t, secs);
    placed += status == 0 ? 1 : 0;
    digest.mix(status);
    for (const auto& kv : t.get_lmem_buffer()) digest.mix(kv.second.local_mem_offset);
  }
  EXPECT_GT(placed, 100);
  EXPECT_EQ(digest.value, 0x9020d6aac664c5e5ull) << std::hex << digest.value;
}

// Buffers of equal areas and starts (size x life: 1 x 4, 2 x 2, 4 x 1 rows)
// in steps whose loads make most of them conflict: as the conflicts end, the
// freed buffers move among their equals, and the order decides who gets the
// lower offset. The offsets are those the placement gave before its order
// was kept with the placed buffers in it.
TEST_F(LocalMemoryPlacement, EqualAreasKeepTheirOrderAsConflictsEnd) {
  const int kTensors = 8;
  const std::vector<std::string> names = chain(kTensors);
  std::mt19937 rng(9091);
  const int row = TPUInfo::current().get_eu_num(DTYPE_FP32) * 4;
  const int lmem = TPUInfo::current().get_lmem_size();
  const int unit = std::max(row, lmem / 64 / row * row);
  Digest digest;
  int placed = 0;
  for (int round = 0; round < 300; ++round) {
    TestTable t;
    const int nsteps = 6;
    random_steps(t, rng, kTensors, nsteps, 3, 2, 5, names);
    std::vector<std::string> chosen = names;
    std::shuffle(chosen.begin(), chosen.end(), rng);
    chosen.resize(8 + rng() % (names.size() - 8));
    for (const std::string& name : chosen) {
      const int shape = static_cast<int>(rng() % 3);  // 1 x 4, 2 x 2, 4 x 1
      const int start = static_cast<int>(rng() % 2);
      buffer(t, name, start, start + (4 >> shape) - 1, unit << shape);
    }
    const int status = place(t);
    placed += status == 0 ? 1 : 0;
    digest.mix(status);
    for (const auto& kv : t.get_lmem_buffer()) digest.mix(kv.second.local_mem_offset);
  }
  EXPECT_GT(placed, 100);
  EXPECT_EQ(digest.value, 0x7b420f626496fe71ull) << std::hex << digest.value;
}

// The placement reads ids only through their order: where they are close
// together it files buffers in tables by id, where they spread far apart it
// sorts and searches, and both give the same offsets. The same random tables
// are placed on two graphs whose ids keep one order, one with a few hundred
// unused ids in the middle and one with thousands; working buffers of layers
// (the second kind of id) take part.
TEST_F(LocalMemoryPlacement, OffsetsFollowTheOrderOfIdsNotTheirValues) {
  const int kTensors = 8;
  using Result = std::pair<int, std::vector<int>>;  // status, then the offsets in key order
  std::vector<Result> results[2];
  int spread[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    // A graph of its own, so both number their layers and tensors alike.
    labels.clear();
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    layer_cls->graph = g;
    layer_cls->setParam(net.get());
    for (const auto& t : qycompiler_tensor::qycompiler_tensors_) t->setParam(net.get());
    for (int i = 0; i < kTensors; ++i) {
      if (i == kTensors / 2) {
        // One layer and one tensor each: every later id stays above every earlier one.
        for (int f = 0, fillers = k == 0 ? 300 : 3000; f < fillers; ++f)
          layer("F" + std::to_string(f), QYNET_ACTIVE, {}, {"f" + std::to_string(f)});
      }
      const std::string is = std::to_string(i);
      layer("N" + is, QYNET_ACTIVE, {"in" + is}, {"n" + is});
      const int conv = layer("C" + is, QYNET_ACTIVE, {"n" + is, "w" + is}, {"c" + is});
      g->must_get_layer_by_id(conv)->param.imm_buffer_flag = 1;
    }
    spread[k] = T("n" + std::to_string(kTensors - 1)) - T("n0");
    std::mt19937 rng(99);
    const int lmem = TPUInfo::current().get_lmem_size();
    const int row = TPUInfo::current().get_eu_num(DTYPE_FP32) * 4;
    auto layer_id = [&](int l) {
      return L((l < kTensors ? "N" : "C") + std::to_string(l % kTensors));
    };
    auto name = [](char kind, int index) { return std::string(1, kind) + std::to_string(index); };
    for (int round = 0; round < 150; ++round) {
      TestTable t;
      const int nsteps = 3 + rng() % 6;
      for (int s = 0; s < nsteps; ++s) {
        // Layers 0.. are N0.., kTensors.. are C0..
        std::vector<int> picked, layers;
        for (int n = 1 + rng() % 2; n > 0; --n) picked.push_back(rng() % (2 * kTensors));
        for (int l : picked) layers.push_back(layer_id(l));
        std::vector<std::pair<int, ld_st_type>> moves;
        for (int n = rng() % 3; n > 0; --n) {
          const char kind = "nwc"[rng() % 3];
          const int index = static_cast<int>(rng() % kTensors);
          // A tensor is never loaded where a layer of the step uses it.
          if (std::none_of(picked.begin(), picked.end(),
                           [&](int l) { return l % kTensors == index; }))
            moves.push_back(ld(name(kind, index)));
        }
        t.add_tpu0_gdma0_ts_field(layers, moves);
      }
      for (int n = 2 + rng() % 12; n > 0; --n) {
        // One draw a statement: the order of a call's arguments is the compiler's.
        const char kind = "nwci"[rng() % 4];  // i: the working buffer of C<index>
        const int index = static_cast<int>(rng() % kTensors);
        const int start = static_cast<int>(rng() % nsteps);
        const int end = static_cast<int>(rng() % nsteps);
        const int size = row * (1 + static_cast<int>(rng() % (lmem / row / 6)));
        const bool hold = kind == 'w' && rng() % 3 == 0;
        if (kind == 'i') {
          t.get_lmem_buffer()[{start, layer_id(kTensors + index), 1}] = {end, -1, size};
          continue;
        }
        buffer(t, name(kind, index), start, end, size);
        if (hold) t.hold_coeff_tensor[T(name(kind, index))] = start;
      }
      shape_secs secs;
      secs.nsecs = 1 + rng() % 2;
      Result r{place(t, secs), {}};
      for (const auto& kv : t.get_lmem_buffer()) r.second.push_back(kv.second.local_mem_offset);
      results[k].push_back(r);
    }
  }
  ASSERT_LT(spread[0], 1000);
  ASSERT_GT(spread[1], 3000);
  int placed = 0;
  for (size_t round = 0; round < results[0].size(); ++round) {
    EXPECT_EQ(results[0][round], results[1][round]) << "round " << round;
    placed += results[0][round].first == 0 ? 1 : 0;
  }
  EXPECT_GT(placed, 50);
}

// The placement picks the first buffer of the lowest answer; a placed one
// stays in the list above every answer. The oracle is the plain scan that
// keeps the first strictly lower value.
std::ptrdiff_t first_lowest_by_scan(const std::vector<int>& v, int bound) {
  std::ptrdiff_t at = -1;
  int best = bound;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] < best) {
      best = v[i];
      at = static_cast<std::ptrdiff_t>(i);
    }
  }
  return at;
}

TEST(FirstLowest, FindsTheFirstOfTheLowestBelowTheBound) {
  const int kNone = INT_MAX;
  struct Case {
    std::vector<int> v;
    int bound;
    std::ptrdiff_t want;
  };
  const Case cases[] = {
      {{}, 100, -1},
      {{5}, 100, 0},
      {{100, 100, kNone}, 100, -1},             // at the bound is not below it
      {{7, 3, 3, 9}, 100, 1},                   // ties: the first
      {{8, 8, 8, 8, 8, 8, 8, 2}, 100, 7},       // in the second block
      {{9, 9, 9, 9, 1, 1}, 100, 4},             // in the tail past the blocks
      {{9, 9, 9, 9, 9, 9, 9, 9, 0}, 100, 8},    // the tail alone holds it
      {{kNone, kNone, 4, kNone, 4}, 100, 2},    // placed ones never win
      {{0, -3, 2, -3, -3}, 1, 1},               // negative answers order too
      {{kNone, kNone, kNone, kNone, kNone}, 100, -1},
      {{50, 40, 30, 20, 10, 20, 30, 40, 50}, 10, -1},
      {{50, 40, 30, 20, 10, 20, 30, 40, 10}, 11, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qycompiler::first_lowest(c.v.data(), c.v.size(), c.bound), c.want)
        << "n=" << c.v.size() << " bound=" << c.bound;
    EXPECT_EQ(first_lowest_by_scan(c.v, c.bound), c.want);
  }
  // Every length over the blocks and tails, few distinct values (many ties).
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; ++round) {
    std::vector<int> v(rng() % 41);
    for (int& x : v) x = rng() % 9 == 0 ? kNone : static_cast<int>(rng() % 6) * 16;
    const int bound = static_cast<int>(rng() % 7) * 16;
    ASSERT_EQ(qycompiler::first_lowest(v.data(), v.size(), bound), first_lowest_by_scan(v, bound))
        << "round " << round;
  }
}

}  // namespace
}  // namespace qytest
