// Base groups of a subnet and the validity checks of candidate layer
// groups: structural rules first, then the later passes run in trial mode
// on a scratch time-step table.
#ifndef QYCOMPILER_NET_GROUP_H_
#define QYCOMPILER_NET_GROUP_H_

#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class Context;
class NetGraph;
class NetTimeStep;

// At most this many neuron inputs and outputs in a group of a dynamic net.
constexpr int kMaxDynamicGroupIo = 96;

// Maximal runs of subnet layers that may share local memory.
void get_base_layer_group(NetGraph* net_graph, const std::vector<int>& layer_ids,
                          std::vector<std::vector<int>>& base_groups);
// Lane alignment of channel-axis concat inputs and one batch split for all
// neuron tensors of a group holding such a concat.
bool consider_concat_limit_group_strategy(NetGraph* net_graph, const std::vector<int>& group);

// Whether the candidate can be built as one group; fills its sections and,
// when asked, its modelled cycle cost.
bool is_layer_group_valid(NetGraph* net_graph, LgInfo& layer_group, Context* ctx, bool calc_cost,
                          int* cost, shape_secs& secs, const std::vector<int>& subnet_layers);
void group_check_show(const std::vector<int>& ids);
bool group_one_layer_proc(NetGraph* net_graph, const std::vector<int>& ids, Context* ctx,
                          bool calc_cost, int* cost, shape_secs& secs);
bool group_dynamic_valid_check(NetGraph* net_graph, const LgInfo& group);
void set_group_type(NetGraph* net_graph, LgInfo& group);
bool group_valid_pre_check(NetGraph* net_graph, const LgInfo& group);
bool group_batch_check(NetGraph* net_graph, const std::vector<int>& ids);
// True (invalid) when a layer reads from L2 memory a tensor made in the group.
bool is_l2mem_tensor_in_lmem(NetGraph* net_graph, const std::vector<int>& ids);
bool group_concat_check(NetGraph* net_graph, const std::vector<int>& ids);
bool group_type_check(const NetGraph* net_graph, const LgInfo& group);
// Trial time-step assignment and data split; may change secs.
bool group_vaild_post_check_part1(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table,
                                  Context* ctx, shape_secs& secs,
                                  const std::vector<int>& subnet_layers);
// Trial local- and L2-memory allocation.
bool group_vaild_post_check_part2(NetGraph* net_graph, const LgInfo& group, NetTimeStep* table,
                                  Context* ctx, shape_secs& secs,
                                  const std::vector<int>& subnet_layers);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_GROUP_H_
