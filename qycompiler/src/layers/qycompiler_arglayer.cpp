#include "layers/qycompiler_arglayer.h"

#include "layer_local_slice.h"

namespace qycompiler {

void qycompiler_arglayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  output2_offset =
      out_tensors.size() > 1 ? get_local_offset(time_step, out_tensors[1], ts_idx) : -1;
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 0;
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

}  // namespace qycompiler
