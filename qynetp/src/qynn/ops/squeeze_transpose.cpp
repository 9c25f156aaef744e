// Converters that remove or insert axes of extent 1 and reorder axes: one
// squeeze, expand-dims or transpose layer each, with constant dims.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

// The axes to drop are chosen from the reference shape during conversion, so an extent of 1 there
// is taken to be 1 in the run as well.
class squeeze : public QYOp {
 public:
  explicit squeeze(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const std::vector<int> s = operandShape(getInputValue(0).val);
    std::vector<int> axes;
    // The number of inputs tells the two forms apart; input 1 may be read only in the form that
    // has a dim.
    if (getInputNum() < 2) {
      // The form without a dim removes every axis of extent 1.
      for (size_t k = 0; k < s.size(); ++k) {
        // A shape of {1, 3, 1, 5} collects axes 0 and 2, which leaves {3, 5}.
        if (s[k] == 1) axes.push_back(static_cast<int>(k));
      }
    } else {
      QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::squeeze_const_1, "IS_CONST(1)");
      const int d = toInt32(getInputValue(1).val);
      // PyTorch leaves an axis whose extent is not 1 in place.
      const int k = normaliseDim(d, static_cast<int>(s.size()));
      // The range test comes first so that s[k] is not read outside the shape, as with a scalar,
      // whose shape is empty. On {1, 3}, dim -2 becomes axis 0 and is removed, while dim 1 has
      // extent 3 and leaves the list empty.
      if (k >= 0 && k < static_cast<int>(s.size()) && s[k] == 1) axes.push_back(k);
    }
    // With nothing to remove, a layer is still needed to produce the output under its own name.
    if (axes.empty()) {
      addIdentity(getInputTaggedName(0), getOutputTaggedName(0));
    } else {
      addSqueeze(getInputTaggedName(0), getOutputTaggedName(0), s, axes);
    }
    return {kValueArgument};
  }
};

class unsqueeze : public QYOp {
 public:
  explicit unsqueeze(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::unsqueeze_const_1, "IS_CONST(1)");
    const std::vector<int> s = operandShape(getInputValue(0).val);
    // A negative dim counts in the rank of the result.
    const int d = normaliseDim(toInt32(getInputValue(1).val), static_cast<int>(s.size()) + 1);
    // For a shape of {3, 4} and dim -1, the axis is -1 + 3 = 2 and the result is {3, 4, 1}.
    // Counting in the input's rank would give axis 1 and {3, 1, 4}.
    addExpandDim(getInputTaggedName(0), getOutputTaggedName(0), s, d, 1);
    return {kValueArgument};
  }
};

class permute : public QYOp {
 public:
  explicit permute(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::permute_const_1, "IS_CONST(1)");
    const std::vector<int> s = operandShape(getInputValue(0).val);
    // Entry k names the input axis that becomes output axis k. On {2, 3, 4}, the dims {0, -1, 1}
    // become {0, 2, 1} and the result is {2, 4, 3}.
    std::vector<int> order = convertListToVec(getInputValue(1).val->toIntList());
    for (int& o : order) o = normaliseDim(o, static_cast<int>(s.size()));
    addTranspose(getInputTaggedName(0), getOutputTaggedName(0), s, order.data());
    return {kValueArgument};
  }
};

class transpose : public QYOp {
 public:
  explicit transpose(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::transpose_const_1, "IS_CONST(1)");
    QY_SHAPE_OP_CHECK(isInputConstant(2), Stop::transpose_const_2, "IS_CONST(2)");
    const std::vector<int> s = operandShape(getInputValue(0).val);
    const int r = static_cast<int>(getInputShape(0).size());
    const int d0 = normaliseDim(toInt32(getInputValue(1).val), r);
    const int d1 = normaliseDim(toInt32(getInputValue(2).val), r);
    std::vector<int> order(r);
    // This is the identity order with two entries exchanged: rank 4 with dims 1 and 3 gives {0, 3,
    // 2, 1}. Equal dims leave the identity.
    for (int k = 0; k < r; ++k) order[k] = k == d0 ? d1 : (k == d1 ? d0 : k);
    addTranspose(getInputTaggedName(0), getOutputTaggedName(0), s, order.data());
    return {kValueArgument};
  }
};

// The operator has no dim arguments, so there is no constant to check and the rank alone decides
// the layer.
class t : public QYOp {
 public:
  explicit t(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const std::vector<int> s = operandShape(getInputValue(0).val);
    // PyTorch returns a tensor of fewer than two axes unchanged.
    if (s.size() < 2) {
      addIdentity(getInputTaggedName(0), getOutputTaggedName(0));
    } else {
      // PyTorch refuses this operator above two axes, so the rank here is exactly 2 and matches
      // the two entries.
      const int order[2] = {1, 0};
      addTranspose(getInputTaggedName(0), getOutputTaggedName(0), s, order);
    }
    return {kValueArgument};
  }
};

// Each line defines a static registrar whose function makes a new converter for the node it is
// given. The in-place names and swapaxes reuse the class of the plain operator, so a change to a
// class changes all its names.
QY_REGISTER_OP(register_aten_squeeze, "aten::squeeze", squeeze)
QY_REGISTER_OP(register_aten_inplace_squeeze, "aten::squeeze_", squeeze)
QY_REGISTER_OP(register_aten_unsqueeze, "aten::unsqueeze", unsqueeze)
QY_REGISTER_OP(register_aten_inplace_unsqueeze, "aten::unsqueeze_", unsqueeze)
QY_REGISTER_OP(register_aten_permute, "aten::permute", permute)
QY_REGISTER_OP(register_aten_transpose, "aten::transpose", transpose)
QY_REGISTER_OP(register_aten_inplace_transpose, "aten::transpose_", transpose)
// An alias of transpose in traced models (MaxViT).
QY_REGISTER_OP(register_aten_swapaxes, "aten::swapaxes", transpose)
QY_REGISTER_OP(register_aten_t, "aten::t", t)
QY_REGISTER_OP(register_aten_inplace_t, "aten::t_", t)

}  // namespace qy
