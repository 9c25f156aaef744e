// SCALE: y = x * scale (+ bias) per channel. Only chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SCALELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SCALELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_scalelayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SCALE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override { return dtype == DTYPE_FP32; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return true; }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook; the fields marked "hook" are filled by it
  int input_offset = 0;
  int scale_offset = 0;
  int bias_offset = 0;  // hook
  int output_offset = 0;
  int imm_offset = 0;     // the hook replaces it when it needs the buffer
  int rshift_offset = 0;  // hook, 8-bit form
  int input_shape[4] = {0, 0, 0, 0};
  int scale_shape[4] = {0, 0, 0, 0};
  int has_bias = 0;  // hook
  int input_sign = 0;
  int scale_sign = 0;
  int bias_sign = 0;    // hook
  int input_dtype = 0;  // hook
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SCALELAYER_H_
