#include "layers/movement/qycompiler_expandlayer.h"

#include <cstdint>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

template <typename T>
void tile_host(const GraphEdge* in, const int* shape, int dims, const int* repeats,
               GraphEdge* out) {
  tile_data<T>(static_cast<const T*>(in->param.host_mem.data()), shape, dims, repeats, false,
               static_cast<T*>(out->param.host_mem.data()));
}

}  // namespace

bool qycompiler_expandlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "layer_id:%d, an expand needs an input and an output",
            id);
  expand_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.expand_param;
  ins[0] = net_graph->insert_host2device_layer_for_input(ins[0], id);
  if (lp.output_shape_is_fixed == 0) {
    QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d should be 2", id,
              static_cast<int>(ins.size()));
    QY_ASSERT(ins[1]->is(QYNET_NEURON_SHAPE),
              "layer_id:%d input_edges ins[1] is not QYNET_NEURON_SHAPE:7", id);
    QY_ASSERT(ins[1]->get_data_type() == DTYPE_INT32,
              "layer_id:%d,input_edges ins[1] data_type:%d  should be DTYPE_INT32: 6", id,
              ins[1]->get_data_type());
    QY_ASSERT(ins[1]->param.dims == 1, "layer_id: %d, ins[1] dims:%d should be 1", id,
              ins[1]->param.dims);
    const int count = ins[1]->param.shape[0];
    // The record holds eight entries.
    QY_ASSERT(count <= 8, "layer_id:%d, a target shape of %d entries exceeds the 8 of the record",
              id, count);
    QY_ASSERT(ins[1]->has_host_data(), "layer_id:%d, the target shape has no host values", id);
    for (int i = 0; i < count; ++i) lp.output_shape[i] = ins[1]->param.host_mem.int_data()[i];
    lp.output_dim = count;
  }
  const GraphEdge* in = ins[0];
  GraphEdge* out = outs[0];
  const int D = lp.output_dim;
  const int d = in->param.dims;
  QY_ASSERT(D <= 8, "layer_id:%d, output_dim:%d exceeds the 8 entries of output_shape", id, D);
  QY_ASSERT(D >= d, "layer_id:%d, output_dim:%d is less than the input's dims:%d", id, D, d);
  out->set_type(QYNET_NEURON);
  out->set_data_type(in->get_data_type());
  const int* e = lp.output_shape;
  int shape[8];
  int in_ext[8];
  for (int i = 0; i < D - d; ++i) {
    // clang-format off
    QY_ASSERT(lp.output_shape[i]>0, "lp.output_shape[%d]: %d > 0", i, e[i]);
    // clang-format on
    shape[i] = e[i];
    in_ext[i] = 1;
  }
  for (int i = D - d; i < D; ++i) {
    const int j = i - (D - d);
    shape[i] = e[i] >= 0 ? e[i] : in->param.shape[j];
    in_ext[i] = in->param.shape[j];
  }
  int repeats[8];
  for (int i = 0; i < D; ++i) {
    // Tiling repeats whole copies of the input: anything else has no defined data.
    QY_ASSERT(in_ext[i] > 0 && shape[i] % in_ext[i] == 0,
              "layer_id:%d, output extent %d of dim %d is not a whole multiple of the input's %d",
              id, shape[i], i, in_ext[i]);
    repeats[i] = shape[i] / in_ext[i];
  }
  out->set_shape(shape, D);
  if (in->has_host_data()) {
    out->param.host_mem.raw_assign(nullptr, out->get_elem_num(), in->get_data_type());
    switch (get_type_len(in->get_data_type())) {
      case 4:
        tile_host<int>(in, in_ext, D, repeats, out);
        break;
      case 2:
        tile_host<short>(in, in_ext, D, repeats, out);
        break;
      case 1:
        tile_host<signed char>(in, in_ext, D, repeats, out);
        break;
      default:
        break;
    }
  }
  return true;
}

void qycompiler_expandlayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  input_dims = net_graph->get_tensor_dim(in, input_shape, -1, false);
  const tensor_param& tp = net_graph->get_tensor_param(in);
  input_shape[0] = tp.n_slice;
  input_shape[2] = tp.h_slice;
  input_shape[3] = tp.w_slice;
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  qytpu_forward_local();
}

}  // namespace qycompiler
