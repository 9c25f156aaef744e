// UPSAMPLE: nearest-neighbour upsampling of every axis from index 2 on by
// one integer factor. It may run inside a layer group (inputs of fewer than
// 5 dims); the chip classes generate the code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_UPSAMPLELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_UPSAMPLELAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_upsamplelayer : public qycompiler_layer {
 public:
  qycompiler_upsamplelayer() = default;
  ~qycompiler_upsamplelayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_UPSAMPLE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  // A group holding an upsample is never split in d, h or w.
  bool allow_data_split(int layer_id, int dim) override { return false; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return true; }
  bool tensor_inference(int layer_id) override;
  virtual void qytpu_forward_local() = 0;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int32_t input_offset = 0;
  int32_t output_offset = 0;
  int32_t input_n = 0, input_c = 0, input_h = 0, input_w = 0;
  int32_t output_n = 0, output_c = 0, output_h = 0, output_w = 0;
  int32_t input_sign = 0;
  int32_t input_dtype = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_UPSAMPLELAYER_H_
