#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_FLOAT;

// ScatterNd on the host (kind 27): the output's rank and dimensions in the
// record, the updates summed into zeros at their indices.
class ScatterNd : public QYOp {
 public:
  explicit ScatterNd(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {}

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(t_ == DT_FLOAT);
    const std::vector<int> out_shape = OUT_SHAPE(0);
    // The record holds at most eight dimensions.
    QYTF_REFUSE_UNLESS(out_shape.size() <= CPU_MAX_SHAPE_DIMS)
        << "an output of " << out_shape.size() << " dimensions, more than 8";
    for (int i = 0; i < 3; ++i) {
      if (isInputConstant(i)) addConstantTensor(handle, i);
    }
    ::cpu_scatter_nd_param p{};
    p.dims = static_cast<int32_t>(out_shape.size());
    for (size_t k = 0; k < out_shape.size(); ++k) p.shape[k] = out_shape[k];
    addHostLayer(handle, {6, 0, 6}, 0, 27, &p, sizeof(p));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
};

QYTF_REGISTER(ScatterNd, ScatterNd);

}  // namespace qy
