/*
 * Evens out and shortens the timestep tables of layer groups, where a timestep runs layers beside
 * tensor moves. For each group of more than one layer, the rows and buffers are copied from the
 * table, and cycles per step are totalled in L for layers and G for moves. Single moves then leave
 * steps where G exceeds L, one load/store swap is tried, and neighbouring steps are folded
 * together. A change is built on copies, written with reset_timestep and kept only if the
 * allocation tried for it succeeds; otherwise the former state is written back. Copies, totals and
 * table must agree after every attempt.
 */
#include "optimizer/timestep/time_step_combine_pass.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "optimizer/memory/l2_memory_allocation_pass.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

bool is_sliced(const shape_secs& secs) { return secs.nsecs * secs.hsecs * secs.wsecs != 1; }

// A tensor without a cycle record costs 0 here, whereas update_cycle_info asserts that the record
// exists.
int record_of(const std::map<int, int>& records, int id) {
  auto it = records.find(id);
  return it == records.end() ? 0 : it->second;
}

void copy_state(NetTimeStep* table, ts_layers_t& layers, ts_moves_t& moves) {
  const int n = table->get_timestep_num();
  layers.assign(n, {});
  moves.assign(n, {});
  for (int s = 0; s < n; ++s) {
    layers[s] = table->get_layers(s);
    moves[s] = table->get_tensors(s);
  }
}

// Relies on QY_ASSERT(0) to end the run, since execution that reaches __builtin_unreachable is
// undefined.
[[noreturn]] void wrong_kind(int tensor, ld_st_type kind) {
  QYLOG(1) << "src_tensor: " << tensor << ", timestep type: " << static_cast<int>(kind);
  QY_ASSERT(0, "Wrong timestep type!");
  __builtin_unreachable();
}

// Matches on the tensor id alone, so a load and a store count alike.
bool has_move(const std::vector<std::pair<int, ld_st_type>>& row, int tensor) {
  for (const auto& m : row)
    if (m.first == tensor) return true;
  return false;
}

// Works on what the table holds at the time, so reset_timestep has to install trial rows first.
// Callers take 0 as success and anything else as failure.
int local_alloc(NetGraph* graph, const std::vector<int>& ids, NetTimeStep* table,
                const shape_secs& secs) {
  return lmem_allocate_method_select(graph->get_basic_graph(), ids, table, secs);
}

}  // namespace

// Totals are rebuilt from the table, not from the callers' row copies, so this must run after
// reset_timestep. Old contents of G and L are dropped, which lets them shrink after a merge.
void update_cycle_info(std::vector<int>& G, std::vector<int>& L, NetTimeStep* table,
                       shape_secs secs) {
  const int n = table->get_timestep_num();
  G.assign(n, 0);
  L.assign(n, 0);
  const bool sliced = is_sliced(secs);
  const std::map<int, int> layer_cycle = table->get_layer_cycle();
  const std::map<int, int> gdma_cycle = table->get_gdma_cycle();
  for (int s = 0; s < n; ++s) {
    const std::vector<int>& cur_layers = table->get_layers(s);
    for (size_t j = 0; j < cur_layers.size(); ++j) {
      QY_ASSERT(layer_cycle.find(cur_layers[j]) != layer_cycle.end(),
                "can not find layer:%d in this timestep!", cur_layers[j]);
      L[s] += layer_cycle.at(cur_layers[j]);
    }
    const std::vector<std::pair<int, ld_st_type>>& cur_tensors = table->get_tensors(s);
    for (size_t j = 0; j < cur_tensors.size(); ++j) {
      QY_ASSERT(gdma_cycle.find(cur_tensors[j].first) != gdma_cycle.end(),
                "can not find tensor:%d in this timestep!", cur_tensors[j].first);
      // A held tensor is loaded once for all slices.
      if (sliced && table->is_tensor_hold_in_memory(cur_tensors[j].first)) continue;
      G[s] += gdma_cycle.at(cur_tensors[j].first);
    }
  }
}

// Finds the one move out of `step` that best reduces the time by which moves outlast layers.
// Expects L[step] < G[step], because the score treats slack(step) as a deficit. On true,
// `destinations` starts with the best step; on false it is empty and `chosen` is untouched.
bool select_valid_dst_timesteps(const NetGraph* graph, NetTimeStep* table,
                                const std::vector<int>& G, const std::vector<int>& L,
                                const ts_moves_t& moves, std::list<int>& destinations,
                                std::pair<int, ld_st_type>& chosen, int step) {
  destinations.clear();
  const std::map<int, int> gdma_cycle = table->get_gdma_cycle();
  const int n = static_cast<int>(moves.size());
  auto slack = [&](int s) { return L[s] - G[s]; };
  int best = 0;
  bool found = false;
  for (const auto& move : moves[step]) {
    if (table->is_tensor_hold_in_memory(move.first)) continue;
    const int c = record_of(gdma_cycle, move.first);
    // Descending keys put the best score at begin() and give `destinations` its best-first order.
    std::map<int, int, std::greater<int>> by_score;
    for (int j = 0; j < n; ++j) {
      if (j == step || !table->tensor_can_move(graph, move, step, j)) continue;
      // The first part is the deficit removed from the source, the second the deficit left at the
      // destination, including any it already had. With slack(step) = -30, c = 20 and slack(j) =
      // 15, the source gains -10 + 30 = 20, the destination costs -5, and the score is 15.
      const int score = (std::min(0, slack(step) + c) - slack(step)) + std::min(0, slack(j) - c);
      if (score > 0) by_score.insert({score, j});  // the first step of a score stays
    }
    // Only a strictly higher score replaces the current choice, so on a tie the move listed first
    // in the row wins.
    if (by_score.empty() || (found && by_score.begin()->first <= best)) continue;
    found = true;
    best = by_score.begin()->first;
    chosen = move;
    destinations.clear();
    for (const auto& e : by_score) destinations.push_back(e.second);
  }
  return found;
}

// Applies `count` moves to the row copies and rebuilds the buffer maps to match. The maps are
// written anew because start_ts is part of the key and cannot be changed in place. A swap passes
// two moves whose `from` and `to` mirror each other. Layer-immediate buffers are copied unchanged;
// their ids are not compared with tensor ids.
void update_mem_buffer_by_tensor_move(NetTimeStep*, ts_moves_t& moves, const mem_buffer_table& lmem,
                                      const mem_buffer_table& l2mem, mem_buffer_table& lmem_out,
                                      mem_buffer_table& l2mem_out,
                                      const std::pair<int, ld_st_type>* moved, const int* from,
                                      const int* to, int count, bool update_l2) {
  for (int k = 0; k < count; ++k) {
    auto& src = moves[from[k]];
    auto it = std::find(src.begin(), src.end(), moved[k]);
    if (it == src.end()) continue;
    moves[to[k]].push_back(*it);
    src.erase(it);
  }
  lmem_out.clear();
  for (const auto& b : lmem) {
    mem_buffer_key key = b.first;
    mem_buffer_value value = b.second;
    for (int k = 0; k < count && !key.is_layer_imm; ++k) {
      if (moved[k].first != b.first.id) continue;
      const int dst = to[k];
      switch (moved[k].second) {
        case TIMESTEP_LOAD:
          // A load opens the life of its buffer, so the start follows it while the end stays.
          key.start_ts = dst;
          break;
        case TIMESTEP_STORE: {
          // The life only grows: a store never ends a buffer earlier.
          const bool wraps = value.end_ts < key.start_ts;
          // An end below the start means the life runs past the last step and continues from step
          // 0. With start 6 and end 2, a store moved to step 4 falls in the gap and extends the
          // end to 4, while one moved to step 7 is already covered.
          if ((!wraps && value.end_ts < dst) || (wraps && value.end_ts < dst && dst < key.start_ts))
            value.end_ts = dst;
          break;
        }
        case TIMESTEP_MOVE:
          break;
        default:
          wrong_kind(moved[k].first, moved[k].second);
      }
    }
    lmem_out[key] = value;
  }
  // The swap passes false: it moves a TIMESTEP_LOAD and a TIMESTEP_STORE, and the loop below
  // accepts only TIMESTEP_LD_G2L2 for a tensor that has an L2 buffer.
  if (!update_l2) return;
  l2mem_out.clear();
  for (const auto& b : l2mem) {
    mem_buffer_key key = b.first;
    for (int k = 0; k < count && !key.is_layer_imm; ++k) {
      if (moved[k].first != b.first.id) continue;
      if (moved[k].second != TIMESTEP_LD_G2L2) wrong_kind(moved[k].first, moved[k].second);
      key.start_ts = to[k];
    }
    l2mem_out[key] = b.second;
  }
}

// Renumbers buffer lives for folding step + 1 into `step`: indices above `step` drop by one.
// `moves` must already hold the merged rows while the table still holds the old ones, because
// `last` comes from the old step count. It runs once for local and once for L2 buffers on the same
// `moves`.
void update_mem_buffer_by_timestep_merge(NetTimeStep* table, ts_moves_t& moves,
                                         const mem_buffer_table& in, mem_buffer_table& out,
                                         int step, bool sliced, bool is_l2) {
  const int last = table->get_timestep_num() - 1;
  out.clear();
  for (const auto& b : in) {
    mem_buffer_key key = b.first;
    mem_buffer_value value = b.second;
    if (key.is_layer_imm) {
      if (key.start_ts > step) {
        key.start_ts -= 1;
        value.end_ts -= 1;
      }
      out[key] = value;
      continue;
    }
    const int old_start = key.start_ts;
    const int old_end = value.end_ts;
    // A start one past the end is a wrapped life that covers every step.
    const bool whole_life = old_start == old_end + 1;
    if (key.start_ts > step) key.start_ts -= 1;
    if (value.end_ts > step) value.end_ts -= 1;
    // Renumbering start = step + 1 and end = step makes them equal, which would read as a life of
    // one step. With six steps and step = 2, a life 3..2 becomes 2..2 and is put back to 3..2.
    // With step = 4, a life 5..4 has no step 5 left to start in, so it becomes 0..4, again the
    // whole table.
    if (whole_life && key.start_ts == value.end_ts)
      key.start_ts = old_start == last ? 0 : old_start;
    // A held tensor whose life does not wrap. A coefficient loaded at `step`
    // and read only in the merged step (the merge the held-coefficient rule
    // of layer_can_merge_backward lets through) is left with a life of one
    // step, its load beside its reader: its life before the renumbering
    // counts too, or the load would stay there.
    const bool held =
        is_l2 ? table->is_tensor_hold_in_l2(key.id) : table->is_tensor_hold_in_memory(key.id);
    const bool plain = key.start_ts < value.end_ts || old_start < old_end;
    if (sliced && held && step > 0 && plain) {
      // Load and buffer start go to step 0 together, so that row and buffer keep agreeing. The
      // kind is chosen by memory level, so the local call leaves L2 loads in place and the L2 call
      // leaves local loads.
      const std::pair<int, ld_st_type> load(key.id, is_l2 ? TIMESTEP_LD_G2L2 : TIMESTEP_LOAD);
      auto& row = moves[step];
      auto it = std::find(row.begin(), row.end(), load);
      if (it != row.end()) {
        row.erase(it);
        moves[0].push_back(load);
        key.start_ts = 0;
      }
    }
    out[key] = value;
  }
}

// Tries to fit the buffers that start in step + 1 among those alive in `step`, without shifting
// the latter. Buffers with a move in their step and buffers without one are kept in separate
// lists, and each list is fitted beside its own kind or into an unused bank. Row step + 1 is read
// from the unmerged table, so `step` must not be the last. This is a quick test; merge_timesteps
// runs the full allocation after its loop.
bool lmem_alloc_by_timestep_merge(const TPUInfo& chip, NetTimeStep* table, int step) {
  using key_map = std::map<int, mem_buffer_key, std::greater<int>>;  // size -> buffer
  key_map to_place_a, to_place_b;
  std::map<int, int> occupied_a, occupied_b;  // offset -> size
  auto occupy = [](std::map<int, int>& occ, int offset, int size) {
    auto r = occ.insert({offset, size});
    // When two buffers share an offset, the larger size is the one that blocks space.
    if (!r.second) r.first->second = std::max(r.first->second, size);
  };
  const auto& next_row = table->get_tensors(step + 1);
  const auto& row = table->get_tensors(step);
  for (const auto& b : table->get_lmem_buffer()) {
    const int a = b.first.start_ts, e = b.second.end_ts, id = b.first.id;
    const bool tensor = !b.first.is_layer_imm;
    const bool held = tensor && table->is_tensor_hold_in_memory(id);
    // A held tensor enters neither list and keeps the offset it has.
    if (a == step + 1) {
      if (!tensor || (!held && !has_move(next_row, id)))
        to_place_a[b.second.local_mem_size] = b.first;
      else if (!held)
        to_place_b[b.second.local_mem_size] = b.first;
    }
    // The second half handles wrapped lives: with start 6 and end 2, steps 0 to 2 and 6 onwards
    // count as live.
    const bool live = (a <= step && step <= e) || (e < a && (step >= a || step <= e));
    if (live) {
      if (tensor && has_move(row, id))
        occupy(occupied_b, b.second.local_mem_offset, b.second.local_mem_size);
      else
        occupy(occupied_a, b.second.local_mem_offset, b.second.local_mem_size);
    }
    // A held tensor blocks its space even if `step` lies outside its recorded life.
    if (held) occupy(occupied_b, b.second.local_mem_offset, b.second.local_mem_size);
  }
  const int bank_size = chip.get_lmem_bank_size();
  const int banks = chip.get_lmem_banks();
  std::set<int> used;
  for (auto* occ : {&occupied_a, &occupied_b}) {
    std::vector<int> starts;
    for (const auto& o : *occ) {
      used.insert(o.first / bank_size);
      starts.push_back(o.first / bank_size * bank_size);
    }
    // The zero-size entry lets the scan below find space before the first occupant of a bank. With
    // a bank size of 1000, an offset of 2300 lies in bank 2 and adds an entry at 2000.
    for (int s : starts) occ->insert({s, 0});  // keeps an entry already there
  }
  std::list<int> free_banks;
  for (int k = 0; k < banks; ++k)
    if (!used.count(k)) free_banks.push_back(k);
  const int align = 4 * chip.get_eu_num(DTYPE_FP32);
  std::vector<std::pair<mem_buffer_key, int>> placed;
  // Takes the largest buffer first and uses the first gap that holds it, falling back to a free
  // bank when no gap fits.
  auto place = [&](const key_map& list, std::map<int, int>& occ) {
    for (const auto& buf : list) {
      const int z = buf.first;
      bool done = false;
      for (auto it = occ.begin(); it != occ.end(); ++it) {
        auto next = std::next(it);
        if (next == occ.end()) break;
        // Rounds the end of the occupant up to a multiple of align: with align 64, an occupant at
        // 0 of size 100 gives a start of 128.
        const int start = (it->first + it->second + align - 1) / align * align;
        const int bank = it->first / bank_size;
        // A gap may not cross into another bank, so it ends at the bank boundary when the next
        // occupant lies further on.
        const int end = next->first / bank_size == bank ? next->first : (bank + 1) * bank_size;
        if (start + z <= end) {
          occ.insert({start, z});
          placed.push_back({buf.second, start});
          done = true;
          break;
        }
      }
      if (done) continue;
      if (!free_banks.empty() && z <= bank_size) {
        placed.push_back({buf.second, free_banks.front() * bank_size});
        free_banks.pop_front();
      }
      return;  // a fresh bank ends this list
    }
  };
  place(to_place_a, occupied_a);
  place(to_place_b, occupied_b);
  // The count falls short when a buffer found no place or when a list stopped early after taking a
  // fresh bank. Offsets are written only after this check, so a refusal leaves the table
  // unchanged.
  if (placed.size() != to_place_a.size() + to_place_b.size()) return false;
  for (const auto& p : placed) table->set_local_mem_offset(&p.first, p.second);
  return true;
}

// The first loop takes at most one move out of each overloaded step and tries only its best
// destination; if allocation fails there, the step is left as it was. The second loop looks for a
// load and a later store that can trade places. `layers` is not changed by either.
void reassign_timestep_tensors(NetGraph* graph, NetTimeStep* table,
                               const std::vector<int>& group_layers, shape_secs secs,
                               ts_layers_t& layers, ts_moves_t& moves, std::vector<int>& L,
                               std::vector<int>& G, mem_buffer_table& lmem, mem_buffer_table& l2mem,
                               bool& first_change, int group_idx) {
  const int n = static_cast<int>(layers.size());
  auto log_group = [&]() {
    if (first_change) QYLOG(4) << "===group idx: " << group_idx;
  };
  std::set<int> done;
  for (int i = 0; i < n; ++i) {
    if (L[i] >= G[i] || done.count(i)) continue;
    std::list<int> dsts;
    std::pair<int, ld_st_type> move;
    if (select_valid_dst_timesteps(graph, table, G, L, moves, dsts, move, i)) {
      const int dst = dsts.front();
      ts_moves_t new_moves = moves;
      mem_buffer_table new_lmem, new_l2;
      update_mem_buffer_by_tensor_move(table, new_moves, lmem, l2mem, new_lmem, new_l2, &move, &i,
                                       &dst, 1, true);
      table->reset_timestep(layers, new_moves, new_lmem, new_l2, 0);
      if (local_alloc(graph, group_layers, table, secs) == 0 &&
          l2_memory_allocate(graph, group_layers, table, secs) == 0) {
        moves = new_moves;
        // Read back from the table, because that is what the allocators worked on.
        lmem = table->get_lmem_buffer();
        l2mem = table->get_l2mem_buffer();
        update_cycle_info(G, L, table, secs);
        // A step that has just received a move is not itself relieved later in this loop, even if
        // it is now overloaded.
        done.insert(dst);
        log_group();
        QYLOG(4) << "move tensor " << move.first << " from timestep " << i << " to timestep "
                 << dst;
        first_change = false;
      } else {
        table->reset_timestep(layers, moves, lmem, l2mem, 0);
      }
    }
    done.insert(i);
  }

  // At most one load/store swap per group.
  for (int j = 0; j < n; ++j) {
    const std::pair<int, ld_st_type>* load = nullptr;
    for (const auto& m : moves[j])
      if (m.second == TIMESTEP_LOAD && !table->is_tensor_hold_in_memory(m.first)) {
        load = &m;
        break;
      }
    if (!load) continue;
    const std::map<int, int> gdma_cycle = table->get_gdma_cycle();
    const int cl = record_of(gdma_cycle, load->first);
    int k_found = -1;
    std::pair<int, ld_st_type> store;
    // Searching from the last step down sends the load as late as possible.
    for (int k = n - 1; k > j && k_found < 0; --k) {
      if (!table->tensor_can_move(graph, *load, j, k)) continue;
      const int sj = L[j] - G[j], sk = L[k] - G[k];
      for (const auto& m : moves[k]) {
        if (m.second != TIMESTEP_STORE || !table->tensor_can_move(graph, m, k, j)) continue;
        const int cs = record_of(gdma_cycle, m.first);
        // Accepts the swap if the summed deficit of both steps does not grow; an equal sum passes.
        // With sj = -10, sk = 5, cl = 30 and cs = 20, step j ends at 0 and step k at -5, so -5
        // against -10 is accepted.
        if (std::min(0, sj + cl - cs) + std::min(0, sk + cs - cl) >=
            std::min(0, sj) + std::min(0, sk)) {
          store = m;
          k_found = k;
          break;
        }
      }
    }
    if (k_found < 0) continue;
    // The load is copied because `load` points into moves[j], and `moves` is overwritten before
    // the log lines use the id.
    const std::pair<int, ld_st_type> pair_moves[2] = {*load, store};
    const int from[2] = {j, k_found};
    const int to[2] = {k_found, j};
    ts_moves_t new_moves = moves;
    mem_buffer_table new_lmem, unused;
    update_mem_buffer_by_tensor_move(table, new_moves, lmem, l2mem, new_lmem, unused, pair_moves,
                                     from, to, 2, false);
    table->reset_timestep(layers, new_moves, new_lmem, l2mem, 0);
    if (local_alloc(graph, group_layers, table, secs) != 0) {
      table->reset_timestep(layers, moves, lmem, l2mem, 0);
      continue;
    }
    moves = new_moves;
    lmem = table->get_lmem_buffer();
    update_cycle_info(G, L, table, secs);
    log_group();
    QYLOG(4) << "move tensor " << pair_moves[0].first << " from timestep " << j << " to timestep "
             << k_found;
    QYLOG(4) << "move tensor " << pair_moves[1].first << " from timestep " << k_found
             << " to timestep " << j;
    first_change = false;
    break;
  }
}

// Sweeps from step 0, folding step i + 1 into step i, and starts again at 0 after each success
// because the new rows may allow merges refused before. The loop checks only the quick local
// placement and the L2 allocation. The full local allocation runs once at the end, and a failure
// there undoes every merge made here.
void merge_timesteps(NetGraph* graph, NetTimeStep* table, const std::vector<int>& group_layers,
                     shape_secs secs, ts_layers_t& layers, ts_moves_t& moves, std::vector<int>& L,
                     std::vector<int>& G, mem_buffer_table& lmem, mem_buffer_table& l2mem,
                     bool& first_change, int group_idx) {
  // Taken after tensor reassignment, so a rollback undoes the merges but keeps the moves accepted
  // earlier.
  const mem_buffer_table entry_lmem = table->get_lmem_buffer();
  const mem_buffer_table entry_l2 = table->get_l2mem_buffer();
  ts_layers_t entry_layers;
  ts_moves_t entry_moves;
  copy_state(table, entry_layers, entry_moves);
  const bool sliced = is_sliced(secs);
  // Messages are held back until the final allocation, so that merges rolled back there are not
  // logged.
  std::vector<std::string> lines;
  std::set<int> failed;
  // Tells whether layers leave more than a tenth of the step without moves: L = 100 with G = 85 is
  // roomy, with G = 95 it is not. The test for L = 0 also prevents a division by zero.
  auto roomy = [&](int s) {
    if (L[s] < G[s] || L[s] == 0) return false;
    return static_cast<float>(L[s] - G[s]) / static_cast<float>(L[s]) > 0.1f;
  };
  int i = 0;
  while (i + 1 < static_cast<int>(layers.size())) {
    // Two roomy neighbours are left apart; at least one of the pair must be nearly filled or
    // overloaded by its moves.
    if (failed.count(i) || (roomy(i) && roomy(i + 1)) ||
        !table->layer_can_merge_backward(graph, i, !sliced)) {
      ++i;
      continue;
    }
    ts_layers_t new_layers = layers;
    ts_moves_t new_moves = moves;
    new_layers[i].insert(new_layers[i].end(), new_layers[i + 1].begin(), new_layers[i + 1].end());
    new_moves[i].insert(new_moves[i].end(), new_moves[i + 1].begin(), new_moves[i + 1].end());
    new_layers.erase(new_layers.begin() + i + 1);
    new_moves.erase(new_moves.begin() + i + 1);
    // Must run while the table still holds both steps. On success the new offsets are in the
    // table, which is why the renumbering below reads get_lmem_buffer() and not `lmem`. A refusal
    // is not recorded in `failed`, so the pair is tried again after a restart.
    if (!lmem_alloc_by_timestep_merge(chip_of(graph), table, i)) {
      ++i;
      continue;
    }
    mem_buffer_table new_lmem, new_l2;
    update_mem_buffer_by_timestep_merge(table, new_moves, table->get_lmem_buffer(), new_lmem, i,
                                        sliced, false);
    update_mem_buffer_by_timestep_merge(table, new_moves, l2mem, new_l2, i, sliced, true);
    table->reset_timestep(new_layers, new_moves, new_lmem, new_l2, 0);
    if (l2_memory_allocate(graph, group_layers, table, secs) != 0) {
      // `lmem` still holds the values from before the attempt, so this also discards the offsets
      // written by the placement.
      table->reset_timestep(layers, moves, lmem, l2mem, 0);
      failed.insert(i);
      ++i;
      continue;
    }
    layers = new_layers;
    moves = new_moves;
    lmem = new_lmem;
    l2mem = table->get_l2mem_buffer();
    update_cycle_info(G, L, table, secs);
    if (first_change) lines.push_back("===group idx: " + std::to_string(group_idx));
    lines.push_back("merge timestep " + std::to_string(i + 1) + " to timestep " +
                    std::to_string(i));
    first_change = false;
    // Step i has changed, so an earlier failure to fold it into step i - 1 no longer counts.
    failed.erase(i - 1);
    i = 0;
  }
  if (local_alloc(graph, group_layers, table, secs) != 0 ||
      l2_memory_allocate(graph, group_layers, table, secs) != 0) {
    lines.clear();
    table->reset_timestep(entry_layers, entry_moves, entry_lmem, entry_l2, 0);
    // L2 memory is allocated again for the restored rows before the buffer copies are refreshed
    // from the table.
    l2_memory_allocate(graph, group_layers, table, secs);
    layers = entry_layers;
    moves = entry_moves;
    lmem = table->get_lmem_buffer();
    l2mem = table->get_l2mem_buffer();
    update_cycle_info(G, L, table, secs);
  }
  for (const std::string& line : lines) QYLOG(4) << line;
}

// Handles the groups one by one, reassigning before merging so that merges start from the balanced
// rows. `secs` needs an entry for each group visited, as it is indexed by the same g without a
// bounds check.
void memory_aware_timestep_combine(NetGraph* graph,
                                   const std::vector<std::vector<int>>& group_layers,
                                   std::vector<NetTimeStep*>& tables,
                                   const std::vector<shape_secs>& secs) {
  for (size_t g = 0; g < group_layers.size() && g < tables.size(); ++g) {
    if (group_layers[g].size() <= 1) continue;
    NetTimeStep* table = tables[g];
    ts_layers_t layers;
    ts_moves_t moves;
    copy_state(table, layers, moves);
    mem_buffer_table lmem = table->get_lmem_buffer();
    mem_buffer_table l2mem = table->get_l2mem_buffer();
    std::vector<int> G, L;
    update_cycle_info(G, L, table, secs[g]);
    // Shared by both stages, so the group header is logged at most once per group.
    bool first_change = true;
    // Larger groups skip reassignment, which can run an allocation for each overloaded step, and
    // go straight to merging.
    if (group_layers[g].size() <= 100)
      reassign_timestep_tensors(graph, table, group_layers[g], secs[g], layers, moves, L, G, lmem,
                                l2mem, first_change, static_cast<int>(g));
    merge_timesteps(graph, table, group_layers[g], secs[g], layers, moves, L, G, lmem, l2mem,
                    first_change, static_cast<int>(g));
  }
}

void timestep_combine(NetGraph* graph, const std::vector<std::vector<int>>& group_layers,
                      std::vector<NetTimeStep*>& tables, const std::vector<shape_secs>& secs) {
  memory_aware_timestep_combine(graph, group_layers, tables, secs);
}

// Groups, tables and group_secs are matched by position, so entry g of each must describe the same
// group. The tables are edited in place through their pointers, and the result is true even when
// nothing was combined.
bool TimeStepCombinePass::run(LgPassIR* pass_ir, Context*) {
  std::vector<NetTimeStep*> tables;
  // The cast is unchecked: every entry of time_steps has to be a NetTimeStep.
  for (BasicTimeStep* t : pass_ir->time_steps) tables.push_back(static_cast<NetTimeStep*>(t));
  std::vector<std::vector<int>> group_layers;
  for (const LgInfo& group : pass_ir->layer_groups) group_layers.push_back(group.ids);
  timestep_combine(pass_ir->net_graph, group_layers, tables, pass_ir->group_secs);
  return true;
}

std::unique_ptr<LgPass> CreateTimeStepCombinePass() {
  return std::unique_ptr<LgPass>(new TimeStepCombinePass());
}

}  // namespace qycompiler
