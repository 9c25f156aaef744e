// zeros, ones, empty, the like and new forms, zero_ and full. The element
// type of the filled tensor always comes from the reference output.
#include "qynn/ops/constant_fill.h"

#include <torch/script.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

namespace {

// Requires output 0 to be a tensor. The node's own dtype argument is not consulted, so a dtype
// left as None needs no special handling.
c10::ScalarType outputType(const QYOp& op) {
  return op.getOutputValue(0).val->toTensor().scalar_type();
}

// Narrower integers such as Byte or Short do not count, and neither does Bool; callers treat Bool
// separately.
bool isIntegerType(c10::ScalarType t) {
  return t == c10::ScalarType::Int || t == c10::ScalarType::Long;
}

// Half is not included, so a half-precision result reaches the fatal branch of the callers that
// test the type.
bool isFloatType(c10::ScalarType t) {
  return t == c10::ScalarType::Float || t == c10::ScalarType::Double;
}

// The fill of ones and ones_like: 1 of an integer result, 1.0 of a float or
// Bool one (Bool results are float32 on the chip, true being 1.0); other
// result types stop at `site`.
void setOne(c10::ScalarType type, Element& e, Stop site) {
  // The member written has to match the dtype later passed to addConstFill: an integer result is
  // filled from e.i, a float or Bool one from e.f.
  if (isIntegerType(type)) {
    e.i = 1;
  } else if (isFloatType(type) || type == c10::ScalarType::Bool) {
    e.f = 1.0f;
  } else {
    QY_FATAL(site) << "a result of type " << type << " is not converted";
  }
}

// Gives setValue and the type branches a defined starting value. Zero needs no type test, because
// all-zero bits mean 0 as an int32 and 0.0 as a float32.
Element zeroElement() {
  Element e;
  e.i = 0;
  return e;
}

}  // namespace

// Input 1, the dtype of zeros and ones, is reported constant whatever the base class would say.
// That holds because the conversion never reads it: the type is taken from the reference output.
bool constant_fill::isInputConstant(size_t i) const { return i == 1 || QYOp::isInputConstant(i); }

// Shared by the fills that take a size list. The subclass supplies only the value through
// setValue; shape and type are settled here.
std::vector<int> constant_fill::addLayerInternal() {
  // The fill layer takes its shape from the tensor named by input 0, so the size list has to be a
  // run-time value; a constant list is refused.
  QY_SHAPE_OP_CHECK(!IS_CONST(0), Stop::constant_fill_not_const_0, "!IS_CONST(0)");
  Element e = zeroElement();
  setValue(outputType(*this), e);
  addConstFill(getInputTaggedName(0), getOutputTaggedName(0), &e, dtype(getOutputValue(0).val));
  return {kValueArgument};
}

// Two layers: the first turns the input's shape into a tensor, the second fills a tensor of that
// shape. The input's data does not affect the result. Both layers must use the same desc("shape")
// name, which is their only link.
std::vector<int> like::addLayerInternal() {
  QY_SHAPE_OP_CHECK(IS_CONST(1), Stop::like_const_1, "IS_CONST(1)");
  addShapeRef(getInputTaggedName(0), desc("shape"), operandShape(IVALUE(0)));
  Element e = zeroElement();
  setValue(outputType(*this), e);
  addConstFill(desc("shape"), getOutputTaggedName(0), &e, dtype(getOutputValue(0).val));
  return {kValueArgument};
}

// Input 0 is the tensor the method is called on. It is reported constant because nothing of it is
// read when converting: the sizes come from input 1 and the type from the reference output.
bool new_::isInputConstant(size_t i) const { return i == 0 || QYOp::isInputConstant(i); }

// Works as constant_fill does, with the size list one place later, at input 1.
std::vector<int> new_::addLayerInternal() {
  QY_SHAPE_OP_CHECK(!IS_CONST(1), Stop::new_not_const_1, "!IS_CONST(1)");
  Element e = zeroElement();
  setValue(outputType(*this), e);
  addConstFill(getInputTaggedName(1), getOutputTaggedName(0), &e, dtype(getOutputValue(0).val));
  return {kValueArgument};
}

class empty : public constant_fill {
 public:
  using constant_fill::constant_fill;
  // Goes past constant_fill's override to the base class, so for this op input 1 counts as
  // constant only if it really is.
  bool isInputConstant(size_t i) const override { return QYOp::isInputConstant(i); }
  // The chip fills zeros, so the recorded reference is zeroed to match.
  const c10::IValue* adjustOutput(const c10::IValue* value, int index) const override {
    // zero_ works in place on the storage the recorded value shares, so the same pointer can be
    // returned and no replacement value is needed.
    if (index == 0) value->toTensor().zero_();
    return value;
  }
  void setValue(c10::ScalarType, Element& e) const override { e.i = 0; }
};

class zeros : public constant_fill {
 public:
  using constant_fill::constant_fill;
  void setValue(c10::ScalarType, Element& e) const override { e.i = 0; }
};

class ones : public constant_fill {
 public:
  using constant_fill::constant_fill;
  void setValue(c10::ScalarType type, Element& e) const override {
    setOne(type, e, Stop::ones_result_type);
  }
};

class zeros_like : public like {
 public:
  using like::like;
  void setValue(c10::ScalarType, Element& e) const override { e.i = 0; }
};

class ones_like : public like {
 public:
  using like::like;
  void setValue(c10::ScalarType type, Element& e) const override {
    setOne(type, e, Stop::ones_like_result_type);
  }
};

class new_zeros : public new_ {
 public:
  using new_::new_;
  void setValue(c10::ScalarType, Element& e) const override { e.i = 0; }
};

// Stands apart from new_ because its value is an operand of the node, input 2, which setValue is
// not given. The size list is still input 1.
class new_full : public QYOp {
 public:
  using QYOp::QYOp;
  bool isInputConstant(size_t i) const override { return i == 0 || QYOp::isInputConstant(i); }
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(!IS_CONST(1), Stop::new_full_not_const_1, "!IS_CONST(1)");
    QY_SHAPE_OP_CHECK(IS_CONST(2), Stop::new_full_const_2, "IS_CONST(2)");
    const c10::ScalarType type = outputType(*this);
    Element e = zeroElement();
    if (isIntegerType(type)) {
      // A fractional fill of an integer result is cut towards zero: 2.7 becomes 2.
      e.i = static_cast<int32_t>(IVALUE(2)->toScalar().to<int64_t>());
    } else if (isFloatType(type) || type == c10::ScalarType::Bool) {
      // Bool results are float32 on the chip; any non-zero fill is true.
      const double v = IVALUE(2)->toScalar().to<double>();
      // With a fill of 3, a Bool result gets 1.0 and a Float result 3.0. A plain cast would leave
      // 3.0 in the Bool tensor, where true must be 1.0.
      e.f = type == c10::ScalarType::Bool ? (v != 0.0 ? 1.0f : 0.0f) : static_cast<float>(v);
    } else {
      QY_FATAL(Stop::new_full_result_type) << "a result of type " << type << " is not converted";
    }
    addConstFill(getInputTaggedName(1), getOutputTaggedName(0), &e, dtype(getOutputValue(0).val));
    return {kValueArgument};
  }
};

class zero : public QYOp {
 public:
  using QYOp::QYOp;
  // The old contents are not used, only the shape. The zeros go to the output's own name instead
  // of being written over the input.
  std::vector<int> addLayerInternal() override {
    addShapeRef(getInputTaggedName(0), desc("shape"), operandShape(IVALUE(0)));
    Element e;
    e.i = 0;
    addConstFill(desc("shape"), getOutputTaggedName(0), &e, dtype(getOutputValue(0).val));
    return {kValueArgument};
  }
};

// A constant of the reference output's shape, even when the size list is
// computed at run time.
class full : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    // The size list operand is not looked at; the recorded output shape is built into the
    // constant, so the result has this shape in every run.
    const std::vector<int> shape = convertShapeType(getOutputShape(0));
    // Starting from 1 gives a result of no axes its single element. Shape {2, 3} gives 6 elements,
    // and an axis of extent 0 gives none.
    size_t n = 1;
    for (const int d : shape) n *= static_cast<size_t>(d);
    const DATA_TYPE_T t = dtype(getOutputValue(0).val);
    const c10::Scalar value = IVALUE(1)->toScalar();
    if (t == DTYPE_FP32) {
      const std::vector<float> data(n, static_cast<float>(value.to<double>()));
      addConst(getOutputTaggedName(0), shape, t, data.data());
    } else {
      // Every type other than float32 is written as int32 data, so the fill passes through an
      // integer conversion here.
      const std::vector<int32_t> data(n, static_cast<int32_t>(value.to<int64_t>()));
      addConst(getOutputTaggedName(0), shape, t, data.data());
    }
    return {kValueArgument};
  }
};

// The fill value's constant in the input's shape, taken at run time.
class full_like : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    // Checked before the value is read: IVALUE(1) is the number seen in the reference run, and
    // using it for a computed fill would freeze that number into the compiled net.
    if (!IS_CONST(1)) {
      QY_NODE_FATAL("full_like") << "the fill value is computed at run time; only a constant "
                                    "fill value is converted";
    }
    const c10::ScalarType type = outputType(*this);
    const c10::Scalar value = IVALUE(1)->toScalar();
    Element e = zeroElement();
    if (isIntegerType(type)) {
      e.i = static_cast<int32_t>(value.to<int64_t>());
    } else if (isFloatType(type) || type == c10::ScalarType::Bool) {
      e.f = static_cast<float>(value.to<double>());
    } else {
      QY_NODE_FATAL("full_like") << "a result of type " << type << " is not converted";
    }
    // Added only after the value and type checks have passed. The fill below finds the shape under
    // this same name.
    addShapeRef(getInputTaggedName(0), desc("shape"), operandShape(IVALUE(0)));
    addConstFill(desc("shape"), getOutputTaggedName(0), &e, dtype(getOutputValue(0).val));
    return {kValueArgument};
  }
};

// A number computed at run time is already a tensor of no axes: only its
// type may change.
class scalar_tensor : public QYOp {
 public:
  using QYOp::QYOp;
  // The input is passed on as a tensor, not read as a number, so the result follows the run-time
  // value. The empty shape in the conversion stands for no axes. With equal types an identity
  // layer is still needed to give the output its own name.
  std::vector<int> addLayerInternal() override {
    const DATA_TYPE_T from = dtype(IVALUE(0));
    const DATA_TYPE_T to = dtype(getOutputValue(0).val);
    if (from == to) {
      addIdentity(getInputTaggedName(0), getOutputTaggedName(0));
    } else {
      addDtypeConvert(getInputTaggedName(0), getOutputTaggedName(0), {}, from, to);
    }
    return {kValueArgument};
  }
};

// Only the concrete classes are registered; constant_fill, like and new_ serve as bases. zero goes
// through the in-place macro because PyTorch's operator is zero_.
QY_REGISTER_ATEN(empty, empty)
QY_REGISTER_ATEN(zeros, zeros)
QY_REGISTER_ATEN(ones, ones)
QY_REGISTER_ATEN(zeros_like, zeros_like)
QY_REGISTER_ATEN(ones_like, ones_like)
QY_REGISTER_ATEN(new_zeros, new_zeros)
QY_REGISTER_ATEN(new_full, new_full)
QY_REGISTER_ATEN_INPLACE(zero, zero)
QY_REGISTER_ATEN(full, full)
QY_REGISTER_ATEN(full_like, full_like)
QY_REGISTER_ATEN(scalar_tensor, scalar_tensor)

}  // namespace qy
