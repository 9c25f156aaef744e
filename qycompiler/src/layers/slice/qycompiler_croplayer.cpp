#include "layers/slice/qycompiler_croplayer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_croplayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty(), "layer_id:%d, a crop needs an input", id);
  const crop_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.crop_param;
  const GraphEdge* in = ins[0];
  if (in->get_shape_size() != 4) {
    // The record crops exactly four dimensions.
    QYLOG(0) << "bottom tensor dim must be 4!";
    exit(-1);
  }
  for (GraphEdge* out : outs) {
    int shape[4];
    for (int i = 0; i < 4; ++i)
      shape[i] = in->param.shape[i] - lp.crop_offsets[i] - lp.crop_after[i];
    out->set_shape(shape, in->get_shape_size());
    out->set_type(in->get_type());
    out->set_data_type(in->get_data_type());
  }
  return true;
}

// The chips with a generator have classes of their own.
void qycompiler_croplayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

void qycompiler_croplayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  const DATA_TYPE_T dtype = net_graph->get_tensor_data_type(in);
  int in_shape[4];
  int out_shape[4];
  get_tensor_slice_shape(net_graph, in, in_shape);
  get_tensor_slice_shape(net_graph, out, out_shape);
  const tensor_param& ip = net_graph->get_tensor_param(in);
  if (is_h_split) {
    const int H = net_graph->get_tensor_height(in, group_type);
    in_shape[2] = out_shape[2] = std::min(ip.h_idx + ip.h_slice, H) - std::max(ip.h_idx, 0);
  }
  if (is_w_split) {
    const int W = net_graph->get_tensor_width(in, group_type);
    in_shape[3] = out_shape[3] = std::min(ip.w_idx + ip.w_slice, W) - std::max(ip.w_idx, 0);
  }
  const crop_layer_param& lp = param->layer_param_u.crop_param;
  qytpu_forward_local(dtype, get_local_offset(time_step, in, ts_idx),
                      get_local_offset(time_step, out, ts_idx), in_shape, out_shape,
                      lp.crop_offsets[0], lp.crop_offsets[1], lp.crop_offsets[2],
                      lp.crop_offsets[3], bdc_id_node);
}

void qycompiler_croplayer::qytpu_forward_local(DATA_TYPE_T dtype, int in_offset, int out_offset,
                                               int* in_shape, int* out_shape, int off_n, int off_c,
                                               int off_h, int off_w, void* cmd_buf) const {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_cropLayer() {
  return std::make_shared<qycompiler_croplayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_CROP, Creator_qycompiler_cropLayer);

}  // namespace qycompiler
