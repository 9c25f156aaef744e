/*
 * Holds a group's schedule, a table of time steps with their layers and data moves, and derives
 * from it the local and L2 memory buffers. Rows and move stages must be set before
 * gen_all_mem_buffer walks them, opening a buffer where a tensor is produced or loaded and closing
 * it at its last use. update_all_mem_buffer_size then fills in sizes from the tensors' current
 * slices. Tensors in a local concatenation share the buffer of its output throughout. Rows, map
 * nodes and some coefficient sizes are reused between builds, partly through file-wide tables.
 */
#include "qycompiler_basic_timestep.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_tensor_factory.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/small_key_table.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Rows and buffer nodes whose storage is kept, at most.
constexpr size_t kMaxSpareRows = 1024;
constexpr size_t kMaxSpareNodes = 4096;

}  // namespace

void BasicTimeStep::clear() {
  // A group check builds a schedule for every candidate group: the rows'
  // storage is kept for the next one.
  for (TimestepRow& row : timestep_table) {
    // Once the spare list is full, the remaining rows are simply freed by the clear below.
    if (spare_rows.size() >= kMaxSpareRows) break;
    // Clearing a vector keeps its capacity, which is what makes a spare row worth having.
    row.layers.clear();
    row.tensors.clear();
    spare_rows.push_back(std::move(row));
  }
  timestep_table.clear();
  drop_buffers(lmem_buffer);
  drop_buffers(l2mem_buffer);
  tensor_swpipl_stage.clear();
  local_concat_tensor_info.clear();
  concatway_tensor_info.clear();
  drop_holds(hold_coeff_tensor);
  l2_hold_tensor.clear();
  swpipl_stage_num = 1;
}

namespace {

// Empties `table`, its nodes going to `spare` while it has room.
template <class Map>
void drop_nodes(Map& table, std::vector<typename Map::node_type>& spare) {
  // extract unlinks a node without freeing it, so the handle carries the allocation to the next
  // build. Nodes beyond the limit are freed by the clear.
  while (!table.empty() && spare.size() < kMaxSpareNodes)
    spare.push_back(table.extract(table.begin()));
  table.clear();
}

// table[key] = value, in a node of `spare` when there is one; `hint` as for
// emplace_hint.
template <class Map>
typename Map::iterator put_node(Map& table, typename Map::const_iterator hint,
                                const typename Map::key_type& key,
                                const typename Map::mapped_type& value,
                                std::vector<typename Map::node_type>& spare) {
  // emplace_hint leaves an existing entry untouched, so the value is assigned again to make this
  // an overwrite in both cases. A poor hint costs time but not correctness.
  if (spare.empty()) {
    const auto at = table.emplace_hint(hint, key, value);
    at->second = value;
    return at;
  }
  typename Map::node_type& node = spare.back();
  // A key can be changed only while its node is outside a map; here the old key and value are
  // replaced without an allocation.
  node.key() = key;
  node.mapped() = value;
  const auto at = table.insert(hint, std::move(node));
  // insert empties the handle only when it took the node. If the key was already present, the
  // handle still owns its node and must not be popped.
  if (node.empty()) {
    spare.pop_back();
  } else {
    at->second = value;  // the key was there: the node stays spare
  }
  return at;
}

}  // namespace

void BasicTimeStep::drop_buffers(mem_buffer_table& table) { drop_nodes(table, spare_buffers); }

mem_buffer_table::iterator BasicTimeStep::put_buffer(mem_buffer_table& table,
                                                     const mem_buffer_key& key,
                                                     const mem_buffer_value& value) {
  // Buffers open mostly in key order: the end is the usual place.
  return put_node(table, table.end(), key, value, spare_buffers);
}

void BasicTimeStep::drop_holds(std::map<int, int>& table) { drop_nodes(table, spare_holds); }

// Sets or replaces the step held for the tensor; an earlier entry for the same id does not
// survive.
void BasicTimeStep::put_hold(std::map<int, int>& table, int tensor_id, int step) {
  put_node(table, table.end(), tensor_id, step, spare_holds);
}

// Gives an empty row, with the capacity of an earlier one when a spare exists. clear emptied the
// vectors before storing them, so nothing of the old schedule shows.
TimestepRow BasicTimeStep::spare_row() {
  if (spare_rows.empty()) return TimestepRow();
  TimestepRow row = std::move(spare_rows.back());
  spare_rows.pop_back();
  return row;
}

void BasicTimeStep::add_tpu0_ts_field(const std::vector<int>& layers) {
  add_tpu0_gdma0_ts_field(layers, {});
}

void BasicTimeStep::add_gdma0_ts_field(const std::vector<std::pair<int, ld_st_type>>& tensors) {
  add_tpu0_gdma0_ts_field({}, tensors);
}

// Appends one step; its position in the table is its step number, so the order of calls is the
// order of the schedule. Either list may be empty.
void BasicTimeStep::add_tpu0_gdma0_ts_field(
    const std::vector<int>& layers, const std::vector<std::pair<int, ld_st_type>>& tensors) {
  TimestepRow row;
  row.layers = layers;
  row.tensors = tensors;
  timestep_table.push_back(std::move(row));
}

// The id under which all parts of a local concatenation share one buffer: the first output of the
// concat layer. A concat layer without outputs fails the assertion.
int local_concat_output(const Graph* graph, int concat_layer_id) {
  const GraphNode* concat = graph->must_get_layer_by_id(concat_layer_id);
  QY_ASSERT(!concat->get_output_tensors().empty(), "concat layer %d has no output",
            concat_layer_id);
  return concat->get_output_tensors()[0]->get_id();
}

mem_buffer_table::iterator find_last_tensor_buffer(mem_buffer_table& table, int id) {
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    // The base of a reverse iterator points one element past the one it shows, so it is advanced
    // once before converting, to give the matching entry itself.
    if (it->first.is_layer_imm == 0 && it->first.id == id) return std::next(it).base();
  }
  return table.end();
}

// Id under which the tensor's buffer is filed: the concatenation's output for a tensor in a local
// concatenation, otherwise its own.
int BasicTimeStep::buffer_target(const Graph* graph, int tensor_id) const {
  auto it = local_concat_tensor_info.find(tensor_id);
  return it == local_concat_tensor_info.end() ? tensor_id : local_concat_output(graph, it->second);
}

namespace {

// Tensor ids up to 2^20 are filed by index.
struct TensorIdIndex {
  using Hash = std::hash<int>;
  static bool slot(int id, size_t& slot) {
    if (id < 0 || id > (1 << 20)) return false;
    slot = static_cast<size_t>(id);
    return true;
  }
};

// The tensor buffer of each id with the latest start in a table, as
// find_last_tensor_buffer would find it, kept while the table fills (a
// search of the whole table for every use made this quadratic). Reset for
// every table; the storage stays for the next one.
using LastBuffers = SmallKeyTable<int, mem_buffer_table::iterator, TensorIdIndex>;

// These are shared by all schedules and hold iterators into the tables of the last one built.
// gen_all_mem_buffer must therefore reset them before use, and only one such call may run at a
// time.
LastBuffers g_last_lmem, g_last_l2mem;

}  // namespace

// Walks the table once per pipeline stage, so that loads of stage 0 open their buffers before the
// layers of stage 1 look for them, even in earlier rows. A tensor loaded in step 5 at stage 0 and
// read in step 1 at stage 1 gets start 5 and end 1, a buffer that wraps round the table.
void BasicTimeStep::gen_all_mem_buffer(const Graph* graph) {
  drop_buffers(lmem_buffer);
  drop_buffers(l2mem_buffer);
  const int n = get_timestep_num();
  g_last_lmem.reset();
  g_last_l2mem.reset();
  auto last_of = [&](mem_buffer_table& table) -> LastBuffers& {
    return &table == &lmem_buffer ? g_last_lmem : g_last_l2mem;
  };
  auto find_last = [&](mem_buffer_table& table, int id) {
    mem_buffer_table::iterator* at = last_of(table).find(id);
    return at == nullptr ? table.end() : *at;
  };
  // Opens a buffer; a shared (local-concat) buffer is opened only once.
  auto open = [&](mem_buffer_table& table, int step, int id, bool shared) {
    // Each part of a concatenation asks for the same output buffer, and the first to do so fixes
    // its start.
    if (shared && find_last(table, id) != table.end()) return;
    mem_buffer_value v;
    // An end of -1 marks a buffer without a consumer so far; the check after the walk looks for
    // it.
    v.end_ts = -1;
    const mem_buffer_key key{step, id, 0};
    const auto at = put_buffer(table, key, v);
    const auto filed = last_of(table).emplace(id, at);
    // A tensor may be opened more than once. The index keeps the entry with the latest start, and
    // a later call with an earlier step leaves it alone.
    if (!filed.second && (*filed.first)->first.start_ts < step) *filed.first = at;
  };
  auto close = [&](mem_buffer_table& table, int step, int id, const char* what) {
    auto it = find_last(table, id);
    if (it == table.end()) QY_FATAL_NO_TRACE("%s%d", what, id);
    it->second = mem_buffer_value();
    // Every use overwrites the end, so the last use in walking order remains. Reads in steps 3 and
    // 6 of one stage leave the end at 6.
    it->second.end_ts = step;
  };
  static const char* const kByLayer =
      "cannot find the producer that is consumed by layer, tensor_id ";

  // The stage of every move in row order, found in the first pass: the
  // rows and stages stay as they are while the buffers are made.
  std::vector<int> stage_of;
  for (int stage = 0; stage < swpipl_stage_num; ++stage) {
    // Restarted for each stage, since stage_of lists the moves of all rows in the same order on
    // every pass.
    size_t move_index = 0;
    for (int j = 0; j < n; ++j) {
      const TimestepRow& row = timestep_table[j];
      // Layers belong to stage 1 of a pipelined table, or to the only stage there is, in agreement
      // with get_layer_swpipl_stage.
      if (swpipl_stage_num == 1 || stage == 1) {
        for (int layer_id : row.layers) {
          const GraphNode* layer = graph->must_get_layer_by_id(layer_id);
          for (const GraphEdge* out : layer->get_output_tensors()) {
            const int t = out->get_id();
            if (local_concat_tensor_info.count(t) != 0) {
              open(lmem_buffer, j, buffer_target(graph, t), true);
            } else {
              // The parts of a concatenation may already have opened this buffer under the
              // output's id. Opening it as shared keeps their earlier start instead of adding a
              // second buffer.
              open(lmem_buffer, j, t, layer->is_c_axis_concat());
            }
          }
          const std::vector<GraphEdge*>& ins = layer->get_input_tensors();
          for (size_t k = 0; k < ins.size(); ++k) {
            // Shape tensors never get a buffer closed here, so they need no producer in the group.
            if (ins[k]->is(QYNET_NEURON_SHAPE)) continue;
            const int t = ins[k]->get_id();
            if (layer->local_input_from_l2mem(static_cast<int>(k))) {
              close(l2mem_buffer, j, t, kByLayer);
            } else {
              close(lmem_buffer, j, buffer_target(graph, t), kByLayer);
            }
          }
          if (layer->need_imm_buffer()) {
            mem_buffer_value v;
            // Scratch space lives for just the step of its layer. The third key field keeps it
            // apart from a tensor with the same id.
            v.end_ts = j;
            put_buffer(lmem_buffer, {j, layer_id, 1}, v);
          }
        }
      }
      // Layers of a row come before its moves. A store may thus share a row with the layer that
      // produces its tensor, but in a single-stage table a load must stand in an earlier row than
      // the first layer reading it, or close finds no buffer and fails.
      for (const auto& move : row.tensors) {
        if (stage == 0) {
          // Unlike get_tensor_swpipl_stage, this wants an entry for every move even in a
          // single-stage table, where the stage must be 0 for the move to be handled at all.
          auto st = tensor_swpipl_stage.find(move);
          if (st == tensor_swpipl_stage.end())
            QY_FATAL_NO_TRACE("Cannot find tensor stage for tensor id %d", move.first);
          stage_of.push_back(st->second);
        }
        if (stage_of[move_index++] != stage) continue;
        const int t = move.first;
        switch (move.second) {
          case TIMESTEP_LOAD:
            open(lmem_buffer, j, buffer_target(graph, t), local_concat_tensor_info.count(t) != 0);
            break;
          case TIMESTEP_STORE:
            close(lmem_buffer, j, buffer_target(graph, t),
                  "cannot find the producer that is consumed by storing, tensor_id ");
            break;
          case TIMESTEP_MOVE:
            break;
          case TIMESTEP_LD_G2L2:
            // The tensor enters L2 memory only. A layer that reads it from there closes this entry
            // and not one in local memory.
            open(l2mem_buffer, j, t, false);
            break;
          default:
            QY_FATAL_NO_TRACE("unknown tensor operation");
        }
      }
    }
  }
  // An L2 buffer may stay open: nothing reads some tensors loaded there.
  for (const auto& kv : lmem_buffer) {
    if (kv.second.end_ts != -1) continue;
    if (kv.first.is_layer_imm != 0)
      QY_FATAL_NO_TRACE("layer imm %d has no end timestep.", kv.first.id);
    QY_FATAL_NO_TRACE("tensor %d has no end timestep.", kv.first.id);
  }
}

namespace {

// The group's layer types whose depth slice goes into the fifth shape entry.
bool keeps_depth_apart(layer_type type) {
  return type == QYNET_POOL3D || type == QYNET_REDUCE_FULL;
}

// NPU lane of a coefficient: where the output of its first in-group
// convolution consumer starts inside that output's local concatenation.
int coeff_npu_idx(const Graph* graph, const GraphEdge* coeff, const LgInfo& group,
                  const std::map<int, int>& local_concat) {
  for (const GraphNode* user : coeff->get_dst_layers()) {
    // Only convolutions inside the group count, and the first one found decides for the
    // coefficient.
    if (!user->is(QYNET_CONV)) continue;
    if (std::find(group.ids.begin(), group.ids.end(), user->get_id()) == group.ids.end()) continue;
    if (user->get_output_tensors().empty()) return 0;
    return get_local_concat_npu_idx(graph, user->get_output_tensors()[0], local_concat);
  }
  return 0;
}

// The local size of a plain, fully connected or aligned coefficient follows
// from its shape, type and first consumer alone, none of which a check
// changes: while a check's memo lives, each is found once per lane and
// double-buffer choice (the first four asked; others are found every time).
struct KnownSizes {
  // Set when the entry is made and then fixed. While it is false no size is stored, but the entry
  // still saves nothing more than the class check.
  bool follows_shape = false;  // false: the tensor's class is found every time
  int count = 0;
  struct {
    int lane;
    bool double_buffer;
    int64_t size;
  } sizes[4];
};

struct CoeffSizes {
  uint64_t memo_serial = 0;  // of the memo the sizes belong to; 0: none
  SmallKeyTable<int, KnownSizes, TensorIdIndex> by_id;
};

// Holds the sizes of one memo at a time; tensor_local_size empties it when another serial turns
// up.
CoeffSizes g_coeff_sizes;

bool size_follows_shape(const qycompiler_tensor& cls) {
  // typeid compares the exact class, so a class derived from one of these three does not count and
  // is computed each time.
  const std::type_info& t = typeid(cls);
  return t == typeid(qycompiler_coefftensor) || t == typeid(qycompiler_coeff_fctensor) ||
         t == typeid(qycompiler_coeff_aligntensor);
}

}  // namespace

// Size in local memory for the given lane and buffering. Without a memo the tensor class is asked
// every time; with one, a stored size is returned when lane and double-buffer choice both match.
int64_t tensor_local_size(const GraphEdge* tensor, int npu_idx, bool double_buffer,
                          group_type_t group_type, const GroupShapeMemo* memo) {
  KnownSizes* known = nullptr;
  if (memo != nullptr) {
    // A new serial means a new check, whose tensor ids and shapes may differ, so the old sizes
    // must go before any lookup.
    if (g_coeff_sizes.memo_serial != memo->serial()) {
      g_coeff_sizes.by_id.reset();
      g_coeff_sizes.memo_serial = memo->serial();
    }
    known = g_coeff_sizes.by_id.find(tensor->get_id());
    if (known != nullptr && known->follows_shape) {
      for (int i = 0; i < known->count; ++i) {
        if (known->sizes[i].lane == npu_idx && known->sizes[i].double_buffer == double_buffer)
          return known->sizes[i].size;
      }
    }
  }
  const std::shared_ptr<qycompiler_tensor>& cls =
      qycompiler_tensor::get_qycompiler_tensor(tensor->get_type());
  QY_ASSERT(cls != nullptr, "no tensor class for tensor %d of type %d", tensor->get_id(),
            static_cast<int>(tensor->get_type()));
  const int64_t size =
      cls->get_tensor_local_mem_size(tensor->get_id(), npu_idx, double_buffer, group_type);
  if (memo == nullptr) return size;
  if (known == nullptr) {
    known = &g_coeff_sizes.by_id[tensor->get_id()];
    *known = KnownSizes();
    known->follows_shape = size_follows_shape(*cls);
  }
  // When the four places are taken, further combinations are computed and returned but not stored;
  // nothing is pushed out.
  if (known->follows_shape && known->count < 4)
    known->sizes[known->count++] = {npu_idx, double_buffer, size};
  return size;
}

namespace {

// Buffer sizes are kept as int, so a negative size or one above INT32_MAX must stop here instead
// of being cut short by the cast.
int to_buffer_size(int64_t size, int id) {
  QY_ASSERT(size >= 0 && size <= INT32_MAX, "buffer size %lld of id %d does not fit",
            static_cast<long long>(size), id);
  return static_cast<int>(size);
}

}  // namespace

// Fills in sizes only; lifetimes and offsets stay as they are. The slices of the group's tensors
// must be set beforehand, since scratch shapes are made from n_slice, d_slice, h_slice and
// w_slice. Buffers are built here if there are none yet.
bool BasicTimeStep::update_all_mem_buffer_size(const Graph* graph, const LgInfo& group) {
  if (lmem_buffer.empty()) gen_all_mem_buffer(graph);
  const bool depth_in_channels = graph->chip().folds_depth_into_channels();
  const GroupShapeMemo* memo = GroupShapeMemo::of(graph, group);
  // The five-entry shapes of a scratch buffer's inputs, reused from layer to layer.
  std::vector<int> shapes;
  std::vector<const int*> shape_ptrs;
  for (auto& kv : lmem_buffer) {
    const mem_buffer_key& key = kv.first;
    if (key.is_layer_imm != 0) {
      const GraphNode* layer = graph->must_get_layer_by_id(key.id);
      const std::vector<GraphEdge*>& ins = layer->get_input_tensors();
      const int lane = layer->get_output_tensors().empty()
                           ? 0
                           : get_local_concat_npu_idx(graph, layer->get_output_tensors()[0],
                                                      local_concat_tensor_info);
      // Sized once per layer before any pointer into it is taken, because growing it afterwards
      // would leave shape_ptrs dangling. Entries not written below stay 1.
      shapes.assign(ins.size() * 5, 1);
      shape_ptrs.assign(ins.size(), nullptr);
      for (size_t i = 0; i < ins.size(); ++i) {
        const GraphEdge* in = ins[i];
        const tensor_param& p = in->get_param();
        int* s = shapes.data() + i * 5;
        in->get_shape(s, 4, false);
        // Types that must not be split keep their full batch, height and width; the others take
        // the current slice.
        if (!is_forbid_split(in->get_type())) {
          s[0] = p.n_slice;
          s[2] = p.h_slice;
          s[3] = p.w_slice;
        }
        // An output that starts at a later lane needs room for the lanes before it: 30 channels
        // starting at lane 2 are counted as 32.
        s[1] += lane;
        // Depth has to enter the shape somewhere. With a depth slice of 4, batch 2 and 16
        // channels, it gives a fifth entry of 4 for the types kept apart, 64 channels where the
        // chip folds depth and the data is not four bytes wide, and batch 8 otherwise.
        if (keeps_depth_apart(layer->get_type())) {
          s[4] = p.d_slice;
        } else if (depth_in_channels && TPUInfo::get_data_byte_size(in->get_data_type()) != 4) {
          s[1] *= p.d_slice;
        } else {
          s[0] *= p.d_slice;
        }
        shape_ptrs[i] = s;
      }
      int64_t size = layer->get_imm_size(shape_ptrs.data());
      // When the weight is double buffered under this winograd setting, the scratch buffer also
      // has to hold the weight's own double-buffer size. It is computed without the memo.
      if (layer->is(QYNET_CONV) && ins.size() > 1 &&
          layer->get_param().layer_param_u.conv_param.use_winograd == 2 &&
          double_buffer_tensor_info.count(ins[1]->get_id()) != 0) {
        const int weight_lane = coeff_npu_idx(graph, ins[1], group, local_concat_tensor_info);
        size += tensor_local_size(ins[1], weight_lane, true, group.type, nullptr);
      }
      kv.second.local_mem_size = to_buffer_size(size, key.id);
      continue;
    }
    // A part of a local concatenation lives in the output's buffer, whose own entry is sized under
    // the output's id.
    if (local_concat_tensor_info.count(key.id) != 0) continue;
    const GraphEdge* tensor = graph->must_get_tensor_by_id(key.id);
    // Without local concats every lane is 0 (get_local_concat_npu_idx).
    const int lane = tensor->is_coeff() && !local_concat_tensor_info.empty()
                         ? coeff_npu_idx(graph, tensor, group, local_concat_tensor_info)
                         : 0;
    const bool double_buffer = double_buffer_tensor_info.count(key.id) != 0;
    kv.second.local_mem_size = to_buffer_size(
        tensor_local_size(tensor, lane, double_buffer, group.type, memo), key.id);
  }
  for (auto& kv : l2mem_buffer) {
    const GraphEdge* tensor = graph->must_get_tensor_by_id(kv.first.id);
    kv.second.local_mem_size = to_buffer_size(tensor->get_mem_size(), kv.first.id);
  }
  return true;
}

int BasicTimeStep::get_layer_swpipl_stage(int) const { return swpipl_stage_num != 1 ? 1 : 0; }

int BasicTimeStep::get_tensor_swpipl_stage(const std::pair<int, ld_st_type>& move) const {
  // A single-stage table needs no stage entries here. In a pipelined one, a move without an entry
  // is fatal.
  if (swpipl_stage_num == 1) return 0;
  auto it = tensor_swpipl_stage.find(move);
  if (it == tensor_swpipl_stage.end())
    QY_FATAL_NO_TRACE("cannot find the software pipeline stage of tensor id %d", move.first);
  return it->second;
}

// Merges into what is already there: insert keeps an existing entry, so a tensor's first concat
// layer stands until clear is called.
void BasicTimeStep::set_local_concat_tensor_info(const std::map<int, int>& info) {
  local_concat_tensor_info.insert(info.begin(), info.end());
}

// Entries are added, and one already present for a tensor keeps its value. The size code above
// only asks whether a tensor is listed.
void BasicTimeStep::set_double_buffer_tensor_info(const std::map<int, int>& info) {
  double_buffer_tensor_info.insert(info.begin(), info.end());
}

namespace {

const char* move_word(ld_st_type type) {
  switch (type) {
    case TIMESTEP_LOAD:
      return "load";
    case TIMESTEP_STORE:
      return "store";
    case TIMESTEP_MOVE:
      return "move";
    case TIMESTEP_LD_G2L2:
      return "load_g2l2";
  }
  return "unkonwn ld/st";
}

const char kRule36[] = "====================================";

}  // namespace

// The text is built whatever the log level, so in a pipelined table a move without a stage ends in
// the fatal error here too.
void BasicTimeStep::show_timestep() const {
  QYLOG(3) << kRule36;
  QYLOG(3) << "== show time step";
  for (int i = 0; i < get_timestep_num(); ++i) {
    std::ostringstream line;
    line << "Time step " << i << ": ";
    for (int layer : timestep_table[i].layers)
      line << "layer " << layer << "(" << get_layer_swpipl_stage(layer) << "), ";
    for (const auto& move : timestep_table[i].tensors)
      line << move_word(move.second) << " " << move.first << "(" << get_tensor_swpipl_stage(move)
           << "), ";
    QYLOG(3) << line.str();
  }
  QYLOG(3) << kRule36;
}

// Lists the buffers in key order. An end smaller than the start is a buffer that wraps round the
// table, not an error.
void BasicTimeStep::show_mem_buffer() const {
  QYLOG(3) << kRule36;
  QYLOG(3) << "== show mem buffer";
  int i = 0;
  for (const auto& kv : lmem_buffer) {
    std::ostringstream line;
    line << "mem buffer " << i++ << (kv.first.is_layer_imm != 0 ? ": layer_id " : ": tensor_id ")
         << kv.first.id << " start " << kv.first.start_ts << " end " << kv.second.end_ts
         << " local_mem_offset " << kv.second.local_mem_offset << " local_mem_size "
         << kv.second.local_mem_size;
    QYLOG(3) << line.str();
  }
  QYLOG(3) << kRule36;
}

bool tensors_have_id(const std::vector<GraphEdge*>& tensors, int id) {
  for (const GraphEdge* t : tensors) {
    if (t->get_id() == id) return true;
  }
  return false;
}

// Adds up the channels of the concatenation's inputs before this one and takes the rest by the
// number of NPUs. With 32 NPUs and inputs of 40, 30 and 10 channels, the parts start at lanes 0, 8
// and 6, the last from 70 % 32. A tensor outside any local concatenation starts at 0.
int get_local_concat_npu_idx(const Graph* graph, const GraphEdge* tensor,
                             const std::map<int, int>& local_concat) {
  auto it = local_concat.find(tensor->get_id());
  if (it == local_concat.end()) return 0;
  const GraphNode* concat = graph->must_get_layer_by_id(it->second);
  int channels = 0;
  for (const GraphEdge* in : concat->get_input_tensors()) {
    // Inputs are compared by pointer, so `tensor` must be the graph's own edge and not a copy with
    // the same id.
    if (in == tensor) break;
    channels += in->get_channels();
  }
  return channels % graph->chip().get_npu_num();
}

}  // namespace qycompiler
