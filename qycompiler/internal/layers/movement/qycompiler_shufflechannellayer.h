// SHUFFLECHANNEL: the channels of a tensor shuffled in groups. Global only;
// generates commands for the QY7102 and the QY7104.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SHUFFLECHANNELLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SHUFFLECHANNELLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_shufflechannellayer : public qycompiler_layer {
 public:
  qycompiler_shufflechannellayer() = default;
  ~qycompiler_shufflechannellayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SHUFFLECHANNEL"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SHUFFLECHANNELLAYER_H_
