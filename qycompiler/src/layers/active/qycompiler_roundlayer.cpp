/*
 * Infers the output of a round layer and prepares its run on one slice of a layer group. The
 * output copies the input's shape but is FP32. The local path gathers type, offsets and slice
 * shape into members before the forward call that uses them.
 */
#include "layers/active/qycompiler_roundlayer.h"

#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

bool qycompiler_roundlayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  in = net_graph->insert_host2device_layer_for_input(in, id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(DTYPE_FP32);
  out->set_shape(in->param.shape, in->param.dims);
  return true;
}

void qycompiler_roundlayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  // Address 0 is a usable buffer; just a negative result moves imm_offset to eight times the bank
  // size.
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 8 * chip().get_lmem_bank_size();
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

// Code generation belongs to the chip class.
void qycompiler_roundlayer::global_layer_proc() { QY_ASSERT(0); }

}  // namespace qycompiler
