#include "layers/quant/qycompiler_fp32requantlayer.h"

#include "conversion_inference.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_fp32requantlayer::tensor_inference(int id) {
  const fp32_requant_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.fp32_requant_param;
  return infer_converted_output(net_graph, id, static_cast<DATA_TYPE_T>(lp.out_dtype));
}

void qycompiler_fp32requantlayer::local_layer_proc() {
  const fp32_requant_layer_param& lp = param->layer_param_u.fp32_requant_param;
  read_conversion_local_operands(this, lp.is_perchannel);
  scale_value = lp.scale_value;
  offset_value = lp.offset_value;
  mode = lp.mode;
  round_mode = lp.round_mode;
  qytpu_forward_local();
}

// Code generation belongs to the chip class.
void qycompiler_fp32requantlayer::global_layer_proc() { QY_ASSERT(0); }

}  // namespace qycompiler
