// RELU: rectifier with an optional upper limit. Only chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_RELULAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_RELULAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_relulayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_RELU"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool may_support_reorder(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook: the trimmed slice and its first element
  int input_shape[4] = {0, 0, 0, 0};
  int input_local_addr = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_RELULAYER_H_
