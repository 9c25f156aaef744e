/*
 * Settles, across all time steps of the pass, which tensors are stored by the concat way, then
 * makes the timestep tables and the graph agree with that choice. Local concat keys are collected
 * first and cancel matching concat way entries in place. The surviving entries merge into one map
 * from tensor id to concat layer id, which drives both the removal of moves and the marking of
 * graph tensors.
 */
#include "optimizer/memory/concat_way_update_pass.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qycompiler_basic_timestep.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

std::set<int> gather_local_concat_tensors(const std::vector<BasicTimeStep*>& time_steps) {
  std::set<int> out;
  for (BasicTimeStep* t : time_steps) {
    // Only the keys matter here; the set absorbs an id that several groups report.
    for (const auto& kv : t->get_local_concat_tensor_info()) out.insert(kv.first);
  }
  return out;
}

// A tensor any group writes by local concat cannot also be stored by the
// concat way; the earlier group's concat wins when two groups mark a tensor.
std::map<int, int> update_and_gather_concatway_tensors(std::vector<BasicTimeStep*>& time_steps,
                                                       const std::set<int>& local_concat) {
  std::map<int, int> merged;
  for (BasicTimeStep* t : time_steps) {
    std::map<int, int>& info = t->get_concatway_tensor_info();
    for (auto it = info.begin(); it != info.end();) {
      // The set spans all groups, so a local concat in the last group also cancels a mark made in
      // the first.
      if (local_concat.count(it->first) != 0) {
        QYLOG(4) << "Cancel the concat way tensor " << it->first << " due to the local concat";
        it = info.erase(it);
        continue;
      }
      // insert leaves an existing key alone: with 7->12 in the first group and 7->15 in the
      // second, merged keeps 7->12, while the second group's own map still holds 7->15.
      merged.insert(*it);
      ++it;
    }
  }
  return merged;
}

// The producer stores into the concat output itself: the copy is redundant.
void remove_concatway_timstep_move(std::vector<BasicTimeStep*>& time_steps,
                                   const std::map<int, int>& concatway) {
  for (BasicTimeStep* t : time_steps) {
    for (TimestepRow& row : t->get_timestep_table()) {
      auto& moves = row.tensors;
      for (auto it = moves.begin(); it != moves.end();) {
        // The match is by id in every group, including groups that never marked the tensor
        // themselves; other timestep kinds for that id stay.
        if (it->second == TIMESTEP_MOVE && concatway.count(it->first) != 0) {
          QYLOG(4) << "Tensor id " << it->first << " TIMESTEP_MOVE is removed";
          it = moves.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
}

void update_concatway_tensor_param(Graph* graph, const std::map<int, int>& concatway) {
  std::string line = "Concat way tensors: ";
  for (const auto& kv : concatway) {
    GraphEdge* tensor = graph->must_get_tensor_by_id(kv.first);
    // Flags are only set, never cleared, so a cancelled tensor keeps whatever its param held
    // before.
    tensor->param.st_by_concatway_flag = 1;
    tensor->param.concat_layer_id = kv.second;
    line += std::to_string(kv.first) + " ";
  }
  QYLOG(3) << line;
}

}  // namespace

bool ConcatWayUpdatePass::run(LgPassIR* pass_ir, Context*) {
  const std::set<int> local_concat = gather_local_concat_tensors(pass_ir->time_steps);
  const std::map<int, int> merged =
      update_and_gather_concatway_tensors(pass_ir->time_steps, local_concat);
  // Needs the merged map after cancellation; otherwise a tensor written by local concat could lose
  // its move.
  remove_concatway_timstep_move(pass_ir->time_steps, merged);
  update_concatway_tensor_param(pass_ir->graph, merged);
  return true;
}

std::unique_ptr<LgPass> CreateConcatWayUpdatePass() {
  return std::unique_ptr<LgPass>(new ConcatWayUpdatePass());
}

}  // namespace qycompiler
