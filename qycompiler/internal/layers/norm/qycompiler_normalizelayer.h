// NORMALIZE: L2 normalisation with a scale. Only chip classes generate code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_NORMALIZELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_NORMALIZELAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_normalizelayer : public qycompiler_layer {
 public:
  qycompiler_normalizelayer() = default;
  ~qycompiler_normalizelayer() override = default;

  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_NORMALIZE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  bool allow_data_split(int layer_id, int dim) override { return false; }
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return true; }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int64_t input_offset = 0;
  int64_t output_offset = 0;
  int64_t scale_offset = 0;  // 0: no scale input
  int64_t imm_offset = 0;    // left as it was in counting-only mode
  int shape[4] = {0, 0, 0, 0};
  int input_sign = 0;
  int output_sign = 0;
  int input_dtype = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_NORMALIZELAYER_H_
