#include "layers/norm/qycompiler_normalizelayer.h"

#include <vector>

#include "../layer_local_slice.h"
#include "norm_buffer_size.h"

namespace qycompiler {

bool qycompiler_normalizelayer::if_set_to_global_layer(int id) {
  const int in = net_graph->get_layer_input_tensors(id).at(0);
  if (net_graph->get_tensor_param(in).dims > 4) return true;
  const DATA_TYPE_T t = net_graph->get_tensor_data_type(in);
  return (t == DTYPE_INT8 || t == DTYPE_UINT8) && net_graph->get_tensor_dst_layers(in).size() >= 2;
}

int qycompiler_normalizelayer::get_local_buffer_size(int id, const int** shapes) {
  if (is_fp32_layer(net_graph, id))
    return get_tensor_local_size(chip(), shapes[0], 4, STORE_MODE_1N, true);
  // 12 bytes per aligned element of one batch item.
  return 3 * lane_plane_bytes(chip(), shapes[0]);
}

bool qycompiler_normalizelayer::tensor_inference(int id) {
  qycompiler_layer::tensor_inference(id);
  return true;
}

void qycompiler_normalizelayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  get_tensor_slice_shape(net_graph, in, shape);
  if (!count_only) imm_offset = get_layer_buffer_offset(time_step, layer_id, ts_idx);
  scale_offset = in_tensors.size() >= 2 ? get_local_offset(time_step, in_tensors[1], ts_idx) : 0;
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  input_sign = net_graph->get_tensor_sign(in);
  output_sign = net_graph->get_tensor_sign(out);
  qytpu_forward_local();
}

}  // namespace qycompiler
