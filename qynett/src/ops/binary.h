// qy::Binary: the two-operand element-wise converters, one broadcast binary
// layer each; the members only choose the operation code.
#ifndef QYNETT_OPS_BINARY_H_
#define QYNETT_OPS_BINARY_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/op.h"

namespace qy {

// The operation codes of floor division and its remainder.
constexpr int kFloorMod = 10008;
constexpr int kFloorDiv = 10009;

// Floor division (op kFloorDiv) or its remainder (kFloorMod) of two int32
// tensors on the host: the chip's kernel has no integer floor division; the
// host's layer computes it exactly (rounding toward minus infinity, the
// remainder taking the divisor's sign, a quotient past int32 wrapping, as
// TensorFlow does).
void addHostFloorLayer(void* handle, int op, const std::string (&names)[2],
                       const std::vector<int> (&shapes)[2], const std::string& out,
                       std::vector<int> out_shape);

// An int32 scalar tensor of value v.
tensorflow::Tensor int32Scalar(int32_t v);

// Whether t is an integer type narrower than 32 bits (uint8, which the core
// carries in its own type, and int8, int16 and uint16, carried as int32).
bool isNarrowInteger(tensorflow::DataType t);

// Makes `out` the int32 values of `wide` wrapped to the width of `type` (one
// of the narrow integer types), as TensorFlow keeps a result of that type;
// uint8 also leaves the int32 type for the core's UINT8. `self` names the
// helper tensors.
void addWrapToNarrow(void* handle, const QYOp& self, const std::string& wide,
                     std::vector<int> shape, tensorflow::DataType type, const std::string& out);

class Binary : public QYOp {
 public:
  Binary(const tensorflow::NodeDef& node, int op) : QYOp(node), op_(op) {}
  std::vector<int> addLayerInternal(void* handle) override;

 protected:
  int op_;
};

// A member of op type `cls` with operation code `code`.
#define QYTF_BINARY_MEMBER(cls, code)                                     \
  class cls : public Binary {                                             \
   public:                                                                \
    explicit cls(const tensorflow::NodeDef& node) : Binary(node, code) {} \
  };                                                                      \
  QYTF_REGISTER(cls, cls)

// Equal and NotEqual: members that hand TensorFlow's
// "incompatible_shape_error" (true when the node has none) to the reference
// run.
class ShapeErrorBinary : public Binary {
 public:
  ShapeErrorBinary(const tensorflow::NodeDef& node, int op) : Binary(node, op) {
    if (!tryAttr("incompatible_shape_error", &incompatible_shape_error_).ok())
      incompatible_shape_error_ = true;
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"incompatible_shape_error", genAttr<bool>(incompatible_shape_error_)}};
  }

 private:
  bool incompatible_shape_error_ = true;
};

}  // namespace qy

#endif  // QYNETT_OPS_BINARY_H_
