#include "qycompiler_net_timestep.h"

#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

mem_buffer_value& NetTimeStep::get_mem_buffer_value(const mem_buffer_key* key) {
  auto it = lmem_buffer.find(*key);
  if (it == lmem_buffer.end()) QY_ASSERT(0, "No key in mem buffer");
  return it->second;
}

std::pair<int, int> NetTimeStep::find_buf_locate(int id, int step,
                                                 const mem_buffer_table& table) const {
  for (const auto& kv : table) {
    if (kv.first.is_layer_imm != 0 || kv.first.id != id) continue;
    const int start = kv.first.start_ts;
    const int end = kv.second.end_ts;
    const bool alive =
        end >= start ? (step >= start && step <= end) : (step >= start || step <= end);
    if (alive) return {kv.second.local_mem_offset, kv.second.local_mem_size};
  }
  return {-1, -1};
}

std::pair<int, int> NetTimeStep::get_mem_buffer_locate(int id, int step) const {
  return find_buf_locate(id, step, lmem_buffer);
}

int NetTimeStep::get_mem_buffer_offset(int id, int step) const {
  return get_mem_buffer_locate(id, step).first;
}

std::pair<int, int> NetTimeStep::get_l2_buffer_locate(int id, int step) const {
  return find_buf_locate(id, step, l2mem_buffer);
}

bool NetTimeStep::get_use_double_buffer_flag(int tensor_id) const {
  if (double_buffer_tensor_info.empty()) return false;
  return double_buffer_tensor_info.count(tensor_id) != 0;
}

int NetTimeStep::get_tensor_to_concat_info(int tensor_id, int& concat_out_id, int& c_offset,
                                           NetGraph* graph) const {
  auto it = local_concat_tensor_info.find(tensor_id);
  if (it == local_concat_tensor_info.end() || it->second == -1) return -1;
  const int concat_id = it->second;
  const std::vector<int> outs = graph->get_layer_output_tensors(concat_id);
  if (outs.empty()) return -1;
  for (int in : graph->get_layer_input_tensors(concat_id)) {
    if (in == tensor_id) break;
    c_offset += graph->get_tensor_channels(in);
  }
  concat_out_id = outs[0];
  return concat_id;
}

void NetTimeStep::get_out_tensor_stwithconcat_info(int tensor_id, int& out_id, int& c_offset,
                                                   int use_concat, NetGraph* graph) const {
  out_id = tensor_id;
  c_offset = 0;
  if (use_concat != 0) get_tensor_to_concat_info(tensor_id, out_id, c_offset, graph);
}

}  // namespace qycompiler
