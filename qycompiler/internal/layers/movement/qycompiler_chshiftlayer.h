// CHSHIFT: shifts channels by a count in a direction.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CHSHIFTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CHSHIFTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_chshiftlayer : public qycompiler_layer {
 public:
  qycompiler_chshiftlayer() = default;
  ~qycompiler_chshiftlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_CHSHIFT"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CHSHIFTLAYER_H_
