#include "layers/movement/qycompiler_depth2spacelayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_depth2spacelayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, a depth-to-space needs an input and an output", id);
  const GraphEdge* in = ins[0];
  QY_ASSERT(in->is_neuron(), "layer_id:%d, input_edges ins[0] is not neuron", id);
  QY_ASSERT(in->param.dims == 4, "layer_id: %d, ins[0] dims:%d should be 4", id, in->param.dims);
  const depth2space_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.depth2space_param;
  const int bh = lp.block_sizes[0];
  const int bw = lp.block_sizes[1];
  QY_ASSERT(bh > 0 && bw > 0, "layer_id:%d, block sizes %d x %d should be positive", id, bh, bw);
  const int* s = in->param.shape;
  int C, H, W;
  if (lp.is_inversed != 0) {
    const int c = lp.in_is_nchw ? s[1] : s[3];
    const int h = lp.in_is_nchw ? s[2] : s[1];
    const int w = lp.in_is_nchw ? s[3] : s[2];
    C = c * bh * bw;
    H = h / bh;
    W = w / bw;
  } else {
    const int c = lp.in_is_nchw ? s[1] : s[3];
    const int h = lp.in_is_nchw ? s[2] : s[1];
    const int w = lp.in_is_nchw ? s[3] : s[2];
    C = c / (bh * bw);
    H = h * bh;
    W = w * bw;
  }
  int shape[4] = {s[0], C, H, W};
  if (lp.out_is_nchw == 0) {
    shape[1] = H;
    shape[2] = W;
    shape[3] = C;
  }
  GraphEdge* out = outs[0];
  out->set_shape(shape, 4);
  out->set_type(QYNET_NEURON);
  out->set_data_type(in->get_data_type());
  return true;
}

void qycompiler_depth2spacelayer::local_layer_proc() { QY_ASSERT(0); }

}  // namespace qycompiler
