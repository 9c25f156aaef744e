#include "layers/shape/qycompiler_constantfilllayer.h"

#include <cstring>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_constantfilllayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, a constant fill needs a shape input and an output", id);
  const constant_fill_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.constant_fill_param;
  const DATA_TYPE_T dtype = static_cast<DATA_TYPE_T>(lp.dtype);
  const uint32_t value = lp.value;
  GraphEdge* in = net_graph->insert_device2host_layer_for_input(ins[0], id);
  QY_ASSERT(in->get_data_type() == DTYPE_INT32,
            "layer_id: %d, input_edges ins[0] data_type:%d  should be DTYPE_INT32: 6", id,
            in->get_data_type());
  QY_ASSERT(in->param.dims == 1, "layer_id: %d, ins[0] dims:%d should be 1", id, in->param.dims);
  const int dims = in->param.shape[0];
  QY_ASSERT(dims >= 0 && dims < 8, "layer_id:%d, a shape of %d entries exceeds 7 dims", id, dims);
  QY_ASSERT(dims == 0 || in->has_host_data(), "layer_id:%d, the shape has no host values", id);
  GraphEdge* out = outs[0];
  out->set_type(QYNET_NEURON);
  out->set_data_type(dtype);
  out->set_shape(in->param.host_mem.int_data(), dims);
  const int count = out->get_elem_num();
  out->param.host_mem.raw_assign(nullptr, count, dtype);
  const int width = get_type_len(dtype);
  uint8_t* data = static_cast<uint8_t*>(out->param.host_mem.data());
  if (width > 0 && data != nullptr) {
    // The low-order bytes of the 32-bit field, in memory order.
    for (int i = 0; i < count; ++i) memcpy(data + static_cast<int64_t>(i) * width, &value, width);
  }
  return true;
}

void qycompiler_constantfilllayer::local_layer_proc() {
  const int out = out_tensors.at(0);
  int shape[4];
  get_tensor_slice_shape(net_graph, out, shape);
  n = shape[0];
  c = shape[1];
  h = shape[2];
  w = shape[3];
  output_offset = get_local_offset(time_step, out, ts_idx);
  qytpu_forward_local();
}

void qycompiler_constantfilllayer::global_layer_proc() { QY_ASSERT(0); }

}  // namespace qycompiler
