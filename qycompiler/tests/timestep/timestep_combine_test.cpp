// Time-step rebalancing: the cycle vectors, the buffer renumbering after a
// shifted move or a merged step, and the fatal paths, on hand-built tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "optimizer/timestep/time_step_combine_pass.h"
#include "qycompiler_net_timestep.h"
#include "qylog.h"
#include "timestep_fixture.h"

namespace qycompiler {
namespace {

using Move = std::pair<int, ld_st_type>;

// Three steps: layers 10 | 11, 12 | 13; loads of 1 and 2, a store of 3.
void fill(NetTimeStep& t) {
  t.add_tpu0_gdma0_ts_field({10}, {{1, TIMESTEP_LOAD}});
  t.add_tpu0_gdma0_ts_field({11, 12}, {{2, TIMESTEP_LOAD}, {3, TIMESTEP_STORE}});
  t.add_tpu0_gdma0_ts_field({13}, {});
  for (int id : {10, 11, 12, 13}) t.set_layer_cycle(id, id * 100);
  t.set_gdma_cycle(1, 7);
  t.set_gdma_cycle(2, 30);
  t.set_gdma_cycle(3, 5);
}

TEST(TimeStepCombine, CycleVectorsSumTheRecordsPerStep) {
  NetTimeStep t;
  fill(t);
  std::vector<int> G, L;
  update_cycle_info(G, L, &t, shape_secs());
  EXPECT_EQ(L, (std::vector<int>{1000, 2300, 1300}));
  EXPECT_EQ(G, (std::vector<int>{7, 35, 0}));
}

TEST(TimeStepCombine, MissingRecordsAreFatal) {
  auto cycles_with = [](bool layer_row) {
    NetTimeStep t;
    fill(t);
    if (layer_row)
      t.add_tpu0_ts_field({99});
    else
      t.add_gdma0_ts_field({{42, TIMESTEP_LOAD}});
    std::vector<int> G, L;
    update_cycle_info(G, L, &t, shape_secs());
  };
  EXPECT_EXIT(cycles_with(true), ::testing::ExitedWithCode(255),
              "layer_cycle.find\\(cur_layers\\[j\\]\\) != layer_cycle.end\\(\\).*"
              "ASSERT info: can not find layer:99 in this timestep!");
  EXPECT_EXIT(cycles_with(false), ::testing::ExitedWithCode(255),
              "gdma_cycle.find\\(cur_tensors\\[j\\].first\\) != gdma_cycle.end\\(\\).*"
              "ASSERT info: can not find tensor:42 in this timestep!");
}

mem_buffer_key key(int start, int id, bool imm = false) {
  mem_buffer_key k;
  k.start_ts = start;
  k.id = id;
  k.is_layer_imm = imm ? 1 : 0;
  return k;
}

mem_buffer_value value(int end, int offset = 0, int size = 64) {
  mem_buffer_value v;
  v.end_ts = end;
  v.local_mem_offset = offset;
  v.local_mem_size = size;
  return v;
}

// (start, end) of the one buffer of `id` in `m`, or (-9, -9).
std::pair<int, int> life(const mem_buffer_table& m, int id, bool imm = false) {
  for (const auto& b : m)
    if (b.first.id == id && (b.first.is_layer_imm != 0) == imm)
      return {b.first.start_ts, b.second.end_ts};
  return {-9, -9};
}

// A shifted load moves its buffer's start; a shifted store only ever
// lengthens the life, in the buffer's own (possibly wrapping) order.
TEST(TimeStepCombine, ShiftedMoveRenumbersItsBuffer) {
  struct Case {
    const char* what;
    Move move;
    int from, to;
    int start, end;  // of the tensor's buffer before
    std::pair<int, int> after;
  };
  const Case cases[] = {
      {"load later", {5, TIMESTEP_LOAD}, 0, 2, 0, 3, {2, 3}},
      {"load earlier", {5, TIMESTEP_LOAD}, 2, 1, 2, 3, {1, 3}},
      {"store later, plain", {5, TIMESTEP_STORE}, 2, 4, 1, 2, {1, 4}},
      {"store earlier, plain: kept", {5, TIMESTEP_STORE}, 3, 2, 1, 3, {1, 3}},
      {"store later, wrapping", {5, TIMESTEP_STORE}, 1, 2, 4, 1, {4, 2}},
      {"store past the start, wrapping: kept", {5, TIMESTEP_STORE}, 1, 4, 3, 1, {3, 1}},
      {"global move: kept", {5, TIMESTEP_MOVE}, 0, 2, 0, 3, {0, 3}},
  };
  for (const Case& c : cases) {
    NetTimeStep t;
    ts_moves_t moves(5);
    moves[c.from] = {{9, TIMESTEP_LOAD}, c.move};
    mem_buffer_table lmem{{key(c.start, 5), value(c.end)}, {key(c.start, 5, true), value(c.end)}};
    mem_buffer_table l2{{key(0, 5), value(1)}};
    mem_buffer_table lout, l2out{{key(3, 3), value(3)}};
    update_mem_buffer_by_tensor_move(&t, moves, lmem, l2, lout, l2out, &c.move, &c.from, &c.to, 1,
                                     false);
    EXPECT_EQ(life(lout, 5), c.after) << c.what;
    EXPECT_EQ(life(lout, 5, true), std::make_pair(c.start, c.end)) << c.what;
    EXPECT_EQ(moves[c.from], (std::vector<Move>{{9, TIMESTEP_LOAD}})) << c.what;
    EXPECT_EQ(moves[c.to], (std::vector<Move>{c.move})) << c.what;
    EXPECT_EQ(l2out.size(), 1u) << "L2 output untouched without update_l2: " << c.what;
  }
}

TEST(TimeStepCombine, ShiftedL2LoadMovesItsL2Buffer) {
  NetTimeStep t;
  ts_moves_t moves(3);
  const Move m{4, TIMESTEP_LD_G2L2};
  moves[0] = {m};
  const int from = 0, to = 2;
  mem_buffer_table lmem, l2{{key(0, 4), value(2, 128, 32)}, {key(1, 6), value(2)}}, lout, l2out;
  update_mem_buffer_by_tensor_move(&t, moves, lmem, l2, lout, l2out, &m, &from, &to, 1, true);
  EXPECT_EQ(life(l2out, 4), std::make_pair(2, 2));
  EXPECT_EQ(l2out.at(key(2, 4)).local_mem_offset, 128);
  EXPECT_EQ(life(l2out, 6), std::make_pair(1, 2));
  EXPECT_EQ(moves[2], (std::vector<Move>{m}));
}

TEST(TimeStepCombine, WrongMoveKindsAreFatal) {
  // A local buffer of a tensor moved as an L2 load, or an L2 buffer of a
  // tensor moved as a local load.
  auto shift = [](ld_st_type kind, bool l2_buffer) {
    qylog::set_v(1);
    NetTimeStep t;
    ts_moves_t moves(3);
    const Move m{4, kind};
    const int from = 0, to = 1;
    mem_buffer_table lmem, l2, lout, l2out;
    (l2_buffer ? l2 : lmem)[key(0, 4)] = value(2);
    update_mem_buffer_by_tensor_move(&t, moves, lmem, l2, lout, l2out, &m, &from, &to, 1,
                                     l2_buffer);
  };
  EXPECT_EXIT(shift(TIMESTEP_LD_G2L2, false), ::testing::ExitedWithCode(255),
              "src_tensor: 4, timestep type: 3.*0.*ASSERT info: Wrong timestep type!");
  EXPECT_EXIT(shift(TIMESTEP_LOAD, true), ::testing::ExitedWithCode(255),
              "src_tensor: 4, timestep type: 0.*ASSERT info: Wrong timestep type!");
}

// Merging step `step` + 1 into `step` of a four-step table: steps above
// `step` drop by one; a buffer alive over the whole table keeps covering it.
TEST(TimeStepCombine, MergedStepRenumbersBuffers) {
  struct Case {
    const char* what;
    int start, end;
    bool imm;
    int step;
    std::pair<int, int> after;
  };
  const Case cases[] = {
      {"before the merge", 0, 1, false, 0, {0, 0}},
      {"after the merge", 2, 3, false, 0, {1, 2}},
      {"wrapping", 3, 1, false, 0, {2, 0}},
      {"whole table", 1, 0, false, 0, {1, 0}},
      {"whole table from the last step", 3, 2, false, 2, {0, 2}},
      {"work buffer after the merge", 2, 2, true, 0, {1, 1}},
      {"work buffer in the kept step", 0, 0, true, 0, {0, 0}},
      {"work buffer in the merged step", 1, 1, true, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    NetTimeStep t;
    for (int s = 0; s < 4; ++s) t.add_tpu0_ts_field({s});
    ts_moves_t moves(3);
    mem_buffer_table in{{key(c.start, 7, c.imm), value(c.end)}}, out;
    update_mem_buffer_by_timestep_merge(&t, moves, in, out, c.step, false, false);
    EXPECT_EQ(life(out, 7, c.imm), c.after) << c.what;
    EXPECT_EQ(out.size(), 1u) << c.what;
  }
}

// In a sliced group a held coefficient's load that a merge would leave
// beside its reader goes to step 0 (it is in memory for every later slice).
// Merging step 3 into step 2 of a five-step table; the moves are the merged
// ones (four steps).
TEST(TimeStepCombine, MergedStepMovesAHeldLoadToTheFirstStep) {
  struct Case {
    const char* what;
    int start, end;  // of the held tensor's buffer before
    int load_step;   // the load's step in the merged moves
    bool sliced;
    std::pair<int, int> after;
    int load_after;  // the load's step afterwards
  };
  const Case cases[] = {
      {"loaded in the kept step, read only in the merged one", 2, 3, 2, true, {0, 2}, 0},
      {"loaded in the merged step, read after it", 3, 4, 2, true, {0, 3}, 0},
      {"loaded earlier: left", 1, 3, 1, true, {1, 2}, 1},
      {"wrapping: left", 4, 1, 3, true, {3, 1}, 3},
      // A reader in step 0 of a tensor loaded later makes its life wrap to
      // step 0: the load stays where it is, never beside that reader.
      {"read in step 0: left", 3, 0, 2, true, {2, 0}, 2},
      {"unsliced: renumbered only", 2, 3, 2, false, {2, 2}, 2},
  };
  for (const Case& c : cases) {
    NetTimeStep t;
    for (int s = 0; s < 5; ++s) t.add_tpu0_ts_field({s});
    t.get_canceled_hold_coeff()[7] = c.start;
    t.recover_canceled_hold_coeff({7});
    ts_moves_t moves(4);
    moves[c.load_step] = {{7, TIMESTEP_LOAD}};
    mem_buffer_table in{{key(c.start, 7), value(c.end)}}, out;
    update_mem_buffer_by_timestep_merge(&t, moves, in, out, 2, c.sliced, false);
    EXPECT_EQ(life(out, 7), c.after) << c.what;
    for (int s = 0; s < 4; ++s)
      EXPECT_EQ(moves[s].size(), s == c.load_after ? 1u : 0u) << c.what << ", step " << s;
  }
}

// The quick placement of the buffers that start in a merged step, against
// the buffers live in the step it merges into; hand-placed on the banks.
class MergePlacement : public qytest::TimeStepTest {};

TEST_F(MergePlacement, NewBuffersTakeGapsOrFreshBanks) {
  const int bank = TPUInfo::current().get_lmem_bank_size();
  const int align = 4 * TPUInfo::current().get_eu_num(DTYPE_FP32);
  struct Buf {
    int start, id, end, offset, size;
  };
  struct Case {
    const char* what;
    std::vector<Buf> bufs;
    bool ok;
    std::map<int, int> offsets;  // tensor id -> offset afterwards
  };
  const std::vector<Case> cases = {
      {"no gap: the next free banks, one per list",
       {{0, 1, 0, 0, 100}, {1, 3, 2, 8, 50}, {1, 2, 2, 8, 40}},
       true,
       {{1, 0}, {3, bank}, {2, 2 * bank}}},
      {"a gap in the same bank, aligned",
       {{0, 1, 0, 0, 100}, {0, 4, 1, (100 + align - 1) / align * align + 60, 10}, {1, 3, 2, 8, 50}},
       true,
       {{3, (100 + align - 1) / align * align}}},
      {"a gap too small: a fresh bank",
       {{0, 1, 0, 0, 100}, {0, 4, 1, (100 + align - 1) / align * align + 8, 10}, {1, 3, 2, 8, 50}},
       true,
       {{3, bank}}},
      {"a fresh bank ends the list: the second buffer fails",
       {{0, 1, 0, 0, 100}, {1, 3, 2, 8, 60}, {1, 5, 2, 8, 50}},
       false,
       {{3, 8}, {5, 8}}},
      {"of two buffers of one size only the later is placed",
       {{0, 1, 0, 0, 100}, {1, 3, 2, 8, 50}, {1, 5, 2, 8, 50}},
       true,
       {{3, 8}, {5, bank}}},
  };
  for (const Case& c : cases) {
    qytest::TestTable t;
    t.add_tpu0_gdma0_ts_field({}, {});
    t.add_tpu0_gdma0_ts_field({}, {{2, TIMESTEP_LOAD}});
    t.add_tpu0_gdma0_ts_field({}, {});
    for (const Buf& b : c.bufs)
      t.get_lmem_buffer()[key(b.start, b.id)] = value(b.end, b.offset, b.size);
    EXPECT_EQ(lmem_alloc_by_timestep_merge(TPUInfo::current(), &t, 0), c.ok) << c.what;
    for (const auto& o : c.offsets) {
      int found = -1;
      for (const auto& b : t.get_lmem_buffer())
        if (b.first.id == o.first) found = b.second.local_mem_offset;
      EXPECT_EQ(found, o.second) << c.what << ", tensor " << o.first;
    }
  }
}

}  // namespace
}  // namespace qycompiler
