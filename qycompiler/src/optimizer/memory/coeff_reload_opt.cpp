#include "optimizer/memory/coeff_reload_opt.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

bool cmp_by_cost(const std::pair<int, coeff_cost>& a, const std::pair<int, coeff_cost>& b) {
  if (a.second.life_time != b.second.life_time) return a.second.life_time < b.second.life_time;
  return a.second.cost > b.second.cost;
}

bool cmp_by_weight(const std::pair<int, coeff_weight>& a, const std::pair<int, coeff_weight>& b) {
  if (a.second.life_time != b.second.life_time) return a.second.life_time > b.second.life_time;
  return a.second.size > b.second.size;
}

namespace {

// std::stable_sort by cmp_by_cost: a stable order is the only one, and the
// few candidates of a step sort in place, without the buffer stable_sort
// allocates for every call.
void stable_sort_by_cost(std::vector<std::pair<int, coeff_cost>>& v) {
  if (v.size() > 32) {
    std::stable_sort(v.begin(), v.end(), cmp_by_cost);
    return;
  }
  for (size_t i = 1; i < v.size(); ++i) {
    const std::pair<int, coeff_cost> x = v[i];
    size_t j = i;
    for (; j > 0 && cmp_by_cost(x, v[j - 1]); --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

}  // namespace

void coeff_reload_open(const Graph* graph, NetTimeStep* table, Context* ctx, group_type_t type) {
  table->gen_all_mem_buffer(graph);
  std::vector<std::pair<int, coeff_cost>> candidates;
  for (int t = 0; t < table->get_timestep_num(); ++t) {
    // The counts and the cancels below leave the rows as they are.
    const std::vector<std::pair<int, ld_st_type>>& moves = table->get_tensors(t);
    if (moves.empty()) continue;
    // Cycle counts are clamped to INT_MAX each: sums run in 64 bits.
    int64_t slack = 0;
    candidates.clear();
    for (const auto& move : moves) {
      const int cycles = assignment_move_cycles(graph, ctx, table, move, type);
      if (!table->is_tensor_hold_in_memory(move.first)) {
        slack -= cycles;
      } else {
        candidates.push_back({move.first, {table->get_tensor_life_time(move.first, t), cycles}});
      }
    }
    if (candidates.empty()) continue;
    for (int id : table->get_layers(t)) {
      slack += assignment_layer_cycles(graph->must_get_layer_by_id(id), ctx, table, type, true);
    }
    if (slack < 0) continue;
    slack = static_cast<int64_t>(static_cast<double>(slack) * 0.8);
    stable_sort_by_cost(candidates);
    for (const auto& c : candidates) {
      if (c.second.cost >= slack) break;
      table->cancel_tensor_hold_in_memory(c.first);
      slack -= c.second.cost;
    }
  }
}

void coeff_reload_decrease(NetGraph* net_graph, NetTimeStep* table, const std::vector<int>& ids,
                           const shape_secs& secs) {
  if (secs.nsecs == 1 && secs.hsecs == 1 && secs.wsecs == 1) return;
  std::vector<int> chosen;
  do {
    int64_t free_size =
        static_cast<int64_t>(net_graph->chip().get_lmem_size()) - table->get_lmem_occupation();
    std::map<int, int>& canceled = table->get_canceled_hold_coeff();
    if (canceled.empty()) break;
    std::vector<std::pair<int, coeff_weight>> candidates;
    for (const auto& kv : canceled) {
      candidates.push_back({kv.first,
                            {table->get_tensor_life_time(kv.first, kv.second),
                             table->get_mem_buffer_size(kv.first, kv.second)}});
    }
    std::stable_sort(candidates.begin(), candidates.end(), cmp_by_weight);
    chosen.clear();
    for (const auto& c : candidates) {
      if (c.second.size < free_size) {
        chosen.push_back(c.first);
        free_size -= c.second.size;
      }
    }
    if (chosen.empty()) break;
    table->recover_canceled_hold_coeff(chosen);
    while (true) {
      std::cout << "." << std::flush;
      if (lmem_allocate_method_select(net_graph->get_basic_graph(), ids, table, secs) == 0) break;
      if (chosen.empty()) {
        QY_FATAL_NO_TRACE("cannot get local memory allocation when decrease coeff reload");
      }
      table->cancel_tensor_hold_in_memory(chosen.back());
      chosen.pop_back();
    }
  } while (!chosen.empty());
}

namespace {

NetTimeStep* group_table(LgPassIR* ir, size_t i) {
  QY_ASSERT(i < ir->time_steps.size(), "group %zu has no time-step table", i);
  NetTimeStep* table = dynamic_cast<NetTimeStep*>(ir->time_steps[i]);
  QY_ASSERT(table != nullptr, "the time-step table of group %zu is no NetTimeStep", i);
  return table;
}

}  // namespace

bool CoeffReloadDereasePass::run(LgPassIR* ir, Context*) {
  for (size_t i = 0; i < ir->layer_groups.size(); ++i) {
    if (ir->layer_groups[i].ids.size() <= 1) continue;
    QY_ASSERT(i < ir->group_secs.size(), "group %zu has no section counts", i);
    coeff_reload_decrease(ir->net_graph, group_table(ir, i), ir->layer_groups[i].ids,
                          ir->group_secs[i]);
  }
  return true;
}

bool CoeffReloadOpenPass::run(LgPassIR* ir, Context* ctx) {
  for (size_t i = 0; i < ir->layer_groups.size(); ++i) {
    if (ir->layer_groups[i].ids.size() <= 1) continue;
    coeff_reload_open(ir->graph, group_table(ir, i), ctx, ir->layer_groups[i].type);
  }
  return true;
}

std::unique_ptr<LgPass> CreateCoeffReloadDereasePass() {
  return std::unique_ptr<LgPass>(new CoeffReloadDereasePass());
}

std::unique_ptr<LgPass> CreateCoeffReloadOpenPass() {
  return std::unique_ptr<LgPass>(new CoeffReloadOpenPass());
}

}  // namespace qycompiler
