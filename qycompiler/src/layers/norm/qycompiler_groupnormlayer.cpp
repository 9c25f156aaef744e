#include "layers/norm/qycompiler_groupnormlayer.h"

#include "../layer_local_slice.h"
#include "norm_buffer_size.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

int qycompiler_groupnormlayer::get_local_buffer_size(int id, const int** shapes) {
  // Per batch item: the aligned planes plus three EU rows of statistics.
  const int* s = shapes[0];
  const int eu = chip().get_eu_num(DTYPE_FP32);
  const int lanes = ceiling_func(s[1], chip().get_npu_num());
  return s[0] * (lane_plane_bytes(chip(), s) + 4 * lanes * 3 * eu);
}

bool qycompiler_groupnormlayer::tensor_inference(int id) {
  qycompiler_layer::tensor_inference(id);
  return true;
}

void qycompiler_groupnormlayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  imm_offset = count_only ? 0 : get_layer_buffer_offset(time_step, layer_id, ts_idx);
  get_tensor_slice_shape(net_graph, in, shape);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  // Bit 0: a weight follows the data; bit 1: a bias follows the weight (or
  // the data without a weight).
  const int affine = param->layer_param_u.group_norm_param.affine;
  weight_offset = (affine & 1) ? get_local_offset(time_step, in_tensors.at(1), ts_idx) : 0;
  bias_offset = 0;
  if (affine & 2) {
    bias_offset = get_local_offset(time_step, in_tensors.at(affine == 2 ? 1 : 2), ts_idx);
  }
  qytpu_forward_local();
}

}  // namespace qycompiler
