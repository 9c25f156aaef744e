/*
 * Lowers MatrixBandPart to a single layer, with both bounds read from constant inputs while the
 * graph is built.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// MatrixBandPart: the band bounds are consumed here; -1 keeps a whole
// triangle and reaches the layer unchanged.
class MatrixBandPart : public QYOp {
 public:
  explicit MatrixBandPart(const tensorflow::NodeDef& node)
      : QYOp(node), tindex_(getDataType("Tindex")) {}
  std::vector<int> addLayerInternal(void* handle) override {
    // The layer takes the bounds as plain integers, so a computed bound has nowhere to go.
    QYTF_CHECK(IS_CONST(1));
    QYTF_CHECK(IS_CONST(2));
    const int lower = boundOf(1), upper = boundOf(2);
    const std::vector<int> in_shape = IN_SHAPE(0), out_shape = OUT_SHAPE(0);
    const std::string out = getOutputName(0);
    add_matrix_band_part_layer(handle, in_shape.data(), IN_DIMS(0), getInputName(0).c_str(),
                               out_shape.data(), OUT_DIMS(0), out.c_str(), lower, upper);
    return {kValueFlag};
  }

 private:
  // Reads the first element in the type Tindex names, since flat<T> insists on the tensor's own
  // type, and narrows int64 to 32 bits. Bounds 0 and -1 keep the upper triangle.
  int boundOf(int i) const {
    const tensorflow::Tensor* t = getInputTensor(i);
    return tindex_ == tensorflow::DT_INT32 ? t->flat<int32_t>()(0)
                                           : static_cast<int32_t>(t->flat<int64_t>()(0));
  }
  tensorflow::DataType tindex_;
};

QYTF_REGISTER(MatrixBandPart, MatrixBandPart);

}  // namespace qy
