#include "optimizer/memory/local_memory_allocation_pass.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/layer_group/qycompiler_group_check_scratch.h"
#include "optimizer/timestep/data_split_pass.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/memory/first_lowest.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "graph/qycompiler_tensor_factory.h"

namespace qycompiler {

namespace {

// (id, layer-buffer flag): a buffer's identity in the conflict sets.
using membuf_id = std::pair<int, int>;
// (offset, size), ascending; a handful of regions, so a vector beats a list.
using free_list_t = std::vector<std::pair<int, int>>;
// Banks to avoid, ascending and unique (a few of them).
using bank_list_t = std::vector<int>;

struct membuf_sort_standard {
  int64_t area = 0;  // a buffer larger than local memory may not fit an int once multiplied
  int conflict = 0;
};

// One step of a buffer's life as the bank walk sees it; nothing here depends
// on the buffer placed last, so it is found once per buffer. The users are
// [users_from, users_to) of the walk's user list.
struct WalkStep {
  int t = 0;
  bool npu_use = false;  // a layer of the step reads or writes the buffer
  bool ldst = false;     // the step loads or stores it
  size_t users_from = 0;
  size_t users_to = 0;
};

// The walk of one buffer, kept between walks so that its blocks are reused,
// and the chip's bank rules, asked for once per allocation.
struct WalkScratch {
  std::vector<WalkStep> steps;
  std::vector<const GraphNode*> users;
  std::vector<int64_t> touched;
  std::vector<int> moved;
  int bank_size = 0;
  bool gdma_only = false;
  bool stall = false;
};

struct PendingBuffer {
  mem_buffer_key key;
  bool walked = false;
  // From the walk: the buffers the layers it examines touch (a placed one
  // there makes the buffer avoid its banks for the tensor engine), and the
  // tensors loaded or stored in the steps that use the buffer (likewise for
  // the DMA engine).
  // The buffers the walk met as ranks (walk_rank), sorted and unique.
  std::vector<int64_t> touched_by_layers;
  std::vector<int> moved_beside_use;         // sorted, unique
  mem_buffer_value* value = nullptr;  // the key's entry in the table
  bool held = false;  // a held coefficient (no hold is given or taken while placing)
  int size = 0;  // the table's size and end step of the key, fixed while placing
  int end = 0;
  int end_align = 0;  // end_alignment() of the key, once asked for (0: not yet)
  // The key's tensor and whether it is a neuron, once asked for by in-place
  // reuse (a layer buffer has no tensor).
  const GraphEdge* tensor = nullptr;
  bool neuron = false;
  membuf_sort_standard sort;
  // The buffer's count in the conflict sets (null: in none of them), whose
  // entries are made before placing starts and never erased.
  const int* presence = nullptr;
  // The next buffer of the same id in the table's order (null: the last).
  PendingBuffer* next_of_id = nullptr;
  free_list_t free_list;
  bank_list_t banks;  // banks the buffer should not touch
  // The answer of the last search; it stands while neither the free list
  // nor the banks change.
  bool searched = false;
  std::pair<int, int> found{-1, -1};
  int offset = -1;      // what the last search gave the placement loop
  bool placed = false;
  unsigned stamp = 0;   // round in which it was last searched
  // Rounds in which the placed buffer was found among touched_by_layers and
  // moved_beside_use through the placement index (rather than searched for).
  unsigned touched_mark = 0;
  unsigned moved_mark = 0;
};

// A fresh PendingBuffer that keeps the blocks of the lists of `p`.
void reset_pending(PendingBuffer& p) {
  std::vector<int64_t> touched = std::move(p.touched_by_layers);
  std::vector<int> moved = std::move(p.moved_beside_use);
  free_list_t free_list = std::move(p.free_list);
  bank_list_t banks = std::move(p.banks);
  touched.clear();
  moved.clear();
  free_list.clear();
  banks.clear();
  p = PendingBuffer();
  p.touched_by_layers = std::move(touched);
  p.moved_beside_use = std::move(moved);
  p.free_list = std::move(free_list);
  p.banks = std::move(banks);
}

// The buffer placed last, with the table's values for it.
struct PlacedBuffer {
  mem_buffer_key key;
  bool held = false;
  int size = 0;
  int end = 0;
  int offset = 0;
};

// A step's conflict set: its buffers as indices into ConflictSets::ids,
// sorted and unique (so in the order of the ids) in one block, built once per
// allocation, then only shrinking.
using conflict_set_t = std::vector<int>;

struct ConflictSets {
  std::vector<conflict_set_t> npu;
  std::vector<conflict_set_t> gdma;
  // Every buffer of the sets above, sorted; the two tables below are indexed
  // like it.
  std::vector<membuf_id> ids;
  // In how many of the sets each buffer is: a buffer conflicts while its
  // count is above zero, without a walk over every step.
  std::vector<int> presence;
  // The steps whose sets hold each buffer, ascending: those of ids[k] are
  // steps[steps_from[k]] up to steps[steps_from[k + 1]]. Once every step has
  // been swept, a deletion changes only those.
  std::vector<int> steps;
  std::vector<size_t> steps_from;
  std::vector<int> every_step;  // 0, 1, ... for the first deletion's sweep
  bool swept = false;
  // Buffers (indices into ids) whose count reached zero since the placement
  // loop last looked.
  std::vector<int> emptied;
  // The index in ids of each id by its rank (2 x id + flag) from rank_lo on,
  // -1 for none; empty when the ranks spread too far for a table.
  std::vector<int> by_rank;
  int64_t rank_lo = 0;
};

// The index of `id` in the sets' tables, or -1 when no set holds it.
int index_of(const ConflictSets& sets, const membuf_id& id) {
  if (!sets.by_rank.empty()) {
    if (id.second != 0 && id.second != 1) return -1;
    const int64_t r = int64_t{id.first} * 2 + id.second - sets.rank_lo;
    return r < 0 || r >= static_cast<int64_t>(sets.by_rank.size()) ? -1
                                                                      : sets.by_rank[static_cast<size_t>(r)];
  }
  const auto it = std::lower_bound(sets.ids.begin(), sets.ids.end(), id);
  return it == sets.ids.end() || *it != id ? -1 : static_cast<int>(it - sets.ids.begin());
}

// index_of where the id must be in the sets: a missing one would index the
// tables at -1, so it stops the compile instead.
int index_in_sets(const ConflictSets& sets, const membuf_id& id) {
  const int k = index_of(sets, id);
  QY_ASSERT(k >= 0, "local memory allocation: buffer %d (%s) is missing from its conflict sets",
            id.first, id.second != 0 ? "layer scratch" : "tensor");
  return k;
}

// The layers of each time step, looked up once per allocation.
using step_layers_t = std::vector<std::vector<const GraphNode*>>;

membuf_id id_of(const mem_buffer_key& key) { return {key.id, key.is_layer_imm}; }

// A buffer met by a walk as one number: a tensor's id, or a layer's with
// `layer` for its scratch buffer. Ascending ranks are ascending (id, flag).
int64_t walk_rank(int id, bool layer) { return int64_t{id} * 2 + (layer ? 1 : 0); }

bool is_lmem_ldst(ld_st_type type) { return type == TIMESTEP_LOAD || type == TIMESTEP_STORE; }

int align_up(int v, int a) { return a <= 1 ? v : (v + a - 1) / a * a; }

int eu_align(const TPUInfo& chip) { return chip.get_eu_num(DTYPE_FP32) * 4; }

bool membuf_timestep_conflict(int s1, int e1, int s2, int e2) {
  const bool wrap1 = e1 < s1;
  const bool wrap2 = e2 < s2;
  if (!wrap1 && !wrap2) return s1 <= e2 && s2 <= e1;
  if (wrap1 && wrap2) return true;
  return s1 <= e2 || s2 <= e1;
}

// First life a..b, second c..d, chained when b == c.
bool can_membuf_inplace_alloc(int a, int b, int c, int d) {
  if (b != c) return false;
  if (a < c && c < d) return true;
  if ((c < a && c < d) || (d < c && a < c)) return d < a;
  return false;
}

int64_t get_mem_buffer_area(int start, int end, int size, int steps) {
  return int64_t{(end < start ? end + steps : end) - start + 1} * size;
}

// Removes [s, s + len) from the free list; true when the range lay strictly
// inside one region's end (the case in-place reuse may give back).
bool update_avail_local_mem(free_list_t& list, const std::pair<int, int>& range) {
  const int64_t s = range.first;
  const int64_t e = s + range.second;
  bool inside = false;
  for (auto it = list.begin(); it != list.end();) {
    const int64_t o = it->first;
    const int64_t end = o + it->second;
    if (s <= o && end <= e) {
      it = list.erase(it);
      continue;
    }
    if (o < s && s < end && end <= e) {
      it->second = static_cast<int>(s - o);
    } else if (s <= o && o < e && e < end) {
      *it = {static_cast<int>(e), static_cast<int>(end - e)};
      if (s == o) inside = true;
    } else if (o < s && e < end) {
      it->second = static_cast<int>(s - o);
      it = list.insert(std::next(it), {static_cast<int>(e), static_cast<int>(end - e)});
      inside = true;
    }
    ++it;
  }
  return inside;
}

void insert_region(free_list_t& list, const std::pair<int, int>& region) {
  auto it = list.begin();
  while (it != list.end() && it->first <= region.first) ++it;
  list.insert(it, region);
}

const GraphNode* first_consumer(const GraphEdge* t) {
  return t->outs.empty() ? nullptr : t->outs.front();
}

// Gives back the placed buffer's region when key may sit over it in place.
// The end steps, size and offset are the table's, copied when placing began
// (end and size) and when the placed buffer got its offset.
void insert_inplace_local_mem(PendingBuffer& pending, const PlacedBuffer& last,
                              Graph* graph, free_list_t& list) {
  const mem_buffer_key& key = pending.key;
  const mem_buffer_key& placed = last.key;
  if (key.is_layer_imm || placed.is_layer_imm) return;
  if (pending.tensor == nullptr) {
    pending.tensor = graph->must_get_tensor_by_id(key.id);
    pending.neuron = is_NEURON(pending.tensor->get_type());
  }
  if (!pending.neuron) return;
  const GraphEdge* t = pending.tensor;
  const int key_end = pending.end;
  const int placed_end = last.end;
  const std::pair<int, int> region(last.offset, last.size);
  // Output over input: key is the in-place result of the placed buffer.
  const GraphNode* producer = t->in;
  if (producer != nullptr && producer->is_inplace_compute() &&
      !producer->get_input_tensors().empty() &&
      producer->get_input_tensors()[0]->get_id() == placed.id && placed_end == key.start_ts) {
    if (can_membuf_inplace_alloc(placed.start_ts, key.start_ts, key.start_ts, key_end)) {
      insert_region(list, region);
    }
    return;
  }
  // Input under output: the placed buffer is the in-place result of key.
  const GraphNode* consumer = first_consumer(t);
  if (consumer != nullptr && consumer->is_inplace_compute() &&
      !consumer->get_input_tensors().empty() && consumer->get_input_tensors()[0] == t &&
      !consumer->get_output_tensors().empty() &&
      consumer->get_output_tensors()[0]->get_id() == placed.id && placed.start_ts == key_end) {
    if (can_membuf_inplace_alloc(key.start_ts, key_end, key_end, placed_end)) {
      insert_region(list, region);
    }
  }
}

// Alignment of the end of a buffer that key must not overlap.
int end_alignment(const mem_buffer_key& key, Graph* graph) {
  const TPUInfo& chip = chip_of(graph);
  if (key.is_layer_imm) return eu_align(chip);
  const GraphEdge* t = graph->must_get_tensor_by_id(key.id);
  if (t->get_type() != QYNET_COEFF || t->is_winograd_weight()) return eu_align(chip);
  return chip.get_coeff_end_align(t->get_data_type());
}

bool held(const mem_buffer_key& key, const NetTimeStep* table) {
  return !key.is_layer_imm && table->is_tensor_hold_in_memory(key.id);
}

// find_used_local_mem_banks into an ascending list of unique banks.
void add_used_banks(int offset, int size, int bank_size, bank_list_t& banks) {
  if (banks.empty()) banks.reserve(8);
  const int first = offset / bank_size, last = (offset + size - 1) / bank_size;
  // Above every bank listed (the common case): appended in order.
  if (banks.empty() || banks.back() < first) {
    for (int b = first; b <= last; ++b) banks.push_back(b);
    return;
  }
  for (int b = first; b <= last; ++b) {
    const auto at = std::lower_bound(banks.begin(), banks.end(), b);
    if (at == banks.end() || *at != b) banks.insert(at, b);
  }
}

// The first piece of at least `size` of the free regions (ascending) once
// the banks are cut out of them, or (-1, -1).
std::pair<int, int> first_fit_outside_banks(const free_list_t& list, const bank_list_t& banks,
                                            int size, int64_t bank_size) {
  for (const auto& region : list) {
    int64_t from = region.first;
    const int64_t end = int64_t{region.first} + region.second;
    // Banks are disjoint and ascending: each one closes the piece before it.
    for (int bank : banks) {
      const int64_t s = bank * bank_size, e = s + bank_size;
      if (e <= from) continue;
      if (s >= end) break;
      if (s > from && s - from >= size) return {static_cast<int>(from), static_cast<int>(s - from)};
      from = std::max(from, e);
      if (from >= end) break;
    }
    if (from < end && end - from >= size)
      return {static_cast<int>(from), static_cast<int>(end - from)};
  }
  return {-1, -1};
}

std::pair<int, int> find_avail_local_mem_location(PendingBuffer& pending,
                                                  const PlacedBuffer& placed, NetTimeStep* table,
                                                  const bank_list_t& banks, bool banks_grew,
                                                  free_list_t& list, Graph* graph, bool hold,
                                                  bool inplace, int bank_size) {
  const mem_buffer_key& key = pending.key;
  const int key_size = pending.size;
  const bool blocks = (hold && pending.held) || (hold && placed.held) ||
                      membuf_timestep_conflict(key.start_ts, pending.end, placed.key.start_ts,
                                               placed.end);
  // Neither the list nor the banks moved since the last search: same answer.
  if (!blocks && !banks_grew && pending.searched) return pending.found;
  if (blocks) {
    const int offset = placed.offset;
    if (pending.end_align == 0) pending.end_align = end_alignment(key, graph);
    const int end = align_up(offset + placed.size, pending.end_align);
    if (update_avail_local_mem(list, {offset, end - offset}) && inplace) {
      insert_inplace_local_mem(pending, placed, graph, list);
    }
  }
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::pair<int, int>& r) { return r.second < key_size; }),
             list.end());
  pending.searched = true;
  // Every region left is large enough: without banks to avoid the first one is it.
  if (banks.empty()) {
    pending.found = list.empty() ? std::pair<int, int>(-1, -1) : list.front();
  } else {
    pending.found = first_fit_outside_banks(list, banks, key_size, bank_size);
  }
  return pending.found;
}

bool has_tensor(const std::vector<GraphEdge*>& tensors, int id) {
  for (const GraphEdge* t : tensors)
    if (t->get_id() == id) return true;
  return false;
}

bool layer_uses_tensor(const GraphNode* layer, int id) {
  return has_tensor(layer->get_input_tensors(), id) || has_tensor(layer->get_output_tensors(), id);
}

// The first load or store of the tensor in the step, or null.
const std::pair<int, ld_st_type>* first_ldst(NetTimeStep* table, int step, int id) {
  for (const auto& move : table->get_tensors(step)) {
    if (move.first == id && is_lmem_ldst(move.second)) return &move;
  }
  return nullptr;
}

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The steps of the pending buffer's life, with its users, from its start.
void walk_buffer_life(PendingBuffer& pending, NetTimeStep* table, Graph* graph,
                      const step_layers_t& step_layers, WalkScratch& walk) {
  const mem_buffer_key& key = pending.key;
  const int steps = table->get_timestep_num();
  walk.steps.clear();
  walk.users.clear();
  int t = key.start_ts;
  for (int walked = 0; walked < steps; ++walked, t = (t + 1) % steps) {
    WalkStep step;
    step.t = t;
    step.users_from = walk.users.size();
    // Layers of the step that use key: a scratch buffer's own layer, the
    // producer at the tensor's start step, its consumers later on.
    step.npu_use = key.is_layer_imm != 0;
    if (key.is_layer_imm) {
      walk.users.push_back(graph->must_get_layer_by_id(key.id));
    } else {
      for (const GraphNode* layer : step_layers[t]) {
        if (!layer_uses_tensor(layer, key.id)) continue;
        step.npu_use = true;
        if (has_tensor(t == key.start_ts ? layer->get_output_tensors() : layer->get_input_tensors(),
                       key.id))
          walk.users.push_back(layer);
      }
    }
    step.users_to = walk.users.size();
    const std::pair<int, ld_st_type>* ldst =
        key.is_layer_imm ? nullptr : first_ldst(table, t, key.id);
    if (ldst != nullptr && ldst->second == TIMESTEP_LOAD && step.npu_use) {
      QYLOG(3) << "tensor " << key.id << " is used by npu and gdma simultaneously in timestep "
               << t;
      table->show_timestep();
      // The lines above are informational; the compile stops, so say why at
      // every log level too.
      std::string user;
      for (const GraphNode* layer : step_layers[t])
        if (user.empty() && layer_uses_tensor(layer, key.id))
          user = std::to_string(layer->get_id()) + " (" + layer->get_name() + ")";
      QYLOG(0) << "local memory allocation: tensor "
               << graph->must_get_tensor_by_id(key.id)->get_name() << " (" << key.id
               << ") is loaded in time step " << t << " where layer " << user << " uses it";
      exit(-1);
    }
    step.ldst = ldst != nullptr;
    walk.steps.push_back(step);
    if (t == pending.end) break;
  }
  const bool gdma_only = walk.gdma_only;
  std::vector<int64_t>& touched = walk.touched;
  std::vector<int>& moved = walk.moved;
  touched.clear();
  moved.clear();
  for (const WalkStep& step : walk.steps) {
    if (step.ldst || (step.npu_use && !gdma_only)) {
      const GraphNode* const* from = walk.users.data() + step.users_from;
      const GraphNode* const* to = walk.users.data() + step.users_to;
      if (!step.npu_use) {
        from = step_layers[step.t].data();
        to = from + step_layers[step.t].size();
      }
      for (const GraphNode* const* it = from; it != to; ++it) {
        const GraphNode* layer = *it;
        for (const GraphEdge* in : layer->get_input_tensors())
          touched.push_back(walk_rank(in->get_id(), false));
        for (const GraphEdge* out : layer->get_output_tensors())
          touched.push_back(walk_rank(out->get_id(), false));
        if (layer->need_imm_buffer()) touched.push_back(walk_rank(layer->get_id(), true));
      }
    }
    if (step.npu_use) {
      for (const auto& move : table->get_tensors(step.t)) {
        if (is_lmem_ldst(move.second)) moved.push_back(move.first);
      }
    }
  }
  sort_unique(touched);
  sort_unique(moved);
  pending.touched_by_layers.assign(touched.begin(), touched.end());
  pending.moved_beside_use.assign(moved.begin(), moved.end());
  pending.walked = true;
}

// The rank under which the walks list the placed buffer.
int64_t walked_rank(const mem_buffer_key& key) { return walk_rank(key.id, key.is_layer_imm != 0); }

// `marked`: the round's marks tell whether the buffer's walk met the placed one.
int global_find_avail_lmem_location(PendingBuffer& pending, const PlacedBuffer& placed,
                                    NetTimeStep* table, Graph* graph, bool one_section,
                                    const step_layers_t& step_layers, WalkScratch& walk,
                                    bool marked) {
  if (!pending.walked) walk_buffer_life(pending, table, graph, step_layers, walk);
  // Both engines can only come to avoid the banks of the placed buffer.
  const bool npu_banks =
      marked ? pending.touched_mark == pending.stamp
             : std::binary_search(pending.touched_by_layers.begin(),
                                  pending.touched_by_layers.end(), walked_rank(placed.key));
  const bool gdma_banks =
      !placed.key.is_layer_imm &&
      (marked ? pending.moved_mark == pending.stamp
              : std::binary_search(pending.moved_beside_use.begin(),
                                   pending.moved_beside_use.end(), placed.key.id));
  bank_list_t& banks = pending.banks;
  free_list_t& list = pending.free_list;
  const size_t banks_before = banks.size();
  if (npu_banks || gdma_banks) add_used_banks(placed.offset, placed.size, walk.bank_size, banks);
  std::pair<int, int> found = find_avail_local_mem_location(
      pending, placed, table, banks, banks.size() != banks_before, list, graph, !one_section, true,
      walk.bank_size);
  // Bank avoidance is a requirement only where the chip stalls on a shared bank.
  if (found.first < 0 && !list.empty() && walk.stall) {
    found = list.front();
  }
  return found.first;
}

// Empties every list of `lists` and sizes it to n lists, keeping blocks.
template <class T>
void reset_lists(std::vector<std::vector<T>>& lists, size_t n) {
  for (std::vector<T>& l : lists) l.clear();
  if (lists.size() < n) lists.resize(n);
  while (lists.size() > n) lists.pop_back();
}

// Fills `layers` (its blocks reused) with the layers of each step.
void layers_of_steps(Graph* graph, NetTimeStep* table, step_layers_t& layers) {
  reset_lists(layers, static_cast<size_t>(table->get_timestep_num()));
  for (size_t t = 0; t < layers.size(); ++t) {
    for (int id : table->get_layers(static_cast<int>(t)))
      layers[t].push_back(graph->must_get_layer_by_id(id));
  }
}

// The working lists of membuf_heap_create.
struct SetLists {
  // The ids of each step's sets, sorted and unique, one step after another:
  // those of step t are [from[t], from[t + 1]).
  std::vector<membuf_id> npu, gdma;
  std::vector<size_t> npu_from, gdma_from;
  // Of the steps by buffer: the step a buffer was last counted in, and where
  // its next step goes.
  std::vector<int> last_step;
  std::vector<size_t> at;
};

// Fills `sets` afresh; the blocks of earlier sets and lists are reused.
void membuf_heap_create(const TPUInfo& chip, NetTimeStep* table, const step_layers_t& step_layers,
                        ConflictSets& sets, SetLists& lists) {
  const int steps = table->get_timestep_num();
  sets.ids.clear();
  sets.steps.clear();
  sets.swept = false;
  sets.emptied.clear();
  std::vector<membuf_id>& npu = lists.npu;
  std::vector<membuf_id>& gdma = lists.gdma;
  std::vector<size_t>& npu_from = lists.npu_from;
  std::vector<size_t>& gdma_from = lists.gdma_from;
  npu.clear();
  gdma.clear();
  npu_from.assign(steps + 1, 0);
  gdma_from.assign(steps + 1, 0);
  const bool gdma_only = chip.bank_conflicts_only_against_gdma();
  for (int t = 0; t < steps; ++t) {
    npu_from[t] = npu.size();
    gdma_from[t] = gdma.size();
    const auto& moves = table->get_tensors(t);
    if (gdma_only &&
        std::all_of(moves.begin(), moves.end(),
                    [](const std::pair<int, ld_st_type>& m) { return m.second == TIMESTEP_MOVE; }))
      continue;
    if (step_layers[t].empty()) continue;
    for (const GraphNode* layer : step_layers[t]) {
      for (const GraphEdge* in : layer->get_input_tensors()) npu.push_back({in->get_id(), 0});
      for (const GraphEdge* out : layer->get_output_tensors()) npu.push_back({out->get_id(), 0});
      if (layer->need_imm_buffer()) npu.push_back({layer->get_id(), 1});
    }
    for (const auto& m : moves) {
      if (is_lmem_ldst(m.second)) gdma.push_back({m.first, 0});
    }
    for (auto* family : {&npu, &gdma}) {
      const size_t from = (family == &npu ? npu_from : gdma_from)[t];
      std::sort(family->begin() + static_cast<std::ptrdiff_t>(from), family->end());
      family->erase(std::unique(family->begin() + static_cast<std::ptrdiff_t>(from), family->end()),
                    family->end());
    }
  }
  npu_from[steps] = npu.size();
  gdma_from[steps] = gdma.size();
  // Ids are small numbers: a table by rank (2 x id + flag) answers index_of
  // without a search, and filling it leaves the ids sorted and unique
  // without a sort. The table is built when the ranks spread no further
  // than a few times the entries.
  sets.by_rank.clear();
  const size_t entries = npu.size() + gdma.size();
  bool ranked = entries != 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const std::vector<membuf_id>* family : {&npu, &gdma}) {
    for (const membuf_id& id : *family) {
      ranked = ranked && (id.second == 0 || id.second == 1);
      const int64_t r = int64_t{id.first} * 2 + id.second;
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
  }
  if (ranked && hi - lo <= int64_t{4} * static_cast<int64_t>(entries) + 1024) {
    sets.rank_lo = lo;
    sets.by_rank.assign(static_cast<size_t>(hi - lo) + 1, -1);
    for (const std::vector<membuf_id>* family : {&npu, &gdma}) {
      for (const membuf_id& id : *family)
        sets.by_rank[static_cast<size_t>(int64_t{id.first} * 2 + id.second - lo)] = 0;
    }
    for (size_t r = 0; r < sets.by_rank.size(); ++r) {
      if (sets.by_rank[r] < 0) continue;
      const int64_t rank = lo + static_cast<int64_t>(r);
      sets.by_rank[r] = static_cast<int>(sets.ids.size());
      // The floor of rank / 2, negative ids included.
      const int64_t id = rank >= 0 ? rank / 2 : -((1 - rank) / 2);
      sets.ids.push_back({static_cast<int>(id), static_cast<int>(rank - 2 * id)});
    }
  } else {
    // index_of searches the sorted ids instead.
    sets.ids.reserve(entries);
    sets.ids.insert(sets.ids.end(), npu.begin(), npu.end());
    sets.ids.insert(sets.ids.end(), gdma.begin(), gdma.end());
    sort_unique(sets.ids);
  }
  sets.presence.assign(sets.ids.size(), 0);
  reset_lists(sets.npu, static_cast<size_t>(steps));
  reset_lists(sets.gdma, static_cast<size_t>(steps));
  for (int family = 0; family < 2; ++family) {
    const std::vector<membuf_id>& by_id = family == 0 ? npu : gdma;
    const std::vector<size_t>& from = family == 0 ? npu_from : gdma_from;
    std::vector<conflict_set_t>& by_index = family == 0 ? sets.npu : sets.gdma;
    for (int t = 0; t < steps; ++t) {
      by_index[t].reserve(from[t + 1] - from[t]);
      for (size_t i = from[t]; i < from[t + 1]; ++i) {
        const int k = index_in_sets(sets, by_id[i]);
        by_index[t].push_back(k);
        ++sets.presence[k];
      }
    }
  }
  // The steps of each buffer, ascending and unique, by a counting pass: the
  // steps are visited in order, and a buffer is at most once in each of a
  // step's two sets, so `last` drops the second of them.
  std::vector<int>& last = lists.last_step;
  // Calls f(k, t) once for every step t that holds buffer k, t ascending.
  auto each_step_of_buffers = [&](auto f) {
    last.assign(sets.ids.size(), -1);
    for (int t = 0; t < steps; ++t) {
      for (const conflict_set_t* set : {&sets.npu[t], &sets.gdma[t]}) {
        for (int k : *set) {
          if (last[k] == t) continue;
          last[k] = t;
          f(k, t);
        }
      }
    }
  };
  sets.steps_from.assign(sets.ids.size() + 1, 0);
  each_step_of_buffers([&](int k, int) { ++sets.steps_from[k + 1]; });
  for (size_t k = 0; k < sets.ids.size(); ++k) sets.steps_from[k + 1] += sets.steps_from[k];
  sets.steps.resize(sets.steps_from.back());
  std::vector<size_t>& at = lists.at;
  at.assign(sets.steps_from.begin(), sets.steps_from.end() - 1);
  each_step_of_buffers([&](int k, int t) { sets.steps[at[k]++] = t; });
}

void update_membuf_conflict_param(std::vector<PendingBuffer*>& pending) {
  for (PendingBuffer* p : pending) p->sort.conflict = p->presence != nullptr && *p->presence > 0;
}

// Every buffer of a set has its count.
void count_down(ConflictSets& sets, int k) {
  if (--sets.presence[k] == 0) sets.emptied.push_back(k);
}

// k is -1 for a buffer in no set.
void erase_from(ConflictSets& sets, conflict_set_t& set, int k) {
  if (k < 0) return;
  const auto it = std::lower_bound(set.begin(), set.end(), k);
  if (it == set.end() || *it != k) return;
  set.erase(it);
  count_down(sets, k);
}

void clear_set(ConflictSets& sets, conflict_set_t& set) {
  for (int k : set) count_down(sets, k);
  set.clear();
}

// The first deletion sweeps every step; it leaves no step whose sets a rule
// below would still clear, so later ones need only the steps holding the id
// (the steps change independently of one another).
void conflict_heap_delete(const TPUInfo& chip, ConflictSets& sets, const membuf_id& id) {
  const int* from = nullptr;
  const int* to = nullptr;
  const int k = index_of(sets, id);
  if (!sets.swept) {
    std::vector<int>& all = sets.every_step;
    all.resize(sets.npu.size());
    for (size_t t = 0; t < all.size(); ++t) all[t] = static_cast<int>(t);
    from = all.data();
    to = from + all.size();
    sets.swept = true;
  } else {
    if (k < 0) return;
    from = sets.steps.data() + sets.steps_from[k];
    to = sets.steps.data() + sets.steps_from[k + 1];
  }
  for (const int* t = from; t != to; ++t) {
    erase_from(sets, sets.npu[*t], k);
    if (sets.npu[*t].empty()) clear_set(sets, sets.gdma[*t]);
  }
  const bool gdma_only = chip.bank_conflicts_only_against_gdma();
  for (const int* it = from; it != to; ++it) {
    const int t = *it;
    erase_from(sets, sets.gdma[t], k);
    if (sets.gdma[t].empty() && !sets.npu[t].empty() && (gdma_only || sets.npu[t].size() == 1))
      clear_set(sets, sets.npu[t]);
  }
}

// Conflicting buffers first, then larger areas, then earlier starts.
bool timestep_membuf_cmp(const PendingBuffer* a, const PendingBuffer* b) {
  if (a->sort.conflict != b->sort.conflict) return a->sort.conflict > b->sort.conflict;
  if (a->sort.area != b->sort.area) return a->sort.area > b->sort.area;
  return a->key.start_ts < b->key.start_ts;
}

}  // namespace

void find_used_local_mem_banks(const TPUInfo& chip, int offset, int size, std::set<int>& banks) {
  const int bank_size = chip.get_lmem_bank_size();
  for (int b = offset / bank_size; b <= (offset + size - 1) / bank_size; ++b) banks.insert(b);
}

bool mem_buffer_comp(std::pair<int, int> a, std::pair<int, int> b) { return a.first < b.first; }

namespace {

bool life_in_steps(int start, int end, int steps) {
  return start >= 0 && start < steps && end >= 0 && end < steps;
}

// Calls f on each step of a life inside the table, a wrapped one included.
template <class F>
void for_each_step(int start, int end, int steps, F f) {
  if (end >= start) {
    for (int t = start; t <= end; ++t) f(t);
    return;
  }
  for (int t = start; t < steps; ++t) f(t);
  for (int t = 0; t <= end; ++t) f(t);
}

// Buffers filed under keys, in one sorted block rather than a tree node and a
// vector for every key (the searches build these once for every candidate
// group). The buffers of one key keep the order they were filed in.
// A key's place in key order as one number; for a negative one the index
// falls back to a comparison sort.
int64_t key_rank(int key) { return key; }
int64_t key_rank(int64_t key) { return key; }

template <class Key>
class BufferIndex {
 public:
  using Item = std::pair<Key, PendingBuffer*>;
  void reserve(size_t n) { items_.reserve(n); }
  // Files nothing; the blocks stay for the next filing.
  void clear() {
    items_.clear();
    counted_ = false;
  }
  void add(const Key& key, PendingBuffer* p) { items_.push_back({key, p}); }
  // Sorts by key, keeping the filing order among equal keys. Ids are small
  // numbers, so a counting sort does it in one pass where their range allows;
  // its counts then answer find() without a search.
  void seal() {
    counted_ = false;
    if (items_.size() < 2) return;
    int64_t lo = INT64_MAX, hi = -1;
    for (const Item& item : items_) {
      const int64_t r = key_rank(item.first);
      if (r < 0) {
        hi = -1;
        break;
      }
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    if (hi < 0 || hi - lo > int64_t{4} * static_cast<int64_t>(items_.size()) + 1024) {
      std::stable_sort(items_.begin(), items_.end(), by_key);
      return;
    }
    // from_[r] is where the items of rank lo + r start, from_[r + 1] where they end.
    std::vector<size_t>& from = from_;
    from.assign(static_cast<size_t>(hi - lo) + 2, 0);
    for (const Item& item : items_) ++from[static_cast<size_t>(key_rank(item.first) - lo) + 1];
    for (size_t i = 1; i < from.size(); ++i) from[i] += from[i - 1];
    std::vector<size_t>& at = at_;
    at.assign(from.begin(), from.end());
    std::vector<Item>& sorted = sorted_;
    sorted.resize(items_.size());
    for (const Item& item : items_) sorted[at[static_cast<size_t>(key_rank(item.first) - lo)]++] = item;
    items_.swap(sorted);
    counted_ = true;
    lo_ = lo;
  }
  // The buffers filed under `key`, as [first, last).
  std::pair<const Item*, const Item*> find(const Key& key) const {
    if (counted_) {
      // Every filed key has a rank, distinct for distinct keys: a key of
      // no rank or of one outside the counts has nothing filed.
      const int64_t r = key_rank(key);
      if (r < lo_ || r - lo_ + 1 >= static_cast<int64_t>(from_.size())) {
        return {items_.data(), items_.data()};
      }
      const size_t k = static_cast<size_t>(r - lo_);
      return {items_.data() + from_[k], items_.data() + from_[k + 1]};
    }
    const Item probe{key, nullptr};
    const auto r = std::equal_range(items_.begin(), items_.end(), probe, by_key);
    return {items_.data() + (r.first - items_.begin()), items_.data() + (r.second - items_.begin())};
  }

 private:
  static bool by_key(const Item& a, const Item& b) { return a.first < b.first; }
  std::vector<Item> items_;
  // The counting sort's starts by rank, from lo_ on, when it sorted.
  bool counted_ = false;
  int64_t lo_ = 0;
  std::vector<size_t> from_;
  // Scratch of the counting sort.
  std::vector<size_t> at_;
  std::vector<Item> sorted_;
};

// The pending buffers a placement can concern. A buffer's last answer stands
// unless the placed buffer blocks it (they share a step, or one is a held
// coefficient with several sections) or adds banks for it to avoid (the
// buffer's walk touched the placed one); only those are searched again.
struct PlacementIndex {
  bool built = false;
  std::vector<std::vector<PendingBuffer*>> alive_at;  // by step
  std::vector<PendingBuffer*> always;                 // blocked by every placement
  BufferIndex<int64_t> touching;  // by walk_rank
  BufferIndex<int> moved_beside;
};

// `alive` is working storage.
void build_placement_index(PlacementIndex& index, const std::vector<PendingBuffer*>& pending,
                           int steps, bool hold, const NetTimeStep* table,
                           std::vector<size_t>& alive) {
  reset_lists(index.alive_at, static_cast<size_t>(steps));
  index.always.clear();
  index.touching.clear();
  index.moved_beside.clear();
  size_t touching = 0, moved = 0;
  for (const PendingBuffer* p : pending) {
    touching += p->touched_by_layers.size();
    moved += p->moved_beside_use.size();
  }
  index.touching.reserve(touching);
  index.moved_beside.reserve(moved);
  // Each step's list is sized before it is filled.
  alive.assign(steps, 0);
  for (const PendingBuffer* p : pending) {
    if ((hold && p->held) || !life_in_steps(p->key.start_ts, p->end, steps)) continue;
    for_each_step(p->key.start_ts, p->end, steps, [&](int t) { ++alive[t]; });
  }
  for (int t = 0; t < steps; ++t) index.alive_at[t].reserve(alive[t]);
  for (PendingBuffer* p : pending) {
    if ((hold && p->held) || !life_in_steps(p->key.start_ts, p->end, steps)) {
      index.always.push_back(p);
    } else {
      for_each_step(p->key.start_ts, p->end, steps,
                    [&](int t) { index.alive_at[t].push_back(p); });
    }
    for (int64_t rank : p->touched_by_layers) index.touching.add(rank, p);
    for (int id : p->moved_beside_use) index.moved_beside.add(id, p);
  }
  index.touching.seal();
  index.moved_beside.seal();
  index.built = true;
}

// The order after some conflicting buffers stopped conflicting, as a stable
// sort of the order sorted before would give it: the others keep their
// places; a freed buffer goes before its equals among the non-conflicting
// ones, which all stood behind it. `moved` is working storage.
void resort_freed(std::vector<PendingBuffer*>& pending, size_t& conflicting,
                  const std::vector<PendingBuffer*>& freed, std::vector<PendingBuffer*>& moved) {
  if (freed.empty()) return;
  moved.clear();
  size_t kept = 0;
  for (size_t i = 0; i < conflicting; ++i) {
    PendingBuffer* p = pending[i];
    if (p->sort.conflict == 0) {
      moved.push_back(p);
    } else {
      pending[kept++] = p;
    }
  }
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(kept),
                pending.begin() + static_cast<std::ptrdiff_t>(conflicting));
  conflicting = kept;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    const auto at = std::lower_bound(pending.begin() + static_cast<std::ptrdiff_t>(kept),
                                     pending.end(), *it, timestep_membuf_cmp);
    pending.insert(at, *it);
  }
}

// The placement's storage: every table keeps its blocks from one allocation
// to the next.
struct PlacementScratch : GroupCheckScratch::Part {
  step_layers_t step_layers;
  ConflictSets sets;
  SetLists set_lists;
  // The buffers stay put; the order lives in `pending`, which sorting only
  // permutes.
  std::vector<PendingBuffer> kept_buffers;
  std::vector<PendingBuffer*> pending;
  // The first pending buffer of each id of the conflict sets (by index
  // there), the others chained by next_of_id in the table's order.
  std::vector<PendingBuffer*> first_of_id, last_of_id;
  std::vector<PendingBuffer*> freed, moved;  // of a round's re-sort
  PlacementIndex index;
  std::vector<size_t> alive;  // of build_placement_index
  WalkScratch walk;
  // The last search's answer of each buffer, by its place in kept_buffers.
  std::vector<int> offsets;
  // The same answers in the order of `pending`, where a placed buffer keeps
  // its place (as kNoAnswer) until the order is compacted: the scan for the
  // lowest answer reads one block of numbers in order. `at` is the place in
  // `pending` of each buffer by its place in kept_buffers.
  std::vector<int> ordered;
  std::vector<size_t> at;
};

// A placed buffer's entry in PlacementScratch::ordered: above every answer.
constexpr int kNoAnswer = INT_MAX;

// Drops the placed buffers from `pending` (keeping the order of the others),
// moves the boundary of the conflicting ones with them and files the answers
// in the new order.
void compact_pending(std::vector<PendingBuffer*>& pending, size_t& conflicting,
                     const PendingBuffer* buffers_begin, const std::vector<int>& offsets,
                     std::vector<int>& ordered, std::vector<size_t>& at) {
  size_t kept = 0, kept_conflicting = 0;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (pending[i]->placed) continue;
    if (i < conflicting) ++kept_conflicting;
    pending[kept++] = pending[i];
  }
  pending.resize(kept);
  conflicting = kept_conflicting;
  ordered.resize(kept);
  for (size_t i = 0; i < kept; ++i) {
    const size_t slot = static_cast<size_t>(pending[i] - buffers_begin);
    ordered[i] = offsets[slot];
    at[slot] = i;
  }
}

}  // namespace

int membuf_compact_local_mem_allocate(Graph* graph, const std::vector<int>&, NetTimeStep* table,
                                      const shape_secs& secs) {
  const bool one_section = secs.nsecs == 1 && secs.dsecs == 1 && secs.hsecs == 1 && secs.wsecs == 1;
  const int steps = table->get_timestep_num();
  const TPUInfo& chip = graph->chip();
  const int lmem_size = chip.get_lmem_size();
  std::unique_ptr<GroupCheckScratch> own;
  PlacementScratch& scratch =
      GroupCheckScratch::part<PlacementScratch>(&GroupCheckScratch::placement, own);
  step_layers_t& step_layers = scratch.step_layers;
  layers_of_steps(graph, table, step_layers);
  ConflictSets& sets = scratch.sets;
  membuf_heap_create(chip, table, step_layers, sets, scratch.set_lists);

  std::vector<PendingBuffer>& kept_buffers = scratch.kept_buffers;
  const size_t count = table->get_lmem_buffer().size();
  if (kept_buffers.size() < count) kept_buffers.resize(count);
  PendingBuffer* const buffers_begin = kept_buffers.data();
  PendingBuffer* const buffers_end = buffers_begin + count;
  PendingBuffer* filled = buffers_begin;
  std::vector<PendingBuffer*>& first_of_id = scratch.first_of_id;
  std::vector<PendingBuffer*>& last_of_id = scratch.last_of_id;
  first_of_id.assign(sets.ids.size(), nullptr);
  last_of_id.assign(sets.ids.size(), nullptr);
  // Placing sets offsets only: the entries stay where they are.
  for (auto& kv : table->get_lmem_buffer()) {
    PendingBuffer& p = *filled++;
    reset_pending(p);
    p.key = kv.first;
    p.value = &kv.second;
    p.size = kv.second.local_mem_size;
    p.end = kv.second.end_ts;
    const int size = kv.second.local_mem_size;
    p.held = held(kv.first, table);
    p.sort.area = !one_section && p.held
                      ? int64_t{size} * steps
                      : get_mem_buffer_area(kv.first.start_ts, kv.second.end_ts, size, steps);
    const int present = index_of(sets, id_of(kv.first));
    if (present >= 0) {
      p.presence = &sets.presence[present];
      PendingBuffer*& tail = last_of_id[present];
      (tail == nullptr ? first_of_id[present] : tail->next_of_id) = &p;
      tail = &p;
    }
    p.free_list.reserve(4);
    p.free_list.push_back({0, lmem_size});
  }
  std::vector<int>& offsets = scratch.offsets;
  offsets.assign(count, -1);
  std::vector<PendingBuffer*>& pending = scratch.pending;
  pending.clear();
  pending.reserve(count);
  for (PendingBuffer* p = buffers_begin; p != buffers_end; ++p) pending.push_back(p);
  std::vector<int>& ordered = scratch.ordered;
  std::vector<size_t>& at = scratch.at;
  at.assign(count, 0);
  size_t unplaced = count;

  const bool hold = !one_section;
  PlacementIndex& index = scratch.index;
  index.built = false;
  size_t conflicting = 0;  // the conflicting buffers lead the order
  unsigned round = 0;
  int occupation = 0;
  bool first = true;
  PlacedBuffer last;
  WalkScratch& walk = scratch.walk;
  walk.bank_size = graph->chip().get_lmem_bank_size();
  walk.gdma_only = graph->chip().bank_conflicts_only_against_gdma();
  walk.stall = graph->chip().bank_conflicts_stall();
  while (true) {
    if (unplaced == 0) {
      table->set_lmem_occupation(occupation);
      return 0;
    }
    ++round;
    int best = lmem_size;
    size_t chosen = 0;
    if (first) {
      update_membuf_conflict_param(pending);
      // A stable sort leaves a sorted order as it is.
      if (!std::is_sorted(pending.begin(), pending.end(), timestep_membuf_cmp))
        std::stable_sort(pending.begin(), pending.end(), timestep_membuf_cmp);
      for (const PendingBuffer* p : pending) conflicting += p->sort.conflict != 0 ? 1 : 0;
      if (pending.front()->size > lmem_size) return 1;
      compact_pending(pending, conflicting, buffers_begin, offsets, ordered, at);
      best = 0;
      first = false;
    } else {
      // A buffer stops conflicting only when its count reaches zero.
      std::vector<PendingBuffer*>& freed = scratch.freed;
      freed.clear();
      for (int k : sets.emptied) {
        for (PendingBuffer* p = first_of_id[k]; p != nullptr; p = p->next_of_id) {
          if (p->placed || p->sort.conflict == 0) continue;
          p->sort.conflict = 0;
          freed.push_back(p);
        }
      }
      sets.emptied.clear();
      const bool every = !index.built || (hold && last.held) ||
                         !life_in_steps(last.key.start_ts, last.end, steps);
      // The order is compacted where it moves or is walked whole, and once
      // the placed buffers outnumber the others.
      if (!freed.empty() || every || pending.size() > 2 * unplaced) {
        compact_pending(pending, conflicting, buffers_begin, offsets, ordered, at);
      }
      if (!freed.empty()) {
        resort_freed(pending, conflicting, freed, scratch.moved);
        compact_pending(pending, conflicting, buffers_begin, offsets, ordered, at);
      }

      auto search = [&](PendingBuffer* p) {
        p->stamp = round;
        p->offset = global_find_avail_lmem_location(*p, last, table, graph, one_section,
                                                    step_layers, walk, !every);
        const size_t slot = static_cast<size_t>(p - buffers_begin);
        offsets[slot] = p->offset;
        ordered[at[slot]] = p->offset;
        return p->offset != -1;
      };
      if (every) {
        for (PendingBuffer* p : pending) {
          if (!search(p)) return 1;
        }
        if (!index.built) build_placement_index(index, pending, steps, hold, table, scratch.alive);
      } else {
        // Every pending buffer was walked before the index was built, and
        // the index files each under every id of its walk's lists: the
        // buffers filed under the placed one are those whose walks met it.
        auto mark = [&](auto filed, unsigned PendingBuffer::*field) {
          for (auto it = filed.first; it != filed.second; ++it) it->second->*field = round;
        };
        mark(index.touching.find(walked_rank(last.key)), &PendingBuffer::touched_mark);
        if (!last.key.is_layer_imm)
          mark(index.moved_beside.find(last.key.id), &PendingBuffer::moved_mark);
        bool ok = true;
        // Placed buffers leave the lists on the way: they are never searched
        // again, and the others keep their order.
        auto visit = [&](std::vector<PendingBuffer*>& list) {
          size_t kept = 0;
          for (size_t i = 0; i < list.size(); ++i) {
            PendingBuffer* p = list[i];
            if (p->placed) continue;
            list[kept++] = p;
            if (ok && p->stamp != round) ok = search(p);
          }
          list.resize(kept);
        };
        visit(index.always);
        for_each_step(last.key.start_ts, last.end, steps,
                      [&](int t) { visit(index.alive_at[t]); });
        auto visit_filed = [&](auto filed) {
          for (auto it = filed.first; ok && it != filed.second; ++it) {
            PendingBuffer* p = it->second;
            if (!p->placed && p->stamp != round) ok = search(p);
          }
        };
        // The walks list scratch buffers under flag 1 only: another flag met none.
        if (last.key.is_layer_imm <= 1) visit_filed(index.touching.find(walked_rank(last.key)));
        if (!last.key.is_layer_imm) visit_filed(index.moved_beside.find(last.key.id));
        if (!ok) return 1;
      }
      const std::ptrdiff_t lowest = first_lowest(ordered.data(), ordered.size(), lmem_size);
      if (lowest >= 0) {
        chosen = static_cast<size_t>(lowest);
        best = ordered[chosen];
      }
      if (best >= lmem_size) {
        QYLOG(4) << "Cannot find local memory location for memory buffers";
        return 1;
      }
    }
    PendingBuffer* picked = pending[chosen];
    const mem_buffer_key key = picked->key;
    picked->value->local_mem_offset = best;
    last = PlacedBuffer{key, picked->held, picked->size, picked->end, best};
    occupation = std::max(occupation, best + last.size);
    conflict_heap_delete(chip, sets, id_of(key));
    picked->placed = true;
    ordered[chosen] = kNoAnswer;
    --unplaced;
  }
}

int lmem_allocate_method_select(Graph* graph, const std::vector<int>& ids, NetTimeStep* table,
                                const shape_secs& secs) {
  return membuf_compact_local_mem_allocate(graph, ids, table, secs);
}

namespace {

struct SizedCandidate {
  const GraphEdge* tensor = nullptr;
  int64_t size = 0;
};

int64_t candidate_size(const GraphEdge* t, int nslice, int d, int h, int w) {
  const std::shared_ptr<qycompiler_tensor>& cls =
      qycompiler_tensor::get_qycompiler_tensor(t->get_type());
  QY_ASSERT(cls != nullptr, "no tensor object for tensor_type=%d of tensor_id=%d",
            static_cast<int>(t->get_type()), t->get_id());
  return cls->get_tensor_local_mem_size(
      nslice, t->get_channels(), d, h, w, t->get_data_type(),
      static_cast<STORE_MODE_T>(t->get_param().global_store_mode));
}

}  // namespace

int select_max_dhwsecs(Graph* graph, const LgInfo& group, shape_secs secs) {
  const GraphNode* first = graph->must_get_layer_by_id(group.ids.front());
  QY_ASSERT(!first->get_input_tensors().empty(), "layer_id %d has no input tensor",
            first->get_id());
  const GraphEdge* in = first->get_input_tensors()[0];
  const int nslice = TPUInfo::get_neuron_nslice(secs.nsecs, in->get_nums(), in->get_data_type(),
                                                in->get_param().global_store_mode);
  auto full_size = [&](const GraphEdge* t) {
    return candidate_size(t, nslice, t->get_depth(group.type), t->get_height(group.type),
                          t->get_width(group.type));
  };
  SizedCandidate cand{in, full_size(in)};
  for (int id : group.ids) {
    for (const GraphEdge* out : graph->must_get_layer_by_id(id)->get_output_tensors()) {
      const int64_t size = full_size(out);
      if (size > cand.size) cand = {out, size};
    }
  }
  const int64_t limit = graph->chip().get_lmem_size() / (use_software_pipeline ? 8 : 4);
  const GraphEdge* t = cand.tensor;
  const int d = t->get_depth(group.type), h = t->get_height(group.type),
            w = t->get_width(group.type);
  int64_t size = cand.size;
  int dsecs = 1, hsecs = 1, wsecs = 1;
  int d1 = d, h1 = h, w1 = w;
  if (use_d_split_optimize) {
    for (dsecs = 1; size >= limit && dsecs < d; ++dsecs) {
      d1 = (d + dsecs - 1) / dsecs;
      size = candidate_size(t, nslice, d1, h1, w1);
    }
    for (hsecs = 1; size >= limit && hsecs < h; ++hsecs) {
      h1 = (h + hsecs - 1) / hsecs;
      size = candidate_size(t, nslice, d1, h1, w1);
    }
    for (wsecs = 1; size >= limit && wsecs < w; ++wsecs) {
      w1 = (w + wsecs - 1) / wsecs;
      size = candidate_size(t, nslice, d1, h1, w1);
    }
  }
  const int r = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(dsecs) * hsecs * wsecs)));
  return r * r;
}

int local_memory_allocate_with_max_dhwsecs(Graph* graph, const LgInfo& group, NetTimeStep* table,
                                           shape_secs& secs, int max_dhwsecs, Context* ctx,
                                           const std::vector<int>& subnet_layers) {
  const shape_secs limits = get_group_max_shape_secs(graph, group);
  int result = 1;
  int dhw = secs.dsecs * secs.hsecs * secs.wsecs;
  while (secs.nsecs <= limits.nsecs && secs.dsecs <= limits.dsecs && secs.hsecs <= limits.hsecs &&
         secs.wsecs <= limits.wsecs && dhw <= max_dhwsecs) {
    QYLOG(4) << "nsecs " << secs.nsecs << ", dsecs " << secs.dsecs << ", hsecs " << secs.hsecs
             << ", wsecs " << secs.wsecs << ", max_dhwsecs " << max_dhwsecs;
    result = 0;
    if (secs.dsecs > 1 || secs.hsecs > 1 || secs.wsecs > 1) {
      for (int i = 0; i < secs.dsecs && result == 0; ++i) {
        for (int j = 0; j < secs.hsecs && result == 0; ++j) {
          for (int k = 0; k < secs.wsecs && result == 0; ++k) {
            result = stripe_mine_gen_idx_slice(graph, group, secs, 0, i, j, k);
            if (result == 1 && group_method == 2) return 1;
            if (result == 1) break;
            if (!special_check_tensor_slice(graph, group, secs, true)) result = 1;
          }
        }
      }
    }
    if (result == 0) {
      result = time_step_assignment(graph, group, table, ctx, secs, subnet_layers);
      if (!special_check_tensor_slice(graph, group, secs, false)) result = 1;
    }
    if (result == 0) result = table->update_all_mem_buffer_size(graph, group) ? 0 : 1;
    if (result == 0) result = lmem_allocate_method_select(graph, group.ids, table, secs);
    if (result != 1) {
      if (result == 0) {
        QYLOG(4) << " final nsecs " << secs.nsecs << " final dsecs " << secs.dsecs
                 << " final hsecs " << secs.hsecs << " final wsecs " << secs.wsecs;
      }
      return result;
    }
    if (secs.nsecs < limits.nsecs) {
      secs.nsecs = increase_nsecs(limits.nsecs, secs.nsecs);
    } else {
      ++dhw;
      assign_dhwsecs(graph, group, secs, dhw, limits);
    }
  }
  return result;
}

int local_memory_allocate(Graph* graph, const LgInfo& group, BasicTimeStep* table, shape_secs& secs,
                          Context* ctx, const std::vector<int>& subnet_layers) {
  NetTimeStep* net_table = dynamic_cast<NetTimeStep*>(table);
  QY_ASSERT(net_table != nullptr, "the time-step table of a layer group must be a NetTimeStep");
  const int max_dhwsecs = select_max_dhwsecs(graph, group, secs);
  QYLOG(4) << "Seleted max dhwsecs = " << max_dhwsecs << ", initial seleted nsecs = " << secs.nsecs
           << ", initial seleted dsecs = " << secs.dsecs
           << ", initial seleted hsecs = " << secs.hsecs
           << ", initial seleted wsecs = " << secs.wsecs;
  return local_memory_allocate_with_max_dhwsecs(graph, group, net_table, secs, max_dhwsecs, ctx,
                                                subnet_layers);
}

bool LocalMemoryAllocationPass::run(LgPassIR* pass_ir, Context* ctx) {
  for (size_t i = 0; i < pass_ir->layer_groups.size(); ++i) {
    const LgInfo& group = pass_ir->layer_groups[i];
    if (group.ids.size() == 1) continue;
    if (local_memory_allocate(pass_ir->graph, group, pass_ir->time_steps[i], pass_ir->group_secs[i],
                              ctx, pass_ir->layer_ids) != 0) {
      QYLOG(0) << "local memory allocate failed for group " << i;
      return false;
    }
  }
  return true;
}

std::unique_ptr<LgPass> CreateLocalMemoryAllocationPass() {
  return std::unique_ptr<LgPass>(new LocalMemoryAllocationPass());
}

}  // namespace qycompiler
