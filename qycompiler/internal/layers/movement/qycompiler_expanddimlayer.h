// EXPAND_DIM: unit dimensions inserted at an axis.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_EXPANDDIMLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_EXPANDDIMLAYER_H_

#include <string>

#include "layers/movement/qycompiler_reshape_base_layer.h"

namespace qycompiler {

class qycompiler_expanddimlayer : public qycompiler_reshape_base_layer {
 public:
  qycompiler_expanddimlayer() = default;
  ~qycompiler_expanddimlayer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_EXPAND_DIM"; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_EXPANDDIMLAYER_H_
