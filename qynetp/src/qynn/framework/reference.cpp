#include "qynn/framework/reference.h"

#include <cstdint>
#include <memory>

#include "qynn/framework/fatal.h"

namespace qy {

std::vector<c10::IValue> constant(const torch::jit::Node& node) {
  const c10::TypePtr type = node.output()->type();
  if (auto function = type->cast<c10::FunctionType>()) {
    // The walker calls the function's graph through this address.
    return {c10::IValue(static_cast<int64_t>(reinterpret_cast<intptr_t>(function->function())))};
  }
  return {torch::jit::toIValue(node.output()).value()};
}

std::vector<c10::IValue> list_construct(const torch::jit::Node& node,
                                        std::vector<c10::IValue>& inputs) {
  const auto list_type = node.output()->type()->expect<c10::ListType>();
  c10::impl::GenericList list(list_type->getElementType());
  list.reserve(inputs.size());
  for (const c10::IValue& v : inputs) list.push_back(v);
  return {c10::IValue(std::move(list))};
}

std::vector<c10::IValue> list_unpack(std::vector<c10::IValue>& inputs) {
  const auto elements = inputs.at(0).toListRef();
  return std::vector<c10::IValue>(elements.begin(), elements.end());
}

std::vector<c10::IValue> get_attr(const torch::jit::Node& node, std::vector<c10::IValue>& inputs) {
  const std::vector<c10::IValue>& stack = inputs;
  if (stack.empty() || !stack.begin()->isModule()) {
    QY_FATAL(Stop::reference_stack_module) << "Check failed: stack.begin()->isModule() ";
  }
  return {stack.begin()->toObject()->getAttr(node.s(c10::attr::name))};
}

std::vector<c10::IValue> tuple_construct(std::vector<c10::IValue>& inputs) {
  return {c10::ivalue::Tuple::create(inputs)};
}

std::vector<c10::IValue> run(const torch::jit::Node& node, std::vector<c10::IValue>& inputs,
                             const std::vector<char>& spent) {
  std::shared_ptr<torch::jit::Operator> found;
  bool several = false;
  for (const auto& op : torch::jit::getAllOperatorsFor(node.kind())) {
    if (!node.matches(op->schema())) continue;
    several = found != nullptr;
    if (!several) found = op;
  }
  if (several) {
    // Overloads that take the same arguments (aten::add of two ints matches
    // add.int and add.Scalar): run the one TorchScript itself binds the node to.
    const torch::jit::Operator* bound = node.maybeOperator();
    found.reset();
    for (const auto& op : torch::jit::getAllOperatorsFor(node.kind())) {
      if (op.get() == bound) found = op;
    }
    if (!found) QY_FATAL(Stop::reference_more_than_one_op_found) << "More than one op found.";
  }
  if (found) {
    torch::jit::Stack stack;
    stack.reserve(inputs.size());
    // Fresh storage for a tensor the operator may write (an in-place or out=
    // argument, or one past the arguments its schema names): it must not
    // change the value the walker keeps for its input. Other tensors, the
    // weights among them, are passed as they are: copying every weight once
    // more cost as much as loading it.
    const std::vector<c10::Argument>& args = found->schema().arguments();
    for (size_t i = 0; i < inputs.size(); ++i) {
      const c10::IValue& v = inputs[i];
      const bool written =
          i >= args.size() || (args[i].alias_info() != nullptr && args[i].alias_info()->isWrite());
      const bool copy = written && (i >= spent.size() || spent[i] == 0);
      stack.push_back(v.isTensor() && copy ? c10::IValue(v.toTensor().clone()) : v);
    }
    found->getOperation (&node)(stack);
    return stack;
  }
  const auto kind = node.kind();
  if (kind == c10::prim::Constant) return constant(node);
  if (kind == c10::prim::ListConstruct) return list_construct(node, inputs);
  if (kind == c10::prim::ListUnpack) return list_unpack(inputs);
  if (kind == c10::prim::TupleConstruct) return tuple_construct(inputs);
  if (kind == c10::prim::DictConstruct) {
    const auto type = node.output()->type()->expect<c10::DictType>();
    c10::impl::GenericDict dict(type->getKeyType(), type->getValueType());
    for (size_t i = 0; i + 1 < inputs.size(); i += 2) dict.insert(inputs[i], inputs[i + 1]);
    return {c10::IValue(std::move(dict))};
  }
  if (kind == c10::prim::GetAttr) return get_attr(node, inputs);
  if (kind == c10::prim::Return) return {};
  QY_FATAL(Stop::reference_unsupported_op) << "Unsupported op " << kind.toQualString();
  return {};
}

}  // namespace qy
