// Section limits of a layer group and the back-slicing that derives, for
// given section counts, the slice of every tensor of the group from the
// slices of its outputs.
#ifndef QYCOMPILER_NET_STRIP_H_
#define QYCOMPILER_NET_STRIP_H_

#include <cstdint>
#include <queue>
#include <set>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class Graph;
class GraphEdge;
class GraphNode;
class NetGraph;

// ---- section limits

// Largest section count allowed along batch, depth, height and width.
shape_secs get_group_max_shape_secs(Graph* graph, const LgInfo& group);

// While one lives, the section limits of its group and the group's output
// tensors are found once and then answered from it: a check asks for them
// several times and changes no shape, type or link of the graph meanwhile.
// Other groups and graphs are answered as without it. Scopes nest; the
// innermost counts.
class GroupShapeMemo {
 public:
  GroupShapeMemo(const Graph* graph, const LgInfo& group);
  ~GroupShapeMemo();
  GroupShapeMemo(const GroupShapeMemo&) = delete;
  GroupShapeMemo& operator=(const GroupShapeMemo&) = delete;

  // The live memo that holds (graph, ids[, type]), or null.
  static GroupShapeMemo* of(const Graph* graph, const std::vector<int>& ids);
  static GroupShapeMemo* of(const Graph* graph, const LgInfo& group);

  bool has_limits = false;
  shape_secs limits;
  bool has_outs = false;
  std::vector<int> outs;
  struct Nslice {
    int nsecs, n, nslice;
  };
  std::vector<Nslice> nslices;  // get_group_nslice answers found so far
  // Distinct for every memo made in the process (addresses are reused).
  uint64_t serial() const { return serial_; }

 private:
  const Graph* graph_;
  std::vector<int> ids_;
  group_type_t type_;
  GroupShapeMemo* outer_;
  uint64_t serial_;
};

// get_group_out_tensor of the group, from the live memo when it holds the
// group; `own` keeps the list otherwise.
const std::vector<int>& group_out_tensors(const Graph* graph, const std::vector<int>& ids,
                                          std::vector<int>& own);
// Batch items per section for nsecs sections of a group of batch n.
int get_group_nslice(const Graph* graph, const std::vector<int>& ids, int nsecs, int n);
// Starting section counts from a per-layer local-memory estimate.
shape_secs init_group_data_secs(NetGraph* net_graph, const LgInfo& group);
// The input is broadcast by the layer and so never limits the counts.
bool is_broadcast_tensor(GraphNode* layer, GraphEdge* tensor);

// ---- back-slicing

using slice_queue_t = std::queue<GraphEdge*>;

// How often a back-slicing walk reached each layer: the counts a
// std::multiset<int> of the layer ids would give, kept in one array for the
// ids in [lo, hi] (a group's layers) instead of one node per visit.
class LayerVisits {
 public:
  LayerVisits(int lo, int hi);
  // Forgets every visit and keeps [lo, hi] from now on; the storage stays.
  void reset(int lo, int hi);
  void insert(int id);
  size_t count(int id) const;

 private:
  int lo_ = 0;
  size_t size_ = 0;             // of the range; counts_ may be longer
  std::vector<size_t> counts_;  // by id - lo_, zero past the visited slots
  std::vector<size_t> visited_; // the slots counted since the last reset
  std::multiset<int> others_;   // ids outside [lo, hi]
};

// Largest slice of every group tensor; 0 success, 1 failure. A one-layer
// group is left unsliced.
int stripe_mine_max_slice(Graph* graph, const LgInfo& group, const shape_secs& secs);
// Index and size of every group tensor for one section; 0 success, 1 failure.
int stripe_mine_gen_idx_slice(Graph* graph, const LgInfo& group, const shape_secs& secs, int n_idx,
                              int d_idx, int h_idx, int w_idx);
bool layer_data_back_gen_idx_slice(GraphEdge* tensor, slice_queue_t& queue, const LgInfo& group,
                                   int dsecs, int hsecs, int wsecs, std::multiset<int>& visited,
                                   std::set<int>& seeded);
bool layer_data_back_slice(GraphEdge* tensor, slice_queue_t& queue, const LgInfo& group, int dsecs,
                           int hsecs, int wsecs, LayerVisits& visited, std::set<int>& seeded);
// Whether the tensor's producer may be processed now.
bool strip_back_judge(GraphEdge* tensor, const std::vector<int>& ids,
                      const std::multiset<int>& visited, const std::set<int>& seeded);
bool strip_back_judge(GraphEdge* tensor, const std::vector<int>& ids, const LayerVisits& visited,
                      const std::set<int>& seeded);
// Whether the tensor may take the larger of two derived windows; `diff_flag`
// becomes 1 when the back-slice optimisation allows it.
bool tensor_allow_slice_diff(const std::vector<int>& ids, const GraphEdge* tensor, int& diff_flag);
bool is_backslice_optimize_support_layers(const GraphNode* layer);
bool check_tensor_slice(const Graph* graph, const LgInfo& group);
bool check_tensor_slice_idx(const Graph* graph, const LgInfo& group, const shape_secs& secs,
                            int n_idx, int d_idx, int h_idx, int w_idx);
// Layers that need even slices (Winograd convolution).
bool special_check_tensor_slice(const Graph* graph, const LgInfo& group, const shape_secs& secs,
                                bool check_idx);
void reset_group_tensor_slice(Graph* graph, const std::vector<int>& ids);
void set_slice_info(GraphEdge* tensor, int n_idx, int n_slice, int d_idx, int d_slice, int h_idx,
                    int h_slice, int w_idx, int w_slice);
void set_slice_diff_flag(GraphEdge* tensor, int h_flag, int w_flag);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_STRIP_H_
