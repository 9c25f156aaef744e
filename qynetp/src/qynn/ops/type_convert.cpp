// Converters that change a value's data type, copy it unchanged or read its
// shape. The compiler works in two types (float and 32-bit integer), so a
// conversion layer is added only where those two differ.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_if.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

namespace {

bool isFloatType(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16; }

void convertOrCopy(const std::string& input, const std::string& output,
                   const std::vector<int>& shape, DATA_TYPE_T from, DATA_TYPE_T to) {
  if (from == to) {
    addIdentity(input, output);
  } else if (isFloatType(from) && !isFloatType(to)) {
    // PyTorch drops the fraction of a float converted to an integer type
    // (-0.6 becomes 0); the layer's default rounding would give -1.
    add_dtype_convert_layer_v2(getHandle(), shape.data(), static_cast<int>(shape.size()),
                               input.c_str(), output.c_str(), from, to, TRIM_ZERO);
  } else {
    addDtypeConvert(input, output, shape, from, to);
  }
}

constexpr int kBinaryNe = 10006;

bool holdsBool(const c10::IValue* v) {
  return v->isBool() || (v->isTensor() && v->toTensor().scalar_type() == at::kBool);
}

// The value of `op`'s input 0 in the type of `result`. PyTorch's bool of a
// number is "not zero", which the compiler holds as a float 0 or 1: a copy
// of the number (a float 0.25) would not be a bool, so that takes a
// comparison with 0. Otherwise a conversion where the compiler's types
// differ.
// A cast into a type the compiler has no tensors of (half precision) is
// refused naming the node, before the type is looked up.
void checkResultType(const QYOp& op, const c10::IValue* result, const char* unit) {
  if (result->isTensor() && !isConvertedScalarType(result->toTensor().scalar_type())) {
    QY_FATAL_AT(unit, __LINE__) << "node " << getNodeName(&op.getNode()) << ": "
                                << unconvertedResultType(result->toTensor().scalar_type());
  }
}

void castInput(const QYOp& op, const std::vector<int>& shape, const c10::IValue* result,
               DATA_TYPE_T to) {
  const c10::IValue* v = op.getInputValue(0).val;
  const std::string x = op.getInputTaggedName(0), y = op.getOutputTaggedName(0);
  if (!holdsBool(result) || holdsBool(v)) {
    convertOrCopy(x, y, shape, dtype(v), to);
    return;
  }
  std::string src = x;
  if (dtype(v) != DTYPE_FP32) {
    src = op.desc("b2f");
    addDtypeConvert(x, src, shape, dtype(v), DTYPE_FP32);
  }
  addConstBinary(src, y, shape, 0.0f, kBinaryNe, false);
}

}  // namespace

class to : public QYOp {
 public:
  explicit to(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::to_const_1, "IS_CONST(1)");
    checkResultType(*this, getOutputValue(0).val, "to");
    castInput(*this, operandShape(getInputValue(0).val), getOutputValue(0).val,
              dtype(getOutputValue(0).val));
    return {kValueArgument};
  }
};

class type_as : public QYOp {
 public:
  explicit type_as(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    checkResultType(*this, getInputValue(1).val, "type_as");
    castInput(*this, operandShape(getInputValue(0).val), getInputValue(1).val,
              dtype(getInputValue(1).val));
    return {kValueArgument};
  }
};

// Bool and Int of a zero-dimension tensor or of a number (their scalar
// overloads share the names); a number lives on the chip as a scalar tensor.
class scalar_cast : public QYOp {
 public:
  scalar_cast(const torch::jit::Node& node, const char* unit, DATA_TYPE_T type)
      : QYOp(node), unit_(unit), type_(type) {}
  std::vector<int> addLayerInternal() override {
    const c10::IValue* v = getInputValue(0).val;
    if (v->isTensor()) QY_SHAPE_OP_CHECK(v->toTensor().dim() == 0, unit_, Stop::cast_0d, "ID(0) == 0");
    castInput(*this, {}, getOutputValue(0).val, type_);
    return {kValueArgument};
  }

 private:
  const char* unit_;
  DATA_TYPE_T type_;
};

class Bool : public scalar_cast {
 public:
  explicit Bool(const torch::jit::Node& node) : scalar_cast(node, "bool", DTYPE_FP32) {}
};

class Int : public scalar_cast {
 public:
  explicit Int(const torch::jit::Node& node) : scalar_cast(node, "int", DTYPE_INT32) {}
};

class identity : public QYOp {
 public:
  explicit identity(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    addIdentity(getInputTaggedName(0), getOutputTaggedName(0));
    return {kValueArgument};
  }
};

class size : public QYOp {
 public:
  explicit size(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const std::vector<int> s = operandShape(getInputValue(0).val);
    if (getInputNum() != 2) {
      addShapeRef(getInputTaggedName(0), getOutputTaggedName(0), s);
      return {kValueArgument};
    }
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::size_const_1, "IS_CONST(1)");
    const std::string shape = desc("shape");
    addShapeRef(getInputTaggedName(0), shape, s);
    const int r = static_cast<int>(getInputShape(0).size());
    const int d = normaliseDim(toInt32(getInputValue(1).val), r);
    const int begin[1] = {d}, end[1] = {d + 1}, stride[1] = {1};
    addStridedSlice(shape, getOutputTaggedName(0), {r}, begin, end, stride, 0, 0, 1);
    return {kValueArgument};
  }
};

// The answer is known from the reference run: later converters read it as
// a constant.
class is_floating_point : public QYOp {
 public:
  explicit is_floating_point(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override { return {kValueFolded | kValueArgument}; }
};

// Answers that depend only on the kinds and ranks of values, never on the
// data: a rank, a list length, whether a value is None.
class static_answer : public QYOp {
 public:
  explicit static_answer(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override { return {kValueFolded | kValueArgument}; }
};

// A refinement of an Optional's type: the value passes through.
class unchecked_cast : public QYOp {
 public:
  explicit unchecked_cast(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    if (getInputValue(0).val->isTensor())
      addIdentity(getInputTaggedName(0), getOutputTaggedName(0));
    return {kValueArgument};
  }
};

// Forms met in the checking branches of library code (a list grown in a
// loop, an error message, a raised error): only a branch the net takes is
// converted, so reaching one is a stop that says which.
class branch_only : public QYOp {
 public:
  explicit branch_only(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_FATAL_AT("branch_only", __LINE__)
        << getNode().kind().toQualString()
        << " is converted only in a branch the net does not take (the model's own checks)";
    return {};
  }
};

class values : public QYOp {
 public:
  explicit values(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override { return {kValueArgument}; }
};

QY_REGISTER_OP(register_aten_to, "aten::to", to)
QY_REGISTER_OP(register_aten_type_as, "aten::type_as", type_as)
QY_REGISTER_OP(register_aten_Bool, "aten::Bool", Bool)
QY_REGISTER_OP(register_aten_Int, "aten::Int", Int)
QY_REGISTER_OP(register_aten_clone, "aten::clone", identity)
QY_REGISTER_OP(register_aten_contiguous, "aten::contiguous", identity)
QY_REGISTER_OP(register_aten_detach, "aten::detach", identity)
QY_REGISTER_OP(register_aten_inplace_detach, "aten::detach_", identity)
QY_REGISTER_OP(register_prim_NumToTensor, "prim::NumToTensor", identity)
QY_REGISTER_OP(register_aten_ScalarImplicit, "aten::ScalarImplicit", identity)
QY_REGISTER_OP(register_aten_size, "aten::size", size)
QY_REGISTER_OP(register_aten_is_floating_point, "aten::is_floating_point", is_floating_point)
QY_REGISTER_OP(register_aten_values, "aten::values", values)
QY_REGISTER_OP(register_aten_dim, "aten::dim", static_answer)
QY_REGISTER_OP(register_aten_format, "aten::format", static_answer)
QY_REGISTER_OP(register_aten_append, "aten::append", branch_only)
QY_REGISTER_OP(register_prim_RaiseException, "prim::RaiseException", branch_only)
QY_REGISTER_OP(register_aten_len, "aten::len", static_answer)
QY_REGISTER_OP(register_aten___is__, "aten::__is__", static_answer)
QY_REGISTER_OP(register_aten___isnot__, "aten::__isnot__", static_answer)
QY_REGISTER_OP(register_prim_unchecked_cast, "prim::unchecked_cast", unchecked_cast)

}  // namespace qy
