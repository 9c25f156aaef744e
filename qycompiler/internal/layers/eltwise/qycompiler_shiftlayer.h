// SHIFT: an arithmetic shift of a tensor by one value, or per channel by a
// second input, with a rounding mode and an output data type. The chip
// class supplies the local hook, the global command generation and the
// local buffer size.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SHIFTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SHIFTLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_shiftlayer : public qycompiler_layer {
 public:
  qycompiler_shiftlayer() = default;
  ~qycompiler_shiftlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SHIFT"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool tensor_inference(int layer_id) override;

  virtual void qytpu_forward_local() = 0;

  // Filled by local_layer_proc for the hook on every call: input1_offset is
  // 0 without a per-channel shift input, imm_offset 0 without a buffer.
  DATA_TYPE_T dtype = DTYPE_FP32;
  int32_t input0_offset = 0;
  int32_t input1_offset = 0;
  int32_t output_offset = 0;
  int32_t imm_offset = 0;
  int32_t shape[4] = {0};  // n, c, h, w of input 0's slice
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SHIFTLAYER_H_
