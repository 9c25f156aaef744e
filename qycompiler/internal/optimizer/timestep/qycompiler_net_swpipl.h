// Software pipelining of a layer group: the three-stage loop body built
// from its time-step rows, and the slice state of the last iterations that
// code generation restores for each stage.
#ifndef QYCOMPILER_NET_SWPIPL_H_
#define QYCOMPILER_NET_SWPIPL_H_

#include <list>
#include <map>
#include <utility>
#include <vector>

#include "qycompiler_basic_timestep.h"

namespace qycompiler {

class Graph;
class NetGraph;

// One tensor's slicing state.
struct tensor_slice {
  int n_idx;
  int n_slice;
  int d_idx;
  int d_slice;
  int h_idx;
  int h_slice;
  int h_slice_diff;
  int w_idx;
  int w_slice;
  int w_slice_diff;
};

class qycompiler_net_swpipl {
 public:
  qycompiler_net_swpipl() = default;

  void clear_all() { swloop_buffers.clear(); }
  void clear_swloop_buffer() { swloop_buffers.clear(); }

  // Stage 0 loads the next slice, stage 1 computes, stage 2 stores the
  // slice before; returns the stage count.
  int software_pipeline_schedule(Graph* graph, std::vector<TimestepRow>& steps,
                                 std::map<std::pair<int, ld_st_type>, int>& stages,
                                 std::map<int, int>& local_concat);

  // Records the slice state of the group's tensors at the start of one loop
  // iteration (nothing while draining) and keeps the `keep` newest records.
  void write_swloop_buffer(NetGraph* graph, const std::vector<int>& group_layers, bool drain,
                           int keep);
  // The record of the iteration `stage` iterations back; fatal when absent.
  tensor_slice read_tensor_swloop_buffer(int tensor_id, int stage) const;
  void use_swloop_buffer_for_tensor(NetGraph* graph, const std::pair<int, ld_st_type>& move,
                                    int stage) const;
  void use_swloop_buffer_for_layer(NetGraph* graph, int layer_id, int stage) const;

 private:
  int simple_swpipl_schd(Graph* graph, std::vector<TimestepRow>& steps,
                         std::map<std::pair<int, ld_st_type>, int>& stages,
                         std::map<int, int>& local_concat);
  void restore(NetGraph* graph, int tensor_id, int stage) const;

  std::list<std::map<int, tensor_slice>> swloop_buffers;  // newest first
};

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_SWPIPL_H_
