/*
 * Lowers LeakyRelu in one of two ways: a zero alpha becomes a single relu layer, and a nonzero one
 * a multiplication by alpha followed by an elementwise maximum with the input.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

class LeakyRelu : public QYOp {
 public:
  explicit LeakyRelu(const tensorflow::NodeDef& node) : QYOp(node) { getAttr("alpha", &alpha_); }
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string in = getInputName(0), out = getOutputName(0);
    if (!(alpha_ == 0.0f)) {
      // max(x, alpha * x)
      const std::string scaled = desc("alpha");
      // With alpha 0.2, x = -5 scales to -1 and the maximum is -1; x = 5 scales to 1 and the
      // maximum stays 5.
      add_const_binary_layer(handle, in.c_str(), shape.data(), dims, scaled.c_str(), alpha_, 2, 0);
      add_binary_layer_v2(handle, in.c_str(), shape.data(), dims, 0, nullptr, scaled.c_str(),
                          shape.data(), dims, 0, nullptr, out.c_str(), 4);
    } else {
      std::vector<int> out_shape = OUT_SHAPE(0);
      add_relu_layer(handle, shape.data(), dims, in.c_str(), out_shape.data(), OUT_DIMS(0),
                     out.c_str(), 0.0f, 0.0f);
    }
    return {kValueFlag};
  }

 private:
  float alpha_ = 0.0f;
};

QYTF_REGISTER(LeakyRelu, LeakyRelu);

}  // namespace qy
