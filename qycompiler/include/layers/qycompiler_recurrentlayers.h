// GRU and PYTORCH_LSTM: a whole multi-layer recurrent network in one call.
// Global only; only the QY7104X classes generate code so far.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_RECURRENTLAYERS_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_RECURRENTLAYERS_H_

#include <string>

#include "layers/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_grulayer : public virtual qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_GRU"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_reshape_layer(int layer_id) override { return false; }
};

class qycompiler_pytorch_lstmlayer : public virtual qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_PYTORCH_LSTM"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_reshape_layer(int layer_id) override { return false; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_RECURRENTLAYERS_H_
