#include "layers/quant/qycompiler_dequantint32layer.h"

#include "conversion_inference.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_dequantint32layer::may_support_reorder(int id) {
  return !net_graph->get_layer_param(id).layer_param_u.dequant_int_param.is_perchannel;
}

bool qycompiler_dequantint32layer::tensor_inference(int id) {
  const dequant_int_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.dequant_int_param;
  return infer_converted_output(net_graph, id, static_cast<DATA_TYPE_T>(lp.out_dtype));
}

void qycompiler_dequantint32layer::local_layer_proc() {
  const dequant_int_layer_param& lp = param->layer_param_u.dequant_int_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  output_dtype = net_graph->get_tensor_data_type(out);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  is_perchannel = lp.is_perchannel;
  coeff_offset = is_perchannel ? get_local_offset(time_step, in_tensors.at(1), ts_idx) : 0;
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 0;
  get_tensor_slice_shape(net_graph, in, input_shape);
  lshift = lp.lshift;
  mul_value = lp.mul_value;
  shift_value = lp.shift_value;
  offset_value = lp.offset_value;
  mode = lp.mode;
  round_mode = lp.round_mode;
  qytpu_forward_local();
}

// Code generation belongs to the chip class.
void qycompiler_dequantint32layer::global_layer_proc() { QY_ASSERT(0); }

}  // namespace qycompiler
