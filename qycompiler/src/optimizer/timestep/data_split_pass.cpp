#include "optimizer/timestep/data_split_pass.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <map>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

int ceil_div(int a, int b) { return (a + b - 1) / b; }

}  // namespace

int get_split_max_secs(NetGraph* graph, NetTimeStep* table) {
  const int T = std::max(1, table->get_timestep_num());
  std::vector<int64_t> usage(T, 0);
  for (const auto& kv : table->get_lmem_buffer()) {
    const int start = kv.first.start_ts;
    const int end = kv.second.end_ts;
    const int64_t size = kv.second.local_mem_size;
    auto add = [&](int from, int to) {
      for (int t = std::max(0, from); t <= std::min(to, T - 1); ++t) usage[t] += size;
    };
    if (start > end) {
      add(0, end);
      add(start, T - 1);
    } else {
      add(start, end);
    }
  }
  const int64_t peak = *std::max_element(usage.begin(), usage.end());
  const int64_t lmem = chip_of(graph).get_lmem_size();
  return static_cast<int>(std::min<int64_t>((peak + lmem - 1) / lmem, INT_MAX));
}

bool can_split_w(Graph* graph, const LgInfo& group, int total, int max_hsecs, int w) {
  if (total >= max_hsecs || w <= 1) return true;
  std::vector<int> own_outs;
  for (int id : group_out_tensors(graph, group.ids, own_outs)) {
    const GraphEdge* t = graph->must_get_tensor_by_id(id);
    const int bytes =
        ceil_div(t->get_width(group.type), w) * TPUInfo::get_data_byte_size(t->get_data_type());
    if (bytes < 256) return false;
  }
  return true;
}

void assign_dhwsecs(Graph* graph, const LgInfo& group, shape_secs& secs, int& total,
                    shape_secs limits) {
  secs.dsecs = 1;
  secs.hsecs = total;
  secs.wsecs = 1;
  if (!use_d_split_optimize && !use_w_split_optimize) return;
  const group_type_t gt = group.type;
  // The layers' outputs by id, each once.
  std::vector<std::pair<int, const GraphEdge*>> outs;
  for (int id : group.ids) {
    for (const GraphEdge* t : graph->must_get_layer_by_id(id)->get_output_tensors())
      outs.emplace_back(t->get_id(), t);
  }
  std::stable_sort(outs.begin(), outs.end(),
                   [](const std::pair<int, const GraphEdge*>& a,
                      const std::pair<int, const GraphEdge*>& b) { return a.first < b.first; });
  outs.erase(std::unique(outs.begin(), outs.end(),
                         [](const std::pair<int, const GraphEdge*>& a,
                            const std::pair<int, const GraphEdge*>& b) {
                           return a.first == b.first;
                         }),
             outs.end());
  if (use_d_split_optimize && limits.dsecs != 1) {
    float sd = 0.f, sh = 0.f;
    for (const auto& kv : outs) {
      sd += static_cast<float>(kv.second->get_depth(gt));
      sh += static_cast<float>(kv.second->get_height(gt));
    }
    float best = FLT_MAX;
    for (int d = limits.dsecs; d >= 1; --d) {
      const int h = ceil_div(total, d);
      const float c = static_cast<float>(
          static_cast<int>((sd / sh) * static_cast<float>(h - 1) + static_cast<float>(d - 1)));
      if (best > c) {
        best = c;
        secs.dsecs = d;
        secs.hsecs = h;
      }
    }
    if (secs.hsecs > limits.hsecs && use_w_split_optimize) {
      secs.wsecs = ceil_div(secs.hsecs, limits.hsecs);
      secs.hsecs = limits.hsecs;
    }
    total = secs.dsecs * secs.hsecs * secs.wsecs;
    return;
  }
  if (use_w_split_optimize) {
    float sh = 0.f, sw = 0.f;
    for (const auto& kv : outs) {
      sh += static_cast<float>(kv.second->get_height(gt));
      sw += static_cast<float>(kv.second->get_width(gt));
    }
    float best = FLT_MAX;
    for (int h = limits.hsecs; h >= 1; --h) {
      const int w = ceil_div(total, h);
      const float c = static_cast<float>(
          static_cast<int>((sh / sw) * static_cast<float>(w - 1) + static_cast<float>(h - 1)));
      if (best > c && can_split_w(graph, group, total, limits.hsecs, w) && w <= limits.wsecs) {
        best = c;
        secs.hsecs = h;
        secs.wsecs = w;
      }
    }
  }
  total = secs.dsecs * secs.hsecs * secs.wsecs;
}

int max_data_split_scheme(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table,
                          shape_secs& secs) {
  Graph* graph = net_graph->get_basic_graph();
  secs = shape_secs();
  const shape_secs limits = get_group_max_shape_secs(graph, group);
  for (int n = 1; n <= limits.nsecs; ++n) {
    secs.nsecs = n;
    if (stripe_mine_max_slice(graph, group, secs) != 0) return 1;
    if (!table->update_all_mem_buffer_size(graph, group)) return 1;
    int total = get_split_max_secs(net_graph, table);
    QYLOG(4) << "total_secs " << total;
    secs.nsecs = std::max(secs.nsecs, std::min(limits.nsecs, total));
    int rest = ceil_div(total, secs.nsecs);
    if (rest > 1) {
      if (secs.nsecs != limits.nsecs) continue;
      assign_dhwsecs(graph, group, secs, rest, limits);
    }
    if (secs.dsecs > limits.dsecs || secs.hsecs > limits.hsecs || secs.wsecs > limits.wsecs)
      continue;
    if (concat_local_layer_optimize) {
      for (int id : group.ids) {
        const GraphNode* layer = graph->must_get_layer_by_id(id);
        if (!layer->is(QYNET_CONCAT)) continue;
        for (const GraphEdge* in : layer->get_input_tensors()) {
          if (table->get_st_by_localconcatway_flag(in->get_id())) secs.nsecs = limits.nsecs;
        }
      }
    }
    return 0;
  }
  return 1;
}

int cycle_opt_split_scheme(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table,
                           shape_secs& secs, Context* ctx, const std::vector<int>& subnet_layers) {
  if (max_data_split_scheme(net_graph, group, table, secs) == 1) return 1;
  Graph* graph = net_graph->get_basic_graph();
  const int max_n = get_group_max_shape_secs(graph, group).nsecs;
  if (secs.nsecs >= max_n || secs.hsecs != 1 || secs.wsecs != 1) return 0;
  shape_secs trial = secs;
  int best_n = secs.nsecs;
  auto cost_of = [&](const shape_secs& s) {
    if (time_step_assignment(graph, group, table, ctx, s, subnet_layers) != 0) return -1;
    return get_group_cycle_cost_by_model(graph, table, group, s, ctx);
  };
  int best = cost_of(trial);
  while (trial.nsecs < max_n) {
    trial.nsecs = increase_nsecs(max_n, trial.nsecs);
    if (trial.nsecs == -1) break;  // every section is one item already
    const int cur = cost_of(trial);
    if (cur != -1 && (best == -1 || cur < best)) {
      best = cur;
      best_n = trial.nsecs;
      continue;
    }
    if (best == -1 && cur == -1) continue;
    break;
  }
  secs.nsecs = best_n;
  return 0;
}

int data_split(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table, shape_secs& secs,
               Context* ctx, const std::vector<int>& subnet_layers) {
  if (data_split_method == 1)
    return cycle_opt_split_scheme(net_graph, group, table, secs, ctx, subnet_layers);
  return max_data_split_scheme(net_graph, group, table, secs);
}

bool DataSplitPass::run(LgPassIR* ir, Context* ctx) {
  ir->group_secs.clear();
  for (size_t i = 0; i < ir->layer_groups.size(); ++i) {
    shape_secs secs;
    if (ir->layer_groups[i].ids.size() >= 2) {
      NetTimeStep* table =
          i < ir->time_steps.size() ? dynamic_cast<NetTimeStep*>(ir->time_steps[i]) : nullptr;
      QY_ASSERT(table != nullptr, "group %d has no time-step table", static_cast<int>(i));
      if (data_split(ir->net_graph, ir->layer_groups[i], table, secs, ctx, ir->layer_ids) != 0) {
        QYLOG(0) << "data split failed for group " << i;
        return false;
      }
    }
    ir->group_secs.push_back(secs);
  }
  return true;
}

std::unique_ptr<LgPass> CreateDataSplitPass() {
  return std::unique_ptr<LgPass>(new DataSplitPass());
}

}  // namespace qycompiler
