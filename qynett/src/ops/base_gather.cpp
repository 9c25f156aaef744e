/*
 * Emits one host gather layer that takes the data and the indices as tensors and the axis as a
 * fixed parameter, obtained from the subclass through getAxis.
 */
#include "ops/base_gather.h"

#include "interface/qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_BOOL;
using tensorflow::DT_FLOAT;
using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

std::vector<int> BaseGather::addLayerInternal(void* handle) {
  QYTF_CHECK(tparams_ == DT_FLOAT || tparams_ == DT_INT32 || tparams_ == DT_INT64 ||
             tparams_ == DT_BOOL);
  // Only the data and the indices are layer inputs; the axis goes into p below.
  for (int i = 0; i < 2; ++i) {
    if (isInputConstant(i)) addConstantTensor(handle, i);
  }
  const ::cpu_gather p{getAxis()};
  const int dt = convertDataType(tparams_);
  addHostLayer(handle, {dt, 6}, dt, 9, &p, sizeof(p));
  return {kValueFlag};
}

// Gather: always along axis 0.
class Gather : public BaseGather {
 public:
  explicit Gather(const tensorflow::NodeDef& node) : BaseGather(node) {}
  int32_t getAxis() const override { return 0; }
};

QYTF_REGISTER(Gather, Gather);

}  // namespace qy
