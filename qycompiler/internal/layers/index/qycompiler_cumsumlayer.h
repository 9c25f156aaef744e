// CUMSUM: running sum along one dimension. Every chip; global only; the
// builder describes the output.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CUMSUMLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CUMSUMLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_cumsumlayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_CUMSUM"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // Moves host values (of the sizes alone) to the device; the output stays
  // as the builder described it.
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CUMSUMLAYER_H_
