// Working records of the subnet split and the steps that build, order and
// finish them. Shared by the split's units and their tests only.
#ifndef QYCOMPILER_SUBNET_SPLIT_INTERNAL_H_
#define QYCOMPILER_SUBNET_SPLIT_INTERNAL_H_

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

class NetGraph;
class qycompiler_net;

// Input plus output tensors one subnet may have.
constexpr int MAX_IO_NUM = 64;
// On the QY7102 two run-order neighbours are not merged beyond this many layers.
constexpr size_t QY7102_MERGE_LAYER_LIMIT = 2000;

struct subnet_basic_info;
using SubnetSet = std::set<subnet_basic_info*, IdCompare<subnet_basic_info>>;

struct subnet_basic_info {
  subnet_basic_info() : id(__next_id++) {}
  int get_id() const { return id; }
  static void reset_id() { __next_id = 0; }

  SUBNET_TYPE_T type = SUBNET_UNKNOWN;
  LayerSet layers;
  std::vector<GraphEdge*> inputs;
  std::vector<GraphEdge*> outputs;
  int id;
  int index = -1;
  bool is_dynamic = false;
  std::vector<int> sorted_layer_ids;
  std::vector<GraphNode*> sorted_layers;
  qycompiler_subnet* subnet = nullptr;  // not owned
  SubnetSet next_subnets;
  SubnetSet prev_subnets;
  // An input no record produces (a net input): ready before any record runs.
  bool has_outside_input = false;
  std::vector<int> next_subnet_ids;

  static int __next_id;
};

template <typename T>
bool vec_contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// ---- layer predicates
extern const std::map<int, SUBNET_TYPE_T> layer_to_subnet_type;
bool is_const_layer(const GraphNode* layer);
bool is_special_layer(const GraphNode* layer);
bool must_be_dynamic(const GraphNode* layer);
bool static_is_better(const GraphNode* layer);
bool layer_can_run(const GraphNode* layer, const TensorSet& ready);
bool is_connected(const GraphNode* layer, const LayerSet& layers);
int new_io_num(const LayerSet& layers, const GraphNode* layer);

// ---- base split and neighbour merge
LayerSet pick_merge_layers(LayerSet& merge_layers, const TensorSet& ready);
SubnetSet _base_subnet_split(const LayerSet& layers, const std::vector<GraphEdge*>& net_inputs,
                             bool dynamic, bool limit_io);
SubnetSet base_subnet_split(NetGraph* graph, const LayerSet& layers,
                            const std::vector<GraphEdge*>& net_inputs, bool dynamic);
std::vector<subnet_basic_info*> merge_sorted_subnets(NetGraph* graph,
                                                     std::vector<subnet_basic_info*> subnets);
std::vector<std::shared_ptr<qycompiler_subnet>> convert_subnet_info_to_instance(
    qycompiler_net* net, const std::vector<subnet_basic_info*>& subnets, bool dynamic);

// ---- control-flow ordering
std::vector<subnet_basic_info*> sort_subnets(SubnetSet& subnets);
void gen_subnet_topo(const SubnetSet& subnets);
void combine_into_subnet(subnet_basic_info* src_subnet, subnet_basic_info* dst_subnet);

// ---- finishing
void calc_subnet_layer_order(NetGraph* graph, subnet_basic_info* info);
bool check_layer_order_valid(subnet_basic_info* info);
void adjust_subnet_outputs(NetGraph* graph, const std::vector<subnet_basic_info*>& subnets);
void subnet_optimize(subnet_basic_info* info);
void reduce_ta_sync(subnet_basic_info* info);
void assign_dyn_info(const std::vector<subnet_basic_info*>& subnets);

}  // namespace qycompiler

#endif  // QYCOMPILER_SUBNET_SPLIT_INTERNAL_H_
