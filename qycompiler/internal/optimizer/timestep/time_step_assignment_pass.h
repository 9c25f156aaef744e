// Time-step assignment of a layer group: the layer-nearest schedule, the
// concat ways, bank-conflict avoidance and the memory-aware rebalancing that
// hides DMA time behind compute time.
#ifndef QYCOMPILER_OPTIMIZER_TIME_STEP_ASSIGNMENT_PASS_H_
#define QYCOMPILER_OPTIMIZER_TIME_STEP_ASSIGNMENT_PASS_H_

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "optimizer/layer_group/qycompiler_net_cycle.h"
#include "qycompiler_basic_timestep.h"

namespace qycompiler {

class Context;
class Graph;
class GraphEdge;
class GraphNode;
class NetTimeStep;

using move_t = std::pair<int, ld_st_type>;
using move_lists_t = std::vector<std::list<move_t>>;

// Fills the group's table (a NetTimeStep); 0 success, else the back-slicing's failure.
int time_step_assignment(Graph* graph, const LgInfo& group, BasicTimeStep* table, Context* ctx,
                         const shape_secs& secs, const std::vector<int>& subnet_layers);
void layer_nearest_time_step_assignment(Graph* graph, const LgInfo& group, NetTimeStep* table,
                                        const std::vector<int>& subnet_layers);
void memory_aware_time_step_assignment(Graph* graph, const LgInfo& group, NetTimeStep* table,
                                       const std::vector<int>& subnet_layers, Context* ctx);

// get_layer_cycle_count and get_gdma_cycle_count for the counts of one
// assignment on `table`: between its phases and the coefficient reload that
// ends it nothing that a count reads changes, so while the counts are kept a
// count asked again finds the one it asked before kept; it then only sets the
// command-issue flag and joins the recorded counts, as that kept count does.
int assignment_layer_cycles(const GraphNode* layer, Context* ctx, NetTimeStep* table,
                            group_type_t type, bool difference);
int assignment_move_cycles(const Graph* graph, Context* ctx, NetTimeStep* table,
                           const std::pair<int, ld_st_type>& move, group_type_t type);

ld_st_type get_load_type(const GraphNode* layer, int input_index);
std::set<int> tensors_accessed_by_npu(Graph* graph, NetTimeStep* table, int step);
bool tensor_conflict_with_npu_exe(Graph* graph, NetTimeStep* table, int tensor_id, int step);
// Moves every store whose tensor the NPU touches in its step one step later.
void avoid_bank_conflict_in_timestep(Graph* graph, NetTimeStep* table);
bool tensor_st_by_concatway_judge(const GraphEdge* tensor, const std::vector<int>& group_layers,
                                  int& concat_id, const std::vector<int>& subnet_layers);

// While one lives, tensor_st_by_concatway_judge answers whether a layer is in
// a subnet list equal to this one (unchanged meanwhile) through an index
// instead of a scan: the group search asks it for every candidate group.
class SubnetLayerIndex {
 public:
  explicit SubnetLayerIndex(const std::vector<int>& subnet_layers);
  ~SubnetLayerIndex();
  SubnetLayerIndex(const SubnetLayerIndex&) = delete;
  SubnetLayerIndex& operator=(const SubnetLayerIndex&) = delete;

  struct Index;  // the list and its ids

 private:
  Index* outer_;  // the one this replaces while it lives
};
// While one lives, the last time-step assignment made on `table` is kept.
// After reuse_next(), the next assignment on the table that asks for the
// kept group, sections and subnet list puts the kept schedule back instead
// of assigning again. The caller vouches that meanwhile nothing changed the
// table but the sizes of its buffers: the back-slicing is run again (it sets
// the group's tensor slices from the sections alone), so the assignment
// would read what it read before.
class AssignmentReuse {
 public:
  explicit AssignmentReuse(NetTimeStep* table);
  ~AssignmentReuse();
  AssignmentReuse(const AssignmentReuse&) = delete;
  AssignmentReuse& operator=(const AssignmentReuse&) = delete;
  // Only the next assignment on the table may take the kept one.
  void reuse_next();

  struct Record;  // the kept assignment

 private:
  Record* record_;
};

// While one lives, the cycle counts are kept (it holds a CycleCountMemo), and
// a kept assignment that is taken back makes every count it asked for again
// in its order, but a count it asked for before with the same arguments only
// sets the command-issue flag as a kept count does: between the two nothing
// changed what that count reads, so the first one left it kept.
class KeptCountsScope {
 public:
  KeptCountsScope();
  ~KeptCountsScope();
  KeptCountsScope(const KeptCountsScope&) = delete;
  KeptCountsScope& operator=(const KeptCountsScope&) = delete;

 private:
  CycleCountMemo memo_;
};
bool tensor_st_by_localconcatway_judge(Graph* graph, GraphEdge* tensor,
                                       const std::vector<int>& group_layers, int& concat_id);

// ---- memory-aware rebalancing

// Per-step slack (NPU minus GDMA cycles), per-move cycles and sizes, and the
// per-step move lists; writes the table's cycle records.
void get_timestep_cycle_slack(Graph* graph, NetTimeStep* table, Context* ctx,
                              std::map<int, int>& gdma_cycles, std::map<int, int>& mem_sizes,
                              move_lists_t& lists, std::vector<int>& slacks, const LgInfo& group,
                              bool move_mode);
// Best target step for a move of `step`, or -1; `chosen` is set to that move.
int get_best_timestep_to(Graph* graph, NetTimeStep* table, move_lists_t& lists, int step,
                         std::map<int, int>& gdma_cycles, std::map<int, int>& mem_sizes,
                         std::vector<int>& slacks, std::list<move_t>::iterator& chosen,
                         bool move_mode);
int get_to_ts(bool& ok, int step, ld_st_type kind, int end);

class TimeStepAssignmentPass : public LgPass {
 public:
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "TimeStepAssignmentPass"; }
  std::string brief() override { return "Assign time step task for each group."; }
};

std::unique_ptr<LgPass> CreateTimeStepAssignmentPass();

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_TIME_STEP_ASSIGNMENT_PASS_H_
