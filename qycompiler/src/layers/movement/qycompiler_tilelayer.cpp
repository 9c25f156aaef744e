#include "layers/movement/qycompiler_tilelayer.h"

#include <cstdint>
#include <vector>

#include "../general/general_attr_util.h"
#include "../layer_local_slice.h"
#include "qycompiler_utils.h"

namespace qycompiler {

using general::copy_host_ints;
using general::fold_to_const;
using general::move_to_device;
using general::move_to_host;
using general::set_output;

namespace {

// Fills the output's host data with the tiled input, by element width.
void tile_host_data(const GraphEdge* in, GraphEdge* out, const int32_t* counts, bool interleave) {
  const int* shape = in->param.shape;
  const int dims = in->param.dims;
  const void* src = in->param.host_mem.data();
  out->param.host_mem.alloc(out->get_elem_num(), in->get_data_type());
  void* dst = out->param.host_mem.data();
  switch (get_type_len(in->get_data_type())) {
    case 4:
      tile_data<int>(static_cast<const int*>(src), shape, dims, counts, interleave,
                     static_cast<int*>(dst));
      break;
    case 2:
      tile_data<short>(static_cast<const short*>(src), shape, dims, counts, interleave,
                       static_cast<short*>(dst));
      break;
    case 1:
      tile_data<signed char>(static_cast<const signed char*>(src), shape, dims, counts, interleave,
                             static_cast<signed char*>(dst));
      break;
    default:
      break;  // other widths stay unfilled
  }
}

}  // namespace

void infer_tile(NetGraph* net_graph, int id, bool general_layer) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  // The counts of this inference; counts read from an input leave the
  // record's own untouched.
  tile_layer_param t = net_graph->get_layer_param(id).layer_param_u.tile_param;
  const int coeff_is_dynamic = ins.size() > 1 ? 1 : 0;
  if (coeff_is_dynamic) {
    move_to_host(net_graph, ins, 1, id);
    QY_ASSERT(ins[1]->param.dims == 1, "layer_id: %d, ins[1] dims:%d should be 1", id,
              ins[1]->param.dims);
    QY_ASSERT(ins[1]->param.shape[0] == ins[0]->param.dims,
              "layer_id: %d, ins[1] shape[0]:%d should be equal to ins[0] dims:%d", id,
              ins[1]->param.shape[0], ins[0]->param.dims);
    copy_host_ints(ins[1], t.tile_coeff, MAX_SHAPE_DIMS, id);
  }
  const int dims = ins[0]->param.dims;
  int64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= int64_t{ins[0]->param.shape[i]} * t.tile_coeff[i];
  if (count <= 8 && !ins[0]->is_neuron() && !ins[0]->is_coeff() &&
      (!general_layer || t.type == 0)) {
    QY_ASSERT(ins[0]->is(QYNET_NEURON_SHAPE),
              "layer_id:%d input_edges ins[0] is not QYNET_NEURON_SHAPE:7", id);
    layer_param& lp = net_graph->get_layer_param(id);
    lp.layer_type = QYNET_SHAPE_TILE;
    for (int i = 0; i < dims; ++i)
      lp.layer_param_u.shape_tile_param.tile_coeff[i] = t.tile_coeff[i];
    net_graph->layer_inference(id);
    return;
  }
  GraphEdge* in = move_to_device(net_graph, ins, 0, id);
  QY_ASSERT((int)ins.size() == 1 + coeff_is_dynamic,
            "layer_id:%d,  ins.size():%d , (1 + coeff_is_dynamic):%d", id,
            static_cast<int>(ins.size()), 1 + coeff_is_dynamic);
  int shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < dims; ++i) shape[i] = in->param.shape[i] * t.tile_coeff[i];
  set_output(out, QYNET_NEURON, in->get_data_type(), shape, dims);
  const bool words = in->is(DTYPE_FP32) || in->is(DTYPE_INT32);
  if (in->has_host_data() && (!general_layer || words)) {
    tile_host_data(in, out, t.tile_coeff, t.type == 1);
  }
  if (in->is_const() && net_graph->get_layer_by_id(id)->get_input_tensors().size() == 1 &&
      out->has_host_data()) {
    fold_to_const(net_graph, id, in, out);
  }
}

bool qycompiler_tilelayer::tensor_inference(int id) {
  infer_tile(net_graph, id, false);
  return true;
}

void qycompiler_tilelayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  input_dims = net_graph->get_tensor_dim(in, input_shape, 0, false);
  const tensor_param& p = net_graph->get_tensor_param(in);
  input_shape[0] = p.n_slice;
  input_shape[2] = p.h_slice;
  input_shape[3] = p.w_slice;
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  qytpu_forward_local();
}

}  // namespace qycompiler
