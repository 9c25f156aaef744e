/*
 * Describes a shift layer's output and prepares its local run. Inference moves the first input to
 * the device, copies its shape and takes the output type from the layer's parameters. The local
 * step stores type, shape and offsets in the object's fields, from which the chip's forward call
 * works.
 */
#include "layers/eltwise/qycompiler_shiftlayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Only the chip class generates a shift.
void qycompiler_shiftlayer::global_layer_proc() { QY_ASSERT(0); }

// A chip class has to override this: the assertion fails on any call, and the return merely
// completes the function.
int qycompiler_shiftlayer::get_local_buffer_size(int layer_id, const int** input_slice_shapes) {
  QY_ASSERT(0);
  return 0;
}

bool qycompiler_shiftlayer::tensor_inference(int id) {
  GraphEdge* in =
      net_graph->insert_host2device_layer_for_input(net_graph->get_layer_input_edges(id).at(0), id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const shift_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.shift_param;
  out->set_shape(in->param.shape, in->param.dims);
  // The result's type is a parameter of the layer and may differ from the input's.
  out->set_data_type(static_cast<DATA_TYPE_T>(lp.out_dtype));
  out->set_type(QYNET_NEURON);
  return true;
}

void qycompiler_shiftlayer::local_layer_proc() {
  const int in0 = in_tensors.at(0);
  dtype = net_graph->get_tensor_data_type(in0);
  get_tensor_slice_shape(net_graph, in0, shape);
  input0_offset = get_local_offset(time_step, in0, ts_idx);
  // The class object serves every shift layer: nothing of an earlier call
  // may reach this one.
  input1_offset = in_tensors.size() > 1 ? get_local_offset(time_step, in_tensors[1], ts_idx) : 0;
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  const int buffer = get_local_buffer_addr();
  // A negative address means offset 0, which also replaces the value of an earlier call.
  imm_offset = buffer >= 0 ? buffer : 0;
  qytpu_forward_local();
}

}  // namespace qycompiler
