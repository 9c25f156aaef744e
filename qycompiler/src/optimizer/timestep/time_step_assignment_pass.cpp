#include "optimizer/timestep/time_step_assignment_pass.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <unordered_set>
#include <vector>

#include "conv_predicates.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "optimizer/memory/coeff_reload_opt.h"
#include "optimizer/layer_group/qycompiler_group_check_scratch.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/tensor_id_set.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

bool in_list(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool is_shape(const GraphEdge* t) { return t->is(QYNET_NEURON_SHAPE); }

// Saturating int arithmetic of the slacks: cycle sums never wrap around.
int sat(int64_t v) {
  return static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(v, INT_MAX)));
}

// The steps whose layers read (ins) or write (outs) each tensor, ascending.
// The layers of the steps stay put while the moves are shifted, so the life
// ends of plain loads and stores are read from here instead of walking the
// steps for every candidate move.
struct StepUses {
  const NetTimeStep* table = nullptr;       // the table they were read from
  std::vector<std::vector<int>> ins, outs;  // by tensor id; empty: none
  std::vector<int> filled;                  // the ids whose lists are filled
};

const StepUses* g_step_uses = nullptr;

// The steps of `id` in `by_id`, or null when there are none.
const std::vector<int>* steps_of(const std::vector<std::vector<int>>& by_id, int id) {
  if (id < 0 || static_cast<size_t>(id) >= by_id.size() || by_id[id].empty()) return nullptr;
  return &by_id[id];
}

// Fills `uses` for `table`; the storage of earlier tables is reused (lists
// past the ids of this one stay empty).
void step_uses_of(const Graph* graph, NetTimeStep* table, StepUses& uses) {
  uses.table = nullptr;
  for (int id : uses.filled) {
    uses.ins[id].clear();
    uses.outs[id].clear();
  }
  uses.filled.clear();
  int max_id = -1;
  for (int s = 0; s < table->get_timestep_num(); ++s) {
    for (int id : table->get_layers(s)) {
      const GraphNode* layer = graph->must_get_layer_by_id(id);
      for (auto* list : {&layer->get_input_tensors(), &layer->get_output_tensors()}) {
        for (const GraphEdge* t : *list) {
          // Uses are kept by id: the table answers for a table with odd ids.
          if (t->get_id() < 0) return;
          max_id = std::max(max_id, t->get_id());
        }
      }
    }
  }
  uses.table = table;
  if (uses.ins.size() < static_cast<size_t>(max_id + 1)) {
    uses.ins.resize(max_id + 1);
    uses.outs.resize(max_id + 1);
  }
  for (int s = 0; s < table->get_timestep_num(); ++s) {
    for (int id : table->get_layers(s)) {
      const GraphNode* layer = graph->must_get_layer_by_id(id);
      for (const GraphEdge* t : layer->get_input_tensors()) {
        std::vector<int>& steps = uses.ins[t->get_id()];
        if (steps.empty()) uses.filled.push_back(t->get_id());
        if (steps.empty() || steps.back() != s) steps.push_back(s);
      }
      for (const GraphEdge* t : layer->get_output_tensors()) {
        std::vector<int>& steps = uses.outs[t->get_id()];
        if (steps.empty()) uses.filled.push_back(t->get_id());
        if (steps.empty() || steps.back() != s) steps.push_back(s);
      }
    }
  }
}

// NetTimeStep::tensor_range_end_timestep, with the plain load and store
// answered from g_step_uses; the concat cases still ask the table.
int range_end(NetTimeStep* table, const move_t& move, int step, const Graph* graph,
              const move_lists_t& lists) {
  const int n = table->get_timestep_num();
  const int t = move.first;
  if (g_step_uses == nullptr || g_step_uses->table != table || move.second == TIMESTEP_MOVE ||
      table->get_swpipl_stage_num() == 1 || step < 0 || step >= n ||
      static_cast<int>(lists.size()) < n || table->get_local_concat_tensor_info().count(t) != 0) {
    return table->tensor_range_end_timestep(move, step, graph, lists);
  }
  if (is_timestep_load(move.second)) {
    // One past the last step up to `step` that reads the tensor.
    const std::vector<int>* steps = steps_of(g_step_uses->ins, t);
    if (steps == nullptr) return 0;
    auto after = std::upper_bound(steps->begin(), steps->end(), step);
    return after == steps->begin() ? 0 : *std::prev(after) + 1;
  }
  const GraphNode* producer = graph->must_get_tensor_by_id(t)->get_src_layer();
  if (producer != nullptr && producer->is(QYNET_CONCAT)) {
    return table->tensor_range_end_timestep(move, step, graph, lists);
  }
  // One before the first step from `step` on that writes the tensor again.
  const std::vector<int>* steps = steps_of(g_step_uses->outs, t);
  if (steps == nullptr) return n - 1;
  auto first = std::lower_bound(steps->begin(), steps->end(), step);
  return first == steps->end() ? n - 1 : *first - 1;
}

// The tensors the layers of every step touch (tensors_accessed_by_npu),
// sorted, read once per step while the layers and local concats of the
// table stay put.
struct NpuTouched {
  const NetTimeStep* table = nullptr;
  std::vector<std::vector<int>> steps;  // storage kept between tables
  std::vector<char> known;
  size_t count = 0;  // the table's steps
};

NpuTouched* g_npu_touched = nullptr;

// tensors_accessed_by_npu into `ids`, sorted, each once.
void npu_touched_ids(Graph* graph, NetTimeStep* table, int step, std::vector<int>& ids) {
  ids.clear();
  const std::map<int, int>& local_concat = table->get_local_concat_tensor_info();
  for (int layer_id : table->get_layers(step)) {
    const GraphNode* layer = graph->must_get_layer_by_id(layer_id);
    for (const GraphEdge* in : layer->get_input_tensors()) {
      ids.push_back(in->get_id());
      const GraphNode* p = in->get_src_layer();
      if (p == nullptr || !p->is_c_axis_concat()) continue;
      for (const GraphEdge* pin : p->get_input_tensors()) {
        if (local_concat.count(pin->get_id()) != 0) ids.push_back(pin->get_id());
      }
    }
    for (const GraphEdge* out : layer->get_output_tensors()) {
      ids.push_back(out->get_id());
      auto it = local_concat.find(out->get_id());
      if (it != local_concat.end()) ids.push_back(local_concat_output(graph, it->second));
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

namespace {

// KeptCountsScope depth: while it is not 0 the counts are kept.
int g_counts_kept = 0;

// The counts of the running assignment, by layer id and by (tensor id, move
// kind), for one table, graph and group type.
struct AssignmentCounts {
  const NetTimeStep* table = nullptr;
  const Graph* graph = nullptr;
  group_type_t type = GROUP_NORMAL;
  std::vector<CycleCountCall>* log = nullptr;  // the counts recorded meanwhile
  std::vector<int> layer_value, move_value;
  std::vector<char> layer_known, move_known;
  std::vector<int> layers_set, moves_set;

  void reset() {
    for (int i : layers_set) layer_known[i] = 0;
    for (int i : moves_set) move_known[i] = 0;
    layers_set.clear();
    moves_set.clear();
    table = nullptr;
    graph = nullptr;
    log = nullptr;
  }
};

constexpr int kMoveKinds = 4;
constexpr int kMaxCountedId = 1 << 20;

AssignmentCounts* g_assignment_counts = nullptr;

// The slot of a count in `values`, or -1 for a count that is not kept here.
int counted_slot(int id, int kinds, int kind) {
  if (id < 0 || id >= kMaxCountedId || kind < 0 || kind >= kinds) return -1;
  return id * kinds + kind;
}

const int* known_count(const std::vector<int>& values, const std::vector<char>& known, int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= known.size() || !known[slot]) return nullptr;
  return &values[slot];
}

void keep_count(std::vector<int>& values, std::vector<char>& known, std::vector<int>& set,
                int slot, int cycles) {
  if (slot < 0) return;
  if (static_cast<size_t>(slot) >= known.size()) {
    known.resize(slot + 1, 0);
    values.resize(slot + 1, 0);
  }
  if (!known[slot]) set.push_back(slot);
  known[slot] = 1;
  values[slot] = cycles;
}

// While one lives, the assignment's counts on `table` are kept in `counts`.
class AssignmentCountsScope {
 public:
  AssignmentCountsScope(AssignmentCounts* counts, const NetTimeStep* table, const Graph* graph,
                        group_type_t type, std::vector<CycleCountCall>* log)
      : outer_(g_assignment_counts) {
    g_assignment_counts = nullptr;
    if (counts == nullptr || log == nullptr || g_counts_kept == 0 || outer_ != nullptr) return;
    counts->reset();
    counts->table = table;
    counts->graph = graph;
    counts->type = type;
    counts->log = log;
    g_assignment_counts = counts;
  }
  ~AssignmentCountsScope() {
    if (g_assignment_counts != nullptr) g_assignment_counts->reset();
    g_assignment_counts = outer_;
  }
  AssignmentCountsScope(const AssignmentCountsScope&) = delete;
  AssignmentCountsScope& operator=(const AssignmentCountsScope&) = delete;

 private:
  AssignmentCounts* outer_;
};

// The storage of the layer-nearest schedule's resident tensors and of the
// running assignment's counts, kept between groups.
struct StepsScratch : GroupCheckScratch::Part {
  TensorIdSet in_local, in_l2;
  AssignmentCounts counts;
};

StepsScratch& steps_scratch(std::unique_ptr<GroupCheckScratch>& own) {
  return GroupCheckScratch::part<StepsScratch>(&GroupCheckScratch::steps, own);
}

// The count `call` made once more in a kept form: its recorded call and the
// flag a kept count sets.
void count_again(AssignmentCounts& counts, Context* ctx, const CycleCountCall& call) {
  counts.log->push_back(call);
  ctx->set_command_issue_flag(false);
}

}  // namespace

namespace {

// A count of the running assignment: the kept value of `slot` when it was
// counted before (the call then only joins the record and sets the flag),
// else `count()`, kept.
template <class Count>
int assignment_count(AssignmentCounts& counts, Context* ctx, std::vector<int>& values,
                     std::vector<char>& known, std::vector<int>& set, int slot,
                     const CycleCountCall& call, Count count) {
  if (const int* kept = known_count(values, known, slot)) {
    count_again(counts, ctx, call);
    return *kept;
  }
  const int cycles = count();
  keep_count(values, known, set, slot, cycles);
  return cycles;
}

}  // namespace

int assignment_layer_cycles(const GraphNode* layer, Context* ctx, NetTimeStep* table,
                            group_type_t type, bool difference) {
  AssignmentCounts* counts = g_assignment_counts;
  auto count = [&] { return get_layer_cycle_count(layer, ctx, table, type, difference); };
  if (counts == nullptr || counts->table != table || counts->type != type) return count();
  CycleCountCall call;
  call.layer = layer;
  call.type = type;
  call.difference = difference;
  return assignment_count(*counts, ctx, counts->layer_value, counts->layer_known,
                          counts->layers_set, counted_slot(layer->get_id(), 2, difference ? 1 : 0),
                          call, count);
}

int assignment_move_cycles(const Graph* graph, Context* ctx, NetTimeStep* table,
                           const std::pair<int, ld_st_type>& move, group_type_t type) {
  AssignmentCounts* counts = g_assignment_counts;
  auto count = [&] { return get_gdma_cycle_count(graph, ctx, table, move, type); };
  if (counts == nullptr || counts->table != table || counts->graph != graph ||
      counts->type != type)
    return count();
  CycleCountCall call;
  call.graph = graph;
  call.move = move;
  call.type = type;
  return assignment_count(*counts, ctx, counts->move_value, counts->move_known, counts->moves_set,
                          counted_slot(move.first, kMoveKinds, static_cast<int>(move.second)),
                          call, count);
}

ld_st_type get_load_type(const GraphNode* layer, int input_index) {
  return layer->local_input_from_l2mem(input_index) ? TIMESTEP_LD_G2L2 : TIMESTEP_LOAD;
}

// ---------------------------------------------------------------- concat ways

struct SubnetLayerIndex::Index {
  std::vector<int> list;
  std::unordered_set<int> ids;
  // The last list found equal to `list` (the group checks hold copies of it).
  const int* same_as = nullptr;
};

namespace {

SubnetLayerIndex::Index* g_subnet_layers = nullptr;

bool in_subnet(const std::vector<int>& subnet_layers, int id) {
  SubnetLayerIndex::Index* index = g_subnet_layers;
  if (index != nullptr && subnet_layers.size() == index->list.size()) {
    if (subnet_layers.data() != index->same_as && subnet_layers == index->list)
      index->same_as = subnet_layers.data();
    if (subnet_layers.data() == index->same_as) return index->ids.count(id) != 0;
  }
  return in_list(subnet_layers, id);
}

}  // namespace

SubnetLayerIndex::SubnetLayerIndex(const std::vector<int>& subnet_layers)
    : outer_(g_subnet_layers) {
  g_subnet_layers =
      new Index{subnet_layers, {subnet_layers.begin(), subnet_layers.end()}, subnet_layers.data()};
}

SubnetLayerIndex::~SubnetLayerIndex() {
  delete g_subnet_layers;
  g_subnet_layers = outer_;
}

bool tensor_st_by_concatway_judge(const GraphEdge* tensor, const std::vector<int>& group_layers,
                                  int& concat_id, const std::vector<int>& subnet_layers) {
  if (group_layers.size() == 1) return false;
  int count = 0;
  for (const GraphNode* c : tensor->get_dst_layers()) {
    if (!in_subnet(subnet_layers, c->get_id())) return false;
    const bool inside = in_list(group_layers, c->get_id());
    if (c->is_c_axis_concat()) {
      const auto& ins = c->get_input_tensors();
      if (std::count(ins.begin(), ins.end(), tensor) >= 2) return false;
      if (!inside || c->get_id() == group_layers.back()) {
        count += 1;
        concat_id = c->get_id();
      }
    } else if (!inside) {
      return false;
    }
    if (count > 1) break;
  }
  return count == 1;
}

namespace {

bool is_depthwise_conv(const GraphNode* conv) {
  if (conv->get_input_tensors().empty() || conv->get_output_tensors().empty()) return false;
  const int ic = conv->get_input_tensors()[0]->get_channels();
  const int oc = conv->get_output_tensors()[0]->get_channels();
  const int groups = conv->get_param().layer_param_u.conv_param.groups;
  return is_depthwise(groups, ic, oc);
}

bool localconcat_basic(const GraphEdge* tensor, const std::vector<int>& group, int& concat_id) {
  const GraphNode* p = tensor->get_src_layer();
  const bool qualifies =
      p == nullptr || !in_list(group, p->get_id()) || (p->is(QYNET_CONV) && !is_depthwise_conv(p));
  if (!qualifies) return false;
  int count = 0;
  for (const GraphNode* c : tensor->get_dst_layers()) {
    if (!in_list(group, c->get_id())) continue;
    if (!c->is_c_axis_concat() || c->get_id() == group.back()) return false;
    count += 1;
    concat_id = c->get_id();
    if (count > 1) break;
  }
  return count == 1;
}

const GraphEdge* conv_weight(const GraphNode* conv) {
  const auto& ins = conv->get_input_tensors();
  return ins.size() > 1 ? ins[1] : nullptr;
}

}  // namespace

bool tensor_st_by_localconcatway_judge(Graph* graph, GraphEdge* tensor,
                                       const std::vector<int>& group_layers, int& concat_id) {
  if (group_layers.size() == 1 || !concat_local_layer_optimize) return false;
  if (!localconcat_basic(tensor, group_layers, concat_id)) return false;
  const GraphNode* p = tensor->get_src_layer();
  if (p != nullptr && p->is(QYNET_CONV)) {
    const GraphEdge* weight = conv_weight(p);
    const GraphNode* concat = graph->must_get_layer_by_id(concat_id);
    // Two convolutions sharing one weight tensor never both write into the concat.
    for (const GraphEdge* e : concat->get_input_tensors()) {
      if (e == tensor) continue;
      const GraphNode* ep = e->get_src_layer();
      if (ep == nullptr || !ep->is(QYNET_CONV) || weight == nullptr || conv_weight(ep) != weight)
        continue;
      int scratch = -1;
      if (localconcat_basic(e, group_layers, scratch)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- layer-nearest

void layer_nearest_time_step_assignment(Graph* graph, const LgInfo& group, NetTimeStep* table,
                                        const std::vector<int>& subnet_layers) {
  const std::vector<int>& L = group.ids;
  const size_t n = L.size();
  std::unique_ptr<GroupCheckScratch> own;
  StepsScratch& scratch = steps_scratch(own);
  TensorIdSet& in_local = scratch.in_local;
  TensorIdSet& in_l2 = scratch.in_l2;
  in_local.clear();
  in_l2.clear();
  auto last_concat = [&](const GraphNode* layer) {
    return layer->is_c_axis_concat() && layer->get_id() == L.back();
  };
  // Loads of the inputs of `layer` that are not resident yet.
  auto load_inputs = [&](GraphNode* layer, bool any_concat,
                         std::vector<std::pair<int, ld_st_type>>& moves) {
    const auto& ins = layer->get_input_tensors();
    for (size_t k = 0; k < ins.size(); ++k) {
      GraphEdge* t = ins[k];
      if (is_shape(t)) continue;
      const ld_st_type kind = get_load_type(layer, static_cast<int>(k));
      if (kind == TIMESTEP_LOAD && !in_local.contains(t->get_id())) {
        moves.push_back({t->get_id(), TIMESTEP_LOAD});
        in_local.insert(t->get_id());
        const bool concat = any_concat ? layer->is(QYNET_CONCAT) : layer->is_c_axis_concat();
        int concat_id = -1;
        if (concat && tensor_st_by_localconcatway_judge(graph, t, L, concat_id))
          table->set_st_by_localconcatway_flag(t->get_id(), concat_id);
      } else if (kind == TIMESTEP_LD_G2L2 && !in_l2.contains(t->get_id())) {
        moves.push_back({t->get_id(), TIMESTEP_LD_G2L2});
        in_l2.insert(t->get_id());
      }
    }
  };

  // A row for every layer, the first loads and the last stores: grown on
  // demand the rows would be moved again and again for every candidate.
  table->get_timestep_table().reserve(table->get_timestep_table().size() + n + 2);
  for (size_t i = 0; i < n; ++i) {
    GraphNode* X = graph->must_get_layer_by_id(L[i]);
    if (i == 0) {
      TimestepRow first = table->spare_row();
      load_inputs(X, true, first.tensors);
      if (!first.tensors.empty()) table->get_timestep_table().push_back(std::move(first));
    }
    // The rows reuse the storage of the table's last schedule.
    TimestepRow row = table->spare_row();
    std::vector<int>& layers = row.layers;
    std::vector<std::pair<int, ld_st_type>>& moves = row.tensors;
    if (!last_concat(X)) layers.push_back(X->get_id());
    for (const GraphEdge* out : X->get_output_tensors()) in_local.insert(out->get_id());
    if (i + 1 < n) {
      GraphNode* Y = graph->must_get_layer_by_id(L[i + 1]);
      if (!last_concat(Y)) {
        load_inputs(Y, false, moves);
      } else {
        for (const GraphEdge* t : Y->get_input_tensors()) {
          if (!is_tensor_from_out_of_group(t, L)) continue;
          moves.push_back({t->get_id(), TIMESTEP_MOVE});
          table->add_layer_for_concat(Y->get_id());
        }
      }
    }
    if (i > 0) {
      const GraphNode* prev = graph->must_get_layer_by_id(L[i - 1]);
      for (GraphEdge* t : prev->get_output_tensors()) {
        if (is_shape(t)) continue;
        int concat_id = -1;
        if (tensor_st_by_concatway_judge(t, L, concat_id, subnet_layers)) {
          moves.push_back({t->get_id(), TIMESTEP_STORE});
          table->set_st_by_concatway_flag(t->get_id(), concat_id);
        } else if (is_tensor_point_out_of_group(t, L)) {
          moves.push_back({t->get_id(), TIMESTEP_STORE});
        }
        int local_id = -1;
        if (tensor_st_by_localconcatway_judge(graph, t, L, local_id))
          table->set_st_by_localconcatway_flag(t->get_id(), local_id);
      }
    }
    // The row goes in as it is (add_tpu0_gdma0_ts_field would copy it, once
    // for every group the search tries).
    if (!layers.empty() || !moves.empty()) table->get_timestep_table().push_back(std::move(row));
    if (i + 1 == n && (!X->is_c_axis_concat() || n == 1)) {
      TimestepRow last = table->spare_row();
      std::vector<std::pair<int, ld_st_type>>& stores = last.tensors;
      for (const GraphEdge* t : X->get_output_tensors()) {
        if (is_shape(t)) continue;
        stores.push_back({t->get_id(), TIMESTEP_STORE});
        int concat_id = -1;
        if (tensor_st_by_concatway_judge(t, L, concat_id, subnet_layers))
          table->set_st_by_concatway_flag(t->get_id(), concat_id);
      }
      if (!stores.empty()) table->get_timestep_table().push_back(std::move(last));
    }
  }
  if (concat_local_layer_optimize) table->combine_timestep();
  avoid_bank_conflict_in_timestep(graph, table);
  if (use_software_pipeline && n > 1) {
    table->software_pipepline(graph);
  } else {
    // Buffer generation needs a stage for every move, pipelined or not.
    for (int s = 0; s < table->get_timestep_num(); ++s) {
      for (const auto& m : table->get_tensors(s)) table->set_tensor_swpipl_stage(m, 0);
    }
  }
}

// ---------------------------------------------------------------- bank conflicts

std::set<int> tensors_accessed_by_npu(Graph* graph, NetTimeStep* table, int step) {
  std::vector<int> ids;
  npu_touched_ids(graph, table, step, ids);
  return std::set<int>(ids.begin(), ids.end());
}

bool tensor_conflict_with_npu_exe(Graph* graph, NetTimeStep* table, int tensor_id, int step) {
  NpuTouched* touched = g_npu_touched;
  if (touched == nullptr || touched->table != table || step < 0 ||
      static_cast<size_t>(step) >= touched->count) {
    return tensors_accessed_by_npu(graph, table, step).count(tensor_id) != 0;
  }
  std::vector<int>& ids = touched->steps[step];
  if (!touched->known[step]) {
    npu_touched_ids(graph, table, step, ids);
    touched->known[step] = 1;
  }
  return std::binary_search(ids.begin(), ids.end(), tensor_id);
}

void avoid_bank_conflict_in_timestep(Graph* graph, NetTimeStep* table) {
  const int N = table->get_timestep_num();
  std::vector<int> touched, stores;
  for (int s = 0; s < N; ++s) {
    npu_touched_ids(graph, table, s, touched);
    stores.clear();
    for (const auto& m : table->get_tensors(s)) {
      if (m.second == TIMESTEP_STORE && std::binary_search(touched.begin(), touched.end(), m.first))
        stores.push_back(m.first);
    }
    for (int t : stores) table->move_tensor_timestep_without_membuf(t, s, s + 1);
  }
}

// ---------------------------------------------------------------- memory-aware

int get_to_ts(bool& ok, int step, ld_st_type kind, int end) {
  if (is_timestep_load(kind)) {
    ok = step - 1 >= end;
    return step - 1;
  }
  ok = end >= step + 1;
  return step + 1;
}

namespace {

// Appends m to `to`, with a node of `spare` when it has one.
void append_move(std::list<move_t>& to, const move_t& m, std::list<move_t>* spare) {
  if (spare == nullptr || spare->empty()) {
    to.push_back(m);
    return;
  }
  spare->front() = m;
  to.splice(to.end(), *spare, spare->begin());
}

// get_timestep_cycle_slack, handing every move's cycles and buffer size to
// `note(tensor_id, cycles, size)`. With `spare`, the nodes of the old lists
// go there and the new lists take theirs instead of new ones. With
// `same_keys` the table's layer and move cycles were set by a pass over the
// same layers and moves: they are set again in place. With `sizes_known` the
// sizes were handed over by such a pass and are not found again (`note` gets 0).
template <class Note>
void cycle_slack(Graph* graph, NetTimeStep* table, Context* ctx, Note note, move_lists_t& lists,
                 std::vector<int>& slacks, const LgInfo& group, bool move_mode,
                 std::list<move_t>* spare = nullptr, bool same_keys = false,
                 bool sizes_known = false) {
  if (!same_keys) {
    table->clear_layer_cycle();
    table->clear_gdma_cycle();
  }
  const TableInfoSnapshot snapshot(table);
  const int N = table->get_timestep_num();
  const group_type_t gt = group.type;
  const GroupShapeMemo* memo = GroupShapeMemo::of(graph, group);
  slacks.assign(N, 0);
  if (spare == nullptr) {
    lists.assign(N, std::list<move_t>());
  } else {
    for (std::list<move_t>& l : lists) spare->splice(spare->end(), l);
    lists.resize(N);
  }
  for (int s = 0; s < N; ++s) {
    int64_t slack = 0;
    for (int layer_id : table->get_layers(s)) {
      const int c =
          assignment_layer_cycles(graph->must_get_layer_by_id(layer_id), ctx, table, gt, true);
      slack += c;
      table->set_layer_cycle(layer_id, c);
    }
    std::list<move_t> concat_moves;
    for (const move_t& m : table->get_tensors(s)) {
      const int g = assignment_move_cycles(graph, ctx, table, m, gt);
      table->set_gdma_cycle(m.first, g);
      int size = 0;
      if (!sizes_known) {
        const GraphEdge* t = graph->must_get_tensor_by_id(m.first);
        const int lane =
            is_COEFF(t->get_type())
                ? get_local_concat_npu_idx(graph, t, table->get_local_concat_tensor_info())
                : 0;
        QY_ASSERT(qycompiler_tensor::get_qycompiler_tensor(t->get_type()) != nullptr,
                  "no tensor object for tensor_id=%d", m.first);
        // A coefficient's size is found once per check (it follows from its shape).
        const int64_t bytes =
            tensor_local_size(t, lane, table->get_use_double_buffer_flag(m.first), gt, memo);
        size = static_cast<int>(std::min<int64_t>(bytes, INT_MAX));
      }
      note(m.first, g, size);
      if (m.second != TIMESTEP_MOVE || move_mode) slack -= g;
      append_move(m.second == TIMESTEP_MOVE ? concat_moves : lists[s], m, spare);
    }
    lists[s].splice(lists[s].end(), concat_moves);
    slacks[s] = sat(slack);
  }
}

}  // namespace

void get_timestep_cycle_slack(Graph* graph, NetTimeStep* table, Context* ctx,
                              std::map<int, int>& gdma_cycles, std::map<int, int>& mem_sizes,
                              move_lists_t& lists, std::vector<int>& slacks, const LgInfo& group,
                              bool move_mode) {
  cycle_slack(
      graph, table, ctx,
      [&](int id, int cycles, int size) {
        gdma_cycles[id] = cycles;
        mem_sizes[id] = size;
      },
      lists, slacks, group, move_mode);
}

namespace {

// Per-tensor values by id, as a map that answers 0 for an id never set; the
// storage stays for the next assignment.
class IdValues {
 public:
  void reset() {
    for (int id : set_) has_[id] = 0;
    set_.clear();
    other_.clear();
  }
  void set(int id, int v) {
    if (id < 0 || id > kMaxDenseId) {
      other_[id] = v;
      return;
    }
    if (static_cast<size_t>(id) >= has_.size()) {
      has_.resize(id + 1, 0);
      value_.resize(id + 1, 0);
    }
    if (!has_[id]) {
      has_[id] = 1;
      set_.push_back(id);
    }
    value_[id] = v;
  }
  int operator[](int id) {
    if (id >= 0 && static_cast<size_t>(id) < has_.size() && has_[id]) return value_[id];
    return other_[id];
  }

 private:
  static constexpr int kMaxDenseId = 1 << 20;
  std::vector<int> value_;
  std::vector<char> has_;
  std::vector<int> set_;
  std::map<int, int> other_;
};

template <class Cycles, class Sizes>
int best_timestep_to(Graph* graph, NetTimeStep* table, move_lists_t& lists, int s, Cycles& cyc,
                     Sizes& mem, std::vector<int>& slacks, std::list<move_t>::iterator& chosen,
                     bool move_mode) {
  int best = -1;
  int64_t best_score = 0;
  int64_t best_mem = 0;  // mem of the tensor of `best`
  for (auto it = lists[s].begin(); it != lists[s].end(); ++it) {
    const int T = it->first;
    const ld_st_type k = it->second;
    if ((k == TIMESTEP_MOVE) != move_mode) continue;
    const int64_t c_t = cyc[T];
    const int64_t mem_t = mem[T];
    const int64_t gain = std::min<int64_t>(0, slacks[s] + c_t) - slacks[s];
    const int end = range_end(table, *it, s, graph, lists);
    auto weigh = [&](int c) {
      if (k == TIMESTEP_STORE && tensor_conflict_with_npu_exe(graph, table, T, c)) return;
      if (slacks[c] <= 0) return;
      const int64_t score = gain + std::min<int64_t>(0, slacks[c] - c_t);
      if (score > best_score) {
        best = c;
        best_score = score;
        best_mem = mem_t;
        chosen = it;
      } else if (score == best_score && best != -1) {
        // Among equal scores: smaller tensors that travel a shorter way.
        const int64_t mine = mem_t * (std::abs(c - s) + 1);
        const int64_t theirs = best_mem * (std::abs(best - s) + 1);
        if (mine < theirs) {
          best = c;
          best_mem = mem_t;
          chosen = it;
        }
      }
    };
    // The target steps, weighed in this order as they come.
    if (k == TIMESTEP_MOVE) {
      for (int c = 0; c <= end; ++c) weigh(c);
    } else {
      bool ok = false;
      for (int c = get_to_ts(ok, s, k, end); ok; c = get_to_ts(ok, c, k, end)) weigh(c);
    }
  }
  return best;
}

}  // namespace

int get_best_timestep_to(Graph* graph, NetTimeStep* table, move_lists_t& lists, int s,
                         std::map<int, int>& cyc, std::map<int, int>& mem, std::vector<int>& slacks,
                         std::list<move_t>::iterator& chosen, bool move_mode) {
  return best_timestep_to(graph, table, lists, s, cyc, mem, slacks, chosen, move_mode);
}

namespace {

void write_back(NetTimeStep* table, const move_lists_t& lists) {
  for (size_t s = 0; s < lists.size(); ++s) {
    // In place: the row keeps its storage.
    table->get_tensors(static_cast<int>(s)).assign(lists[s].begin(), lists[s].end());
  }
}

// The assignment's storage, kept between assignments: the lists and their
// nodes, and the tables by id and by step.
struct AssignmentScratch : GroupCheckScratch::Part {
  IdValues cyc_of, mem_of;
  move_lists_t lists;
  std::list<move_t> spare;
  std::vector<int> slack;
  StepUses uses;
  NpuTouched touched;
};

}  // namespace

void memory_aware_time_step_assignment(Graph* graph, const LgInfo& group, NetTimeStep* table,
                                       const std::vector<int>& subnet_layers, Context* ctx) {
  layer_nearest_time_step_assignment(graph, group, table, subnet_layers);
  if (group.ids.size() <= 1 || table->get_timestep_num() == 0) return;
  const int N = table->get_timestep_num();
  std::unique_ptr<GroupCheckScratch> own;
  AssignmentScratch& scratch =
      GroupCheckScratch::part<AssignmentScratch>(&GroupCheckScratch::assignment, own);
  IdValues& cyc_of = scratch.cyc_of;
  IdValues& mem_of = scratch.mem_of;
  auto note = [&cyc_of, &mem_of](int id, int cycles, int size) {
    cyc_of.set(id, cycles);
    mem_of.set(id, size);
  };
  move_lists_t& lists = scratch.lists;
  std::list<move_t>& spare = scratch.spare;
  std::vector<int>& slack = scratch.slack;
  StepUses& uses = scratch.uses;
  step_uses_of(graph, table, uses);
  struct UsesScope {
    const StepUses* before = g_step_uses;
    explicit UsesScope(const StepUses* u) { g_step_uses = u; }
    ~UsesScope() { g_step_uses = before; }
  } scope(&uses);
  // The phases move loads and stores between the lists only: the layers of
  // the steps and the table's local concats stay as they are until the end.
  NpuTouched& touched = scratch.touched;
  touched.table = table;
  if (touched.steps.size() < static_cast<size_t>(N)) touched.steps.resize(N);
  touched.known.assign(N, 0);
  touched.count = N;
  struct TouchedScope {
    NpuTouched* before = g_npu_touched;
    explicit TouchedScope(NpuTouched* t) { g_npu_touched = t; }
    ~TouchedScope() { g_npu_touched = before; }
  } touched_scope(&touched);

  // Phase A: loads earlier, stores later.
  cyc_of.reset();
  mem_of.reset();
  cycle_slack(graph, table, ctx, note, lists, slack, group, false, &spare);
  {
    for (int s = 0; s < N; ++s) {
      while (slack[s] < 0) {
        std::list<move_t>::iterator sel;
        const int t = best_timestep_to(graph, table, lists, s, cyc_of, mem_of, slack, sel, false);
        if (t == -1) break;
        const ld_st_type k = sel->second;
        if (k == TIMESTEP_MOVE) QY_ASSERT(0, "should NOT be TIMESTEP_MOVE");
        const int dir = is_timestep_load(k) ? -1 : 1;
        move_t T = *sel;
        std::list<move_t>::iterator cur_it = sel;
        int cur = s;
        int next = s + dir;
        bool go = dir < 0 ? next >= t : next <= t;
        while (go) {
          // *cur_it is T: its node goes to the end of the next step's list.
          lists[next].splice(lists[next].end(), lists[cur], cur_it);
          slack[next] = sat(static_cast<int64_t>(slack[next]) - cyc_of[T.first]);
          slack[cur] = sat(static_cast<int64_t>(slack[cur]) + cyc_of[T.first]);
          if (next == t) break;
          // A store must not stay in a step that touches it: it travels on.
          if (k != TIMESTEP_STORE || !tensor_conflict_with_npu_exe(graph, table, T.first, next)) {
            bool found = false;
            int64_t best_score = 0;
            int best_size = 0;
            for (auto it = lists[next].begin(); it != lists[next].end(); ++it) {
              if (it->second != k) continue;
              const int end = range_end(table, *it, next, graph, lists);
              const bool eligible =
                  dir < 0 ? end <= t
                          : end >= t && !tensor_conflict_with_npu_exe(graph, table, it->first, t);
              if (!eligible) continue;
              const int64_t c = cyc_of[it->first];
              const int64_t score =
                  (std::min<int64_t>(0, slack[next] + c) - std::min<int64_t>(0, slack[next])) +
                  std::min<int64_t>(0, slack[t] - c);
              if (score <= 0) continue;
              if (!found || score > best_score ||
                  (score == best_score && mem_of[it->first] < best_size)) {
                found = true;
                best_score = score;
                best_size = mem_of[it->first];
                cur_it = it;
              }
            }
            if (!found) break;
            T = *cur_it;
          }
          cur = next;
          next += dir;
          go = dir < 0 ? next >= t : next <= t;
        }
      }
    }
  }
  write_back(table, lists);

  // Phase B: concat moves to any step with cycles to spare.
  cyc_of.reset();
  // The phase moved loads and stores between the steps only: the same moves
  // have the same sizes (tensor, lane and double buffering are unchanged),
  // so mem_of stays as phase A left it.
  auto note_cycles = [&cyc_of](int id, int cycles, int) { cyc_of.set(id, cycles); };
  cycle_slack(graph, table, ctx, note_cycles, lists, slack, group, true, &spare, true, true);
  for (int s = 0; s < N; ++s) {
    while (slack[s] < 0) {
      std::list<move_t>::iterator sel_list_iter;
      const int t =
          best_timestep_to(graph, table, lists, s, cyc_of, mem_of, slack, sel_list_iter, true);
      if (t == -1) break;
      QY_ASSERT(sel_list_iter->second == TIMESTEP_MOVE, "should be TIMESTEP_MOVE");
      const move_t T = *sel_list_iter;
      lists[t].splice(lists[t].end(), lists[s], sel_list_iter);
      slack[t] = sat(static_cast<int64_t>(slack[t]) - cyc_of[T.first]);
      slack[s] = sat(static_cast<int64_t>(slack[s]) + cyc_of[T.first]);
    }
  }
  write_back(table, lists);
}

// ---------------------------------------------------------------- kept assignments

using KeptBuffers = std::vector<std::pair<mem_buffer_key, mem_buffer_value>>;

struct AssignmentReuse::Record {
  NetTimeStep* table = nullptr;
  bool kept = false;   // an assignment that succeeded is kept
  bool armed = false;  // the next assignment may take it
  std::vector<int> ids;
  group_type_t type = GROUP_NORMAL;
  shape_secs secs;
  std::vector<int> subnet;
  std::map<int, int> double_buffer;  // the one table entry clear() keeps
  KeptBuffers lmem, l2mem;           // as the assignment left them
  std::vector<CycleCountCall> counts;  // the cycle counts it asked for
  std::vector<char> asked_before;      // by count: the same count came earlier
  std::vector<int> slots;              // scratch of mark_counts_asked_before

  bool same_request(const LgInfo& group, const shape_secs& s,
                    const std::vector<int>& subnet_layers) const {
    return group.type == type && s.nsecs == secs.nsecs && s.dsecs == secs.dsecs &&
           s.hsecs == secs.hsecs && s.wsecs == secs.wsecs && group.ids == ids &&
           subnet_layers == subnet && table->get_double_buffer_tensor_info() == double_buffer;
  }
};

namespace {

std::vector<AssignmentReuse::Record*> g_reuse;
// Records of ended reuses, whose storage the next ones take over (the group
// search makes one for every candidate group).
std::vector<std::unique_ptr<AssignmentReuse::Record>> g_spare_records;

AssignmentReuse::Record* reuse_of(const NetTimeStep* table) {
  for (AssignmentReuse::Record* r : g_reuse) {
    if (r->table == table) return r;
  }
  return nullptr;
}

bool same_count(const CycleCountCall& a, const CycleCountCall& b) {
  if (a.layer != b.layer || a.type != b.type) return false;
  if (a.layer != nullptr) return a.difference == b.difference;
  return a.graph == b.graph && a.move == b.move;
}

size_t count_hash(const CycleCountCall& c) {
  uint64_t h = c.layer != nullptr ? reinterpret_cast<uintptr_t>(c.layer)
                                  : reinterpret_cast<uintptr_t>(c.graph);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(c.move.first);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(c.move.second);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(c.type);
  h = h * 0x9E3779B97F4A7C15ull ^ (c.difference ? 1u : 0u);
  return static_cast<size_t>(h ^ (h >> 29));
}

// Marks every count of the record that an earlier one of it makes again.
void mark_counts_asked_before(AssignmentReuse::Record& r) {
  const std::vector<CycleCountCall>& calls = r.counts;
  size_t cap = 16;
  while (cap < 2 * calls.size()) cap <<= 1;
  r.slots.assign(cap, -1);
  r.asked_before.assign(calls.size(), 0);
  for (size_t i = 0; i < calls.size(); ++i) {
    size_t h = count_hash(calls[i]) & (cap - 1);
    while (r.slots[h] != -1 && !same_count(calls[r.slots[h]], calls[i])) h = (h + 1) & (cap - 1);
    if (r.slots[h] != -1) {
      r.asked_before[i] = 1;
    } else {
      r.slots[h] = static_cast<int>(i);
    }
  }
}

// Makes the record's counts again. With the counts kept, a count asked
// before in the same run finds what that one left kept: it only sets the
// command-issue flag, as a count that finds a kept one does before all else.
void take_counts_back(const AssignmentReuse::Record& r, Context* ctx, NetTimeStep* table) {
  const bool marked = g_counts_kept != 0 && r.asked_before.size() == r.counts.size();
  repeat_cycle_counts(r.counts, ctx, table, marked ? &r.asked_before : nullptr);
}

// Puts the kept buffers back, in place when the keys are the same.
void restore_buffers(mem_buffer_table& buffers, const KeptBuffers& kept) {
  bool same_keys = buffers.size() == kept.size();
  auto it = buffers.begin();
  for (size_t i = 0; same_keys && i < kept.size(); ++i, ++it) {
    same_keys = !(it->first < kept[i].first) && !(kept[i].first < it->first);
  }
  if (!same_keys) {
    buffers = mem_buffer_table(kept.begin(), kept.end());
    return;
  }
  it = buffers.begin();
  for (size_t i = 0; i < kept.size(); ++i, ++it) it->second = kept[i].second;
}

}  // namespace

AssignmentReuse::AssignmentReuse(NetTimeStep* table) {
  if (g_spare_records.empty()) {
    record_ = new Record();
  } else {
    record_ = g_spare_records.back().release();
    g_spare_records.pop_back();
  }
  record_->table = table;
  g_reuse.push_back(record_);
}

AssignmentReuse::~AssignmentReuse() {
  g_reuse.erase(std::find(g_reuse.begin(), g_reuse.end(), record_));
  // Nothing is kept for the next owner; the fields are all set anew before
  // `kept` is set again.
  record_->table = nullptr;
  record_->kept = false;
  record_->armed = false;
  record_->counts.clear();
  if (g_spare_records.size() < 4) {
    g_spare_records.emplace_back(record_);
  } else {
    delete record_;
  }
}

void AssignmentReuse::reuse_next() { record_->armed = true; }

KeptCountsScope::KeptCountsScope() { ++g_counts_kept; }

KeptCountsScope::~KeptCountsScope() { --g_counts_kept; }

// ---------------------------------------------------------------- entry and pass

int time_step_assignment(Graph* graph, const LgInfo& group, BasicTimeStep* basic, Context* ctx,
                         const shape_secs& secs, const std::vector<int>& subnet_layers) {
  NetTimeStep* table = dynamic_cast<NetTimeStep*>(basic);
  QY_ASSERT(table != nullptr, "the group's time-step table is no NetTimeStep");
  AssignmentReuse::Record* reuse = g_reuse.empty() ? nullptr : reuse_of(table);
  // Only the memory-aware assignments of groups of several layers are kept.
  const bool keepable = reuse != nullptr && group.ids.size() > 1 && timestep_method == 1;
  if (reuse != nullptr) {
    const bool armed = reuse->armed;
    reuse->armed = false;
    if (armed && keepable && reuse->kept && reuse->same_request(group, secs, subnet_layers) &&
        stripe_mine_max_slice(graph, group, secs) == 0) {
      restore_buffers(table->get_lmem_buffer(), reuse->lmem);
      restore_buffers(table->get_l2mem_buffer(), reuse->l2mem);
      take_counts_back(*reuse, ctx, table);
      return 0;
    }
    reuse->kept = false;
  }
  table->clear();
  if (keepable) reuse->counts.clear();
  std::unique_ptr<CycleCountLog> log(keepable ? new CycleCountLog(&reuse->counts) : nullptr);
  // Kept only while the counts are recorded here: the record is then the
  // one log the counts join.
  std::unique_ptr<GroupCheckScratch> own;
  const AssignmentCountsScope counts_scope(keepable ? &steps_scratch(own).counts : nullptr, table,
                                           graph, group.type,
                                           keepable ? &reuse->counts : nullptr);
  const int ret = stripe_mine_max_slice(graph, group, secs);
  if (ret != 0) return ret;
  if (timestep_method == 1) {
    memory_aware_time_step_assignment(graph, group, table, subnet_layers, ctx);
  } else {
    layer_nearest_time_step_assignment(graph, group, table, subnet_layers);
  }
  table->generate_hold_coeff_tensor(graph);
  if (use_partial_coeff_reload && group.ids.size() > 1) {
    coeff_reload_open(graph, table, ctx, group.type);
  }
  if (keepable) {
    reuse->kept = true;
    reuse->ids = group.ids;
    reuse->type = group.type;
    reuse->secs = secs;
    reuse->subnet = subnet_layers;
    reuse->double_buffer = table->get_double_buffer_tensor_info();
    reuse->lmem.assign(table->get_lmem_buffer().begin(), table->get_lmem_buffer().end());
    reuse->l2mem.assign(table->get_l2mem_buffer().begin(), table->get_l2mem_buffer().end());
    mark_counts_asked_before(*reuse);
  }
  return 0;
}

bool TimeStepAssignmentPass::run(LgPassIR* ir, Context* ctx) {
  for (BasicTimeStep* t : ir->time_steps) delete t;
  ir->time_steps.clear();
  for (size_t g = 0; g < ir->layer_groups.size(); ++g) {
    std::unique_ptr<NetTimeStep> table(new NetTimeStep());
    const shape_secs secs = init_group_data_secs(ir->net_graph, ir->layer_groups[g]);
    if (time_step_assignment(ir->graph, ir->layer_groups[g], table.get(), ctx, secs,
                             ir->layer_ids) != 0) {
      QYLOG(0) << "time step assign failed for group " << g;
      return false;
    }
    ir->time_steps.push_back(table.release());
  }
  return true;
}

std::unique_ptr<LgPass> CreateTimeStepAssignmentPass() {
  return std::unique_ptr<LgPass>(new TimeStepAssignmentPass());
}

}  // namespace qycompiler
