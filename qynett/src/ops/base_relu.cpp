/*
 * Emits one ReLU layer for float data, with the upper limit taken from the subclass: 6 clamps to
 * 0..6, -1 leaves the top open.
 */
#include "ops/base_relu.h"

#include "interface/qycompiler_if.h"

namespace qy {

using tensorflow::DT_FLOAT;

std::vector<int> BaseRelu::addLayerInternal(void* handle) {
  QYTF_CHECK(t_ == DT_FLOAT);
  const float alpha = getAlpha();
  const std::vector<int> in_shape = IN_SHAPE(0), out_shape = OUT_SHAPE(0);
  add_relu_layer(handle, in_shape.data(), IN_DIMS(0), getInputName(0).c_str(), out_shape.data(),
                 OUT_DIMS(0), getOutputName(0).c_str(), 0.0f, alpha);
  return {kValueFlag};
}

}  // namespace qy
