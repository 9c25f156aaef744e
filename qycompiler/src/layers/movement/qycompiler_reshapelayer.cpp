#include "layers/movement/qycompiler_reshapelayer.h"

#include <cstdint>
#include <vector>

#include "graph/layer_label.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_common.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

int64_t shape_product(const int* shape, int dims) {
  int64_t n = 1;
  for (int i = 0; i < dims; ++i) n *= shape[i];
  return n;
}

}  // namespace

bool qycompiler_reshapelayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "layer_id:%d, a reshape needs an input and an output",
            id);
  const reshape_layer_param& lp = layer->param.layer_param_u.reshape_param;
  const int k = lp.new_shape_size;
  QY_ASSERT(k >= 0 && k <= 8, "layer_id:%d, new_shape_size:%d is out of [0, 8]", id, k);
  GraphEdge* in = ins[0];
  if (in->is(QYNET_NEURON_SHAPE)) {
    // A shape tensor is reshaped on the host, the requested shape as an input.
    layer->param.layer_type = QYNET_SHAPE_RESHAPE;
    const int spec_shape[1] = {k};
    net_graph->add_shape_const_layer(in->get_name() + "@newshape", spec_shape, 1, DTYPE_INT32,
                                     lp.new_shape, id);
    net_graph->layer_inference(id);
    return true;
  }
  GraphEdge* out = outs[0];
  // Set where the output was made a padded view (below), kept across
  // a new inference.
  const int64_t made_valid = out->param.reshape_elem_num;
  out->param = in->param;
  out->set_type(QYNET_NEURON);
  int shape[8];
  const int dims = reshape_helper(in->param.shape, in->param.dims, lp.new_shape, k, shape,
                                  static_cast<unsigned>(in->param.reshape_elem_num));
  out->set_shape(shape, dims);
  // A padded view (below) holds fewer valid elements than its shape.
  const int64_t numel_in = in->param.reshape_elem_num > 0
                               ? static_cast<int64_t>(in->param.reshape_elem_num)
                               : shape_product(in->param.shape, in->param.dims);
  const int64_t numel_out = shape_product(out->param.shape, out->param.dims);
  // The compiler's own reshapes that spread a long vector over the lanes
  // round the inferred dimension up: the view holds numel_in valid elements.
  const bool padded_view = made_valid == numel_in && numel_out > numel_in && numel_in > 0;
  out->param.reshape_elem_num = padded_view ? static_cast<int32_t>(numel_in) : 0;
  if (!padded_view) {
    QY_ASSERT(numel_in == numel_out, "%s: a reshape of %lld elements into a shape of %lld",
              layer_label(net_graph, layer).c_str(), static_cast<long long>(numel_in),
              static_cast<long long>(numel_out));
  }
  if (in->is_const()) {
    // The reshaped constant is produced by a constant layer of its own.
    out->set_type(in->get_type());
    layer->remove_input(0);
    layer->param.layer_type = QYNET_COEFF_LAYER;
  }
  return true;
}

void qycompiler_reshapelayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  int shape[4];
  get_tensor_slice_shape(net_graph, in, shape);
  n = shape[0];
  c = shape[1];
  h = shape[2];
  w = shape[3];
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  input_dtype = net_graph->get_tensor_data_type(in);
  if (input_offset == output_offset) {
    QYLOG(4) << "local reshape input addr = output addr";
    return;
  }
  qytpu_forward_local();
}

}  // namespace qycompiler
