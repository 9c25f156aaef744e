// Converters of the structural prim:: kinds. Calls, attribute reads,
// constants, conditionals and loops never reach their conversion step (the
// walker and the converter base deal with them); they are registered so
// that the op check finds them.
#include <torch/script.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/net.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

// Reached only when the walker failed to take the node itself.
#define QY_WALKER_KIND(Class, unit)                                  \
  class Class : public QYOp {                                        \
   public:                                                           \
    explicit Class(const torch::jit::Node& node) : QYOp(node) {}     \
    std::vector<int> addLayerInternal() override {                   \
      QY_FATAL_IN(unit, Stop::walker_kind_no_step)                   \
          << getNode().kind().toQualString()                         \
          << " has no conversion step: the graph walker handles it"; \
      return {};                                                     \
    }                                                                \
  };

QY_WALKER_KIND(CallFunction, "call_function")
QY_WALKER_KIND(CallMethod, "call_method")
QY_WALKER_KIND(Constant, "constant")
QY_WALKER_KIND(GetAttr, "get_attr")
QY_WALKER_KIND(If, "if")
QY_WALKER_KIND(Loop, "loop")
#undef QY_WALKER_KIND

class Return : public QYOp {
 public:
  explicit Return(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override { return {}; }
};

class TupleConstruct : public QYOp {
 public:
  explicit TupleConstruct(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override { return {kValueArgument}; }
};

class TupleUnpack : public QYOp {
 public:
  explicit TupleUnpack(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    return std::vector<int>(getOutputNum(), kValueArgument);
  }
};

// An item of a called function's tuple: the call writes it under this
// node's output name, as it does for an unpacking.
class TupleIndex : public QYOp {
 public:
  explicit TupleIndex(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override { return {kValueArgument}; }
};

class ConstantChunk : public QYOp {
 public:
  explicit ConstantChunk(const torch::jit::Node& node) : QYOp(node) {
    if (!node.hasAttribute(c10::attr::chunks) || !node.hasAttribute(c10::attr::dim)) {
      QY_FATAL(Stop::constant_chunk_attributes)
          << "prim::ConstantChunk without chunk count and axis: " << getNodeName(&node);
    }
    axis_ = node.i(c10::attr::dim);
  }
  // The part sizes come from the reference outputs: PyTorch makes the last
  // part shorter (size 7 in 3 chunks gives 3, 3, 1), so the chunk count
  // alone does not describe the cut.
  std::vector<int> addLayerInternal() override {
    const int rank = static_cast<int>(getInputShape(0).size());
    const int axis = static_cast<int>(axis_ < 0 ? axis_ + rank : axis_);
    if (axis < 0 || axis >= rank) {
      QY_FATAL(Stop::constant_chunk_axis)
          << "prim::ConstantChunk: axis " << axis_ << " is outside a tensor of rank " << rank
          << " at node " << getNodeName(&getNode());
    }
    std::vector<std::string> names;
    std::vector<int> sizes;
    for (size_t i = 0; i < getOutputNum(); ++i) {
      names.push_back(getOutputTaggedName(i));
      sizes.push_back(static_cast<int>(getOutputShape(i)[axis]));
    }
    if (names.size() == 1) {
      addIdentity(getInputTaggedName(0), names[0]);
    } else {
      splitBySizes(*this, getInputTaggedName(0), names, axis, sizes);
    }
    return std::vector<int>(getOutputNum(), kValueArgument);
  }

 private:
  int64_t axis_ = 0;
};

class ListConstruct : public QYOp {
 public:
  explicit ListConstruct(const torch::jit::Node& node) : QYOp(node) {}
  // A list of sizes computed at run time becomes a one-dimensional tensor.
  std::vector<int> addLayerInternal() override {
    if (!getOutputValue(0).val->isIntList()) return {kValueArgument};
    if (getInputNum() == 0) {
      QY_FATAL(Stop::list_construct_empty) << "prim::ListConstruct: an integer list without "
                                           << "elements is not supported";
    }
    std::vector<std::string> names;
    std::vector<std::vector<int>> shapes;
    // A number listed twice ([n, n]) is made a one-element tensor once.
    std::unordered_set<std::string> done;
    for (size_t i = 0; i < getInputNum(); ++i) {
      const std::string name = desc(getInputTaggedName(i));
      if (!getInputValue(i).val->isInt()) {
        QY_FATAL(Stop::list_construct_int_element) << "Check failed: IVALUE(i)->isInt() ";
      }
      if (done.insert(name).second) {
        tryAddConstant(i);
        addExpandDim(getInputTaggedName(i), name, {}, 0, 1);
      }
      names.push_back(name);
      shapes.push_back({1});
    }
    addConcat(names, getOutputTaggedName(0), shapes, 0);
    return {kValueArgument};
  }
};

class ListUnpack : public QYOp {
 public:
  explicit ListUnpack(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const size_t n = getOutputNum();
    if (getInputValue(0).val->isIntList()) {
      std::vector<std::string> names;
      for (size_t j = 0; j < n; ++j) names.push_back(desc(getOutputTaggedName(j)));
      const int sizes[1] = {static_cast<int>(n)};
      addSplit(getInputTaggedName(0), names, 0, sizes, 1);
      for (size_t j = 0; j < n; ++j) addSqueeze(names[j], getOutputTaggedName(j), {1}, {0});
      return std::vector<int>(n, kValueArgument);
    }
    // Elements of a list built elsewhere (a caller's) keep their own names.
    const std::vector<std::string> elements = getTensorNames(getInputTaggedName(0));
    for (size_t j = 0; j < n && j < elements.size(); ++j) {
      const std::string out = getOutputTaggedName(j);
      const ValueInfo& e = getValue(elements[j]);
      if (elements[j] == out || e.val == nullptr || !e.val->isTensor()) continue;
      if (isConstant(e.flags)) {
        addConst(out, valueShape(e.val), dtype(e.val), copyData(e.val).get());
      } else {
        addIdentity(elements[j], out);
      }
    }
    return std::vector<int>(n, kValueArgument);
  }
};

// A dictionary of results (segmentation models return one): each tensor
// value becomes a tensor named by its key, which the walker then makes a
// net output when asked for.
class DictConstruct : public QYOp {
 public:
  explicit DictConstruct(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    for (size_t i = 0; i + 1 < getInputNum(); i += 2) {
      const ValueInfo& v = getInputValue(i + 1);
      if (v.val == nullptr || !v.val->isTensor()) continue;
      const std::string key = dictKey(&getNode(), i);
      const std::string name = getNet()->tagged(key);
      if (isConstant(v.flags)) {
        addConst(name, valueShape(v.val), dtype(v.val), copyData(v.val).get());
      } else {
        addIdentity(getInputTaggedName(i + 1), name);
      }
      getNet()->setValue(key, ValueInfo{kValueArgument, new c10::IValue(*v.val)});
    }
    return {kValueArgument};
  }
};

#define QY_REGISTER_PRIM(Class)                   \
  static OperationRegister register_prim_##Class( \
      "prim::" #Class, [](const torch::jit::Node& node) -> QYOp* { return new Class(node); });

QY_REGISTER_PRIM(CallFunction)
QY_REGISTER_PRIM(CallMethod)
QY_REGISTER_PRIM(Constant)
QY_REGISTER_PRIM(DictConstruct)
QY_REGISTER_PRIM(ConstantChunk)
QY_REGISTER_PRIM(GetAttr)
QY_REGISTER_PRIM(If)
QY_REGISTER_PRIM(ListConstruct)
QY_REGISTER_PRIM(ListUnpack)
QY_REGISTER_PRIM(Loop)
QY_REGISTER_PRIM(Return)
QY_REGISTER_PRIM(TupleConstruct)
QY_REGISTER_PRIM(TupleIndex)
QY_REGISTER_PRIM(TupleUnpack)
#undef QY_REGISTER_PRIM

}  // namespace qy
