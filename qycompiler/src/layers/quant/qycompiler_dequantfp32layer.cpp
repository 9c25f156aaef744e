#include "layers/quant/qycompiler_dequantfp32layer.h"

#include "conversion_inference.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_dequantfp32layer::tensor_inference(int id) {
  return infer_converted_output(net_graph, id, DTYPE_FP32);
}

void qycompiler_dequantfp32layer::local_layer_proc() {
  const dequant_fp32_layer_param& lp = param->layer_param_u.dequant_fp32_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  is_perchannel = lp.is_perchannel;
  coeff_offset = is_perchannel ? get_local_offset(time_step, in_tensors.at(1), ts_idx) : 0;
  scale_value = lp.scale_value;
  offset_value = lp.offset_value;
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

// Code generation belongs to the chip class.
void qycompiler_dequantfp32layer::global_layer_proc() { QY_ASSERT(0); }

}  // namespace qycompiler
