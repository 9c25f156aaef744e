// Multiplication, the divisions and the comparisons: one binary layer each
// over the reconciled operands.
#include "qynn/ops/binary.h"

#include <torch/script.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycompiler_utils.h"
#include "qycpu_params.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

void reconcileOperandTypes(const QYOp& op, bool intsToFloat, const char* unit, std::string& a,
                           std::string& b) {
  const c10::IValue* va = op.getInputValue(0).val;
  const c10::IValue* vb = op.getInputValue(1).val;
  const DATA_TYPE_T ta = dtype(va);
  const DATA_TYPE_T tb = dtype(vb);
  const auto toFloat = [&](size_t i, const c10::IValue* v, const char* text, std::string& name) {
    name = op.desc(text);
    addDtypeConvert(op.getInputTaggedName(i), name, valueShape(v), DTYPE_INT32, DTYPE_FP32);
  };
  if (ta != tb) {
    if (ta == DTYPE_FP32 && tb == DTYPE_INT32) {
      toFloat(1, vb, "b2f", b);
    } else if (ta == DTYPE_INT32 && tb == DTYPE_FP32) {
      toFloat(0, va, "a2f", a);
    } else {
      QY_FATAL_IN(unit, Stop::binary_operand_types)
          << "operands of types " << static_cast<int>(ta) << " and " << static_cast<int>(tb)
          << " (only float and integer operands are converted)";
    }
  } else if (intsToFloat && ta == DTYPE_INT32 && dtype(op.getOutputValue(0).val) == DTYPE_FP32) {
    toFloat(0, va, "a2f", a);
    toFloat(1, vb, "b2f", b);
  }
}

std::string broadcastTo(const QYOp& op, const std::string& name, std::vector<int> shape,
                        const std::vector<int>& to, const std::string& tag) {
  if (shape == to) return name;
  std::string widened = name;
  if (shape.size() < to.size()) {
    std::vector<int> ranked(to.size() - shape.size(), 1);
    ranked.insert(ranked.end(), shape.begin(), shape.end());
    widened = op.desc(tag + "_rank");
    addReshape(name, shape, widened, ranked);
    shape = ranked;
    if (shape == to) return widened;
  }
  const std::string sizes = op.desc(tag + "_sizes");
  addConst(sizes, {static_cast<int>(to.size())}, DTYPE_INT32, to.data());
  const std::string expanded = op.desc(tag + "_bcast");
  addExpand(widened, sizes, expanded, shape);
  return expanded;
}

void addScalarBinary(const QYOp& op, const std::string& input, DATA_TYPE_T type,
                     const std::string& output, const std::vector<int>& shape, float scalar,
                     int code, bool scalarIsLeft, const std::string& tag) {
  const bool whole = std::floor(scalar) == scalar && std::fabs(scalar) <= 2147483520.0f;
  if (type != DTYPE_INT32 || !whole) {
    addConstBinary(input, output, shape, scalar, code, scalarIsLeft);
    return;
  }
  const std::string constant = op.desc(tag);
  const int32_t value = static_cast<int32_t>(scalar);
  addConst(constant, {}, DTYPE_INT32, &value);
  if (scalarIsLeft) {
    addBinary(constant, {}, input, shape, output, code);
  } else {
    addBinary(input, shape, constant, {}, output, code);
  }
}

namespace {

// The comparison that holds for (b, a) where `code` holds for (a, b).
int mirroredComparison(int code) {
  switch (code) {
    case BINARY_GT: return BINARY_LT;
    case BINARY_GE: return BINARY_LE;
    case BINARY_LT: return BINARY_GT;
    case BINARY_LE: return BINARY_GE;
    case BINARY_EQ:
    case BINARY_NE: return code;
    default: return -1;
  }
}

}  // namespace

std::vector<int> binary::addLayerInternal() {
  tryAddConstant(0);
  tryAddConstant(1);
  std::string a = getInputTaggedName(0);
  std::string b = getInputTaggedName(1);
  reconcileOperandTypes(*this, true, "binary", a, b);
  std::vector<int> sa = valueShape(IVALUE(0)), sb = valueShape(IVALUE(1));
  int code = op_;
  // A comparison of a constant with a tensor (0.5 < x): the chip compares a
  // tensor with a constant only, so the operands change places.
  const int mirrored = mirroredComparison(op_);
  if (mirrored >= 0 && isInputConstant(0) && !isInputConstant(1)) {
    std::swap(a, b);
    std::swap(sa, sb);
    code = mirrored;
  }
  addBinary(a, sa, b, sb, getOutputTaggedName(0), code);
  return {kValueArgument};
}

#define QY_BINARY_CLASS(name, code)                                     \
  class name : public binary {                                          \
   public:                                                              \
    explicit name(const torch::jit::Node& node) : binary(node, code) {} \
  };

QY_BINARY_CLASS(mul, BINARY_MUL)
QY_BINARY_CLASS(true_divide, BINARY_DIV)
QY_BINARY_CLASS(gt, BINARY_GT)
QY_BINARY_CLASS(ge, BINARY_GE)
QY_BINARY_CLASS(lt, BINARY_LT)
QY_BINARY_CLASS(le, BINARY_LE)
QY_BINARY_CLASS(eq, BINARY_EQ)
QY_BINARY_CLASS(ne, BINARY_NE)
#undef QY_BINARY_CLASS

namespace {

// Input i as an operand of type `want`: constants go in as they are, an
// operand of the other type is converted (desc("a2f") or desc("b2f") for
// integers made float, desc("a2i") or desc("b2i") the other way).
std::string operandAs(QYOp& op, size_t i, DATA_TYPE_T want, std::vector<int>& shape) {
  const c10::IValue* v = op.getInputValue(i).val;
  op.tryAddConstant(i);
  shape = valueShape(v);
  const DATA_TYPE_T have = dtype(v);
  if (have == want) return op.getInputTaggedName(i);
  const std::string name =
      op.desc(std::string(i == 0 ? "a" : "b") + (want == DTYPE_FP32 ? "2f" : "2i"));
  addDtypeConvert(op.getInputTaggedName(i), name, shape, have, want);
  return name;
}

// The type both operands of a rounded division take: the reference
// result's (integer results stay integers).
DATA_TYPE_T resultType(const QYOp& op, const char* unit) {
  const DATA_TYPE_T t = dtype(op.getOutputValue(0).val);
  if (t != DTYPE_FP32 && t != DTYPE_INT32) {
    QY_FATAL_AT(unit, __LINE__) << "node " << getNodeName(&op.getNode()) << ": a result of type "
                                << static_cast<int>(t)
                                << " (only float and integer results are converted)";
  }
  return t;
}

}  // namespace

// Whether `v` is integer arithmetic over tensor sizes and constants only
// (a traced attention's head_dim = embed_dim // num_heads): the compiler
// keeps such values on the host as shape values, where a chip layer in
// between would leave the shapes that follow unknown.
bool isSizeArithmetic(const torch::jit::Value* v,
                      std::unordered_map<const torch::jit::Value*, bool>& seen) {
  const auto known = seen.find(v);
  if (known != seen.end()) return known->second;
  seen[v] = false;  // a cycle is no size arithmetic
  const torch::jit::Node* n = v->node();
  const std::string kind = n->kind().toQualString();
  bool result = false;
  if (kind == "aten::size" || kind == "prim::Constant") {
    result = true;
  } else if (kind == "prim::NumToTensor" || kind == "aten::Int" || kind == "aten::ScalarImplicit" ||
             kind == "aten::add" || kind == "aten::sub" || kind == "aten::mul" ||
             kind == "aten::div" || kind == "aten::floor_divide" || kind == "aten::floordiv" ||
             kind == "aten::remainder" || kind == "aten::neg") {
    result = true;
    for (const torch::jit::Value* in : n->inputs()) {
      // Arguments that are no numbers (a rounding mode, an alpha of None).
      const c10::TypePtr& type = in->type();
      const bool number =
          type->kind() == c10::TypeKind::IntType || type->kind() == c10::TypeKind::FloatType ||
          type->kind() == c10::TypeKind::NumberType || type->kind() == c10::TypeKind::TensorType;
      if (number && !isSizeArithmetic(in, seen)) {
        result = false;
        break;
      }
    }
  }
  seen[v] = result;
  return result;
}

void addRoundForRun(const std::string& input, const std::string& output,
                    const std::vector<int>& shape, DATA_TYPE_T type, ROUND_MODE_T mode) {
  if (!QYOp::isDynamic()) {
    addRound(input, output, shape, type, mode);
  } else if (mode != TRIM_ZERO) {
    addUnary(input, output, shape,
             mode == TRIM_UP ? qycompiler::ACTIVE_CEIL : qycompiler::ACTIVE_FLOOR, {});
  } else {
    addUnary(input, output + "_abs", shape, qycompiler::ACTIVE_ABSVAL, {});
    addUnary(output + "_abs", output + "_floor_abs", shape, qycompiler::ACTIVE_FLOOR, {});
    addUnary(input, output + "_sign", shape, qycompiler::ACTIVE_SIGN, {});
    addBinary(output + "_sign", shape, output + "_floor_abs", shape, output, BINARY_MUL);
  }
}

bool isFixedSizeNumber(const QYOp& op, size_t i) {
  if (op.isInputConstant(i)) return true;
  if (QYOp::isDynamic()) return false;
  std::unordered_map<const torch::jit::Value*, bool> seen;
  return isSizeArithmetic(op.getNode().inputs()[i], seen);
}

namespace {

// Integer numbers that are both size arithmetic: one binary layer over
// them as they are, which the compiler computes on the host (`code` is
// BINARY_DIV, truncating on integers, BINARY_FLOOR_DIV or BINARY_FLOOR_MOD).
bool addSizeBinary(QYOp& op, int code) {
  if (dtype(op.getOutputValue(0).val) != DTYPE_INT32) return false;
  std::unordered_map<const torch::jit::Value*, bool> seen;
  for (size_t i = 0; i < 2; ++i) {
    const c10::IValue* v = op.getInputValue(i).val;
    if (dtype(v) != DTYPE_INT32) return false;
    // Integer constants with several elements stay data, not sizes.
    if (v->isTensor() && v->toTensor().numel() != 1) return false;
    if (!isSizeArithmetic(op.getNode().inputs()[i], seen)) return false;
  }
  op.tryAddConstant(0);
  op.tryAddConstant(1);
  addBinary(op.getInputTaggedName(0), valueShape(op.getInputValue(0).val), op.getInputTaggedName(1),
            valueShape(op.getInputValue(1).val), op.getOutputTaggedName(0), code);
  return true;
}

}  // namespace

void addFloorBinary(QYOp& op, int cpuOp, const char* unit) {
  if (addSizeBinary(op, cpuOp == CPU_BINARY_FLOOR_DIV ? BINARY_FLOOR_DIV : BINARY_FLOOR_MOD)) {
    return;
  }
  const DATA_TYPE_T t = resultType(op, unit);
  std::vector<int> sa, sb;
  const std::string a = operandAs(op, 0, t, sa);
  const std::string b = operandAs(op, 1, t, sb);
  const cpu_binary_param_t p{cpuOp, static_cast<int32_t>(t)};
  addCpu({a, b}, {sa, sb}, {t, t}, {op.getOutputTaggedName(0)},
         {convertShapeType(op.getOutputShape(0))}, {t}, CPU_BINARY, &p, sizeof(p));
}

// Floor division rounds toward minus infinity (the remainder takes the
// divisor's sign): the host's floor-division layer, which the chip has no
// kernel for. Scripted modules record `//` on numbers as aten::floordiv.
class floor_divide : public QYOp {
 public:
  explicit floor_divide(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    addFloorBinary(*this, CPU_BINARY_FLOOR_DIV, "floor_divide");
    return {kValueArgument};
  }
};

// TorchScript records torch.div(a, b, rounding_mode=...) as aten::div with a
// third input. Integer sizes divide among the host's shape values; other
// integer results divide on the host (floor_divide's layer, or truncation
// through float); float ones divide in float on the chip and round the
// quotient toward zero ("trunc") or minus infinity ("floor").
class div : public binary {
 public:
  explicit div(const torch::jit::Node& node) : binary(node, BINARY_DIV) {}
  std::vector<int> addLayerInternal() override {
    if (getInputNum() <= 2 || !IVALUE(2)->isString()) return binary::addLayerInternal();
    const std::string mode = IVALUE(2)->toStringRef();
    if (mode != "trunc" && mode != "floor") {
      QY_NODE_FATAL("div") << "rounding_mode '" << mode << "' (only 'trunc', 'floor' and none are)";
    }
    const DATA_TYPE_T t = resultType(*this, "div");
    if (addSizeBinary(*this, mode == "trunc" ? BINARY_DIV : BINARY_FLOOR_DIV)) {
      return {kValueArgument};
    }
    if (mode == "floor" && t == DTYPE_INT32) {
      addFloorBinary(*this, CPU_BINARY_FLOOR_DIV, "div");
      return {kValueArgument};
    }
    std::vector<int> sa, sb;
    const std::string a = operandAs(*this, 0, DTYPE_FP32, sa);
    const std::string b = operandAs(*this, 1, DTYPE_FP32, sb);
    const std::vector<int> out = convertShapeType(getOutputShape(0));
    const std::string q = desc("quotient");
    const std::string whole = t == DTYPE_FP32 ? getOutputTaggedName(0) : desc("whole");
    addBinary(a, sa, b, sb, q, BINARY_DIV);
    // The chip's quotient may fall just short of (or past) a whole number,
    // and its floor is then one off: the remainder r = a - f * b of the
    // rounded-down quotient f tells. One more where (r - b) * b >= 0, one
    // less where r * b < 0; truncation then adds one to a negative floor
    // that leaves a remainder.
    const auto binaryOut = [&](const std::string& x, const std::string& y, const char* name,
                               int code) {
      const std::string o = desc(name);
      addBinary(x, out, y, out, o, code);
      return o;
    };
    const auto remainder = [&](const std::string& f, const char* name) {
      const std::string fb = desc(std::string(name) + "*b"), r = desc(name);
      addBinary(f, out, b, sb, fb, BINARY_MUL);
      addBinary(a, sa, fb, out, r, BINARY_SUB);
      return r;
    };
    const auto compared = [&](const std::string& x, const char* name, int code) {
      const std::string o = desc(name);
      addConstBinary(x, o, out, 0.0f, code, false);
      return o;
    };
    const std::string f0 = desc("floor0");
    addRoundForRun(q, f0, out, DTYPE_FP32, TRIM_DOWN);
    const std::string r0 = remainder(f0, "r0");
    const std::string rb = desc("r0*b"), rmb = desc("r0-b"), rmbb = desc("(r0-b)*b");
    addBinary(r0, out, b, sb, rb, BINARY_MUL);
    addBinary(r0, out, b, sb, rmb, BINARY_SUB);
    addBinary(rmb, out, b, sb, rmbb, BINARY_MUL);
    const std::string more = compared(rmbb, "floor_short", BINARY_GE);
    const std::string less = compared(rb, "floor_past", BINARY_LT);
    const std::string f1 = binaryOut(f0, more, "floor1", BINARY_ADD);
    if (mode == "floor") {
      addBinary(f1, out, less, out, whole, BINARY_SUB);
    } else {
      const std::string fl = binaryOut(f1, less, "floor", BINARY_SUB);
      const std::string rest = compared(remainder(fl, "r"), "inexact", BINARY_NE);
      const std::string up = binaryOut(compared(fl, "negative", BINARY_LT), rest, "up", BINARY_MUL);
      addBinary(fl, out, up, out, whole, BINARY_ADD);
    }
    if (t == DTYPE_INT32) addDtypeConvert(whole, getOutputTaggedName(0), out, DTYPE_FP32, t);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(mul, mul)
QY_REGISTER_ATEN_BOTH(div, div)
QY_REGISTER_ATEN_BOTH(true_divide, true_divide)
QY_REGISTER_ATEN_BOTH(floor_divide, floor_divide)
QY_REGISTER_ATEN(floordiv, floor_divide)
QY_REGISTER_ATEN_BOTH(gt, gt)
QY_REGISTER_ATEN_BOTH(ge, ge)
QY_REGISTER_ATEN_BOTH(lt, lt)
QY_REGISTER_ATEN_BOTH(le, le)
QY_REGISTER_ATEN_BOTH(eq, eq)
QY_REGISTER_ATEN_BOTH(ne, ne)

}  // namespace qy
