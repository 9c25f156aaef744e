// The default layer-group search (fewest groups by bisection, then
// cost-aware boundary moves) and the layer-group file that can impose a
// grouping instead of a search.
#ifndef QYCOMPILER_GROUP_PASS_H_
#define QYCOMPILER_GROUP_PASS_H_

#include <functional>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class Context;
class NetGraph;

// Best pair found while one boundary is swept.
struct SequenceGroupsInfo {
  int min_cost = -1;  // -1: none yet
  shape_secs left_secs{0, 0, 0, 0};
  shape_secs right_secs{0, 0, 0, 0};
};

void redundant_compute_aware_layer_group(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                                         const std::vector<int>& layer_ids, Context* ctx);
// Positions of the last layer of each group of one base group.
void min_group_cut_with_bisection(NetGraph* net_graph, const std::vector<int>& base_group,
                                  std::vector<int>& cut_points, Context* ctx,
                                  const std::vector<int>& layer_ids);
void consider_redundant_computation_and_gdma_cost(NetGraph* net_graph, Context* ctx,
                                                  const std::vector<std::vector<int>>& base_groups,
                                                  std::vector<std::vector<int>>& cut_points,
                                                  const std::vector<int>& layer_ids);
// True when the pair is cheaper than the best pair so far (and becomes it).
bool sequence_group_cost_update(NetGraph* net_graph, LgInfo* left_layer_group,
                                LgInfo* right_layer_group, Context* ctx, SequenceGroupsInfo* info,
                                bool* order_flag, const std::vector<int>& layer_ids);
void get_layer_group(const std::vector<int>& base_group, std::vector<int>& out, int first,
                     int last);
void get_final_layer_group(NetGraph* net_graph, const std::vector<std::vector<int>>& base_groups,
                           const std::vector<std::vector<int>>& cut_points,
                           std::vector<LgInfo>& layer_groups);
int get_max_layer_num_in_cluster(unsigned n);
// a + b, INT_MAX when either is INT_MAX or the sum does not fit.
int cost_add(int a, int b);

// What the dynamic-programming searches ask of the compiler: whether a
// candidate group is valid, with its cycle cost and sections (cost on), and
// the global cycle count of one layer, the layout type of an adopted group.
// make_group_check answers with is_layer_group_valid and set_group_type;
// tests may script them.
struct GroupCheck {
  std::function<bool(LgInfo& group, int* cost, shape_secs& secs)> valid;
  std::function<int(int layer_id)> layer_cycles;
  std::function<void(LgInfo& group)> set_type;
};
GroupCheck make_group_check(NetGraph* net_graph, Context* ctx, const std::vector<int>& layer_ids);

// group_method 3 and 4.
void dynamic_programming_layer_group(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                                     const std::vector<int>& layer_ids, Context* ctx);
void dynamic_programming_slice_group_with_cluster(NetGraph* net_graph,
                                                  std::vector<LgInfo>& layer_groups,
                                                  const std::vector<int>& layer_ids, Context* ctx);
// Group-end positions of one base group by the left-to-right programme.
std::vector<int> dp_layer_group_ends(const std::vector<int>& base_group, const GroupCheck& check);
void get_group_cluster(NetGraph* net_graph, const std::vector<int>& base_group,
                       std::vector<int>& cluster_sizes, std::vector<int>& cluster_starts,
                       Context* ctx, const std::vector<int>& layer_ids);
void get_group_cluster(const GroupCheck& check, const std::vector<int>& base_group,
                       std::vector<int>& cluster_sizes, std::vector<int>& cluster_starts);
// Cut points of one base group by the interval programme over its clusters.
std::vector<int> dp_cluster_cut_points(const std::vector<int>& base_group, const GroupCheck& check);
void generate_groups_cut_with_cluster(const std::vector<std::vector<int>>& cut,
                                      const std::vector<int>& cluster_sizes,
                                      const std::vector<int>& cluster_starts, int first, int last,
                                      std::vector<int>& cut_points);
bool merge_cutpoints_to_reduce_gdma_cost(NetGraph* net_graph, Context* ctx,
                                         const std::vector<std::vector<int>>& base_groups,
                                         std::vector<std::vector<int>>& cut_points,
                                         const std::vector<int>& layer_ids);
bool merge_cutpoints_to_reduce_gdma_cost(const GroupCheck& check,
                                         const std::vector<std::vector<int>>& base_groups,
                                         std::vector<std::vector<int>>& cut_points);

// The layer-group file named by QYCOMPILER_LAYER_GROUP_FILE.
bool layer_groups_load(NetGraph* net_graph, std::vector<LgInfo>& layer_groups,
                       const std::vector<int>& layer_ids, Context* ctx);
void layer_groups_save(const std::vector<LgInfo>& layer_groups);
void layer_groups_show(const std::vector<LgInfo>& layer_groups);

}  // namespace qycompiler

#endif  // QYCOMPILER_GROUP_PASS_H_
