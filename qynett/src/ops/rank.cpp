/*
 * Emits a single layer that yields the number of dimensions of input 0, passing on its name and
 * compile-time shape.
 */
#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

class Rank : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    add_rank_layer(handle, getInputName(0).c_str(), shape.data(), IN_DIMS(0),
                   getOutputName(0).c_str());
    return {kValueFlag};
  }
};

QYTF_REGISTER(Rank, Rank);

}  // namespace qy
