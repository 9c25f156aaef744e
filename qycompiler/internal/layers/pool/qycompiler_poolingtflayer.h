// POOLTF: TensorFlow pooling, always global; the chip classes derive from
// it for their global generators.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_POOLINGTFLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_POOLINGTFLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_poolingtflayer : public qycompiler_layer {
 public:
  qycompiler_poolingtflayer() = default;
  ~qycompiler_poolingtflayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_POOLTF"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_POOLINGTFLAYER_H_
