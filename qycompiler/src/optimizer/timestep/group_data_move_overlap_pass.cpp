/*
 * Moves loads from the start of a layer group into the closing steps of the group before it, and
 * stores from the end of a group into the opening steps of the group after it, so that the
 * transfers run beside the host's computation. For each adjacent pair, candidates are collected,
 * their buffer ranges are held against the host's live buffers to see how far they may travel, and
 * each gets the step that hides most of its cycles. Operations, ranges and depths are parallel
 * vectors sharing one index. Tensor slices are shared graph state, so the order of the stripe_mine
 * calls matters.
 */
#include "optimizer/timestep/group_data_move_overlap_pass.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

using ranges_t = std::vector<std::pair<int, int>>;

// The tensor whose buffer holds `tensor` in `table`: its local concatenation's
// output when it is written straight into one.
int buffer_key(NetGraph* graph, NetTimeStep* table, int tensor) {
  if (!table->get_st_by_localconcatway_flag(tensor)) return tensor;
  int key = tensor, c_offset = 0;
  table->get_out_tensor_stwithconcat_info(tensor, key, c_offset, 1, graph);
  return key;
}

// Maps a tensor stored straight into a global concatenation to that concatenation's output, so
// that a store can be matched with a load that names the output. Other tensors map to themselves.
int global_target(NetGraph* graph, int tensor) {
  if (!graph->get_st_by_concatway_flag(tensor)) return tensor;
  int out = tensor, c_offset = 0;
  graph->get_tensor_to_global_concat_info(tensor, out, c_offset);
  return out;
}

bool is_neuron_kind(TENSOR_TYPE_T type) {
  return type == QYNET_NEURON || type == QYNET_NEURON_FC || type == QYNET_NEURON_CONST ||
         type == QYNET_NEURON_CPU || type == QYNET_NEURON_3IC;
}

// Buffers alive in each step, sorted by offset. Up hosts count a wrapping
// buffer in its tail steps unless the tail load belongs to the first stage;
// down hosts count its head steps only when it does.
std::vector<ranges_t> occupied_ranges(NetGraph* graph, NetTimeStep* table, bool up_host) {
  const int n = table->get_timestep_num();
  std::vector<ranges_t> occ(n);
  for (const auto& b : table->get_lmem_buffer()) {
    const int s = b.first.start_ts, e = b.second.end_ts;
    const std::pair<int, int> range(b.second.local_mem_offset, b.second.local_mem_size);
    // With s <= e the buffer lives within one pass over the table. With s > e it wraps round the
    // end: start 5 and end 1 in a table of 6 steps give tail step 5 and head steps 0 and 1.
    if (s <= e) {
      for (int t = s; t <= e && t < n; ++t) occ[t].push_back(range);
      continue;
    }
    bool first_stage_load = false;
    // Looks in the buffer's start step for a stage 0 load that fills it. Scratch buffers skip the
    // search, because their id is a layer's and could equal an unrelated tensor's.
    if (!b.first.is_layer_imm && s < n)
      for (const auto& m : table->get_tensors(s))
        if (m.second == TIMESTEP_LOAD && with_same_membuf(graph, table, m.first, b.first.id) &&
            table->get_tensor_swpipl_stage(m) < 1)
          first_stage_load = true;
    const bool head = up_host || first_stage_load;
    const bool tail = !up_host || !first_stage_load;
    if (head)
      for (int t = 0; t <= e && t < n; ++t) occ[t].push_back(range);
    if (tail)
      for (int t = s; t < n; ++t) occ[t].push_back(range);
  }
  // The scan in overlaps stops early, so each step's list has to be in offset order.
  for (ranges_t& r : occ)
    std::sort(r.begin(), r.end(), [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
      return a.first < b.first;
    });
  return occ;
}

// Ranges are pairs of offset and size, half open. A range at 100 of size 50 does not meet one at
// 150, since 150 >= 100 + 50 ends the scan. On an unsorted list that break could skip a real
// overlap.
bool overlaps(const ranges_t& sorted, const std::pair<int, int>& range) {
  for (const auto& r : sorted) {
    if (r.first >= range.first + range.second) break;
    if (range.first < r.first + r.second) return true;
  }
  return false;
}

// An operation is a tensor id and a step. The first move of that tensor in the step is returned
// whatever its direction, and a step without one is fatal.
const std::pair<int, ld_st_type>& find_move(NetTimeStep* table, const std::pair<int, int>& op,
                                            const char* missing) {
  for (const auto& m : table->get_tensors(op.second))
    if (m.first == op.first) return m;
  QY_FATAL_NO_TRACE("%s", missing);
}

// Cycles by which the step's layers outlast its counted moves: layers of 500 beside moves of 300
// leave 200. Zero or less means there is no room. The tensors' slices must already be set for the
// group that owns `table`.
int step_slack(NetGraph* graph, Context* ctx, NetTimeStep* table, group_type_t type, int step,
               bool pipelined, int max_stage) {
  int slack = 0;
  for (int layer : table->get_layers(step))
    slack += get_layer_cycle_count(graph->get_layer_by_id(layer), ctx, table, type, true);
  for (const auto& m : table->get_tensors(step)) {
    const int stage = table->get_tensor_swpipl_stage(m);
    // An up host passes -1 and, when pipelined, leaves out stage 0, which has no further slice to
    // fetch in the closing rounds. A down host passes 1 and leaves out later stages, which have
    // not begun in the opening rounds. Without a pipeline the stage is 0 and every move counts.
    if (max_stage < 0 ? (!pipelined || stage >= 1) : stage <= (pipelined ? max_stage : 0))
      slack -= get_gdma_cycle_count(graph->get_basic_graph(), ctx, table, m, type);
  }
  return slack;
}

// Walks `steps` in order and returns the host step of the operation, or
// `none`: most cycles hidden, then no bank collision, then least excess.
int choose_step(NetGraph* graph, NetTimeStep* host, const std::vector<int>& steps, int none,
                int cost, const std::pair<int, int>& range,
                const std::function<int(int)>& slack_of) {
  // A fill of -1 lets the first step with positive slack win outright; if there is none, `none`
  // comes back.
  int best = none, best_fill = -1, best_excess = -1;
  bool best_conflict = false;
  for (int t : steps) {
    const int slack = slack_of(t);
    if (slack <= 0) continue;
    const bool conflict = buffer_conflict_with_layer(graph, host, t, range);
    const int fill = std::min(slack, cost);
    const int excess = slack - cost;
    // With cost 100, slack 80 fills 80 and slack 150 fills 100, so the second wins. A later step
    // with slack 120 and the same bank state also fills 100 but wastes 20 instead of 50, and
    // replaces it. On a full tie the step met first stays, so the order of `steps` decides.
    if (fill > best_fill ||
        (fill == best_fill &&
         ((best_conflict && !conflict) || (best_conflict == conflict && excess < best_excess)))) {
      best = t;
      best_fill = fill;
      best_excess = excess;
      best_conflict = conflict;
    }
  }
  return best;
}

// Describes the move for the host, which works with other slices than the owner. The tensor's
// parameters are read as they stand, so the caller must first generate the owner's section that
// the move belongs to.
overlap_info make_info(NetGraph* graph, NetTimeStep* own, const shape_secs& secs, group_type_t type,
                       const std::pair<int, int>& op, ld_st_type kind) {
  const tensor_param& p = graph->get_tensor_param(op.first);
  overlap_info info;
  info.tensor_id = op.first;
  info.ld_st = kind;
  info.n_idx = p.n_idx;
  info.n_slice = p.n_slice;
  // An axis cut into one section is given as its full extent from 0. Only a split axis takes the
  // index and slice currently set on the tensor; the batch axis takes them in either case.
  info.d_idx = secs.dsecs == 1 ? 0 : p.d_idx;
  info.d_slice = secs.dsecs == 1 ? graph->get_tensor_depth(op.first, type) : p.d_slice;
  info.h_idx = secs.hsecs == 1 ? 0 : p.h_idx;
  info.h_slice = secs.hsecs == 1 ? graph->get_tensor_height(op.first, type) : p.h_slice;
  info.w_idx = secs.wsecs == 1 ? 0 : p.w_idx;
  info.w_slice = secs.wsecs == 1 ? graph->get_tensor_width(op.first, type) : p.w_slice;
  // The offset is looked up in the owner's table at the owner's step, so the host transfers to or
  // from the very address that the owning group uses.
  info.local_mem_offset = own->get_mem_buffer_offset(buffer_key(graph, own, op.first), op.second);
  info.timestep = op.second;
  return info;
}

}  // namespace

// True when the tensor occupies the buffer filed under buffer_id, either as its own or as part of
// a local concatenation whose output has that id.
bool with_same_membuf(NetGraph* graph, NetTimeStep* table, int tensor_id, int buffer_id) {
  if (tensor_id == buffer_id) return true;
  return table->get_st_by_localconcatway_flag(tensor_id) &&
         buffer_key(graph, table, tensor_id) == buffer_id;
}

// Tells whether `range` shares a local memory bank with anything the step's layers read, write or
// use as scratch. Sharing a bank is weaker than overlapping: two separate ranges in one bank
// conflict here. choose_step treats it as a drawback, not as a bar.
bool buffer_conflict_with_layer(NetGraph* graph, NetTimeStep* table, int step,
                                const std::pair<int, int>& range) {
  const TPUInfo& chip = chip_of(graph);
  std::set<int> banks;
  auto add = [&](int tensor) {
    const std::pair<int, int> loc = table->get_mem_buffer_locate(tensor, step);
    // A negative offset means that there is no place to count for this tensor at this step.
    if (loc.first >= 0) find_used_local_mem_banks(chip, loc.first, loc.second, banks);
  };
  for (int layer : table->get_layers(step)) {
    for (int t : graph->get_layer_input_tensors(layer)) add(t);
    // An output written into a local concatenation has no buffer under its own id, so the
    // concatenation's output is looked up instead.
    for (int t : graph->get_layer_output_tensors(layer)) add(buffer_key(graph, table, t));
    if (graph->is_layer_need_imm_buffer(layer)) {
      mem_buffer_key key;
      key.start_ts = step;
      key.id = layer;
      key.is_layer_imm = 1;
      const mem_buffer_value& v = table->get_mem_buffer_value(&key);
      find_used_local_mem_banks(chip, v.local_mem_offset, v.local_mem_size, banks);
    }
  }
  std::set<int> mine;
  find_used_local_mem_banks(chip, range.first, range.second, mine);
  for (int b : mine)
    if (banks.count(b)) return true;
  return false;
}

// Decides whether a tensor stored by the up group and loaded by the down group may have that store
// or load moved across the boundary. What matters is whether the up group's last section and the
// down group's first touch the same data. It may overwrite the slices set on the graph, so callers
// must generate the ones they need afterwards.
bool connect_neuron_overlap_valid(int tensor_id, NetGraph* graph, const LgInfo& up_group,
                                  const shape_secs& up_secs, const LgInfo& down_group,
                                  const shape_secs& down_secs) {
  if (up_secs.nsecs >= 2 && down_secs.nsecs >= 2) return true;
  // When only one side splits the batches, the other side's section covers them all, so the two
  // sections share some batches.
  if ((up_secs.nsecs == 1) != (down_secs.nsecs == 1)) return false;
  // With whole batches on both sides, some axis has to be split in both groups; otherwise the last
  // and first sections cannot be apart.
  if (!((up_secs.dsecs > 1 && down_secs.dsecs > 1) || (up_secs.hsecs > 1 && down_secs.hsecs > 1) ||
        (up_secs.wsecs > 1 && down_secs.wsecs > 1)))
    return false;
  QY_ASSERT(up_secs.nsecs == 1 && down_secs.nsecs == 1,
            "up_secs.necs:%d and down_secs.nsecs:%d should be equal to 1", up_secs.nsecs,
            down_secs.nsecs);
  Graph* g = graph->get_basic_graph();
  stripe_mine_gen_idx_slice(g, up_group, up_secs, 0, up_secs.dsecs - 1, up_secs.hsecs - 1,
                            up_secs.wsecs - 1);
  const tensor_param& p = graph->get_tensor_param(tensor_id);
  // The starts are copied because p refers to the graph's own record, which the next call refills
  // for the down group's first section.
  const int d_start = p.d_idx, h_start = p.h_idx, w_start = p.w_idx;
  stripe_mine_gen_idx_slice(g, down_group, down_secs, 0, 0, 0, 0);
  return d_start >= p.d_idx + p.d_slice && h_start >= p.h_idx + p.h_slice &&
         w_start >= p.w_idx + p.w_slice;
}

// Collects the candidates: up_ops are loads of the down group that may run earlier, down_ops are
// stores of the up group that may run later. Each entry holds the tensor and its step in the group
// that owns it. Both lists are emptied first.
void find_alter_overlap_op(NetGraph* graph, const LgInfo& up_group, NetTimeStep* up_ts,
                           const shape_secs& up_secs, overlap_ops_t& down_ops,
                           const LgInfo& down_group, NetTimeStep* down_ts,
                           const shape_secs& down_secs, overlap_ops_t& up_ops) {
  up_ops.clear();
  down_ops.clear();
  std::vector<int> producers, consumers;
  graph->find_group_out_tensor(up_group.ids, producers);
  graph->find_group_in_neuron_tensor(down_group.ids, consumers);
  auto has = [](const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  const bool down_piped = down_ts->get_swpipl_stage_num() >= 2;
  // Without a pipeline only the loads of step 0 are candidates. With one, stage 0 loads may sit in
  // any step, so the whole table is searched.
  const int down_steps = down_piped ? down_ts->get_timestep_num() : 1;
  for (int s = 0; s < down_steps && s < down_ts->get_timestep_num(); ++s)
    for (const auto& m : down_ts->get_tensors(s)) {
      if (m.second != TIMESTEP_LOAD) continue;
      if (down_piped && down_ts->get_tensor_swpipl_stage(m) != 0) continue;
      // Only a tensor that the up group itself produces needs the section test. Other loads do not
      // depend on the up group's stores.
      if (is_neuron_kind(graph->get_tensor_type(m.first)) && has(producers, m.first) &&
          !connect_neuron_overlap_valid(m.first, graph, up_group, up_secs, down_group, down_secs))
        continue;
      up_ops.push_back({m.first, s});
    }
  const int n = up_ts->get_timestep_num();
  const int stages = up_ts->get_swpipl_stage_num();
  const bool up_piped = stages >= 2;
  // Mirror of the load search: the last step alone without a pipeline, every step but only the
  // final stage with one. An empty table starts at -1 and yields nothing.
  for (int s = up_piped ? 0 : n - 1; s >= 0 && s < n; ++s)
    for (const auto& m : up_ts->get_tensors(s)) {
      if (m.second != TIMESTEP_STORE) continue;
      if (up_piped && up_ts->get_tensor_swpipl_stage(m) != stages - 1) continue;
      // The down group may read the concatenation and not its part, so the store is followed to
      // the tensor it finally lands in before the consumers are searched. The entry itself keeps
      // the stored tensor's own id.
      int target = global_target(graph, m.first);
      if (up_ts->get_st_by_localconcatway_flag(target)) {
        int concat_out = target, c_offset = 0;
        up_ts->get_tensor_to_concat_info(target, concat_out, c_offset, graph);
        target = concat_out;
      }
      if (has(consumers, target) &&
          !connect_neuron_overlap_valid(target, graph, up_group, up_secs, down_group, down_secs))
        continue;
      down_ops.push_back({m.first, s});
    }
}

// Returns for each range the earliest host step a load may move to. The loaded data must stay in
// place until the up group ends, so the range has to be free from that step through the last. With
// 8 steps and the range last taken in step 5 the depth is 6; a depth equal to the step count means
// no step at all.
std::vector<int> up_overlap_depth(NetGraph* graph, NetTimeStep* up_ts, const ranges_t& ranges,
                                  const std::vector<int>& tensor_ids, const shape_secs& up_secs) {
  const int n = up_ts->get_timestep_num();
  std::vector<int> depths(ranges.size(), n);
  if (up_ts->get_swpipl_stage_num() >= 2 && up_secs.nsecs * up_secs.hsecs * up_secs.wsecs < 3)
    return depths;
  const std::vector<ranges_t> occ = occupied_ranges(graph, up_ts, true);
  for (size_t k = 0; k < ranges.size(); ++k) {
    for (int t = n - 1; t >= 0; --t) {
      bool blocks = overlaps(occ[t], ranges[k]);
      // A load may not run in or before the step that stores the same tensor, or it would fetch
      // data not yet written.
      for (const auto& m : up_ts->get_tensors(t))
        if (m.second == TIMESTEP_STORE && global_target(graph, m.first) == tensor_ids[k])
          blocks = true;
      if (blocks) break;
      depths[k] = t;
    }
  }
  return depths;
}

// Returns for each range the latest host step a store may move to. The data waits in local memory
// from step 0, so the range must be free in each step up to there. If step 2 is the first one
// taken, the depth is 1; if step 0 is taken, it is -1 and the store stays where it is.
std::vector<int> down_overlap_depth(NetGraph* graph, NetTimeStep* down_ts, const ranges_t& ranges,
                                    const std::vector<int>& tensor_ids) {
  const int n = down_ts->get_timestep_num();
  std::vector<int> depths(ranges.size(), -1);
  const std::vector<ranges_t> occ = occupied_ranges(graph, down_ts, false);
  for (size_t k = 0; k < ranges.size(); ++k) {
    const int target = global_target(graph, tensor_ids[k]);
    for (int t = 0; t < n; ++t) {
      bool blocks = overlaps(occ[t], ranges[k]);
      // The down group's own load of the stored tensor ends the walk, since the store has to come
      // before it.
      for (const auto& m : down_ts->get_tensors(t))
        if (m.second == TIMESTEP_LOAD && m.first == target) blocks = true;
      if (blocks) break;
      depths[k] = t;
    }
  }
  return depths;
}

void assign_up_overlap_timestep(NetGraph* graph, const LgInfo& up_group, const shape_secs& up_secs,
                                NetTimeStep* up_ts, const LgInfo& down_group,
                                const shape_secs& down_secs, NetTimeStep* down_ts,
                                const overlap_ops_t& ops, const std::vector<int>& depths,
                                const ranges_t& ranges, Context* ctx) {
  Graph* g = graph->get_basic_graph();
  // Costs are taken with the down group's largest slices, and the slack later with the up group's.
  // Both sets live in the same tensor records, so every cost must be read before the second
  // stripe_mine_max_slice call.
  stripe_mine_max_slice(g, down_group, down_secs);
  std::vector<int> cost;
  std::vector<ld_st_type> kinds;
  for (const auto& op : ops) {
    const auto& m = find_move(down_ts, op, "cannot find down group tensor");
    cost.push_back(get_gdma_cycle_count(g, ctx, down_ts, m, down_group.type));
    kinds.push_back(m.second);
  }
  stripe_mine_max_slice(g, up_group, up_secs);
  const bool pipelined = up_ts->get_swpipl_stage_num() > 1;
  const int n = up_ts->get_timestep_num();
  // Slack is worked out when a step is first asked for and then kept, because placed operations
  // are deducted from it.
  std::map<int, int> slack;
  auto slack_of = [&](int t) {
    auto it = slack.find(t);
    if (it == slack.end())
      it = slack.insert({t, step_slack(graph, ctx, up_ts, up_group.type, t, pipelined, -1)}).first;
    return it->second;
  };
  std::vector<int> best(ops.size(), n);
  for (size_t k = 0; k < ops.size(); ++k) {
    std::vector<int> steps;
    // Steps run from the last one backwards, so among equals the latest wins. A depth of n leaves
    // the list empty and the operation unplaced.
    for (int t = n - 1; t >= depths[k]; --t) steps.push_back(t);
    best[k] = choose_step(graph, up_ts, steps, n, cost[k], ranges[k], slack_of);
    // The host step pays for the move: slack 300 less a cost of 100 leaves 200 for the operations
    // after it. choose_step has already filled the entry for this step.
    if (best[k] < n) slack[best[k]] -= cost[k];
  }
  // The moved loads serve the down group's first section, so its indices and slices must be in
  // force when make_info reads them.
  stripe_mine_gen_idx_slice(g, down_group, down_secs, 0, 0, 0, 0);
  for (size_t k = 0; k < ops.size(); ++k) {
    if (best[k] >= n) continue;
    // The two tables are told together: the owner that this tensor's load is done by the group
    // above, the host in which step and with what slice and address.
    down_ts->insert_self_up_op(ops[k].first);
    up_ts->insert_other_up_op(
        best[k], make_info(graph, down_ts, down_secs, down_group.type, ops[k], kinds[k]));
  }
}

// Counterpart of assign_up_overlap_timestep for stores: costs come from the up group's slices,
// slack from the down group's steps, and -1 stands for not placed.
void assign_down_overlap_timestep(NetGraph* graph, const LgInfo& up_group,
                                  const shape_secs& up_secs, NetTimeStep* up_ts,
                                  const LgInfo& down_group, const shape_secs& down_secs,
                                  NetTimeStep* down_ts, const overlap_ops_t& ops,
                                  const std::vector<int>& depths, const ranges_t& ranges,
                                  Context* ctx) {
  Graph* g = graph->get_basic_graph();
  stripe_mine_max_slice(g, up_group, up_secs);
  std::vector<int> cost;
  std::vector<ld_st_type> kinds;
  for (const auto& op : ops) {
    const auto& m = find_move(up_ts, op, "cannot find up group tensor");
    cost.push_back(get_gdma_cycle_count(g, ctx, up_ts, m, up_group.type));
    kinds.push_back(m.second);
  }
  stripe_mine_max_slice(g, down_group, down_secs);
  const bool pipelined = down_ts->get_swpipl_stage_num() > 1;
  std::map<int, int> slack;
  auto slack_of = [&](int t) {
    auto it = slack.find(t);
    if (it == slack.end())
      it = slack.insert({t, step_slack(graph, ctx, down_ts, down_group.type, t, pipelined, 1)})
               .first;
    return it->second;
  };
  std::vector<int> best(ops.size(), -1);
  for (size_t k = 0; k < ops.size(); ++k) {
    std::vector<int> steps;
    // Steps run forward from 0, so among equals the earliest wins. A depth of -1 gives an empty
    // list.
    for (int t = 0; t <= depths[k]; ++t) steps.push_back(t);
    best[k] = choose_step(graph, down_ts, steps, -1, cost[k], ranges[k], slack_of);
    if (best[k] >= 0) slack[best[k]] -= cost[k];
  }
  // The stores that move down are those of the up group's last section, whose slice may differ
  // from the largest one used for the costs.
  stripe_mine_gen_idx_slice(g, up_group, up_secs, up_secs.nsecs - 1, up_secs.dsecs - 1,
                            up_secs.hsecs - 1, up_secs.wsecs - 1);
  for (size_t k = 0; k < ops.size(); ++k) {
    if (best[k] < 0) continue;
    up_ts->insert_self_down_op(ops[k].first);
    down_ts->insert_other_down_op(
        best[k], make_info(graph, up_ts, up_secs, up_group.type, ops[k], kinds[k]));
  }
}

void direct_group_overlap_schd(NetGraph* graph, const std::vector<LgInfo>& groups,
                               std::vector<NetTimeStep*>& time_steps,
                               const std::vector<shape_secs>& secs, Context* ctx) {
  for (size_t i = 1; i < groups.size() && i < time_steps.size(); ++i) {
    const LgInfo& up = groups[i - 1];
    const LgInfo& down = groups[i];
    // Groups of fewer than two layers take no part, neither as host nor as giver.
    if (up.ids.size() < 2 || down.ids.size() < 2) continue;
    NetTimeStep* up_ts = time_steps[i - 1];
    NetTimeStep* down_ts = time_steps[i];
    overlap_ops_t down_ops, up_ops;
    find_alter_overlap_op(graph, up, up_ts, secs[i - 1], down_ops, down, down_ts, secs[i], up_ops);
    QYLOG(4) << "group " << i << "'s ops up to group " << i - 1;
    ranges_t ranges;
    std::vector<int> ids;
    for (const auto& op : up_ops) {
      // The range comes from the owner's table at the operation's own step. It is pushed together
      // with the id so that index k means the same operation in all the vectors.
      ranges.push_back(
          down_ts->get_mem_buffer_locate(buffer_key(graph, down_ts, op.first), op.second));
      ids.push_back(op.first);
    }
    std::vector<int> depths = up_overlap_depth(graph, up_ts, ranges, ids, secs[i - 1]);
    assign_up_overlap_timestep(graph, up, secs[i - 1], up_ts, down, secs[i], down_ts, up_ops,
                               depths, ranges, ctx);
    QYLOG(4) << "group " << i - 1 << "'s ops down to group " << i;
    ranges.clear();
    ids.clear();
    for (const auto& op : down_ops) {
      ranges.push_back(up_ts->get_mem_buffer_locate(buffer_key(graph, up_ts, op.first), op.second));
      ids.push_back(op.first);
    }
    depths = down_overlap_depth(graph, down_ts, ranges, ids);
    assign_down_overlap_timestep(graph, up, secs[i - 1], up_ts, down, secs[i], down_ts, down_ops,
                                 depths, ranges, ctx);
  }
}

void layer_group_overlap(NetGraph* graph, const std::vector<LgInfo>& groups,
                         std::vector<NetTimeStep*>& time_steps, const std::vector<shape_secs>& secs,
                         Context* ctx) {
  direct_group_overlap_schd(graph, groups, time_steps, secs, ctx);
}

bool GroupDataMoveOverlapPass::run(LgPassIR* pass_ir, Context* ctx) {
  std::vector<NetTimeStep*> tables;
  // The cast is unchecked, so every schedule in pass_ir must really be a NetTimeStep. The tables
  // stay owned by pass_ir and are changed in place.
  for (BasicTimeStep* t : pass_ir->time_steps) tables.push_back(static_cast<NetTimeStep*>(t));
  layer_group_overlap(pass_ir->net_graph, pass_ir->layer_groups, tables, pass_ir->group_secs, ctx);
  return true;
}

std::unique_ptr<LgPass> CreateGroupDataMoveOverlapPass() {
  return std::unique_ptr<LgPass>(new GroupDataMoveOverlapPass());
}

}  // namespace qycompiler
