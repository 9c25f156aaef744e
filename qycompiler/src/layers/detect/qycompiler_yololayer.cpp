#include "layers/detect/qycompiler_yololayer.h"

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"

namespace qycompiler {

void qycompiler_yololayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  int shape[4];
  get_tensor_slice_shape(net_graph, in, shape);
  n = shape[0];
  c = shape[1];
  h = shape[2];
  w = shape[3];
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  const int buffer = get_local_buffer_addr();
  buffer_offset = buffer >= 0 ? buffer : 0;
  qytpu_forward_local();
}

}  // namespace qycompiler
