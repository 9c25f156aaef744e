// Softmax and LogSoftmax over the last axis of input 0; kAdd is the layer's
// builder.
#ifndef QYNETT_OPS_SOFTMAX_H_
#define QYNETT_OPS_SOFTMAX_H_

#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

template <decltype(&add_softmax_layer) kAdd>
class LastAxisSoftmax : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    const int dims = IN_DIMS(0);
    QYTF_REFUSE_UNLESS(dims >= 1) << "a scalar input has no axis to normalise over";
    std::vector<int> shape = IN_SHAPE(0);
    int outer = 1;
    for (int i = 0; i + 1 < dims; ++i) outer *= shape[i];
    kAdd(handle, shape.data(), dims, getInputName(0).c_str(), shape.data(), dims,
         getOutputName(0).c_str(), 1, outer, shape[dims - 1]);
    return {kValueFlag};
  }
};

}  // namespace qy

#endif  // QYNETT_OPS_SOFTMAX_H_
