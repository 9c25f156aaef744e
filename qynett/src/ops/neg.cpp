#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// One tensor-with-scalar layer: `op` of x and `scalar`, the scalar on the
// left when `scalar_first`.
class EltScalarOp : public QYOp {
 public:
  EltScalarOp(const tensorflow::NodeDef& node, int op, float scalar, int scalar_first)
      : QYOp(node), op_(op), scalar_(scalar), scalar_first_(scalar_first) {}
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    add_const_binary_layer(handle, getInputName(0).c_str(), shape.data(), IN_DIMS(0),
                           getOutputName(0).c_str(), scalar_, op_, scalar_first_);
    return {kValueFlag};
  }

 private:
  int op_;
  float scalar_;
  int scalar_first_;
};

class Neg : public EltScalarOp {
 public:
  explicit Neg(const tensorflow::NodeDef& node) : EltScalarOp(node, 1, 0.0f, 1) {}
  std::vector<int> addLayerInternal(void* handle) override {
    // The tensor-with-scalar layer computes on float data only: the
    // negation of integer data wrote zeros.
    const tensorflow::DataType t = getDataType("T");
    if (!tensorflow::DataTypeIsFloating(t))
      QYTF_FAIL() << "a negation of " << tensorflow::DataTypeString(t)
                  << " data has no compiled form (the tensor-with-scalar layer computes on "
                     "float data): cast it to float32 first";
    return EltScalarOp::addLayerInternal(handle);
  }
};
QYTF_REGISTER(Neg, Neg);

class Reciprocal : public EltScalarOp {
 public:
  explicit Reciprocal(const tensorflow::NodeDef& node) : EltScalarOp(node, 3, 1.0f, 1) {}
};
QYTF_REGISTER(Reciprocal, Reciprocal);

// 1 where x is 0 (false), else 0.
class LogicalNot : public EltScalarOp {
 public:
  explicit LogicalNot(const tensorflow::NodeDef& node) : EltScalarOp(node, 10005, 0.0f, 0) {}
};
QYTF_REGISTER(LogicalNot, LogicalNot);

}  // namespace qy
