// REVERSE: reverses the order of the elements along one axis.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_REVERSELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_REVERSELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_reverselayer : public qycompiler_layer {
 public:
  qycompiler_reverselayer() = default;
  ~qycompiler_reverselayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_REVERSE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_REVERSELAYER_H_
