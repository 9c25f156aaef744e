/*
 * Decides which inputs of a node take part in an element-wise computation and in which type.
 * operandPromotion looks the node's kind up in a fixed table, checks that the listed operands are
 * numeric, then takes the type from the operands for a comparison or from the node's result
 * otherwise. The result's type comes from resultScalarType, which prefers the graph's record over
 * the reference value. The table is built at first use and not changed afterwards.
 */
#include "qynn/framework/type_promotion.h"

#include <string>
#include <vector>

namespace qy {

namespace {

// How a kind of node computes: its operands in its result's type (float
// functions and true division make integers the default float type there),
// or, for comparisons, in the operands' common type (the result is bool).
enum class Rule { result, common };

struct Row {
  std::string kind;
  std::vector<size_t> operands;
  Rule rule;
};

const std::vector<Row>& rows() {
  static const std::vector<size_t> one = {0}, two = {0, 1};
  static const std::vector<Row> table = [] {
    std::vector<Row> r;
    // Just input 0 is promoted for these kinds: clamp's bounds and mean's dimensions stay as they
    // are.
    for (const char* k :
         {"sqrt",    "rsqrt",     "exp",      "exp2",       "expm1", "log",         "log2",
          "log10",   "log1p",     "sin",      "cos",        "tan",   "asin",        "acos",
          "atan",    "sinh",      "cosh",     "asinh",      "acosh", "atanh",       "tanh",
          "sigmoid", "erf",       "erfc",     "reciprocal", "mean",  "log_sigmoid", "softsign",
          "clamp",   "clamp_min", "clamp_max"}) {
      r.push_back({std::string("aten::") + k, one, Rule::result});
    }
    // pow is left to its converter, which needs the exponent constant.
    for (const char* k :
         {"add", "add_", "sub", "sub_", "mul", "mul_", "div", "div_", "true_divide", "rsub",
          "maximum", "minimum", "atan2", "floor_divide", "remainder", "fmod"}) {
      r.push_back({std::string("aten::") + k, two, Rule::result});
    }
    for (const char* k : {"lt", "le", "gt", "ge", "eq", "ne"}) {
      r.push_back({std::string("aten::") + k, two, Rule::common});
    }
    // The condition keeps its type; the branches meet in the result's.
    r.push_back({"aten::where", {1, 2}, Rule::result});
    return r;
  }();
  return table;
}

const Row* row_of(const std::string& kind) {
  for (const Row& r : rows()) {
    if (kind == r.kind) return &r;
  }
  return nullptr;
}

bool numeric(const c10::IValue* v) { return v != nullptr && (v->isTensor() || v->isScalar()); }

}  // namespace

c10::optional<c10::ScalarType> resultScalarType(const torch::jit::Node& node, size_t k,
                                                const c10::IValue* reference) {
  if (k < node.outputs().size()) {
    const c10::TensorTypePtr recorded = node.outputs()[k]->type()->cast<c10::TensorType>();
    if (recorded != nullptr && recorded->scalarType().has_value()) return recorded->scalarType();
  }
  // An optional output can be an undefined tensor, which has no type to give.
  if (reference != nullptr && reference->isTensor() && reference->toTensor().defined()) {
    return reference->toTensor().scalar_type();
  }
  return c10::nullopt;
}

bool operandPromotion(const torch::jit::Node& node, const std::vector<const c10::IValue*>& inputs,
                      const c10::IValue* output, OperandPromotion& promotion) {
  promotion = OperandPromotion();
  const Row* row = row_of(node.kind().toQualString());
  if (row == nullptr) return false;
  for (const size_t i : row->operands) {
    // None, strings and lists end here too, so eq on two lists is not promoted.
    if (i >= inputs.size() || !numeric(inputs[i])) return false;
  }
  // Filled before the type is known: a later false leaves the operands set, so callers must go by
  // the return value.
  promotion.operands = row->operands;
  if (row->rule == Rule::common) {
    const c10::IValue& a = *inputs[row->operands[0]];
    const c10::IValue& b = *inputs[row->operands[1]];
    if (a.isTensor() && b.isTensor()) {
      promotion.type = at::result_type(a.toTensor(), b.toTensor());
    } else if (a.isTensor()) {
      // An int32 tensor compared with 0.5 gives the default float type; compared with 3 it stays
      // int32.
      promotion.type = at::result_type(a.toTensor(), b.toScalar());
    } else if (b.isTensor()) {
      promotion.type = at::result_type(a.toScalar(), b.toTensor());
    } else {
      return false;
    }
    return true;
  }
  // For sqrt of an int64 tensor recorded as Float, the operand's type becomes Float.
  const c10::optional<c10::ScalarType> type = resultScalarType(node, 0, output);
  if (!type.has_value()) return false;
  promotion.type = *type;
  return true;
}

}  // namespace qy
