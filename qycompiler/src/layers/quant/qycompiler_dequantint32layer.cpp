#include "layers/quant/qycompiler_dequantint32layer.h"

#include "conversion_inference.h"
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
  read_conversion_local_operands(this, lp.is_perchannel);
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
