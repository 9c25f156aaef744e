#include "layers/active/qycompiler_activelayer.h"

#include <algorithm>
#include <vector>

#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

std::string qycompiler_activelayer::get_specific_op(int id) {
  const int type = net_graph->get_layer_param(id).layer_param_u.active_param.active_type;
  return get_active_op_string(type) + qycompiler_layer::get_specific_op(id);
}

bool qycompiler_activelayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  layer_param& lp = net_graph->get_layer_param(id);
  const active_layer_param ap = lp.layer_param_u.active_param;
  if (in->is(QYNET_NEURON_SHAPE) || in->is(DTYPE_INT32)) {
    // Shape values: the code stays first, the coefficients move up.
    shape_unary_layer_param& su = lp.layer_param_u.shape_unary_param;
    su.active_type = ap.active_type;
    std::copy(ap.coeffs, ap.coeffs + 8, su.coeffs);
    lp.layer_type = QYNET_SHAPE_UNARY;
    return net_graph->layer_inference(id);
  }
  in = net_graph->insert_host2device_layer_for_input(in, id);
  out->set_type(in->get_type());
  out->set_data_type(in->get_data_type());
  out->set_shape(in->param.shape, in->param.dims);
  if (in->has_host_data() && in->is(DTYPE_FP32)) {
    const int64_t count = out->get_elem_num();
    out->param.host_mem.alloc(count, DTYPE_FP32);
    host_active(in->param.host_mem.float_data(), static_cast<int>(count), ap.active_type, ap.coeffs,
                out->param.host_mem.float_data());
    if (in->is_const()) {
      net_graph->get_layer_by_id(id)->remove_input(0);
      lp.layer_type = QYNET_COEFF_LAYER;
    }
  }
  return true;
}

void qycompiler_activelayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  get_tensor_slice_shape(net_graph, in, input_shape);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  // Without a buffer of its own the hook may use the third bank.
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 2 * chip().get_lmem_bank_size();
  qytpu_forward_local();
}

}  // namespace qycompiler
