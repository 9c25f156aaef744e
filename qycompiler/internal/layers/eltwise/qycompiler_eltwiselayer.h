// ELTWISE: product, weighted sum or maximum of two or more inputs of the
// same shape. Only chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ELTWISELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ELTWISELAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_eltwiselayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_ELTWISE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override;
  bool can_merge_relu(int layer_id, float relu_upper_limit) override {
    return relu_upper_limit <= 0;
  }
  bool is_backslice_optimize_support_layer(int layer_id) override { return true; }
  bool may_support_reorder(int layer_id) override { return true; }
  std::string get_specific_op(int layer_id) override;
  bool tensor_inference(int layer_id) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;

  // True on a chip whose element-wise kernel broadcasts when inputs 0 and 1 differ in one of their
  // four dims.
  bool input_has_different_shape(int layer_id);

  // ---- handed to the hook, rewritten by every local_layer_proc
  int bottom_local_dim_[4] = {0, 0, 0, 0};
  int output_offset = 0;
  int imm_offset = 0;
  // Live only while the hook runs: per input the first element's address,
  // then the per-channel strides (N entries) and contributed widths (N).
  int* input_local_addrs = nullptr;
  int* input_strides = nullptr;
  uint8_t input_has_margin = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ELTWISELAYER_H_
