#include "layers/active/qycompiler_relulayer.h"

#include <cmath>
#include <vector>

#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_relulayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  layer_param& lp = net_graph->get_layer_param(id);
  in = net_graph->insert_host2device_layer_for_input(in, id);
  out->set_type(in->get_type());
  out->set_data_type(in->get_data_type());
  out->set_shape(in->param.shape, in->param.dims);
  if (in->has_host_data() && in->is(DTYPE_FP32)) {
    const int64_t count = out->get_elem_num();
    out->param.host_mem.alloc(count, DTYPE_FP32);
    const float* x = in->param.host_mem.float_data();
    float* y = out->param.host_mem.float_data();
    const float limit = lp.relu_upper_limit;
    // NaN is neither below 0 nor above the limit: it passes unchanged.
    for (int64_t i = 0; i < count; ++i) {
      y[i] = x[i] < 0 ? 0.0f : ((limit > 0 && x[i] > limit) ? limit : x[i]);
    }
    if (in->is_const()) {
      net_graph->get_layer_by_id(id)->remove_input(0);
      lp.layer_type = QYNET_COEFF_LAYER;
    }
  }
  return true;
}

void qycompiler_relulayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  get_tensor_slice_shape(net_graph, in, input_shape);
  auto trim = [](const int* a) { return a != nullptr ? a[0] : 0; };
  const int top = trim(h_top_ext), bottom = trim(h_bottom_ext);
  const int left = trim(w_left_ext), right = trim(w_right_ext);
  input_shape[2] -= top + bottom;
  input_shape[3] -= left + right;
  const tensor_param& p = net_graph->get_tensor_param(in);
  const int start_row = p.h_idx > 0 ? top : top + p.h_idx;
  const int start_col = p.w_idx > 0 ? left : left + p.w_idx;
  const int mode = net_graph->get_tensor_global_store_mode(in);
  const int elem = get_type_len(net_graph->get_tensor_data_type(in)) *
                   (mode == STORE_MODE_4N ? 4 : (mode == STORE_MODE_2N ? 2 : 1));
  input_local_addr =
      get_local_offset(time_step, in, ts_idx) + (start_row * input_shape[3] + start_col) * elem;
  qytpu_forward_local();
}

}  // namespace qycompiler
