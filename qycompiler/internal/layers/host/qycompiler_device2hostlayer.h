// DEVICE2HOST: turns a device neuron tensor into a host shape tensor; it
// always runs in a dynamic subnet.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_DEVICE2HOSTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_DEVICE2HOSTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_device2hostlayer : public virtual qycompiler_layer {
 public:
  qycompiler_device2hostlayer() = default;
  ~qycompiler_device2hostlayer() override = default;

  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_DEVICE2HOST"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool may_support_reorder(int layer_id) override { return false; }
  bool must_dynamic_run(int layer_id) const override { return true; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_DEVICE2HOSTLAYER_H_
