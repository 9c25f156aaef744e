// SWITCH: the data half of a control-flow switch. Input 0 is the data,
// input 1 the predicate; every output is the data unchanged, in the input's
// memory (the subnet machinery picks the branch).
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SWITCHLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SWITCHLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_switchlayer : public qycompiler_layer {
 public:
  qycompiler_switchlayer() = default;
  ~qycompiler_switchlayer() override = default;

  void global_layer_proc() override {}
  std::string get_layer_name(int layer_id) const override { return "QYNET_SWITCH"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_share_mem_layer(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SWITCHLAYER_H_
