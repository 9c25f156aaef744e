// HOST2DEVICE: turns a host shape tensor into a device neuron tensor with the
// same values.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_HOST2DEVICELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_HOST2DEVICELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_host2devicelayer : public virtual qycompiler_layer {
 public:
  qycompiler_host2devicelayer() = default;
  ~qycompiler_host2devicelayer() override = default;

  // One fill command per element, for static compilation.
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_HOST2DEVICE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool may_support_reorder(int layer_id) override { return false; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_HOST2DEVICELAYER_H_
