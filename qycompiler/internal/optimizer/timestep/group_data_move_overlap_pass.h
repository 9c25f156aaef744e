// Overlap of the transfers at the border of two consecutive layer groups:
// first-section loads of a group issued in steps of the group before it,
// last-section stores issued in steps of the group after it. Moves are only
// recorded in the tables; code generation issues them.
#ifndef QYCOMPILER_OPTIMIZER_GROUP_DATA_MOVE_OVERLAP_PASS_H_
#define QYCOMPILER_OPTIMIZER_GROUP_DATA_MOVE_OVERLAP_PASS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class NetGraph;

class GroupDataMoveOverlapPass : public LgPass {
 public:
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "GroupDataMoveOverlapPass"; }
  std::string brief() override { return "Overlap data move between two layer group"; }
};

std::unique_ptr<LgPass> CreateGroupDataMoveOverlapPass();

using overlap_ops_t = std::vector<std::pair<int, int>>;  // (tensor id, own step)

void layer_group_overlap(NetGraph* graph, const std::vector<LgInfo>& groups,
                         std::vector<NetTimeStep*>& time_steps, const std::vector<shape_secs>& secs,
                         Context* ctx);
void direct_group_overlap_schd(NetGraph* graph, const std::vector<LgInfo>& groups,
                               std::vector<NetTimeStep*>& time_steps,
                               const std::vector<shape_secs>& secs, Context* ctx);
// Candidates: loads of the down group's first section that may move up,
// stores of the up group's last section that may move down.
void find_alter_overlap_op(NetGraph* graph, const LgInfo& up_group, NetTimeStep* up_ts,
                           const shape_secs& up_secs, overlap_ops_t& down_ops,
                           const LgInfo& down_group, NetTimeStep* down_ts,
                           const shape_secs& down_secs, overlap_ops_t& up_ops);
// Whether the down group's first section needs nothing of the up group's
// last section of the tensor.
bool connect_neuron_overlap_valid(int tensor_id, NetGraph* graph, const LgInfo& up_group,
                                  const shape_secs& up_secs, const LgInfo& down_group,
                                  const shape_secs& down_secs);
std::vector<int> up_overlap_depth(NetGraph* graph, NetTimeStep* up_ts,
                                  const std::vector<std::pair<int, int>>& ranges,
                                  const std::vector<int>& tensor_ids, const shape_secs& up_secs);
std::vector<int> down_overlap_depth(NetGraph* graph, NetTimeStep* down_ts,
                                    const std::vector<std::pair<int, int>>& ranges,
                                    const std::vector<int>& tensor_ids);
bool with_same_membuf(NetGraph* graph, NetTimeStep* table, int tensor_id, int buffer_id);
// Whether the range shares a local-memory bank with a buffer the step's
// layers use.
bool buffer_conflict_with_layer(NetGraph* graph, NetTimeStep* table, int step,
                                const std::pair<int, int>& range);
void assign_up_overlap_timestep(NetGraph* graph, const LgInfo& up_group, const shape_secs& up_secs,
                                NetTimeStep* up_ts, const LgInfo& down_group,
                                const shape_secs& down_secs, NetTimeStep* down_ts,
                                const overlap_ops_t& ops, const std::vector<int>& depths,
                                const std::vector<std::pair<int, int>>& ranges, Context* ctx);
void assign_down_overlap_timestep(NetGraph* graph, const LgInfo& up_group,
                                  const shape_secs& up_secs, NetTimeStep* up_ts,
                                  const LgInfo& down_group, const shape_secs& down_secs,
                                  NetTimeStep* down_ts, const overlap_ops_t& ops,
                                  const std::vector<int>& depths,
                                  const std::vector<std::pair<int, int>>& ranges, Context* ctx);

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_GROUP_DATA_MOVE_OVERLAP_PASS_H_
