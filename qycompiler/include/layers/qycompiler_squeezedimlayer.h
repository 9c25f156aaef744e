// SQUEEZE_DIM: the listed axes removed from the shape.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SQUEEZEDIMLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SQUEEZEDIMLAYER_H_

#include <string>

#include "layers/qycompiler_reshape_base_layer.h"

namespace qycompiler {

// Serves SQUEEZE_DIM on top of the shared reshape base, adding its own name and shape inference.
class qycompiler_squeezedimlayer : public qycompiler_reshape_base_layer {
 public:
  qycompiler_squeezedimlayer() = default;
  ~qycompiler_squeezedimlayer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_SQUEEZE_DIM"; }
  // Declared here because the output shape needs its own rule; the RESHAPE class inherits its
  // version instead.
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SQUEEZEDIMLAYER_H_
