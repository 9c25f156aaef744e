#include "optimizer/memory/qycompiler_gmem_alloc.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "graph/layer_label.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if_internal.h"
#include "qycompiler_context.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

constexpr uint64_t kNoAddress = ~0ULL;
// From this size on the scratch buffer is laid out as 64 rows, since one
// row of that width no longer fits the int extent of a device block.
constexpr uint64_t kOneRowLimit = 0x80000000ULL;
constexpr int kScratchRows = 64;

const std::string kRule(36, '=');

double to_mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// One uint8 block of at least `size` bytes.
void alloc_scratch(Context* ctx, uint64_t size, qycompiler_mem_info* mem) {
  uint64_t h = 1, w = size;
  if (size >= kOneRowLimit) {
    h = kScratchRows;
    w = (size + kScratchRows - 1) / kScratchRows;
  }
  QY_ASSERT(w <= static_cast<uint64_t>(INT_MAX),
            "global scratch buffer of %llu bytes does not fit %d rows of at most %d bytes",
            static_cast<unsigned long long>(size), kScratchRows, INT_MAX);
  ctx->qycompiler_get_device_neuron(mem, 1, 1, static_cast<int>(h), static_cast<int>(w),
                                    DTYPE_UINT8, STORE_MODE_1N);
}

}  // namespace

bool is_TensorArray(TENSOR_TYPE_T type) { return type == QYNET_NEURON_ARRAY; }

void qycompiler_gmem_alloc::clear() {
  gmem_buffer.clear();
  mem_groups.clear();
  share_mem_tensors.clear();
}

// ---------------------------------------------------------------- sharing

bool qycompiler_gmem_alloc::is_from_global_layer(int tensor_id) const {
  const int producer = net_graph->get_tensor_source_layer(tensor_id);
  for (const std::vector<int>& group : layer_groups) {
    for (int lid : group) {
      if (lid == producer) return group.size() == 1;
    }
  }
  return true;
}

int qycompiler_gmem_alloc::first_input_of_producer(int tensor_id) const {
  const int producer = net_graph->get_tensor_source_layer(tensor_id);
  if (producer < 0) return -1;
  const std::vector<int> ins = net_graph->get_layer_input_tensors(producer);
  return ins.empty() ? -1 : ins[0];
}

bool qycompiler_gmem_alloc::tensor_share_mem_with_input(int tensor_id) const {
  if (!is_from_global_layer(tensor_id)) return false;
  const int producer = net_graph->get_tensor_source_layer(tensor_id);
  switch (net_graph->get_layer_type(producer)) {
    case QYNET_HOST2DEVICE: {
      const int in = first_input_of_producer(tensor_id);
      return in >= 0 && is_TensorArray(net_graph->get_tensor_type(in));
    }
    case QYNET_DEVICE2HOST:
      return is_TensorArray(net_graph->get_tensor_type(tensor_id));
    case QYNET_TA_READ:
      return not_reused_tensors.count(tensor_id) == 0;
    default:
      return net_graph->is_share_mem_layer(producer);
  }
}

int qycompiler_gmem_alloc::get_share_mem_tensor_id(int tensor_id) const {
  int id = tensor_id;
  while (tensor_share_mem_with_input(id)) {
    const int producer = net_graph->get_tensor_source_layer(id);
    const layer_type type = net_graph->get_layer_type(producer);
    int owner = -1;
    if (type == QYNET_TA_READ || type == QYNET_TA_SCATTER)
      owner = net_graph->get_taread_layer_source_tensor(producer, id);
    if (owner == -1) owner = first_input_of_producer(id);
    // A producer without inputs owns nothing to share.
    if (owner < 0 || owner == id) break;
    id = owner;
  }
  return id;
}

void qycompiler_gmem_alloc::set_not_reused_tensors(const std::set<int>& tensor_ids) {
  not_reused_tensors = tensor_ids;
  std::vector<int> added(tensor_ids.begin(), tensor_ids.end());
  while (!added.empty()) {
    std::vector<int> next;
    for (int tid : added) {
      if (!tensor_share_mem_with_input(tid)) continue;
      const layer_type type = net_graph->get_layer_type(net_graph->get_tensor_source_layer(tid));
      if (type == QYNET_HOST2DEVICE || type == QYNET_TA_READ || type == QYNET_TA_SCATTER) continue;
      const int in = first_input_of_producer(tid);
      if (in >= 0 && not_reused_tensors.insert(in).second) next.push_back(in);
    }
    added.swap(next);
  }
}

// ---------------------------------------------------------------- lifetimes

bool qycompiler_gmem_alloc::need_global_memory(int tensor_id) const {
  const int producer = net_graph->get_tensor_source_layer(tensor_id);
  if (producer < 0) return true;  // no layer to ask
  std::shared_ptr<qycompiler_layer> layer =
      qycompiler_layer::get_qycompiler_layer(net_graph->get_layer_type(producer));
  QY_ASSERT(layer != nullptr, "layer_id=%d has no layer object", producer);
  return layer->need_alloc_global_memory(tensor_id);
}

uint64_t qycompiler_gmem_alloc::tensor_gmem_size(int tensor_id) const {
  int shape[4] = {1, 1, 1, 1};
  net_graph->get_tensor_dim(tensor_id, shape, 4, false);
  return TPUInfo::get_data_gmem_size(shape, net_graph->get_tensor_data_type(tensor_id),
                                     net_graph->get_tensor_global_store_mode(tensor_id));
}

int qycompiler_gmem_alloc::concat_output_of(int tensor_id) const {
  return local_concat_output(net_graph->get_basic_graph(),
                             net_graph->get_tensor_param(tensor_id).concat_layer_id);
}

int qycompiler_gmem_alloc::group_concat_output(NetTimeStep* table) const {
  const std::vector<int>& concats = table->get_layer_for_concat();
  if (concats.empty()) return -1;
  return local_concat_output(net_graph->get_basic_graph(), concats[0]);
}

int qycompiler_gmem_alloc::find_start_groupidx(int tensor_id, bool must) const {
  if (net_graph->is_const_tensor(tensor_id) || net_graph->is_input_tensor(tensor_id)) return 0;
  for (const auto& kv : gmem_buffer) {
    if (kv.first.tensor_id == tensor_id) return kv.first.start_groupidx;
  }
  if (must) {
    // Named by the layer that reads it: the line must say which layer of
    // the net the plan could not place.
    const GraphEdge* t = net_graph->get_tensor_by_id(tensor_id);
    const GraphNode* reader =
        t != nullptr && !t->get_dst_layers().empty() ? t->get_dst_layers()[0] : nullptr;
    QY_FATAL_NO_TRACE(
        "%s: gmem alloc, cannot find the producer that is consumed by layer, tensor_id %d (%s): "
        "no layer group of the subnet stores it in global memory; not compiled",
        reader != nullptr ? layer_label(net_graph, reader).c_str() : "a layer of no group",
        tensor_id, t != nullptr ? t->name.c_str() : "no tensor");
  }
  return -1;
}

int qycompiler_gmem_alloc::get_end_groupidx(const gmem_buffer_key& key, int groupidx) const {
  auto it = gmem_buffer.find(key);
  if (it == gmem_buffer.end()) return -1;
  return std::max(groupidx, it->second.end_groupidx);
}

void qycompiler_gmem_alloc::group_timestep_assign(const std::vector<NetTimeStep*>& time_steps,
                                                  const std::map<int, bool>& output_map) {
  const int group_num = static_cast<int>(layer_groups.size());
  auto is_output = [&](int tid) { return output_map.count(tid) != 0; };
  auto marked_output = [&](int tid) {
    auto it = output_map.find(tid);
    return it != output_map.end() && it->second;
  };
  auto is_neuron = [&](int tid) { return is_NEURON_NON_CONST(net_graph->get_tensor_type(tid)); };

  for (size_t gi = 0; gi < time_steps.size(); ++gi) {
    const int g = static_cast<int>(gi);
    NetTimeStep* table = time_steps[gi];
    for (int step = 0; step < table->get_timestep_num(); ++step) {
      for (const auto& move : table->get_tensors(step)) {
        const int tensor = move.first;
        if (!need_global_memory(tensor)) continue;
        const bool shared = tensor_share_mem_with_input(tensor);
        const TENSOR_TYPE_T type = net_graph->get_tensor_type(tensor);

        if (move.second == TIMESTEP_STORE && is_NEURON_NON_CONST(type)) {
          int tid = tensor;
          if (shared) {
            share_mem_tensors.push_back(tensor);
            if (!is_output(tensor)) continue;
            tid = get_share_mem_tensor_id(tensor);
          }
          if (net_graph->get_st_by_concatway_flag(tid)) tid = concat_output_of(tid);
          int start = find_start_groupidx(tid, shared);
          if (start == -1) start = g;
          gmem_buffer_key key{start, tid, tensor_gmem_size(tid)};
          if (shared || is_output(tid)) {
            const bool keep = marked_output(shared ? tensor : tid) &&
                              !(shared && net_graph->is_input_tensor(tid));
            if (keep) gmem_buffer[key] = {group_num, 0};
          } else {
            int end = -1;
            if (not_reused_tensors.count(tid) != 0) {
              key.start_groupidx = 0;
              end = group_num;
            } else if (net_graph->is_disabled_output(tid)) {
              end = start + 1;
            }
            gmem_buffer[key] = {end, 0};
          }
        } else if (move.second == TIMESTEP_STORE && is_TensorArray(type)) {
          const int tid = shared ? get_share_mem_tensor_id(tensor) : tensor;
          gmem_buffer[{0, tid, ta_global_size}] = {group_num - 1, 0};
        } else if (move.second == TIMESTEP_MOVE) {
          const int tid = shared ? get_share_mem_tensor_id(tensor) : tensor;
          if (!net_graph->is_input_tensor(tid) && is_neuron(tid)) {
            gmem_buffer_key key{find_start_groupidx(tid, true), tid, tensor_gmem_size(tid)};
            const int end = is_output(tid) ? group_num : get_end_groupidx(key, g);
            gmem_buffer[key] = {end, 0};
          }
          const int concat_out = group_concat_output(table);
          if (concat_out >= 0) {
            int start = 0;
            if (not_reused_tensors.count(concat_out) == 0) {
              start = find_start_groupidx(concat_out, false);
              if (start == -1) start = g;
            }
            gmem_buffer[{start, concat_out, tensor_gmem_size(concat_out)}] = {
                is_output(concat_out) ? group_num : -1, 0};
          }
        } else if (is_timestep_load(move.second) && is_NEURON_NON_CONST(type) &&
                   !net_graph->is_input_tensor(tensor) &&
                   !net_graph->get_st_by_concatway_flag(tensor)) {
          const int tid = shared ? get_share_mem_tensor_id(tensor) : tensor;
          if (net_graph->is_input_tensor(tid) || !is_neuron(tid)) continue;
          const int start = not_reused_tensors.count(tid) != 0 ? 0 : find_start_groupidx(tid, true);
          gmem_buffer_key key{start, tid, tensor_gmem_size(tid)};
          gmem_buffer[key] = {get_end_groupidx(key, g), 0};
        }
      }
    }
  }

  for (auto it = gmem_buffer.begin(); it != gmem_buffer.end();) {
    if (it->second.end_groupidx != -1) {
      ++it;
      continue;
    }
    const int tid = it->first.tensor_id;
    if (net_graph->get_layer_type(net_graph->get_tensor_source_layer(tid)) == QYNET_CONCAT) {
      QYLOG(3) << "gmem allocate:delete one concat layer group timestep, tensor id " << tid;
      it = gmem_buffer.erase(it);
      continue;
    }
    QYLOG(0) << "tensor " << tid << " has no end group timestep.";
    show_mem_buffer();
    exit(-1);
  }
  show_mem_buffer();
}

// ---------------------------------------------------------------- compact mode

bool qycompiler_gmem_alloc::is_notconflict_with_curgroup(
    const gmem_buffer_key& key, const std::vector<gmem_buffer_key>& group) const {
  const int start = key.start_groupidx;
  const int end = gmem_buffer.at(key).end_groupidx;
  for (const gmem_buffer_key& m : group) {
    if (start <= gmem_buffer.at(m).end_groupidx && m.start_groupidx <= end) return false;
  }
  return true;
}

void qycompiler_gmem_alloc::combine_unconfilicted_tensor() {
  std::set<gmem_buffer_key> assigned;
  for (;;) {
    std::vector<gmem_buffer_key> group;
    for (const auto& kv : gmem_buffer) {
      if (assigned.count(kv.first) != 0) continue;
      if (!is_notconflict_with_curgroup(kv.first, group)) continue;
      group.push_back(kv.first);
      assigned.insert(kv.first);
    }
    if (group.empty()) break;
    mem_groups.push_back(group);
  }
  QYLOG(4) << kRule;
  QYLOG(4) << "===global mem group info:";
  for (size_t i = 0; i < mem_groups.size(); ++i) {
    std::ostringstream line;
    line << "group idx " << i << " : ";
    for (const gmem_buffer_key& m : mem_groups[i]) line << "  " << m.tensor_id;
    QYLOG(4) << line.str();
  }
  QYLOG(4) << kRule;
}

void qycompiler_gmem_alloc::register_output(int tensor_id, const std::map<int, bool>& output_map,
                                            Context* ctx) const {
  auto it = output_map.find(tensor_id);
  if (it == output_map.end() || !it->second) return;
  ctx->insert_output_blob(net_graph->get_tensor_name(tensor_id),
                          *net_graph->get_tensor_global_mem(tensor_id));
}

void qycompiler_gmem_alloc::allocate_compact_mem(Context* ctx,
                                                 const std::map<int, bool>& output_map) {
  uint64_t total = 0, allocated = 0;
  for (const std::vector<gmem_buffer_key>& group : mem_groups) {
    const int leader = group[0].tensor_id;
    const DATA_TYPE_T dtype = net_graph->get_tensor_data_type(leader);
    int shape[4] = {1, 1, 1, 1};
    if (is_TensorArray(net_graph->get_tensor_type(leader))) {
      const int elem = get_type_len(dtype);
      QY_ASSERT(elem > 0, "tensor array %d has an element type without a size", leader);
      const uint64_t count = ta_global_size / static_cast<uint64_t>(elem);
      QY_ASSERT(count <= static_cast<uint64_t>(INT_MAX),
                "tensor array of %llu elements does not fit one device block",
                static_cast<unsigned long long>(count));
      shape[0] = static_cast<int>(count);
    } else {
      net_graph->get_tensor_dim(leader, shape, 4, false);
    }
    QYLOG(4) << "alloc global mem for tensor id " << leader;
    qycompiler_mem_info mem;
    ctx->qycompiler_get_device_neuron(&mem, shape[0], shape[1], shape[2], shape[3], dtype,
                                      net_graph->get_tensor_global_store_mode(leader));
    allocated += group[0].global_mem_size;
    for (const gmem_buffer_key& m : group) {
      total += m.global_mem_size;
      net_graph->set_tensor_global_mem(&mem, m.tensor_id);
      register_output(m.tensor_id, output_map, ctx);
    }
  }
  QYLOG(4) << "total global mem: " << to_mib(total) << " M, allocated mem: " << to_mib(allocated)
           << " M";
  for (int tid : share_mem_tensors) {
    const int in = first_input_of_producer(tid);
    if (in < 0) continue;
    net_graph->set_tensor_global_mem(net_graph->get_tensor_global_mem(in), tid);
    register_output(tid, output_map, ctx);
  }
}

void qycompiler_gmem_alloc::compact_global_mem_alloc(const std::vector<NetTimeStep*>& time_steps,
                                                     Context* ctx,
                                                     const std::map<int, bool>& output_map) {
  clear();
  group_timestep_assign(time_steps, output_map);
  combine_unconfilicted_tensor();
  allocate_compact_mem(ctx, output_map);
}

// ---------------------------------------------------------------- normal mode

void qycompiler_gmem_alloc::allocate_tensor_global_memory(int tensor_id, Context* ctx) {
  if (net_graph->is_tensor_alloc_global_mem(tensor_id)) return;
  QYLOG(4) << "alloc global mem for tensor id " << tensor_id;
  int shape[4] = {1, 1, 1, 1};
  net_graph->get_tensor_dim(tensor_id, shape, 4, false);
  qycompiler_mem_info mem;
  ctx->qycompiler_get_device_neuron(&mem, shape[0], shape[1], shape[2], shape[3],
                                    net_graph->get_tensor_data_type(tensor_id),
                                    net_graph->get_tensor_global_store_mode(tensor_id));
  net_graph->set_tensor_global_mem(&mem, tensor_id);
  net_graph->add_global_alloc_tensor(tensor_id);
}

void qycompiler_gmem_alloc::normal_global_memory_alloc(const std::vector<NetTimeStep*>& time_steps,
                                                       Context* ctx,
                                                       const std::map<int, bool>& output_map) {
  for (NetTimeStep* table : time_steps) {
    for (int step = 0; step < table->get_timestep_num(); ++step) {
      for (const auto& move : table->get_tensors(step)) {
        const int tensor = move.first;
        if (!need_global_memory(tensor)) continue;
        if (move.second == TIMESTEP_STORE && tensor_share_mem_with_input(tensor)) {
          const int owner = get_share_mem_tensor_id(tensor);
          net_graph->set_tensor_global_mem(net_graph->get_tensor_global_mem(owner), tensor);
          register_output(tensor, output_map, ctx);
          continue;
        }
        int tid = tensor;
        if (move.second == TIMESTEP_STORE && net_graph->get_st_by_concatway_flag(tid)) {
          tid = concat_output_of(tid);
        } else if (move.second == TIMESTEP_MOVE) {
          const int concat_out = group_concat_output(table);
          if (concat_out >= 0) tid = concat_out;
        }
        // A view already holds its owner's block from its store; a block of
        // its own would leave its loads reading memory nobody wrote.
        if (tid == tensor && move.second != TIMESTEP_STORE && tensor_share_mem_with_input(tid))
          continue;
        // Net inputs and coefficients already own their device memory; a
        // new block would replace the record that holds their data.
        const TENSOR_TYPE_T type = net_graph->get_tensor_type(tid);
        if (net_graph->is_input_tensor(tid) || !(is_NEURON_NON_CONST(type) || is_TensorArray(type)))
          continue;
        allocate_tensor_global_memory(tid, ctx);
        register_output(tid, output_map, ctx);
      }
    }
  }
}

// ---------------------------------------------------------------- scratch buffer

void qycompiler_gmem_alloc::intermedia_buffer_alloc(const std::vector<std::vector<int>>& groups,
                                                    Context* ctx) {
  uint64_t max_size = 0, max_size2 = 0;
  int max_layer = -1;
  for (const std::vector<int>& group : groups) {
    if (group.size() != 1) {
      for (int lid : group) {
        layer_param& p = net_graph->get_layer_param(lid);
        p.global_buffer_size = 0;
        p.global_buffer_addr = kNoAddress;
      }
      continue;
    }
    const int lid = group[0];
    std::shared_ptr<qycompiler_layer> layer = net_graph->get_qycompiler_layer(lid);
    QY_ASSERT(layer != nullptr, "layer_id=%d has no layer object", lid);
    qycompiler_layer::intermedia_buf_info_st info;
    layer->get_global_buffer_size(lid, info);
    layer_param& p = net_graph->get_layer_param(lid);
    p.global_buffer_size = info.size;
    p.global_buffer_size2 = info.size2;
    if (info.size == 0) p.global_buffer_addr = kNoAddress;
    if (info.size2 == 0) p.global_buffer_addr2 = kNoAddress;
    if (info.size > max_size) {
      max_size = info.size;
      max_layer = lid;
    }
    max_size2 = std::max(max_size2, info.size2);
    if (info.use_arm_reserved) p.arm_reserved_addr = net_graph->chip().get_arm_reserved_addr();
  }
  QYLOG(4) << "global buffer max_size=" << max_size << " from layer_id=" << max_layer;
  if (max_size == 0) return;

  qycompiler_mem_info first, second;
  alloc_scratch(ctx, max_size, &first);
  if (max_size2 != 0) alloc_scratch(ctx, max_size2, &second);
  for (const std::vector<int>& group : groups) {
    if (group.size() != 1) continue;
    layer_param& p = net_graph->get_layer_param(group[0]);
    if (p.global_buffer_size != 0) p.global_buffer_addr = first.address;
    if (max_size2 != 0 && p.global_buffer_size2 != 0) p.global_buffer_addr2 = second.address;
  }
}

// ---------------------------------------------------------------- entry

void qycompiler_gmem_alloc::alloc_all_global_memory(const std::vector<NetTimeStep*>& time_steps,
                                                    const std::vector<std::vector<int>>& groups,
                                                    Context* ctx, std::map<int, bool> output_map) {
  layer_groups = groups;
  QY_ASSERT(time_steps.size() == layer_groups.size());
  if (global_mem_compact_alloc) {
    compact_global_mem_alloc(time_steps, ctx, output_map);
  } else {
    normal_global_memory_alloc(time_steps, ctx, output_map);
  }
  intermedia_buffer_alloc(layer_groups, ctx);
}

void qycompiler_gmem_alloc::show_mem_buffer() const {
  QYLOG(4) << kRule;
  QYLOG(4) << "== show gmem buffer";
  int index = 0;
  for (const auto& kv : gmem_buffer) {
    QYLOG(4) << "gmem buffer " << index++ << ": tensor_id " << kv.first.tensor_id
             << " global_mem_size " << kv.first.global_mem_size << " start "
             << kv.first.start_groupidx << " end " << kv.second.end_groupidx
             << " global_mem_offset " << kv.second.global_mem_offset;
  }
  QYLOG(4) << kRule;
}

}  // namespace qycompiler
