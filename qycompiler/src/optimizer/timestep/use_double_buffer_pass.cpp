#include "optimizer/timestep/use_double_buffer_pass.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/layer_group/qycompiler_group_pass.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

NetTimeStep* net_table(BasicTimeStep* t) { return static_cast<NetTimeStep*>(t); }

// Time steps and local memory for `group` in a fresh table; null when
// either fails (the table is destroyed then).
BasicTimeStep* trial_table(Graph* graph, const LgInfo& group, const std::map<int, int>& dbuf,
                           shape_secs& secs, const std::vector<int>& layer_ids, Context* ctx) {
  BasicTimeStep* t = create_time_step();
  t->set_double_buffer_tensor_info(dbuf);
  if (time_step_assignment(graph, group, t, ctx, secs, layer_ids) != 0 ||
      local_memory_allocate(graph, group, t, secs, ctx, layer_ids) != 0) {
    destroy_time_step(t);
    return nullptr;
  }
  return t;
}

void merge_two_successive_group(Graph* graph, std::vector<LgInfo>& groups,
                                std::vector<BasicTimeStep*>& time_steps,
                                std::vector<shape_secs>& secs, const std::vector<int>& layer_ids,
                                Context* ctx) {
  auto lone_global = [graph](const LgInfo& g) {
    return g.ids.size() == 1 && !graph->must_get_layer_by_id(g.ids[0])->can_be_local();
  };
  bool merged = true;
  while (merged) {
    merged = false;
    const int pairs = static_cast<int>(groups.size()) - 1;
    for (int i = 0; i < pairs && !merged; ++i) {
      if (lone_global(groups[i]) || lone_global(groups[i + 1])) continue;
      LgInfo group;
      group.ids = groups[i].ids;
      group.ids.insert(group.ids.end(), groups[i + 1].ids.begin(), groups[i + 1].ids.end());
      group.type = static_cast<group_type_t>(groups[i].type | groups[i + 1].type);
      bool reads_l2 = false;
      for (int id : group.ids) {
        const GraphNode* layer = graph->must_get_layer_by_id(id);
        for (size_t k = 0; k < layer->get_input_tensors().size(); ++k) {
          reads_l2 = reads_l2 || layer->local_input_from_l2mem(static_cast<int>(k));
        }
      }
      if (reads_l2) continue;
      std::map<int, int> dbuf = time_steps[i]->get_double_buffer_tensor_info();
      for (const auto& kv : time_steps[i + 1]->get_double_buffer_tensor_info()) dbuf.insert(kv);
      shape_secs s2 = secs[i];
      BasicTimeStep* t2 = trial_table(graph, group, dbuf, s2, layer_ids, ctx);
      if (t2 == nullptr) continue;
      const int cost = get_group_cycle_cost_by_model(graph, t2, group, s2, ctx);
      const int apart = cost_add(
          get_group_cycle_cost_by_model(graph, time_steps[i], groups[i], secs[i], ctx),
          get_group_cycle_cost_by_model(graph, time_steps[i + 1], groups[i + 1], secs[i + 1], ctx));
      if (cost >= apart) {
        destroy_time_step(t2);
        continue;
      }
      QYLOG(4) << "merged group is better: " << i << " and " << i + 1;
      destroy_time_step(time_steps[i]);
      destroy_time_step(time_steps[i + 1]);
      groups.erase(groups.begin() + i, groups.begin() + i + 2);
      time_steps.erase(time_steps.begin() + i, time_steps.begin() + i + 2);
      secs.erase(secs.begin() + i, secs.begin() + i + 2);
      groups.insert(groups.begin() + i, group);
      time_steps.insert(time_steps.begin() + i, t2);
      secs.insert(secs.begin() + i, s2);
      merged = true;  // a new sweep from group 0
    }
  }
}

void use_double_buffer_optimizer(Graph* graph, std::vector<LgInfo>& groups,
                                 std::vector<BasicTimeStep*>& time_steps,
                                 std::vector<shape_secs>& secs, const std::vector<int>& layer_ids,
                                 Context* ctx) {
  bool changed = false;
  const int npu = chip_of(graph).get_npu_num();
  for (size_t i = 0; i < groups.size() && i < time_steps.size() && i < secs.size(); ++i) {
    const LgInfo& group = groups[i];
    if (group.ids.size() <= 1) continue;
    for (int id : group.ids) {
      GraphNode* layer = graph->must_get_layer_by_id(id);
      if (!layer->is(QYNET_CONV) || layer->param.layer_param_u.conv_param.use_winograd != 2 ||
          layer->get_input_tensors().size() < 2 || layer->get_output_tensors().empty()) {
        continue;
      }
      const int w = layer->get_input_tensors()[1]->get_id();
      const int oc = layer->get_output_tensors()[0]->get_channels();
      if ((oc + npu - 1) / npu <= 2) continue;
      NetTimeStep* t = net_table(time_steps[i]);
      // Double buffering only pays when the load hides behind the compute.
      if (get_gdma_cycle_count(graph, ctx, t, {w, TIMESTEP_LOAD}, GROUP_NORMAL) >
          get_layer_cycle_count(layer, ctx, t, GROUP_NORMAL, true)) {
        continue;
      }
      std::map<int, int> dbuf = t->get_double_buffer_tensor_info();
      dbuf.insert({w, id});
      const uint8_t saved_flag = layer->param.imm_buffer_flag;
      layer->param.imm_buffer_flag = 1;
      shape_secs s2 = secs[i];
      BasicTimeStep* t2 = trial_table(graph, group, dbuf, s2, layer_ids, ctx);
      if (t2 == nullptr) {
        layer->param.imm_buffer_flag = saved_flag;
        continue;
      }
      const int old_cost = get_group_cycle_cost_by_model(graph, t, group, secs[i], ctx);
      const int new_cost = get_group_cycle_cost_by_model(graph, t2, group, s2, ctx);
      if (old_cost < new_cost) {
        destroy_time_step(t2);
        layer->param.imm_buffer_flag = saved_flag;
        continue;
      }
      QYLOG(4) << "tensor id " << w << " in layer id " << id << " use double buffer.";
      destroy_time_step(time_steps[i]);
      time_steps[i] = t2;
      secs[i] = s2;
      changed = true;
    }
  }
  if (changed) merge_two_successive_group(graph, groups, time_steps, secs, layer_ids, ctx);
}

}  // namespace

bool UseDoubleBufferPass::run(LgPassIR* pass_ir, Context* ctx) {
  use_double_buffer_optimizer(pass_ir->graph, pass_ir->layer_groups, pass_ir->time_steps,
                              pass_ir->group_secs, pass_ir->layer_ids, ctx);
  return true;
}

std::unique_ptr<LgPass> CreateUseDoubleBufferPass() {
  return std::unique_ptr<LgPass>(new UseDoubleBufferPass());
}

}  // namespace qycompiler
