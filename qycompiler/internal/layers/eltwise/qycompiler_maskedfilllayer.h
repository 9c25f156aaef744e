// MASKED_FILL: overwrite masked elements with a constant. Only chip classes
// process it.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_MASKEDFILLLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_MASKEDFILLLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_maskedfilllayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_MASKED_FILL"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_MASKEDFILLLAYER_H_
