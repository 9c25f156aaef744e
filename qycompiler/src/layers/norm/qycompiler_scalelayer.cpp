#include "layers/norm/qycompiler_scalelayer.h"

#include "affine_inference.h"
#include "../layer_local_slice.h"

namespace qycompiler {

bool qycompiler_scalelayer::tensor_inference(int id) {
  return infer_affine_output(net_graph, id, 2, "a scale (data, scale)");
}

void qycompiler_scalelayer::local_layer_proc() {
  const scale_layer_param& lp = param->layer_param_u.scale_param;
  const int in = in_tensors.at(0), scale = in_tensors.at(1), out = out_tensors.at(0);
  get_tensor_slice_shape(net_graph, scale, scale_shape);
  if (lp.coeff_merged) {
    // One scale value per channel, whatever the slice.
    scale_shape[0] = 1;
    scale_shape[1] = net_graph->get_tensor_channels(in);
    scale_shape[2] = 1;
    scale_shape[3] = 1;
  }
  get_tensor_slice_shape(net_graph, in, input_shape);
  input_offset = get_local_offset(time_step, in, ts_idx);
  scale_offset = get_local_offset(time_step, scale, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  imm_offset = 0;
  input_sign = net_graph->get_tensor_sign(in);
  scale_sign = lp.scale_dtype == DTYPE_INT8 ? 1 : 0;
  qytpu_forward_local();
}

}  // namespace qycompiler
