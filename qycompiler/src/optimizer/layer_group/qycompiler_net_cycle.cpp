#include "optimizer/layer_group/qycompiler_net_cycle.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_tensor_factory.h"
#include "optimizer/layer_group/equal_bytes.h"
#include "optimizer/layer_group/kept_counts_table.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// The table entries the scratch table of a count copies.
struct KeptTableInfo {
  std::map<int, int> double_buffer;
  std::map<int, int> local_concat;
  std::vector<int> layer_for_concat;
  bool operator==(const KeptTableInfo& o) const {
    return double_buffer == o.double_buffer && local_concat == o.local_concat &&
           layer_for_concat == o.layer_for_concat;
  }
};

// The entries of the table a TableInfoSnapshot holds still, read once.
struct TableInfoState {
  const NetTimeStep* table = nullptr;
  std::shared_ptr<const KeptTableInfo> info;
};

namespace {

int clamp_cycles(int64_t v) {
  return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(v, INT_MAX)));
}

int read_cycles(void* node) {
  const uint64_t c = QYFunc::instance()->dl_get_cmd_id_cycle(static_cast<cmd_id_node*>(node));
  return static_cast<int>(std::min<uint64_t>(c, INT_MAX));
}

// ---- kept counts

using SharedInfo = std::shared_ptr<const KeptTableInfo>;

TableInfoState* g_snapshot = nullptr;

bool same_as_table(const KeptTableInfo& info, NetTimeStep* table) {
  return info.double_buffer == table->get_double_buffer_tensor_info() &&
         info.local_concat == table->get_local_concat_tensor_info() &&
         info.layer_for_concat == table->get_layer_for_concat();
}

// Kept entries found equal to the snapshot take its copy over, so that the
// next look-up in the same snapshot compares one pointer.
bool same_info(SharedInfo& kept, NetTimeStep* table) {
  if (g_snapshot == nullptr || g_snapshot->table != table) return same_as_table(*kept, table);
  if (kept == g_snapshot->info) return true;
  if (!(*kept == *g_snapshot->info)) return false;
  kept = g_snapshot->info;
  return true;
}

// The copy of the entries read last, while a memo lives: a new copy equal
// to it is that one, so that the kept entries found equal to one snapshot
// are found equal to the next by their pointer.
SharedInfo* g_last_info = nullptr;

SharedInfo info_of(NetTimeStep* table) {
  if (g_snapshot != nullptr && g_snapshot->table == table) return g_snapshot->info;
  if (g_last_info != nullptr && *g_last_info && same_as_table(**g_last_info, table))
    return *g_last_info;
  SharedInfo info = std::make_shared<const KeptTableInfo>(
      KeptTableInfo{table->get_double_buffer_tensor_info(), table->get_local_concat_tensor_info(),
                    table->get_layer_for_concat()});
  if (g_last_info != nullptr) *g_last_info = info;
  return info;
}

// A state is written once into a string when a count is kept, and read
// against the kept string in place when one is looked for: a kept count is
// found without building its state again.
// Every piece has a size known at compile time.
struct StateWriter {
  std::string& state;
  template <size_t N>
  void piece(const void* p) {
    state.append(static_cast<const char*>(p), N);
  }
};

struct StateSize {
  size_t size = 0;
  template <size_t N>
  void piece(const void*) {
    size += N;
  }
};

// Reads a kept state of the same size as the one being matched.
struct StateMatcher {
  const char* at;
  bool same = true;
  template <size_t N>
  void piece(const void* p) {
    if (same) same = equal_bytes<N>(at, p);
    at += N;
  }
};

// Whether the state `fill` writes is `kept`.
template <class Fill>
bool same_state(const std::string& kept, Fill fill) {
  StateSize size;
  fill(size);
  if (size.size != kept.size()) return false;
  StateMatcher matcher{kept.data()};
  fill(matcher);
  return matcher.same;
}

// The plain fields of a tensor record: all but the host data and the
// tensor-array state, which no count reads.
// Inlined: the match runs for every count the group search asks for.
template <class Sink>
[[gnu::always_inline]] inline void append_tensor(Sink& state, const GraphEdge* t) {
  const int id = t->get_id();
  state.template piece<sizeof(id)>(&id);
  const tensor_param& p = t->get_param();
  const char* base = reinterpret_cast<const char*>(&p);
  state.template piece<offsetof(tensor_param, host_mem)>(base);
  state.template piece<sizeof(tensor_param) - offsetof(tensor_param, global_store_mode)>(
      base + offsetof(tensor_param, global_store_mode));
}

template <class Sink>
[[gnu::always_inline]] inline void append_layer(Sink& state, const GraphNode* layer) {
  const int id = layer->get_id();
  state.template piece<sizeof(id)>(&id);
  state.template piece<sizeof(layer_param)>(&layer->get_param());
}

const char kStateBar = '|';

template <class Sink>
void layer_state(Sink& state, const GraphNode* layer) {
  append_layer(state, layer);
  for (const GraphEdge* t : layer->get_input_tensors()) append_tensor(state, t);
  state.template piece<1>(&kStateBar);
  for (const GraphEdge* t : layer->get_output_tensors()) append_tensor(state, t);
}

template <class Sink>
void move_state(Sink& state, const GraphEdge* t) {
  append_tensor(state, t);
  if (t->get_src_layer() != nullptr) append_layer(state, t->get_src_layer());
  state.template piece<1>(&kStateBar);
  for (const GraphNode* user : t->get_dst_layers()) append_layer(state, user);
}

// The state `fill` writes, as a string.
template <class Fill>
std::string state_of(Fill fill) {
  std::string state;
  StateWriter writer{state};
  fill(writer);
  return state;
}

struct KeptCount {
  std::string state;
  SharedInfo info;
  int cycles = 0;
  // The unchanged stretch in which the state was last found the same, or 0.
  uint64_t matched_in = 0;
};

// Kept counts are only looked up, never walked: an index or a hash finds
// them without a walk down a tree for every count the group search asks for.
template <class Key>
using KeptTable = KeptCountsTable<Key, KeptCount>;

struct KeptCounts {
  KeptTable<std::tuple<int, int, bool>> layers;  // (layer, group type, difference)
  KeptTable<std::tuple<int, int, int>> moves;    // (tensor, move kind, group type)
  SharedInfo last_info;
};

KeptCounts* g_kept = nullptr;

// While calls are made again (repeat_cycle_counts), one number per stretch
// of calls in which nothing the counts read is written: the calls only read
// the graph and the table, and a count that runs the code generators ends
// the stretch. A kept count found the same in the current stretch is the
// same again without a second look. 0: no such stretch.
uint64_t g_stretch = 0;
uint64_t g_last_stretch = 0;

void end_stretch() {
  if (g_stretch != 0) g_stretch = ++g_last_stretch;
}

// The counts themselves: the code generators run into scratch nodes.
int count_layer_cycles(const GraphNode* layer, NetTimeStep* table, group_type_t type,
                       bool difference);
int count_move_cycles(GraphEdge* t, Context* ctx, NetTimeStep* table,
                      const std::pair<int, ld_st_type>& move, group_type_t type);

// The kept count for `key` when the state `fill` writes and the table
// entries are those kept with it.
template <class Key, class Fill>
KeptCount* find_kept(KeptTable<Key>& kept, const Key& key, Fill fill, NetTimeStep* table) {
  KeptCount* found = kept.find(key);
  if (found == nullptr) return nullptr;
  if (g_stretch != 0 && found->matched_in == g_stretch) return found;
  if (!same_state(found->state, fill)) return nullptr;
  const bool same_snapshot = g_snapshot != nullptr && g_snapshot->table == table &&
                             found->info == g_snapshot->info;
  if (!same_snapshot && !same_info(found->info, table)) return nullptr;
  found->matched_in = g_stretch;
  return found;
}

}  // namespace

CycleCountMemo::CycleCountMemo() {
  if (g_kept != nullptr) return;
  g_kept = new KeptCounts();
  g_last_info = &g_kept->last_info;
  owner_ = true;
}

CycleCountMemo::~CycleCountMemo() {
  if (!owner_) return;
  g_last_info = nullptr;
  delete g_kept;
  g_kept = nullptr;
}

namespace {

std::vector<CycleCountCall>* g_count_log = nullptr;

}  // namespace

CycleCountLog::CycleCountLog(std::vector<CycleCountCall>* calls) : outer_(g_count_log) {
  g_count_log = calls;
}

CycleCountLog::~CycleCountLog() { g_count_log = outer_; }

void repeat_cycle_counts(const std::vector<CycleCountCall>& calls, Context* ctx,
                         NetTimeStep* table, const std::vector<char>* asked_before) {
  // Nothing here writes the table; the graph is written only by counts that
  // run the code generators, each of which ends the stretch.
  const TableInfoSnapshot snapshot(table);
  const uint64_t outer = g_stretch;
  g_stretch = ++g_last_stretch;
  for (size_t i = 0; i < calls.size(); ++i) {
    const CycleCountCall& c = calls[i];
    if (asked_before != nullptr && (*asked_before)[i]) {
      ctx->set_command_issue_flag(false);
    } else if (c.layer != nullptr) {
      get_layer_cycle_count(c.layer, ctx, table, c.type, c.difference);
    } else {
      get_gdma_cycle_count(c.graph, ctx, table, c.move, c.type);
    }
  }
  // An enclosing stretch goes on as a new one: this one may have ended.
  g_stretch = outer != 0 ? ++g_last_stretch : 0;
}

TableInfoSnapshot::TableInfoSnapshot(NetTimeStep* table)
    : state_(new TableInfoState{table, nullptr}), outer_(g_snapshot) {
  g_snapshot = nullptr;  // info_of reads the table itself
  state_->info = info_of(table);
  g_snapshot = state_;
}

TableInfoSnapshot::~TableInfoSnapshot() {
  g_snapshot = outer_;
  delete state_;
}

void copy_timestep_info(NetTimeStep* from, NetTimeStep* to) {
  to->set_double_buffer_tensor_info(from->get_double_buffer_tensor_info());
  to->set_local_concat_tensor_info(from->get_local_concat_tensor_info());
  for (int id : from->get_layer_for_concat()) to->add_layer_for_concat(id);
}

void generate_fake_memory_buffer(const GraphNode* layer, NetTimeStep* scratch, NetTimeStep* table) {
  mem_buffer_table& lmem = scratch->get_lmem_buffer();
  mem_buffer_table& l2mem = scratch->get_l2mem_buffer();
  lmem.clear();
  l2mem.clear();
  const TPUInfo& chip = layer->chip();
  const int bank_size = chip.get_lmem_bank_size();
  const int banks = chip.get_lmem_size() / bank_size;
  const bool has_l2 = chip.loads_through_l2mem();
  int k = 0;
  for (auto* list : {&layer->get_input_tensors(), &layer->get_output_tensors()}) {
    for (const GraphEdge* t : *list) {
      const mem_buffer_key key{0, t->get_id(), 0};
      mem_buffer_value value;
      value.end_ts = 0;
      value.local_mem_offset = (k % banks) * bank_size;
      value.local_mem_size = 1;
      lmem.insert({key, value});
      if (has_l2) {
        value.local_mem_offset = chip.get_l2mem_start_offset();
        l2mem.insert({key, value});
      }
      k += 1;
    }
  }
  copy_timestep_info(table, scratch);
}

void data_split_judge(const GraphEdge* t, bool& d, bool& h, bool& w, group_type_t type) {
  if (is_forbid_split(t->get_type())) return;
  const tensor_param& p = t->get_param();
  if (p.d_slice < t->get_depth(type)) d = true;
  if (p.h_slice < t->get_height(type)) h = true;
  if (p.w_slice < t->get_width(type)) w = true;
}

int get_global_layer_cycle_count(GraphNode* layer, Context* ctx) {
  ctx->set_command_issue_flag(false);
  ctx->reset_cmd_id_node();
  std::vector<uint64_t*> addrs = {&layer->param.global_buffer_addr,
                                  &layer->param.global_buffer_addr2};
  for (auto* list : {&layer->get_input_tensors(), &layer->get_output_tensors()}) {
    for (GraphEdge* t : *list) {
      if (!t->is(QYNET_NEURON_SHAPE)) addrs.push_back(&t->param.global_mem.address);
    }
  }
  std::vector<uint64_t> saved;
  for (size_t i = 0; i < addrs.size(); ++i) {
    saved.push_back(*addrs[i]);
    *addrs[i] = layer->chip().get_gmem_start() + 16 * i;
  }
  const std::shared_ptr<qycompiler_layer>& cls =
      qycompiler_layer::get_qycompiler_layer(layer->get_type());
  if (cls != nullptr && cls->is_share_mem_layer(layer->get_id())) {
    for (size_t i = 1; i < addrs.size(); ++i) *addrs[i] = *addrs[0];
  }
  {
    // A stop while the layer is costed is no stop of its code generation.
    LayerInProgress in_progress(cls != nullptr ? cls->net_graph : nullptr, layer, true);
    call_gdma_include_layer_compiler(layer, ctx);
  }
  for (size_t i = 0; i < addrs.size(); ++i) *addrs[i] = saved[i];
  const int cycles = read_cycles(ctx->get_cmd_id_node());
  QYFunc::instance()->dl_qy_stas_reset();
  return cycles;
}

int get_layer_cycle_count(const GraphNode* layer, Context* ctx, NetTimeStep* table,
                          group_type_t type, bool difference) {
  if (g_count_log != nullptr) {
    CycleCountCall call;
    call.layer = layer;
    call.type = type;
    call.difference = difference;
    g_count_log->push_back(call);
  }
  ctx->set_command_issue_flag(false);
  if (g_kept == nullptr) return count_layer_cycles(layer, table, type, difference);
  const std::tuple<int, int, bool> key(layer->get_id(), static_cast<int>(type), difference);
  auto fill = [layer](auto& state) { layer_state(state, layer); };
  if (const KeptCount* kept = find_kept(g_kept->layers, key, fill, table)) return kept->cycles;
  std::string state = state_of(fill);
  const int cycles = count_layer_cycles(layer, table, type, difference);
  end_stretch();
  g_kept->layers[key] = KeptCount{std::move(state), info_of(table), cycles};
  return cycles;
}

namespace {

int count_layer_cycles(const GraphNode* layer, NetTimeStep* table, group_type_t type,
                       bool difference) {
  NetTimeStep scratch;
  generate_fake_memory_buffer(layer, &scratch, table);
  bool d = false, h = false, w = false;
  for (const GraphEdge* t : layer->get_input_tensors()) data_split_judge(t, d, h, w, type);
  for (const GraphEdge* t : layer->get_output_tensors()) data_split_judge(t, d, h, w, type);
  const int n = static_cast<int>(layer->get_input_tensors().size());
  std::vector<int> h_front(n + 1), h_back(n + 1), w_front(n + 1), w_back(n + 1);
  backslice_optimize_relate_cal(layer, n, h_front.data(), h_back.data(), w_front.data(),
                                w_back.data(), false, type);
  const std::shared_ptr<qycompiler_layer>& cls =
      qycompiler_layer::get_qycompiler_layer(layer->get_type());
  QY_ASSERT(cls != nullptr, "no layer object for layer_id=%d", layer->get_id());
  LayerInProgress in_progress(cls->net_graph, layer, true);
  return cls->get_local_cycle_count(layer->get_id(), d, h, w, h_front.data(), h_back.data(),
                                    w_front.data(), w_back.data(), &scratch, 0, difference, type);
}

}  // namespace

int get_gdma_cycle_count(const Graph* graph, Context* ctx, NetTimeStep* table,
                         const std::pair<int, ld_st_type>& move, group_type_t type) {
  if (g_count_log != nullptr) {
    CycleCountCall call;
    call.graph = graph;
    call.move = move;
    call.type = type;
    g_count_log->push_back(call);
  }
  ctx->set_command_issue_flag(false);
  GraphEdge* t = graph->must_get_tensor_by_id(move.first);
  // The move is counted at the start of global memory; the tensor keeps the
  // address it has (a count never moves a tensor), as a global layer's count.
  struct KeepAddress {
    uint64_t& address;
    const uint64_t saved;
    ~KeepAddress() { address = saved; }
  } keep{t->param.global_mem.address, t->param.global_mem.address};
  t->param.global_mem.address = graph->chip().get_gmem_start();
  if (g_kept == nullptr) return count_move_cycles(t, ctx, table, move, type);
  const std::tuple<int, int, int> key(move.first, static_cast<int>(move.second),
                                      static_cast<int>(type));
  auto fill = [t](auto& state) { move_state(state, t); };
  if (const KeptCount* kept = find_kept(g_kept->moves, key, fill, table)) return kept->cycles;
  std::string state = state_of(fill);
  const int cycles = count_move_cycles(t, ctx, table, move, type);
  end_stretch();
  g_kept->moves[key] = KeptCount{std::move(state), info_of(table), cycles};
  return cycles;
}

namespace {

int count_move_cycles(GraphEdge* t, Context* ctx, NetTimeStep* table,
                      const std::pair<int, ld_st_type>& move, group_type_t type) {
  QYFunc* func = QYFunc::instance();
  cmd_id_node* node = func->dl_create_cmd_id_node();
  func->dl_reset_cmd_id(node);
  NetTimeStep scratch;
  scratch.get_lmem_buffer().clear();
  scratch.get_l2mem_buffer().clear();
  mem_buffer_value value;
  value.end_ts = 0;
  value.local_mem_offset = 0;
  value.local_mem_size = 1;
  scratch.get_lmem_buffer()[{0, move.first, 0}] = value;
  const TPUInfo& chip = t->chip();
  if (chip.loads_through_l2mem()) {
    value.local_mem_offset = chip.get_l2mem_start_offset();
    scratch.get_l2mem_buffer()[{0, move.first, 0}] = value;
  }
  copy_timestep_info(table, &scratch);
  const std::shared_ptr<qycompiler_tensor>& cls =
      qycompiler_tensor::get_qycompiler_tensor(t->get_type());
  QY_ASSERT(cls != nullptr, "no tensor object for tensor_id=%d", move.first);
  cls->get_gdma_cycle_count(ctx, node, move.first, &scratch, 0, move.second, type);
  const int cycles = read_cycles(node);
  func->dl_destroy_cmd_id_node(node);
  func->dl_qy_stas_reset();
  return cycles;
}

}  // namespace

namespace {

// Values by id in the order they were added; ids are looked up by a scan.
class StepCounts {
 public:
  void clear() { entries_.clear(); }
  const int64_t* find(int id) const {
    for (const auto& e : entries_) {
      if (e.first == id) return &e.second;
    }
    return nullptr;
  }
  // Only for an id not present; the pointer holds until the next add.
  const int64_t* add(int id, int64_t value) {
    entries_.push_back({id, value});
    return &entries_.back().second;
  }

 private:
  std::vector<std::pair<int, int64_t>> entries_;
};

}  // namespace

int get_group_cycle_cost_by_model(Graph* graph, BasicTimeStep* basic, const LgInfo& group,
                                  const shape_secs& secs, Context* ctx) {
  if (group.ids.size() == 1) {
    return get_global_layer_cycle_count(graph->must_get_layer_by_id(group.ids[0]), ctx);
  }
  NetTimeStep* table = dynamic_cast<NetTimeStep*>(basic);
  QY_ASSERT(table != nullptr, "the group's time-step table is no NetTimeStep");
  const TableInfoSnapshot snapshot(table);
  const group_type_t gt = group.type;
  const int64_t P = static_cast<int64_t>(secs.nsecs) * secs.dsecs * secs.hsecs * secs.wsecs;
  const int T = table->get_timestep_num();
  const int S = table->get_swpipl_stage_num();
  std::set<int> D;
  for (const auto& kv : table->get_double_buffer_tensor_info()) D.insert(kv.second);
  std::set<int> H;
  int64_t A = 0, B = 0, C = 0;
  // The counts of one step by id: a step holds a few layers and moves.
  StepCounts layer_cycle, gdma_cycle, extra;
  // The stages of a step's layers and moves, asked of the table in the first
  // pass over the stages and read back in the others: nothing here writes
  // the table, the counts run on scratch tables.
  std::vector<int> layer_stage, move_stage;
  for (int ts = 0; ts < T; ++ts) {
    layer_cycle.clear();
    gdma_cycle.clear();
    extra.clear();
    const std::vector<int>& layers = table->get_layers(ts);
    const std::vector<std::pair<int, ld_st_type>>& moves = table->get_tensors(ts);
    layer_stage.assign(layers.size(), 0);
    move_stage.assign(moves.size(), 0);
    int64_t lo = 0;
    for (int j = 0; j < S; ++j) {
      lo = std::max<int64_t>(0, j - (P - 1));
      int64_t bd = 0, x = 0, dma = 0;
      for (size_t i = 0; i < layers.size(); ++i) {
        const int layer_id = layers[i];
        if (j == 0) layer_stage[i] = table->get_layer_swpipl_stage(layer_id);
        const int stage = layer_stage[i];
        const int64_t* cycles = layer_cycle.find(layer_id);
        const int64_t* more = extra.find(layer_id);
        if (cycles == nullptr) {
          const GraphNode* layer = graph->must_get_layer_by_id(layer_id);
          const int64_t c = get_layer_cycle_count(layer, ctx, table, gt, false);
          int64_t e = 0;
          if (D.count(layer_id) != 0) e = c - get_layer_cycle_count(layer, ctx, table, gt, true);
          cycles = layer_cycle.add(layer_id, c);
          more = extra.add(layer_id, e);
        }
        if (lo <= stage && stage <= j) {
          bd += *cycles;
          x += *more;
        }
      }
      for (size_t i = 0; i < moves.size(); ++i) {
        const auto& move = moves[i];
        if (j == 0) move_stage[i] = table->get_tensor_swpipl_stage(move);
        const int stage = move_stage[i];
        const int64_t* cycles = gdma_cycle.find(move.first);
        if (cycles == nullptr) {
          cycles = gdma_cycle.add(move.first, get_gdma_cycle_count(graph, ctx, table, move, gt));
        }
        if (lo <= stage && stage <= j) {
          if (H.count(move.first) == 0) dma += *cycles;
          if (table->is_tensor_hold_in_memory(move.first)) H.insert(move.first);
        }
      }
      A += std::max(bd, dma + x);
    }
    // Sums over the layers and moves of the step whose stage lies in [from, S).
    // Without a pass over the stages (S < 1) the table is asked here.
    auto phase_cost = [&](int64_t from) {
      int64_t bd = 0, x = 0, dma = 0;
      for (size_t i = 0; i < layers.size(); ++i) {
        const int layer_id = layers[i];
        const int64_t stage = S > 0 ? layer_stage[i] : table->get_layer_swpipl_stage(layer_id);
        if (stage < from || stage >= S) continue;
        const int64_t* cycles = layer_cycle.find(layer_id);
        QY_ASSERT(cycles != nullptr, "layer_cycle can't find layer_id:%d", layer_id);
        bd += *cycles;
        x += *extra.find(layer_id);
      }
      for (size_t i = 0; i < moves.size(); ++i) {
        const auto& move = moves[i];
        const int64_t stage = S > 0 ? move_stage[i] : table->get_tensor_swpipl_stage(move);
        if (stage < from || stage >= S || table->is_tensor_hold_in_memory(move.first)) continue;
        const int tensor_id = move.first;
        const int64_t* cycles = gdma_cycle.find(tensor_id);
        QY_ASSERT(cycles != nullptr, "gdma_cycle can't find tensor_id:%d", tensor_id);
        dma += *cycles;
      }
      return std::max(bd, dma + x);
    };
    if (P > S) B += phase_cost(0);
    for (int64_t k = lo + 1; k < S; ++k) C += phase_cost(k);
  }
  // Every term is clamped before the product so that it cannot overflow.
  const int64_t reps = std::max<int64_t>(0, P - S);
  const int64_t cost = std::min<int64_t>(A + C, INT_MAX) +
                       std::min<int64_t>(reps, INT_MAX) * std::min<int64_t>(B, INT_MAX);
  return clamp_cycles(cost);
}

}  // namespace qycompiler
