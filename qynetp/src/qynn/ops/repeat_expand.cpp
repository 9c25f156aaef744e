// Converters that repeat or broadcast a tensor: tile and expand layers whose
// counts and target sizes are tensors, so that one layer sequence serves
// static and run-time shapes alike.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class repeat : public QYOp {
 public:
  explicit repeat(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    std::string src = getInputTaggedName(0);
    const std::vector<int> s = operandShape(getInputValue(0).val);
    const int k = static_cast<int>(getOutputShape(0).size()) - static_cast<int>(s.size());
    if (k > 0) {
      // Counts for more axes than the input has: leading axes of extent 1.
      src = desc("expand");
      addExpandDim(getInputTaggedName(0), src, s, 0, k);
    }
    addTile(src, getInputTaggedName(1), getOutputTaggedName(0));
    return {kValueArgument};
  }
};

class expand : public QYOp {
 public:
  explicit expand(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    addExpand(getInputTaggedName(0), getInputTaggedName(1), getOutputTaggedName(0),
              operandShape(getInputValue(0).val));
    return {kValueArgument};
  }
};

class expand_as : public QYOp {
 public:
  explicit expand_as(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    const std::string shape = desc("shape");
    const std::vector<int> target = operandShape(getInputValue(1).val);
    // Already of the target's shape (a scalar written into a scalar view):
    // nothing to widen.
    if (operandShape(getInputValue(0).val) == target) {
      addIdentity(getInputTaggedName(0), getOutputTaggedName(0));
      return {kValueArgument};
    }
    if (isInputConstant(1)) {
      addConst(shape, {static_cast<int>(target.size())}, DTYPE_INT32, target.data());
    } else {
      addShapeRef(getInputTaggedName(1), shape, target);
    }
    addExpand(getInputTaggedName(0), shape, getOutputTaggedName(0),
              operandShape(getInputValue(0).val));
    return {kValueArgument};
  }
};

// Two 1-D tensors of extents a and b to two [a, b] grids: each becomes a
// column or a row and is tiled by the other's shape.
class meshgrid : public QYOp {
 public:
  explicit meshgrid(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    Names ins = getTensorNames(getInputTaggedName(0));
    Names outs = getTensorNames(getOutputTaggedName(0));
    if (ins.size() != 2 || outs.size() != 2) {
      QY_FATAL(Stop::meshgrid_two_tensors) << "aten::meshgrid: only two tensors are supported, not "
                                           << ins.size() << ", at node " << getNodeName(&getNode());
    }
    // "xy" order is the matrix order of the swapped inputs, with the grids
    // swapped back.
    if (getInputNum() > 1 && getInputValue(1).val->isString() &&
        getInputValue(1).val->toStringRef() == "xy") {
      std::swap(ins[0], ins[1]);
      std::swap(outs[0], outs[1]);
    }
    for (int i = 0; i < 2; ++i) {
      const ValueInfo& val = getValue(ins[i]);
      QY_SHAPE_OP_CHECK(val.val->isTensor() && val.val->toTensor().dim() == 1,
                        Stop::meshgrid_vector_input, "INT(val.val->toTensor().dim()) == 1");
      std::vector<int> shape = operandShape(val.val);
      if (isConstant(val.flags)) addConst(ins[i], shape, dtype(val.val), copyData(val.val).get());
      const std::string expanded = desc("expand" + std::to_string(i));
      addExpandDim(ins[i], expanded, shape, 1 - i, 1);
      shape.insert(shape.begin() + (1 - i), 1);
      addShapeRef(expanded, desc("shape" + std::to_string(i)), shape);
    }
    addTile(desc("expand0"), desc("shape1"), outs[0]);
    addTile(desc("expand1"), desc("shape0"), outs[1]);
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_repeat, "aten::repeat", repeat)
QY_REGISTER_OP(register_aten_expand, "aten::expand", expand)
QY_REGISTER_OP(register_aten_expand_as, "aten::expand_as", expand_as)
QY_REGISTER_OP(register_aten_meshgrid, "aten::meshgrid", meshgrid)

}  // namespace qy
