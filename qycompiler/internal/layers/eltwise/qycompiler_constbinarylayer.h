// CONST_BINARY: one binary operation between a tensor and a scalar constant
// of the record. Only chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CONSTBINARYLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CONSTBINARYLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_constbinarylayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_CONST_BINARY"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool if_convert_intop_to_fp32op(int layer_id) override { return false; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return false; }
  bool is_backslice_optimize_support_layer(int layer_id) override { return false; }
  bool may_support_reorder(int layer_id) override { return true; }
  std::string get_specific_op(int layer_id) override;
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_offset = 0;
  int output_offset = 0;
  int imm_offset = 0;
  int input_shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CONSTBINARYLAYER_H_
