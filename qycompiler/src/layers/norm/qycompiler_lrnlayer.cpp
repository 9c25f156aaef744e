#include "layers/norm/qycompiler_lrnlayer.h"

#include <cstdlib>
#include <memory>

#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "norm_buffer_size.h"
#include "qycompiler_log.h"

namespace qycompiler {

int qycompiler_lrnlayer::get_local_buffer_size(int id, const int** shapes) {
  if (is_fp32_layer(net_graph, id))
    return 2 * get_tensor_local_size(chip(), shapes[0], 4, STORE_MODE_1N, true);
  // Only the low byte of shift_fix8b flags the 8-bit form.
  const lrn_layer_param& p = net_graph->get_layer_param(id).layer_param_u.lrn_param;
  const int planes = (p.shift_fix8b & 0xff) != 0 ? 13 : 3;
  return planes * lane_plane_bytes(chip(), shapes[0]);
}

bool qycompiler_lrnlayer::tensor_inference(int id) {
  // The builder has described the output already.
  qycompiler_layer::tensor_inference(id);
  return true;
}

void qycompiler_lrnlayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  const DATA_TYPE_T dtype = net_graph->get_tensor_data_type(in);
  int shape[4];
  get_tensor_slice_shape(net_graph, in, shape);
  const int buffer = count_only ? 0 : get_layer_buffer_offset(time_step, layer_id, ts_idx);
  const int input_offset = get_local_offset(time_step, in, ts_idx);
  const int output_offset = get_local_offset(time_step, out, ts_idx);
  const int input_sign = net_graph->get_tensor_sign(in);
  qytpu_forward_local(dtype, input_offset, output_offset, buffer, shape, input_sign);
}

void qycompiler_lrnlayer::qytpu_forward_local(DATA_TYPE_T dtype, int input_offset,
                                              int output_offset, int buffer, int* shape,
                                              int input_sign) {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

// The chips with a generator have classes of their own.
void qycompiler_lrnlayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_lrnLayer() {
  return std::make_shared<qycompiler_lrnlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_LRN, Creator_qycompiler_lrnLayer);

}  // namespace qycompiler
