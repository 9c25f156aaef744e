#include "layers/qycompiler_conv3dlayers.h"

#include "layer_local_slice.h"

namespace qycompiler {

void qycompiler_conv3d_family_layer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  int layer_pad[6];
  layer_pads(layer_pad);
  const bool split[3] = {is_d_split, is_h_split, is_w_split};
  slice_geometry_3d(net_graph, in, out, group_type, split, layer_pad, input_shape, output_shape,
                    pad);
  input_offset = get_local_offset(time_step, in, ts_idx);
  weight_offset = get_local_offset(time_step, in_tensors.at(1), ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer < 0 ? 0 : buffer;
  qytpu_forward_local();
}

}  // namespace qycompiler
