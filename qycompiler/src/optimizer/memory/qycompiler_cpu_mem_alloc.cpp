#include "optimizer/memory/qycompiler_cpu_mem_alloc.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

bool is_host_layer(layer_type type) { return type == QYNET_CPU || type == QYNET_SWITCH; }

int elems_4d(const NetGraph* g, int tid) {
  int shape[4] = {1, 1, 1, 1};
  g->get_tensor_dim(tid, shape, 4, false);
  return shape[0] * shape[1] * shape[2] * shape[3];
}

}  // namespace

void qycompiler_cpu_mem_alloc::alloc_all_cpu_memory(
    const std::vector<std::vector<int>>& layer_groups, Context* ctx) {
  clear();
  set_group_tensors(layer_groups);
  const unsigned int total = group_tensors_assign_offset(layer_groups);
  show_mem_buffer();
  ctx->set_net_cpu_mem_size(total);
  for (const auto& kv : records)
    net_graph->get_tensor_param(kv.first).cpu_mem_offset = kv.second.mem_offset;
}

void qycompiler_cpu_mem_alloc::set_group_tensors(
    const std::vector<std::vector<int>>& layer_groups) {
  auto record = [this](int tid, int g, int size) {
    auto it = records.find(tid);
    if (it == records.end()) {
      records[tid] = {tid, g, g + 1, size, 0};
    } else {
      it->second.end_groupidx = g + 1;
    }
  };
  for (size_t gi = 0; gi < layer_groups.size(); ++gi) {
    const int g = static_cast<int>(gi);
    for (int lid : layer_groups[gi]) {
      const layer_type type = net_graph->get_layer_type(lid);
      // Of the counted inputs of a SWITCH layer the first (the condition) is
      // skipped and the second recorded; the toggle restarts per layer.
      int loop = 0;
      for (int tid : net_graph->get_layer_input_tensors(lid)) {
        if (net_graph->get_tensor_type(tid) == QYNET_CPU_CONST) continue;
        if (!is_host_layer(type) && !net_graph->is_cpu_tensor(tid)) continue;
        int count = elems_4d(net_graph, tid);
        if (type == QYNET_SWITCH) {
          if (loop == 0) {
            loop = 1;
            continue;
          }
          count = net_graph->get_tensor_by_id(tid)->get_elem_num();
          loop = 0;
        }
        record(tid, g, count * 4);
      }
      if (type != QYNET_CPU) continue;
      for (int tid : net_graph->get_layer_output_tensors(lid))
        record(tid, g, elems_4d(net_graph, tid) * 4);
    }
  }
}

unsigned int qycompiler_cpu_mem_alloc::group_tensors_assign_offset(
    const std::vector<std::vector<int>>& layer_groups) {
  std::map<int, cpu_mem_record*> occupied;  // by offset
  std::set<int> placed;
  unsigned int total = 0;
  for (size_t gi = 0; gi < layer_groups.size(); ++gi) {
    const int g = static_cast<int>(gi);
    for (int lid : layer_groups[gi]) {
      const bool host = is_host_layer(net_graph->get_layer_type(lid));
      std::vector<int> tids = net_graph->get_layer_input_tensors(lid);
      const std::vector<int> outs = net_graph->get_layer_output_tensors(lid);
      tids.insert(tids.end(), outs.begin(), outs.end());
      for (int tid : tids) {
        if (placed.count(tid) != 0) continue;
        for (auto it = occupied.begin(); it != occupied.end();) {
          if (it->second->end_groupidx == g) {
            QYLOG(4) << "cpu memory free: [group idx, tensor_id]" << g << ", "
                     << it->second->tensor_id;
            it = occupied.erase(it);
          } else {
            ++it;
          }
        }
        auto rec = records.find(tid);
        if (!host || rec == records.end()) continue;
        cpu_mem_record& r = rec->second;
        int offset = 0;
        if (!occupied.empty() && occupied.begin()->first < r.mem_size) {
          auto cur = occupied.begin();
          offset = -1;
          for (auto next = std::next(cur); next != occupied.end(); cur = next, ++next) {
            const int prev_end = cur->first + cur->second->mem_size;
            if (next->first > prev_end + r.mem_size) {
              offset = prev_end;
              break;
            }
          }
          if (offset < 0) offset = occupied.rbegin()->first + occupied.rbegin()->second->mem_size;
        }
        r.mem_offset = offset;
        occupied[offset] = &r;
        placed.insert(tid);
        total = std::max(total, static_cast<unsigned int>(offset + r.mem_size));
      }
    }
  }
  return total;
}

void qycompiler_cpu_mem_alloc::show_mem_buffer() const {
  if (records.empty()) return;
  std::ostringstream s;
  s << std::string(20, '=') << "cpu memory layout: "
    << "[tensor_id, start_groupidx, end_groupidx, mem_size, mem_offset]";
  for (const auto& kv : records) {
    const cpu_mem_record& r = kv.second;
    s << "\n"
      << r.tensor_id << " " << r.start_groupidx << " " << r.end_groupidx << " " << r.mem_size << "("
      << r.mem_size / 1048576 << " M) " << r.mem_offset;
  }
  QYLOG(4) << s.str();
}

}  // namespace qycompiler
