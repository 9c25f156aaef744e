// BROADCAST_BINARY: one binary operation on two tensors whose shapes
// broadcast. Only chip classes exist (the QY7104X bias-add derives from it).
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_BROADCASTBINARYLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_BROADCASTBINARYLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_broadcastbinarylayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_BROADCAST_BINARY"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  bool if_convert_intop_to_fp32op(int layer_id) override { return false; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return false; }
  bool is_backslice_optimize_support_layer(int layer_id) override { return false; }
  bool may_support_reorder(int layer_id) override { return true; }
  std::string get_specific_op(int layer_id) override;
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_a_offset = 0;
  int input_b_offset = 0;
  int output_offset = 0;
  int imm_offset = 0;
  int input_a_shape[4] = {0, 0, 0, 0};
  int input_b_shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_BROADCASTBINARYLAYER_H_
