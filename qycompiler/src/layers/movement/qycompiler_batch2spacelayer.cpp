#include "layers/movement/qycompiler_batch2spacelayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_batch2spacelayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, a batch-to-space needs an input and an output", id);
  batch2space_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.batch2space_param;
  const int crop_is_dynamic = lp.crop_is_dynamic;
  const int block_is_dynamic = lp.block_is_dynamic;
  QY_ASSERT(ins[0]->is_neuron(), "layer_id:%d, input_edges ins[0] is not neuron", id);
  QY_ASSERT(ins[0]->param.dims <= 4, "layer_id: %d, ins[0] dims:%d shouldn't larger than 4", id,
            ins[0]->param.dims);
  QY_ASSERT((int)ins.size() == 1 + crop_is_dynamic + block_is_dynamic,
            "layer_id:%d, input_edges ins.size():%d, (1 + crop_is_dynamic + block_is_dynamic):%d",
            id, static_cast<int>(ins.size()), 1 + crop_is_dynamic + block_is_dynamic);
  GraphEdge* out = outs[0];
  out->set_type(ins[0]->get_type());
  out->set_data_type(ins[0]->get_data_type());
  int in_pos = 1;
  if (block_is_dynamic != 0) {
    ins[in_pos] = net_graph->insert_device2host_layer_for_input(ins[in_pos], id);
    QY_ASSERT(ins[in_pos]->param.dims == 1,
              "layer_id:%d, input_edges ins[in_pos] dims:%d should be 1", id,
              ins[in_pos]->param.dims);
    QY_ASSERT(ins[in_pos]->param.shape[0] == 2,
              "layer_id:%d, input_edges ins[in_pos] shape[0]:%d should be 2", id,
              ins[in_pos]->param.shape[0]);
    QY_ASSERT(ins[in_pos]->has_host_data(), "layer_id:%d, the block sizes have no host values", id);
    for (int i = 0; i < 2; ++i) lp.block_sizes[i] = ins[in_pos]->param.host_mem.int_data()[i];
    ++in_pos;
  }
  if (crop_is_dynamic != 0) {
    ins[in_pos] = net_graph->insert_device2host_layer_for_input(ins[in_pos], id);
    QY_ASSERT(ins[in_pos]->get_elem_num() == 4,
              "layer_id:%d, input_edges ins[in_pos] elem_num:%d should be 4", id,
              ins[in_pos]->get_elem_num());
    QY_ASSERT(ins[in_pos]->has_host_data(), "layer_id:%d, the crops have no host values", id);
    for (int i = 0; i < 4; ++i) lp.crop_sizes[i] = ins[in_pos]->param.host_mem.int_data()[i];
  }
  const int bh = lp.block_sizes[0];
  const int bw = lp.block_sizes[1];
  QY_ASSERT(bh > 0 && bw > 0, "layer_id:%d, block sizes %d x %d should be positive", id, bh, bw);
  int s[4];
  ins[0]->get_shape(s, 4);
  const int shape[4] = {s[0] / (bh * bw), s[1], s[2] * bh - lp.crop_sizes[0] - lp.crop_sizes[1],
                        s[3] * bw - lp.crop_sizes[2] - lp.crop_sizes[3]};
  out->set_shape(shape, 4);
  return true;
}

void qycompiler_batch2spacelayer::local_layer_proc() { QY_ASSERT(0); }

}  // namespace qycompiler
