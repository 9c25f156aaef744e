// BATCHNORM: batch normalisation from mean and variance, optionally followed
// by a fused scale. Only chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_BATCHNORMLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_BATCHNORMLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_batchnormlayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_BATCHNORM"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override { return true; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return true; }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_shape[4] = {0, 0, 0, 0};
  int scale_shape[4] = {0, 0, 0, 0};  // only with if_scale
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_BATCHNORMLAYER_H_
