// MULSHIFT: multiply and right-shift of 8-bit data (mul_val, rshift_num of
// the common record). Only chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_MULSHIFTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_MULSHIFTLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_mulshiftlayer : public qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_MULSHIFT"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override { return dtype != DTYPE_FP32; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return true; }
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_offset = 0;
  int imm_offset = 0;  // set only when the layer uses its buffer
  int output_offset = 0;
  int input_shape[4] = {0, 0, 0, 0};
  int input_sign = 0;
  int output_sign = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_MULSHIFTLAYER_H_
