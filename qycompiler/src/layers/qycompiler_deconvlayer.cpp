#include "layers/qycompiler_deconvlayer.h"

#include "layer_local_slice.h"

namespace qycompiler {

void qycompiler_deconvlayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const deconv_layer_param& d = param->layer_param_u.deconv_param;
  get_tensor_slice_shape(net_graph, in, input_shape);
  get_tensor_slice_shape(net_graph, out, output_shape);
  pad[0] = d.pad_h;
  pad[1] = d.pad_h_after;
  pad[2] = d.pad_w;
  pad[3] = d.pad_w_after;
  // A split axis: the held slice is clipped to the tensor, the overhang
  // becomes the pads.
  const tensor_param& ip = net_graph->get_tensor_param(in);
  const tensor_param& op = net_graph->get_tensor_param(out);
  if (is_h_split) {
    clip_slice_to_tensor(net_graph->get_tensor_height(in, group_type), ip.h_idx, ip.h_slice,
                         &pad[0], &pad[1], &input_shape[2]);
    output_shape[2] =
        get_real_slice(net_graph->get_tensor_height(out, group_type), op.h_idx, op.h_slice);
  }
  if (is_w_split) {
    clip_slice_to_tensor(net_graph->get_tensor_width(in, group_type), ip.w_idx, ip.w_slice, &pad[2],
                         &pad[3], &input_shape[3]);
    output_shape[3] =
        get_real_slice(net_graph->get_tensor_width(out, group_type), op.w_idx, op.w_slice);
  }
  input_offset = get_local_offset(time_step, in, ts_idx);
  weight_offset = get_local_offset(time_step, in_tensors.at(1), ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer < 0 ? 0 : buffer;
  qytpu_forward_local();
}

}  // namespace qycompiler
