// Rebalancing of a group's time steps once its buffers have places: single
// moves go to steps with spare NPU time, a load may swap with a later store,
// and neighbouring steps merge unless both have compute to spare.
#ifndef QYCOMPILER_OPTIMIZER_TIME_STEP_COMBINE_PASS_H_
#define QYCOMPILER_OPTIMIZER_TIME_STEP_COMBINE_PASS_H_

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class NetGraph;
class TPUInfo;

using ts_layers_t = std::vector<std::vector<int>>;
using ts_moves_t = std::vector<std::vector<std::pair<int, ld_st_type>>>;

class TimeStepCombinePass : public LgPass {
 public:
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "TimeStepCombinePass"; }
  std::string brief() override { return "Combine time step for better parallel balance"; }
};

std::unique_ptr<LgPass> CreateTimeStepCombinePass();

void timestep_combine(NetGraph* graph, const std::vector<std::vector<int>>& group_layers,
                      std::vector<NetTimeStep*>& tables, const std::vector<shape_secs>& secs);
void memory_aware_timestep_combine(NetGraph* graph,
                                   const std::vector<std::vector<int>>& group_layers,
                                   std::vector<NetTimeStep*>& tables,
                                   const std::vector<shape_secs>& secs);

// G: GDMA cycles per step, L: layer cycles per step, from the table's records.
void update_cycle_info(std::vector<int>& G, std::vector<int>& L, NetTimeStep* table,
                       shape_secs secs);

// Picks the move of `step` whose shift frees the most DMA time; true when one
// was chosen, `destinations` then lists its steps best first.
bool select_valid_dst_timesteps(const NetGraph* graph, NetTimeStep* table,
                                const std::vector<int>& G, const std::vector<int>& L,
                                const ts_moves_t& moves, std::list<int>& destinations,
                                std::pair<int, ld_st_type>& chosen, int step);

// Shifts `count` moves in `moves` and derives the buffer maps they imply.
void update_mem_buffer_by_tensor_move(NetTimeStep* table, ts_moves_t& moves,
                                      const mem_buffer_table& lmem, const mem_buffer_table& l2mem,
                                      mem_buffer_table& lmem_out, mem_buffer_table& l2mem_out,
                                      const std::pair<int, ld_st_type>* moved, const int* from,
                                      const int* to, int count, bool update_l2);

// Renumbers the buffers of `in` for step + 1 merged into step; `moves` are the
// merged moves (a held load in the merged step may go to step 0).
void update_mem_buffer_by_timestep_merge(NetTimeStep* table, ts_moves_t& moves,
                                         const mem_buffer_table& in, mem_buffer_table& out,
                                         int step, bool sliced, bool is_l2);

// Quick check that the buffers starting at step + 1 fit beside those live in
// step; on success their new offsets are written into the table.
bool lmem_alloc_by_timestep_merge(const TPUInfo& chip, NetTimeStep* table, int step);

void merge_timesteps(NetGraph* graph, NetTimeStep* table, const std::vector<int>& group_layers,
                     shape_secs secs, ts_layers_t& layers, ts_moves_t& moves, std::vector<int>& L,
                     std::vector<int>& G, mem_buffer_table& lmem, mem_buffer_table& l2mem,
                     bool& first_change, int group_idx);
void reassign_timestep_tensors(NetGraph* graph, NetTimeStep* table,
                               const std::vector<int>& group_layers, shape_secs secs,
                               ts_layers_t& layers, ts_moves_t& moves, std::vector<int>& L,
                               std::vector<int>& G, mem_buffer_table& lmem, mem_buffer_table& l2mem,
                               bool& first_change, int group_idx);

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_TIME_STEP_COMBINE_PASS_H_
