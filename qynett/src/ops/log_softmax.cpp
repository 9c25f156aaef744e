#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// Over the last axis of input 0.
class LogSoftmax : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    const int dims = IN_DIMS(0);
    QYTF_CHECK(dims >= 1) << "(a scalar input has no axis to normalise over)";
    std::vector<int> shape = IN_SHAPE(0);
    int outer = 1;
    for (int i = 0; i + 1 < dims; ++i) outer *= shape[i];
    add_log_softmax_layer(handle, shape.data(), dims, getInputName(0).c_str(), shape.data(), dims,
        getOutputName(0).c_str(), 1, outer, shape[dims - 1]);
    return {kValueFlag};
  }
};

QYTF_REGISTER(LogSoftmax, LogSoftmax);

}  // namespace qy
