// SPLIT: a fan-out; every output is the single input unchanged. Emits no
// commands.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SPLITLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SPLITLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_splitlayer : public qycompiler_layer {
 public:
  qycompiler_splitlayer() = default;
  ~qycompiler_splitlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SPLIT"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // Shape tensors live on the host.
  bool need_alloc_global_memory(int tensor_id) override;
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SPLITLAYER_H_
