/*
 * Keeps a schedule of timesteps, each a row of layers and tensor moves, together with the local
 * and L2 memory buffers whose lives are counted in those rows. A buffer's key holds its start step
 * and its value the end step; an end before the start means a life that wraps past the last row.
 * Edits change rows and, in some methods, the matching lives, while the merge and move checks read
 * both to tell what is allowed. Tensors recorded for local concatenation share the concat's
 * buffer, so several queries follow them to its output.
 */
#include "qycompiler_net_timestep.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "optimizer/timestep/qycompiler_net_swpipl.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Ids from 0 to 1048576 go to flat arrays indexed by id and the rest to a map, so a negative or
// huge id does not size the arrays. The arrays grow on demand: id 5 in an empty record makes both
// six long. Setting an id again replaces its cycles without listing it twice in filed_.
void CycleRecords::set(int id, int cycles) {
  if (id < 0 || id > (1 << 20)) {
    others_[id] = cycles;
    return;
  }
  const size_t at = static_cast<size_t>(id);
  if (at >= made_.size()) {
    made_.resize(at + 1, 0);
    values_.resize(at + 1, 0);
  }
  if (made_[at] == 0) {
    made_[at] = 1;
    filed_.push_back(id);
  }
  values_[at] = cycles;
}

// Resets just the flags of the filed ids, so the cost follows their number and not the array
// length. Old cycles stay in values_ until set() files the id again.
void CycleRecords::clear() {
  for (int id : filed_) made_[static_cast<size_t>(id)] = 0;
  filed_.clear();
  others_.clear();
}

// The two sources share no id, since set() picks one by range, so emplace drops nothing.
std::map<int, int> CycleRecords::to_map() const {
  std::map<int, int> m(others_);
  for (int id : filed_) m.emplace(id, values_[static_cast<size_t>(id)]);
  return m;
}

// The helper has to exist before clear() runs, because clear() calls into it.
NetTimeStep::NetTimeStep() : timestep_swpipl(new qycompiler_net_swpipl()) { clear(); }

NetTimeStep::~NetTimeStep() = default;

void NetTimeStep::clear() {
  BasicTimeStep::clear();
  lmem_occupation = 0;
  drop_holds(canceled_hold_coeff);
  layer_for_concat.clear();
  self_up_overlap.clear();
  self_down_overlap.clear();
  other_group_up_op.clear();
  other_group_down_op.clear();
  gdma_cycle.clear();
  layer_cycle.clear();
  timestep_swpipl->clear_all();
}

// Replaces the rows of timestep_table and records the stage of the moves. The stage count becomes
// 3, which takes tensor_range_end_timestep past its single-stage shortcut. Buffer lives are not
// renumbered here.
void NetTimeStep::software_pipepline(Graph* graph) {
  swpipl_stage_num = timestep_swpipl->software_pipeline_schedule(
      graph, timestep_table, tensor_swpipl_stage, local_concat_tensor_info);
}

// ---------------------------------------------------------------- buffers by key

mem_buffer_value& NetTimeStep::get_mem_buffer_value(const mem_buffer_key* key) {
  auto it = lmem_buffer.find(*key);
  if (it == lmem_buffer.end()) QY_ASSERT(0, "No key in mem buffer");
  return it->second;
}

mem_buffer_value* NetTimeStep::try_get_mem_buffer_value(const mem_buffer_key* key) {
  auto it = lmem_buffer.find(*key);
  if (it != lmem_buffer.end()) return &it->second;
  QYLOG(2) << "No key in mem buffer";
  return nullptr;
}

namespace {

// The buffer under that exact key, read-only or writable with the table.
template <typename Table>
auto& must_find(Table& table, const mem_buffer_key& key) {
  auto it = table.find(key);
  if (it == table.end()) QY_FATAL_NO_TRACE("No key in mem buffer");
  return it->second;
}

}  // namespace

int NetTimeStep::get_mem_buffer_size(const mem_buffer_key* key) const {
  return must_find(lmem_buffer, *key).local_mem_size;
}

int NetTimeStep::get_mem_buffer_offset(const mem_buffer_key* key) const {
  return must_find(lmem_buffer, *key).local_mem_offset;
}

int NetTimeStep::get_mem_buffer_end_timestep(const mem_buffer_key* key) const {
  return must_find(lmem_buffer, *key).end_ts;
}

void NetTimeStep::set_local_mem_offset(const mem_buffer_key* key, int offset) {
  must_find(lmem_buffer, *key).local_mem_offset = offset;
}

// start_ts has to be the exact first step of the buffer, not just a step within its life. The zero
// selects a tensor's buffer rather than one belonging to a layer.
int NetTimeStep::get_mem_buffer_size(int id, int start_ts) const {
  const mem_buffer_key key{start_ts, id, 0};
  return get_mem_buffer_size(&key);
}

// ---------------------------------------------------------------- buffers by life

std::pair<int, int> NetTimeStep::find_buf_locate(int id, int step,
                                                 const mem_buffer_table& table) const {
  for (const auto& kv : table) {
    if (kv.first.is_layer_imm != 0 || kv.first.id != id) continue;
    const int start = kv.first.start_ts;
    const int end = kv.second.end_ts;
    // With start 4 and end 1 in a table of six, the buffer is alive in steps 4, 5, 0 and 1. A
    // plain test of start <= step <= end would match none of them.
    const bool alive =
        end >= start ? (step >= start && step <= end) : (step >= start || step <= end);
    if (alive) return {kv.second.local_mem_offset, kv.second.local_mem_size};
  }
  return {-1, -1};
}

std::pair<int, int> NetTimeStep::get_mem_buffer_locate(int id, int step) const {
  return find_buf_locate(id, step, lmem_buffer);
}

// Gives -1 when no buffer is alive at that step, whereas the lookup by key stops the run.
int NetTimeStep::get_mem_buffer_offset(int id, int step) const {
  return get_mem_buffer_locate(id, step).first;
}

std::pair<int, int> NetTimeStep::get_l2_buffer_locate(int id, int step) const {
  return find_buf_locate(id, step, l2mem_buffer);
}

// Counts both end steps. Start 1 and end 3 give 3 steps; start 4 and end 1 in a table of six give
// 1 + 6 - 4 + 1 = 4.
int NetTimeStep::get_tensor_life_time(int id, int start_ts) const {
  const mem_buffer_value& v = must_find(lmem_buffer, {start_ts, id, 0});
  if (v.end_ts >= start_ts) return v.end_ts - start_ts + 1;
  return v.end_ts + get_timestep_num() - start_ts + 1;
}

// ---------------------------------------------------------------- held coefficients

void NetTimeStep::generate_hold_coeff_tensor(const Graph* graph) {
  drop_holds(hold_coeff_tensor);
  for (int i = 0; i < get_timestep_num(); ++i) {
    for (const auto& move : timestep_table[i].tensors) {
      if (move.second == TIMESTEP_LD_G2L2) {
        l2_hold_tensor.insert(move.first);
        continue;
      }
      if (get_use_double_buffer_flag(move.first)) continue;
      const GraphEdge* tensor = graph->must_get_tensor_by_id(move.first);
      const std::shared_ptr<qycompiler_tensor>& cls =
          qycompiler_tensor::get_qycompiler_tensor(tensor->get_type());
      QY_ASSERT(cls != nullptr, "no tensor class for tensor %d of type %d", move.first,
                static_cast<int>(tensor->get_type()));
      // The tensor's class decides whether a move at step i is held and which step is recorded for
      // it; -1 means not held.
      const int step = cls->generate_hold_coeff_tensor(move.first, i);
      if (step != -1) put_hold(hold_coeff_tensor, move.first, step);
    }
  }
}

// Sets the hold aside with its step, so that recover_canceled_hold_coeff can bring it back.
// Canceling a tensor that is not held does nothing.
void NetTimeStep::cancel_tensor_hold_in_memory(int tensor_id) {
  auto it = hold_coeff_tensor.find(tensor_id);
  if (it == hold_coeff_tensor.end()) return;
  // The entry's node moves over: no allocation for every cancel.
  auto moved = canceled_hold_coeff.insert(hold_coeff_tensor.extract(it));
  // insert refuses a node whose key is already there and hands it back in moved.node, so the newer
  // step is copied over by hand.
  if (!moved.inserted) moved.position->second = moved.node.mapped();
}

// Each id must be canceled at that moment, so an id listed twice is fatal on its second turn.
void NetTimeStep::recover_canceled_hold_coeff(const std::vector<int>& tensor_ids) {
  for (int id : tensor_ids) {
    auto it = canceled_hold_coeff.find(id);
    if (it == canceled_hold_coeff.end())
      QY_FATAL_NO_TRACE("recovered tensor %d is not canceled hold coeff", id);
    hold_coeff_tensor[id] = it->second;
    canceled_hold_coeff.erase(it);
  }
}

bool NetTimeStep::get_use_double_buffer_flag(int tensor_id) const {
  if (double_buffer_tensor_info.empty()) return false;
  return double_buffer_tensor_info.count(tensor_id) != 0;
}

// ---------------------------------------------------------------- local concatenation

int NetTimeStep::get_tensor_to_concat_info(int tensor_id, int& concat_out_id, int& c_offset,
                                           NetGraph* graph) const {
  // When the answer is -1, both outputs keep what the caller put in them. c_offset is added to and
  // not set, so it has to start at zero.
  auto it = local_concat_tensor_info.find(tensor_id);
  if (it == local_concat_tensor_info.end() || it->second == -1) return -1;
  const int concat_id = it->second;
  const std::vector<int> outs = graph->get_layer_output_tensors(concat_id);
  if (outs.empty()) return -1;
  // The offset is the sum of the channels before this input: with inputs of 16, 32 and 8 channels,
  // the third starts at 48.
  for (int in : graph->get_layer_input_tensors(concat_id)) {
    if (in == tensor_id) break;
    c_offset += graph->get_tensor_channels(in);
  }
  concat_out_id = outs[0];
  return concat_id;
}

int NetTimeStep::get_local_concat_out_by_input(int tensor_id, NetGraph* graph) const {
  int out_id = -1;
  int c_offset = 0;
  get_tensor_to_concat_info(tensor_id, out_id, c_offset, graph);
  return out_id;
}

void NetTimeStep::get_out_tensor_stwithconcat_info(int tensor_id, int& out_id, int& c_offset,
                                                   int use_concat, NetGraph* graph) const {
  // These defaults describe storing the tensor by itself, and they stand when no concat is
  // recorded for it.
  out_id = tensor_id;
  c_offset = 0;
  if (use_concat != 0) get_tensor_to_concat_info(tensor_id, out_id, c_offset, graph);
}

// ---------------------------------------------------------------- overlap records

std::vector<overlap_info>& NetTimeStep::get_other_group_up_op(int step) {
  auto it = other_group_up_op.find(step);
  if (it == other_group_up_op.end())
    QY_FATAL_NO_TRACE("cannot get other group up op in timestep %d", step);
  return it->second;
}

std::vector<overlap_info>& NetTimeStep::get_other_group_down_op(int step) {
  auto it = other_group_down_op.find(step);
  if (it == other_group_down_op.end())
    QY_FATAL_NO_TRACE("cannot get other group down op in timestep %d", step);
  return it->second;
}

// ---------------------------------------------------------------- listings

void NetTimeStep::show_overlap() const {
  const std::string rule(36, '=');
  auto ids = [](const std::set<int>& s) {
    std::ostringstream os;
    for (int id : s) os << id << " ";
    return os.str();
  };
  auto ops = [](const std::map<int, std::vector<overlap_info>>& m) {
    std::ostringstream os;
    for (const auto& kv : m) {
      for (const overlap_info& op : kv.second)
        os << "(" << op.tensor_id << ", " << kv.first << ") ";
    }
    return os.str();
  };
  QYLOG(3) << rule;
  QYLOG(3) << "== overlap information";
  QYLOG(3) << "Self tensor op to up group: " << ids(self_up_overlap);
  QYLOG(3) << "Self tensor op to down group: " << ids(self_down_overlap);
  QYLOG(3) << "Other tensor op up to this group: " << ops(other_group_up_op);
  QYLOG(3) << "Other tensor op down to this group: " << ops(other_group_down_op);
  QYLOG(3) << rule;
}

// Sums the sizes of the buffers alive in each step, then prints one line per layer. Two layers in
// one step therefore show the same totals, and a step without layers prints nothing.
void NetTimeStep::show_per_step_mem_usage(NetGraph* graph, FILE* file) const {
  const int n = get_timestep_num();
  std::vector<int> feature(n, 0), weight(n, 0);
  for (const auto& kv : lmem_buffer) {
    const int start = kv.first.start_ts;
    const int end = kv.second.end_ts;
    if (end < start) continue;  // wrapped lives are not counted
    std::vector<int>* counter = nullptr;
    // Buffers belonging to layers count as feature memory. Tensors count by type, and those that
    // are neither neuron nor coefficient are left out.
    if (kv.first.is_layer_imm != 0) {
      counter = &feature;
    } else {
      const TENSOR_TYPE_T type = graph->get_tensor_type(kv.first.id);
      if (is_NEURON(type)) counter = &feature;
      if (is_COEFF(type)) counter = &weight;
    }
    if (counter == nullptr) continue;
    // The range is clamped to the table. A buffer of size 64 alive from 1 to 3 adds 64 to each of
    // steps 1, 2 and 3.
    for (int s = std::max(start, 0); s <= end && s < n; ++s)
      (*counter)[s] += kv.second.local_mem_size;
  }
  const std::map<int, std::string>& names = graph->get_layer_names();
  for (int s = 0; s < n; ++s) {
    for (int layer : timestep_table[s].layers) {
      auto it = names.find(layer);
      if (it != names.end() && !it->second.empty()) {
        fprintf(file, "layer_id=%d layer_name=%s total_size=%d feature_size=%d weight_size=%d\n",
                layer, it->second.c_str(), feature[s] + weight[s], feature[s], weight[s]);
      } else {
        fprintf(file, "layer_id=%d total_size=%d feature_size=%d weight_size=%d\n", layer,
                feature[s] + weight[s], feature[s], weight[s]);
      }
    }
  }
}

// ---------------------------------------------------------------- schedule edits

ld_st_type NetTimeStep::move_entry(int tensor_id, int src, int dst, bool list_on_error) {
  QYLOG(4) << "move tensor " << tensor_id << " from timestep " << src << " to " << dst;
  // dst may equal the row count, which asks for a new last row; a larger one would leave a gap.
  const int n = get_timestep_num();
  // A negative step names no row either.
  if (dst > n || dst < 0) QY_FATAL_NO_TRACE("invalid dst timestep when moving tensor timestep");
  int found = -1;
  if (src >= 0 && src < n) {
    const auto& moves = timestep_table[src].tensors;
    for (size_t i = 0; i < moves.size() && found < 0; ++i) {
      if (moves[i].first == tensor_id) found = static_cast<int>(i);
    }
  }
  // A src outside the table also ends here, as found is still -1.
  if (found < 0) {
    QYLOG(0) << "cannot find the tensor when moving tensor timestep";
    if (list_on_error) show_timestep();
    exit(-1);
  }
  // Taken by value, because adding a row can reallocate the table and appending to the same row
  // can reallocate its moves, and either would invalidate a reference.
  const std::pair<int, ld_st_type> move = timestep_table[src].tensors[found];
  if (dst == n) {
    add_gdma0_ts_field({move});
  } else {
    timestep_table[dst].tensors.push_back(move);
  }
  // The row is looked up again, since the table may have grown. The index still fits because the
  // append went to the end, even when src equals dst.
  auto& moves = timestep_table[src].tensors;
  moves.erase(moves.begin() + found);
  return move.second;
}

// Edits the rows alone; the lives in lmem_buffer stay as they were.
void NetTimeStep::move_tensor_timestep_without_membuf(int tensor_id, int src, int dst) {
  move_entry(tensor_id, src, dst, true);
}

// Moves the entry first and then adjusts the buffer that belongs to it: a store can extend the end
// of a life, while other kinds shift its start. If no buffer matches, the run stops with the row
// already changed.
void NetTimeStep::move_tensor_timestep(int tensor_id, int src, int dst) {
  const ld_st_type kind = move_entry(tensor_id, src, dst, false);
  if (kind == TIMESTEP_STORE) {
    for (auto& kv : lmem_buffer) {
      if (kv.first.is_layer_imm != 0 || kv.first.id != tensor_id) continue;
      const int h = kv.first.start_ts;
      const int l = kv.second.end_ts;
      const bool covers = (h < l && h < src && src <= l) || (l < h && (src <= l || src > h));
      if (!covers) continue;
      // The end is pushed out but not pulled in. For a life of 2 to 4, moving the store from 4 to
      // 6 makes the end 6, while moving it to 3 leaves the end at 4.
      if (l < dst) kv.second.end_ts = dst;
      return;
    }
  } else {
    for (auto it = lmem_buffer.begin(); it != lmem_buffer.end(); ++it) {
      if (it->first.is_layer_imm != 0 || it->first.id != tensor_id || it->first.start_ts != src)
        continue;
      // The start step is part of the key, so the entry has to be taken out and filed again. Key
      // and value are copied first because erase destroys them. A life of 0 to 5 whose load moves
      // to 2 becomes 2 to 5.
      const mem_buffer_value value = it->second;
      mem_buffer_key key = it->first;
      lmem_buffer.erase(it);
      key.start_ts = dst;
      lmem_buffer[key] = value;
      return;
    }
  }
  QY_FATAL_NO_TRACE("cannot find the mem buffer when moving tensor timestep");
}

void NetTimeStep::update_tensor_timestep(int step,
                                         const std::vector<std::pair<int, ld_st_type>>& moves) {
  QY_ASSERT(step >= 0 && step < get_timestep_num(), "timestep %d is not in the table of %d", step,
            get_timestep_num());
  timestep_table[step].tensors = moves;
}

// Rows without layers, apart from the first and the last, hand their moves to the row before and
// disappear. Buffer lives are not renumbered here.
void NetTimeStep::combine_timestep() {
  const int n = get_timestep_num();
  std::vector<int> empty_steps;
  for (int i = 1; i <= n - 2; ++i) {
    if (timestep_table[i].layers.empty()) empty_steps.push_back(i);
  }
  // Going from back to front keeps the remaining indices valid and lets runs of empty rows
  // collapse. With rows 2 and 3 empty, the moves of 3 pass to 2 and then, together with those of
  // 2, to row 1.
  for (auto it = empty_steps.rbegin(); it != empty_steps.rend(); ++it) {
    const int i = *it;
    auto& prev = timestep_table[i - 1].tensors;
    const auto& moves = timestep_table[i].tensors;
    prev.insert(prev.end(), moves.begin(), moves.end());
    timestep_table.erase(timestep_table.begin() + i);
  }
}

namespace {

bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

bool any_in(const std::vector<int>& a, const std::vector<int>& b) {
  return std::any_of(a.begin(), a.end(), [&](int x) { return has(b, x); });
}

}  // namespace

// Tells whether the layers of step s could share a step with those of s + 1, without changing the
// table. The checks look for an order between the two steps that sharing one would lose.
bool NetTimeStep::layer_can_merge_backward(NetGraph* graph, int s, bool strict) {
  const int n = get_timestep_num();
  if (s > n - 2 || s < 0) return false;
  const std::vector<int>& cur = timestep_table[s].layers;
  const std::vector<int>& next = timestep_table[s + 1].layers;
  // A load in s has to finish before a layer in s + 1 reads it, and a store in s before its
  // producer in s + 1 writes the buffer again.
  for (const auto& move : timestep_table[s].tensors) {
    const int t = move.first;
    if (is_timestep_load(move.second) && any_in(graph->get_tensor_dst_layers(t), next)) {
      // A held coefficient is in memory already for the later slices.
      if (!(is_tensor_hold_in_memory(t) && s != 0 && !strict)) return false;
    }
    if (move.second == TIMESTEP_STORE && has(next, graph->get_tensor_source_layer(t))) return false;
  }
  // The other direction: a store in s + 1 needs the result of s, and a load in s + 1 could
  // overwrite a buffer that s still reads.
  for (const auto& move : timestep_table[s + 1].tensors) {
    const int t = move.first;
    if (move.second == TIMESTEP_STORE && has(cur, graph->get_tensor_source_layer(t))) return false;
    if (is_timestep_load(move.second)) {
      const int target =
          local_concat_tensor_info.count(t) != 0
              ? local_concat_output(graph->get_basic_graph(), local_concat_tensor_info.at(t))
              : t;
      if (any_in(graph->get_tensor_dst_layers(target), cur)) return false;
    }
  }
  // A c-axis concat cannot share a step with a layer that feeds it or reads from it.
  for (int layer : next) {
    for (int in : graph->get_layer_input_tensors(layer)) {
      const int src = graph->get_tensor_source_layer(in);
      if (has(cur, src) &&
          (graph->layer_is_caxis_concat(layer) || graph->layer_is_caxis_concat(src)))
        return false;
    }
  }
  // A layer touching a local-concat input, on either side, rules out the merge altogether.
  for (const std::vector<int>* layers : {&cur, &next}) {
    for (int layer : *layers) {
      for (int t : graph->get_layer_input_tensors(layer))
        if (local_concat_tensor_info.count(t) != 0) return false;
      for (int t : graph->get_layer_output_tensors(layer))
        if (local_concat_tensor_info.count(t) != 0) return false;
    }
  }
  for (int layer : cur) {
    for (int in : graph->get_layer_input_tensors(layer)) {
      for (const auto& kv : lmem_buffer) {
        if (kv.first.is_layer_imm == 0 && kv.first.id == in && kv.second.end_ts == s + 1)
          return false;
      }
    }
  }
  return true;
}

namespace {

using move_list = std::list<std::pair<int, ld_st_type>>;

bool list_has(const move_list& moves, int id, ld_st_type kind) {
  return std::any_of(moves.begin(), moves.end(), [&](const std::pair<int, ld_st_type>& m) {
    return m.first == id && m.second == kind;
  });
}

}  // namespace

// Finds how far a move at the given step may travel: loads toward step 0, the others toward the
// last row. The result is a limit; the table stays unchanged.
int NetTimeStep::tensor_range_end_timestep(const std::pair<int, ld_st_type>& move, int step,
                                           const Graph* graph,
                                           const std::vector<move_list>& moves_by_step) {
  const int n = get_timestep_num();
  if (move.second == TIMESTEP_MOVE) return n - 1;
  // With a single stage the search for clashes with a neighbouring slice is skipped, and a move
  // may go all the way.
  if (swpipl_stage_num == 1) return is_timestep_load(move.second) ? 0 : n - 1;
  QY_ASSERT(step >= 0 && step < n && static_cast<int>(moves_by_step.size()) >= n,
            "timestep %d with %d move lists in a table of %d", step,
            static_cast<int>(moves_by_step.size()), n);
  const int t = move.first;
  const bool concat_input = local_concat_tensor_info.count(t) != 0;
  auto layer_of = [&](int id) { return graph->must_get_layer_by_id(id); };

  if (is_timestep_load(move.second)) {
    const int target =
        concat_input ? local_concat_output(graph, local_concat_tensor_info.at(t)) : t;
    // The load has to stay behind the nearest earlier use of the old contents. With the load at 4
    // and a reader in step 2, the answer is 3. A reader in the starting step gives step + 1, and
    // no reader gives 0.
    for (int i = step; i >= 0; --i) {
      for (int layer : timestep_table[i].layers) {
        if (tensors_have_id(layer_of(layer)->get_input_tensors(), target)) return i + 1;
      }
      // Storing the concat output reads the buffer this input is loaded into, so it limits the
      // load like a reader.
      if (concat_input && list_has(moves_by_step[i], target, TIMESTEP_STORE)) return i + 1;
    }
    return 0;
  }

  // A store may wait until just before its buffer is written again. With the store at 3 and the
  // producer in step 6, the limit is 5.
  int end = n - 1;
  const GraphNode* producer = graph->must_get_tensor_by_id(t)->get_src_layer();
  if (producer != nullptr && (producer->is(QYNET_CONCAT) || concat_input)) {
    const GraphNode* concat = concat_input ? layer_of(local_concat_tensor_info.at(t)) : producer;
    // The concat's buffer is filled in parts, so a load or a producing layer of each local input
    // can end the range. Taking the minimum keeps the earliest of them.
    for (const GraphEdge* e : concat->get_input_tensors()) {
      if (local_concat_tensor_info.count(e->get_id()) == 0) continue;
      for (int j = step; j < n; ++j) {
        bool hit = list_has(moves_by_step[j], e->get_id(), TIMESTEP_LOAD);
        for (int layer : timestep_table[j].layers)
          hit = hit || tensors_have_id(layer_of(layer)->get_output_tensors(), e->get_id());
        if (hit) end = std::min(end, j - 1);
      }
    }
  }
  if (!concat_input) {
    for (int j = step; j < n; ++j) {
      bool hit = false;
      for (int layer : timestep_table[j].layers)
        hit = hit || tensors_have_id(layer_of(layer)->get_output_tensors(), t);
      if (hit) {
        end = std::min(end, j - 1);
        break;
      }
    }
  }
  return end;
}

// Checks a move against the lives already assigned. A dst equal to the row count is refused,
// although move_entry would accept it as a new row, and local-concat inputs stay where they are.
bool NetTimeStep::tensor_can_move(const NetGraph* graph, std::pair<int, ld_st_type> move, int src,
                                  int dst) {
  const int n = get_timestep_num();
  const int t = move.first;
  if (src < 0 || src >= n || dst < 0 || dst >= n) return false;
  if (local_concat_tensor_info.count(t) != 0) return false;

  // The start step is not known here, so the buffer is searched by id. If the tensor has several,
  // the first in table order is used.
  auto iter = lmem_buffer.begin();
  while (iter != lmem_buffer.end() && !(iter->first.is_layer_imm == 0 && iter->first.id == t))
    ++iter;
  auto l2_iter = l2mem_buffer.begin();
  while (l2_iter != l2mem_buffer.end() &&
         !(l2_iter->first.is_layer_imm == 0 && l2_iter->first.id == t))
    ++l2_iter;
  const std::vector<int> consumers = graph->get_tensor_dst_layers(t);

  const int source = graph->get_tensor_source_layer(t);
  if (source != -1 && graph->get_layer_type(source) == QYNET_CONCAT) {
    // A convolution reading a concatenation keeps its input where it is.
    for (int user : consumers) {
      if (graph->get_layer_type(user) != QYNET_CONV) continue;
      for (const TimestepRow& row : timestep_table)
        if (has(row.layers, user)) return false;
    }
  }

  if (is_timestep_load(move.second)) {
    QY_ASSERT(iter != lmem_buffer.end() || l2_iter != l2mem_buffer.end());
    // The walk leaves out src and includes dst. A consumer in a step it reaches blocks the load,
    // whether it moves forward or back.
    const int dir = dst > src ? 1 : -1;
    for (int i = src; i != dst;) {
      i += dir;
      if (any_in(consumers, timestep_table[i].layers)) return false;
    }
    return true;
  }
  if (move.second == TIMESTEP_STORE) {
    QY_ASSERT(iter != lmem_buffer.end());
    const int h = iter->first.start_ts;
    const int l = iter->second.end_ts;
    if (h < l && dst <= h) return false;
    // A wrapped life has two parts, and the store has to stay in its own. With start 4 and end 1,
    // a store at 5 cannot go to 4 or lower, and one at 1 cannot go to 4 or higher.
    if (h > l && src > h && dst <= h) return false;
    if (h > l && src < h && dst >= h) return false;
    // j becomes the first step that runs the producer, or stays n when the table does not contain
    // it.
    int j = n;
    for (int i = 0; i < n && j == n; ++i) {
      if (has(timestep_table[i].layers, source)) j = i;
    }
    // With a life of 1 to 5 and the producer in step 3, the store may go to 4 but not to 2. When
    // an unwrapped life starts at the producer, the test on h above has already refused the steps
    // up to it.
    return j == n || j == h || h >= l || dst > j;
  }
  return true;
}

// Replaces rows and buffers together, so that lives and step numbers agree. Row i takes one entry
// from layers and one from tensors, which is why their lengths must match.
void NetTimeStep::reset_timestep(std::vector<std::vector<int>> layers,
                                 std::vector<std::vector<std::pair<int, ld_st_type>>> tensors,
                                 mem_buffer_table lmem, mem_buffer_table l2mem, int) {
  timestep_table.clear();
  QY_ASSERT(layers.size() == tensors.size(),
            "layers.size(): %lu should be euqal to tensors.size(): %lu",
            static_cast<unsigned long>(layers.size()), static_cast<unsigned long>(tensors.size()));
  for (size_t i = 0; i < layers.size(); ++i)
    add_tpu0_gdma0_ts_field(std::move(layers[i]), std::move(tensors[i]));
  lmem_buffer = std::move(lmem);
  l2mem_buffer = std::move(l2mem);
  for (const auto& kv : lmem_buffer) {
    if (kv.first.is_layer_imm != 0) continue;
    // A hold records a step, which may be different under the new table, so held and canceled
    // entries both take the new start of their buffer. A hold whose tensor has no local buffer
    // keeps its old step.
    auto held = hold_coeff_tensor.find(kv.first.id);
    if (held != hold_coeff_tensor.end()) held->second = kv.first.start_ts;
    auto canceled = canceled_hold_coeff.find(kv.first.id);
    if (canceled != canceled_hold_coeff.end()) canceled->second = kv.first.start_ts;
  }
}

}  // namespace qycompiler
