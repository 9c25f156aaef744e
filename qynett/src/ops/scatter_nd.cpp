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
    QYTF_CHECK(out_shape.size() <= CPU_MAX_SHAPE_DIMS)
        << "(an output of " << out_shape.size() << " dimensions, more than 8)";
    for (int i = 0; i < 3; ++i) {
      if (isInputConstant(i)) addConstantTensor(handle, i);
    }
    ::cpu_scatter_nd_param p{};
    p.dims = static_cast<int32_t>(out_shape.size());
    for (size_t k = 0; k < out_shape.size(); ++k) p.shape[k] = out_shape[k];
    const std::vector<int> s0 = IN_SHAPE(0), s1 = IN_SHAPE(1), s2 = IN_SHAPE(2);
    const std::string in0 = getInputName(0), in1 = getInputName(1), in2 = getInputName(2);
    const std::string out = getOutputName(0);
    const char* in_names[] = {in0.c_str(), in1.c_str(), in2.c_str()};
    const int* in_shapes[] = {s0.data(), s1.data(), s2.data()};
    const int in_dims[] = {static_cast<int>(s0.size()), static_cast<int>(s1.size()), 1};
    const int in_types[] = {6, 0, 6};
    const char* out_names[] = {out.c_str()};
    const int* out_shapes[] = {out_shape.data()};
    const int out_dims[] = {static_cast<int>(out_shape.size())};
    const int out_types[] = {0};
    add_cpu_layer_v2(handle, 3, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                     out_dims, out_types, 27, &p, sizeof(p));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
};

QYTF_REGISTER(ScatterNd, ScatterNd);

}  // namespace qy
