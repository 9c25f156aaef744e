/*
 * Registers a creator function under QYNET_COEFF_LAYER and UNKNOWN_ARCH, through which the layer
 * factory can build coefficient layers.
 */
#include "layers/conv/qycompiler_coeff_layer.h"

#include <memory>

#include "layers/qycompiler_layer_factory.h"

namespace qycompiler {

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_coeff_Layer() {
  return std::make_shared<qycompiler_coeff_layer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_COEFF_LAYER, Creator_qycompiler_coeff_Layer);

}  // namespace qycompiler
