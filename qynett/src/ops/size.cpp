#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

// The product of the shape tensor.
class Size : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    const int rank = IN_DIMS(0);
    const std::string shape_name = desc("shape");
    add_shape_ref_layer(handle, getInputName(0).c_str(), shape.data(), rank, shape_name.c_str());
    const int reduce_shape[] = {rank};
    const int axes[] = {0};
    add_reduce_full_layer(handle, shape_name.c_str(), getOutputName(0).c_str(), reduce_shape, 1,
                          axes, 1, 4, 0);
    return {kValueFlag};
  }
};

QYTF_REGISTER(Size, Size);

}  // namespace qy
