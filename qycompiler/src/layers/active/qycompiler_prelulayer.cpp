#include "layers/active/qycompiler_prelulayer.h"

#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

// The output keeps the description it was built with.
bool qycompiler_prelulayer::tensor_inference(int id) {
  qycompiler_layer::tensor_inference(id);
  return true;
}

void qycompiler_prelulayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  get_tensor_slice_shape(net_graph, in, input_shape);
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 0;
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  slope_offset = in_tensors.size() >= 2 ? get_local_offset(time_step, in_tensors[1], ts_idx) : 0;
  output_offset = get_local_offset(time_step, out, ts_idx);
  qytpu_forward_local();
}

}  // namespace qycompiler
