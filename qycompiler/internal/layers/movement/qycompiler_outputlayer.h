// OUTPUT: marks a net output. It passes its input through and shares its
// memory; nothing is generated for it.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_OUTPUTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_OUTPUTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_outputlayer : public qycompiler_layer {
 public:
  qycompiler_outputlayer() = default;
  ~qycompiler_outputlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_OUTPUT"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool is_share_mem_layer(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_OUTPUTLAYER_H_
