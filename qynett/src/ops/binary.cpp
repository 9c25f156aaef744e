#include "ops/binary.h"

#include "interface/qycompiler_if.h"

namespace qy {

std::vector<int> Binary::addLayerInternal(void* handle) {
  for (int i = 0; i < 2; ++i) {
    if (isInputConstant(i)) addConstantTensor(handle, i);
  }
  std::vector<int> a_shape = IN_SHAPE(0), b_shape = IN_SHAPE(1);
  add_binary_layer_v2(handle, getInputName(0).c_str(), a_shape.data(), IN_DIMS(0), 0, nullptr,
                      getInputName(1).c_str(), b_shape.data(), IN_DIMS(1), 0, nullptr,
                      getOutputName(0).c_str(), op_);
  return {kValueFlag};
}

}  // namespace qy
