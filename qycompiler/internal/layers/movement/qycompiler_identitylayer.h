// IDENTITY (and the control-flow ENTER): passes its input through. The graph
// passes remove such layers; code generation must never reach one.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_IDENTITYLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_IDENTITYLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_identitylayer : public qycompiler_layer {
 public:
  qycompiler_identitylayer() = default;
  ~qycompiler_identitylayer() override = default;

  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_IDENTITY"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_reshape_layer(int layer_id) override { return true; }
  bool is_share_mem_layer(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_IDENTITYLAYER_H_
