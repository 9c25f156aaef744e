#include "ops/unary.h"

#include "interface/qycompiler_if.h"

namespace qy {

std::vector<int> Unary::addLayerInternal(void* handle) {
  std::vector<int> shape = IN_SHAPE(0);
  add_active_layer_v2(handle, getInputName(0).c_str(), shape.data(), IN_DIMS(0),
                      getOutputName(0).c_str(), active_type_,
                      coeffs_.empty() ? nullptr : coeffs_.data(), static_cast<int>(coeffs_.size()));
  return {kValueFlag};
}

}  // namespace qy
