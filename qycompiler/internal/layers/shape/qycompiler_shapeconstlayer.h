// SHAPE_CONST: passes a constant shape tensor on as a non-constant one.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SHAPECONSTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SHAPECONSTLAYER_H_

#include <string>

#include "layers/shape/qycompiler_shape_base_layer.h"

namespace qycompiler {

class qycompiler_shapeconstlayer : public qycompiler_shape_base_layer {
 public:
  qycompiler_shapeconstlayer() = default;
  ~qycompiler_shapeconstlayer() override = default;

  std::string get_layer_name(int layer_id) const override;
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SHAPECONSTLAYER_H_
