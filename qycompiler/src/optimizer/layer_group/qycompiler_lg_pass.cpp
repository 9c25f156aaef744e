/*
 * Chooses and runs the passes that divide a subnet into layer groups and then work on those
 * groups. InternalLgOptimizer turns two static tables into pass objects in a LgPassManager, whose
 * run hands one shared LgPassIR to them in list order, so each pass builds on what earlier ones
 * left there. The search pass fills the groups, either loaded or found by the algorithm that
 * group_method selects. Optimizers are kept apart from this, in a process-wide registry keyed by
 * name.
 */
#include "optimizer/layer_group/qycompiler_lg_pass.h"

#include <iostream>

#include "optimizer/memory/coeff_reload_opt.h"
#include "optimizer/memory/concat_way_update_pass.h"
#include "optimizer/timestep/use_double_buffer_pass.h"
#include "optimizer/layer_group/qycompiler_genetic_group.h"
#include "optimizer/layer_group/qycompiler_group_check_scratch.h"
#include "optimizer/layer_group/qycompiler_group_pass.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "optimizer/timestep/data_split_pass.h"
#include "optimizer/memory/l2_memory_allocation_pass.h"
#include "optimizer/memory/local_memory_allocation_pass.h"
#include "optimizer/timestep/group_data_move_overlap_pass.h"
#include "optimizer/timestep/time_step_assignment_pass.h"
#include "optimizer/timestep/time_step_combine_pass.h"
#include "optimizer/layer_group/qycompiler_post_transform.h"
#include "qycompiler_basic_timestep.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

// The IR owns its time steps, so they are deleted before the vector drops the pointers; a pointer
// to one kept elsewhere dangles afterwards. The net graph and layer_ids are not touched, so the
// same subnet can be run again.
void LgPassIR::clear() {
  for (BasicTimeStep* t : time_steps) delete t;
  layer_groups.clear();
  time_steps.clear();
  group_secs.clear();
}

void LgPassManager::run(LgPassIR* pass_ir, Context* ctx) {
  // Every pass assigns time steps to groups of this subnet's layers.
  const SubnetLayerIndex subnet_index(pass_ir->layer_ids);
  // The checks of every candidate group keep their working storage here.
  GroupCheckScratch scratch;
  for (size_t i = 0; i < passes.size(); ++i) {
    QYLOG(3) << "==---------------------------==";
    QYLOG(3) << "Run " << passes[i]->name() << " : ";
    QYLOG(3) << "    " << passes[i]->brief();
    QYLOG(3) << "==---------------------------==";
    QY_ASSERT(this->passes[i]->run(pass_ir, ctx), "Pass %s failed", passes[i]->name().c_str());
  }
}

namespace {

using pass_factory_t = std::unique_ptr<LgPass> (*)();

// One pass of the built-in lists. Passes whose unit is not part of the
// library yet have no factory and are left out with a debug line.
struct PassRow {
  // Read only for the debug line of a row without a factory; the run log takes the name from the
  // pass object itself.
  const char* pass_class;
  pass_factory_t create;  // null: not built yet
  // A pointer rather than a value, so the flag is read when the list is built, not when the table
  // is initialised.
  const bool* enabled;    // null: always added
  bool static_only;       // never added for a dynamic subnet
};

// Row order is execution order. The search row has to stay first: it empties layer_groups and
// fills it anew, which would discard groups that an earlier pass had changed.
const PassRow kMainPasses[] = {
    {"LayerGroupSearchPass", CreateLayerGroupSearchPass, nullptr, false},
    {"GroupPostTransformPass", CreateGroupPostTransformPass, nullptr, false},
    {"TimeStepAssignmentPass", CreateTimeStepAssignmentPass, nullptr, false},
    {"DataSplitPass", CreateDataSplitPass, nullptr, false},
    {"LocalMemoryAllocationPass", CreateLocalMemoryAllocationPass, nullptr, false},
    {"UseDoubleBufferPass", CreateUseDoubleBufferPass, &double_buffer_optimize, false},
    {"CoeffReloadDereasePass", CreateCoeffReloadDereasePass, &use_partial_coeff_reload, false},
    {"L2MemoryAllocationPass", CreateL2MemoryAllocationPass, nullptr, false},
    {"TimeStepCombinePass", CreateTimeStepCombinePass, &timestep_combine_optimize, false},
};

// Only the overlap row looks at the options: with options.dynamic set it is skipped even if
// use_layer_group_overlap is true.
const PassRow kPostPasses[] = {
    {"WinogradPostTransformPass", CreateWinogradPostTransformPass, nullptr, false},
    {"ConcatWayUpdatePass", CreateConcatWayUpdatePass, nullptr, false},
    {"GroupDataMoveOverlapPass", CreateGroupDataMoveOverlapPass, &use_layer_group_overlap, true},
};

template <size_t N>
void add_passes(const PassRow (&rows)[N], LgPassManager& pm, const LgOptions& options) {
  for (const PassRow& row : rows) {
    // Both filters come before the factory check, so a row that is switched off leaves no debug
    // line even when its factory is null.
    if (row.enabled != nullptr && !*row.enabled) continue;
    if (row.static_only && options.dynamic) continue;
    if (row.create == nullptr) {
      QYLOG(4) << row.pass_class << " is not built yet, left out of the pass list";
      continue;
    }
    pm.add_pass(row.create());
  }
}

}  // namespace

// Default options stand in for the caller's, which is harmless while no main row sets static_only.
// A row that did would be judged by the default value of dynamic, not by the caller's.
void InternalLgOptimizer::manage_passes(std::shared_ptr<LgPassManager> pm, const LgOptions&) {
  // The main list does not depend on the options.
  add_passes(kMainPasses, *pm, LgOptions());
}

void InternalLgOptimizer::manage_post_passes(std::shared_ptr<LgPassManager> pm,
                                             const LgOptions& options) {
  add_passes(kPostPasses, *pm, options);
}

// ---------------------------------------------------------------- registry

namespace {

struct OptimizerRegistry {
  // Non-owning pointers, each valid while owners holds the entry of the same name, so both maps
  // must be updated together.
  std::map<std::string, LgOptimizer*> by_name;
  // Keeps each registered optimiser alive; a replaced one is released.
  std::map<std::string, std::shared_ptr<LgOptimizer>> owners;
};

OptimizerRegistry& registry() {
  // Built on the first call, so an optimizer registered from another unit's static initialiser
  // finds the maps ready whatever the initialisation order.
  static OptimizerRegistry r;
  return r;
}

}  // namespace

LgOptimizerReg::LgOptimizerReg(const std::string& name, std::shared_ptr<LgOptimizer> optimizer) {
  OptimizerRegistry& r = registry();
  if (r.by_name.count(name) != 0) {
    QYLOG(2) << "Lg optimizer name \"" << name << "\" had beed already regitered."
             << "So we replace it by the newest one.";
  }
  // The raw pointer must be taken before the move below empties the shared_ptr. For a name already
  // present, this also redirects look-ups before the old owner entry is overwritten.
  r.by_name[name] = optimizer.get();
  r.owners[name] = std::move(optimizer);
}

// Hands out the live map, not a copy: later registrations show up in it, and an entry inserted
// directly gets no owner here.
std::map<std::string, LgOptimizer*>& get_lg_optimizers() { return registry().by_name; }

std::map<std::string, LgOptimizer*>& get_registered_optimizers() { return get_lg_optimizers(); }

// ---------------------------------------------------------------- group search

namespace {

using group_search_t = void (*)(NetGraph*, std::vector<LgInfo>&, const std::vector<int>&, Context*);

struct GroupSearchRow {
  int method;  // group_method that selects it; -1: every other value
  const char* name;
  group_search_t search;  // null: not built yet
};

// The first match wins, so the -1 row must stay last or it would hide the rows after it. For
// example, 4 passes over the first row and takes the second, while 0 or 7 matches no number and
// ends at redundant_compute_aware_layer_group.
const GroupSearchRow kGroupSearches[] = {
    {3, "dynamic_programming_layer_group", dynamic_programming_layer_group},
    {4, "dynamic_programming_slice_group_with_cluster",
     dynamic_programming_slice_group_with_cluster},
    {5, "genetic_algorithm_layer_group", genetic_algorithm_layer_group},
    {-1, "redundant_compute_aware_layer_group", redundant_compute_aware_layer_group},
};

const GroupSearchRow& search_for(int method) {
  for (const GroupSearchRow& row : kGroupSearches) {
    if (row.method == method || row.method == -1) return row;
  }
  return kGroupSearches[sizeof(kGroupSearches) / sizeof(kGroupSearches[0]) - 1];
}

}  // namespace

void layer_group(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                 const std::vector<int>& layer_ids, Context* ctx) {
  if (!layer_groups.empty()) layer_groups.clear();
  // When groups are loaded, the search is skipped and group_method has no influence on the result.
  if (layer_groups_load(net_graph, layer_groups, layer_ids, ctx)) return;
  const GroupSearchRow& row = search_for(group_method);
  if (row.search == nullptr) {
    // The subnet keeps no groups; code generation then refuses it.
    QYLOG(2) << "layer group search " << row.name << " (group_method " << group_method
             << ") is not built yet: no layer groups are formed";
    return;
  }
  {
    // Candidate groups share their layers: each layer and move is counted once
    // per distinct state instead of once per candidate.
    KeptCountsScope kept_counts;
    const SubnetLayerIndex subnet_index(layer_ids);
    row.search(net_graph, layer_groups, layer_ids, ctx);
  }
  std::cout << std::endl;
  QYLOG(3) << "[*** find the layer group ***]";
}

// Returns true even when the search formed no groups, so the manager goes on to the next pass with
// an empty list. Loaded groups are shown and saved again just like newly found ones.
bool LayerGroupSearchPass::run(LgPassIR* pass_ir, Context* ctx) {
  layer_group(pass_ir->net_graph, pass_ir->layer_groups, pass_ir->layer_ids, ctx);
  layer_groups_show(pass_ir->layer_groups);
  layer_groups_save(pass_ir->layer_groups);
  return true;
}

std::unique_ptr<LgPass> CreateLayerGroupSearchPass() {
  return std::unique_ptr<LgPass>(new LayerGroupSearchPass());
}

// The caller owns the result and releases it through destroy_time_step, unless it is put into an
// LgPassIR's time_steps, where clear deletes it; doing both would free it twice.
BasicTimeStep* create_time_step() { return new NetTimeStep(); }

void destroy_time_step(BasicTimeStep* time_step) { delete time_step; }

}  // namespace qycompiler
