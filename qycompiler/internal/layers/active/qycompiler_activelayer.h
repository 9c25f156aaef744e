// ACTIVE: one element-wise activation chosen by an activation code. The
// chip classes derive from it (and, on the QY7104X, from dynamic_layer).
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ACTIVELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ACTIVELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_activelayer : public virtual qycompiler_layer {
 public:
  qycompiler_activelayer() = default;
  ~qycompiler_activelayer() override = default;

  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_ACTIVE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  // Asked virtually: a chip class without a local form becomes global.
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool may_support_reorder(int layer_id) override { return true; }
  std::string get_specific_op(int layer_id) override;
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  DATA_TYPE_T input_dtype = DTYPE_FP32;
  int input_offset = 0;
  int output_offset = 0;
  int imm_offset = 0;
  int input_shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ACTIVELAYER_H_
