#include "ops/reduction.h"

#include "interface/qycompiler_if.h"

namespace qy {

std::vector<int> Reduction::addLayerInternal(void* handle) {
  QYTF_CHECK(IS_CONST(1));
  std::vector<int> axes = convertIntegerFlat(getInputTensor(1));
  const int rank = IN_DIMS(0);
  for (int& a : axes)
    if (a < 0) a += rank;
  std::vector<int> shape = IN_SHAPE(0);
  add_reduce_full_layer(handle, getInputName(0).c_str(), getOutputName(0).c_str(), shape.data(),
                        rank, axes.data(), static_cast<int>(axes.size()), method_,
                        keep_dims_ ? 1 : 0);
  return {kValueFlag};
}

}  // namespace qy
