// Index searches along one axis. The layer keeps the searched axis with size
// 1; without keepdim a squeeze removes it from every output.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/reduce.h"

namespace qy {

namespace {

// Whether the search is the only reader of its input's data. The check
// writes the substitute where the chip's search reads it, so a second
// reader (another node, a net output, a view sharing the memory, a net
// input, a constant the search folds on) would compute on it too while its
// reference holds the real data.
bool searchAloneReads(const QYOp& op) {
  const torch::jit::Value* in = op.getNode().inputs().at(0);
  if (op.isInputConstant(0) || in->uses().size() != 1) return false;
  const torch::jit::Node* producer = in->node();
  if (producer->kind() == c10::prim::Param) return false;
  const c10::FunctionSchema* schema = producer->maybeSchema();
  if (schema == nullptr) return false;
  for (const c10::Argument& r : schema->returns())
    if (r.alias_info() != nullptr) return false;
  // The compiler folds a twin of the producer (the same operator on the same
  // inputs) into one layer, whose output the twin's readers then share.
  for (const torch::jit::Node* n : producer->owningBlock()->nodes())
    if (n != producer && n->kind() == producer->kind() && n->inputs().equals(producer->inputs()))
      return false;
  return true;
}

}  // namespace

// The reference run searches increasing data (each element holds its flat
// position), so that its indices carry no ties, where the search alone reads
// its input; elsewhere it searches the real data, whose ties the check
// allows.
const c10::IValue* substituteFlatPositions(const QYOp& op, const c10::IValue* value) {
  if (!value->isTensor() || !searchAloneReads(op)) return value;
  const at::Tensor t = value->toTensor();
  const at::Tensor positions =
      at::arange(t.numel(), at::TensorOptions().dtype(at::kFloat)).reshape(t.sizes());
  const c10::IValue* substitute = new c10::IValue(positions);
  QYOp::replaceValue(op.getInputTaggedName(0), substitute);
  return substitute;
}

const c10::IValue* ArgOp::adjustInput(const c10::IValue* value, int i) const {
  return i == 0 ? substituteFlatPositions(*this, value) : value;
}

std::vector<int> ArgOp::addLayerInternal() {
  // Without a dim, argmax and argmin search the flattened tensor.
  const bool flat = getInputNum() < 2 || IVALUE(1)->isNone();
  const int axis = flat ? 0 : INT(TO_INT(1));
  const bool keepdim = getInputNum() > 2 ? TO_BOOL(2) : !flat;
  std::string input = getInputTaggedName(0);
  std::vector<int> searched = ISV(0);
  if (flat) {
    int count = 1;
    for (int d : searched) count *= d;
    input += "$flat";
    addReshape(getInputTaggedName(0), searched, input, {count});
    searched = {count};
  }
  std::vector<std::string> results;
  for (size_t k = 0; k < getOutputNum(); ++k) {
    const std::string name = getOutputTaggedName(k);
    results.push_back(flat ? name + "$searched" : keepdim ? name : name + "$before_squeeze");
  }
  if (results.size() == 1) {
    addArg(input, results[0], axis, method, dtype);
  } else {
    addMinMax(input, results, axis, method, dtype);
  }
  if (flat) {
    // keepdim gives ones of the input's rank; otherwise a scalar.
    const std::vector<int> ones(keepdim ? ISV(0).size() : 0, 1);
    for (size_t k = 0; k < results.size(); ++k) {
      addReshape(results[k], {1}, getOutputTaggedName(k), ones);
    }
    return std::vector<int>(getOutputNum(), kValueArgument);
  }
  if (!keepdim) {
    std::vector<int> shape = searched;
    const int a = axis < 0 ? axis + static_cast<int>(shape.size()) : axis;
    if (a >= 0 && a < static_cast<int>(shape.size())) shape[a] = 1;
    for (size_t k = 0; k < results.size(); ++k) {
      addSqueeze(results[k], getOutputTaggedName(k), shape, {a});
    }
  }
  return std::vector<int>(getOutputNum(), kValueArgument);
}

class argmax : public ArgOp {
 public:
  explicit argmax(const torch::jit::Node& node) : ArgOp(node, 0, DTYPE_INT32) {}
};

class argmin : public ArgOp {
 public:
  explicit argmin(const torch::jit::Node& node) : ArgOp(node, 1, DTYPE_INT32) {}
};

QY_REGISTER_ATEN(argmax, argmax)
QY_REGISTER_ATEN(argmin, argmin)

}  // namespace qy
