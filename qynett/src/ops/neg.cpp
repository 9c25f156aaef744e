#include <cstdint>
#include <string>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "ops/binary.h"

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
    const tensorflow::DataType t = getDataType("T");
    if (tensorflow::DataTypeIsFloating(t)) return EltScalarOp::addLayerInternal(handle);
    // The tensor-with-scalar layer computes on float data only (it wrote
    // zeros for integers), and the chip's int32 subtraction saturates
    // -INT32_MIN where TensorFlow wraps: the host's exact floor division by
    // -1 gives both.
    // int8 and int16 data (carried as int32) wrap at their own width:
    // -(-128) stays -128.
    const bool narrow = t == tensorflow::DT_INT8 || t == tensorflow::DT_INT16;
    QYTF_REFUSE_UNLESS(t == tensorflow::DT_INT32 || t == tensorflow::DT_INT64 || narrow)
        << "a negation of " << tensorflow::DataTypeString(t) << " data";
    const std::string minus_one = desc("-1");
    minus_one_ = tensorflow::Tensor(tensorflow::DT_INT32, tensorflow::TensorShape({}));
    minus_one_.scalar<int32_t>()() = -1;
    addConstantValue(handle, minus_one, &minus_one_);
    std::vector<int> shape = IN_SHAPE(0);
    const std::string negated = narrow ? desc("int32") : getOutputName(0);
    addHostFloorLayer(handle, kFloorDiv, {getInputName(0), minus_one}, {shape, {}}, negated, shape);
    if (narrow) addWrapToNarrow(handle, *this, negated, shape, t, getOutputName(0));
    return {kValueFlag};
  }

 private:
  tensorflow::Tensor minus_one_;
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
