// Converters of the matrix products: a constant right matrix becomes the
// weights of a fully connected layer, two computed operands a batch matmul
// (or, in mm, a broadcast multiply and a sum), and einsum goes whole to the
// compiler's einsum builder.
#include <torch/script.h>

#include <memory>
#include <string>
#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/op.h"
#include "qynn/framework/op_checks.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"

namespace qy {

class mm : public QYOp {
 public:
  explicit mm(const torch::jit::Node& node) : QYOp(node) {}

  std::vector<int> addLayerInternal() override {
    if (getInputShape(1).size() != 2) {
      QY_CHECK(Stop::mm_equal_ranks, ID(0) == ID(1));
      tryAddConstant(0);
      tryAddConstant(1);
      addBatchMatmul(getInputTaggedName(0), IN_SHAPE(0), getInputTaggedName(1), IN_SHAPE(1),
                     getOutputTaggedName(0));
      return {kValueArgument};
    }

    const int n = ID(0);
    const std::vector<int> outShape = OUT_SHAPE;
    const int m = static_cast<int>(outShape.size());
    const std::string left = n == 2 ? getInputTaggedName(0) : desc("2-dim-left");
    const std::string product = m == 2 ? getOutputTaggedName(0) : desc("2-dim-output");
    std::vector<int> leftShape = IN_SHAPE(0);
    std::vector<int> productShape = outShape;
    const std::vector<int> right = IN_SHAPE(1);
    if (n > 2) {
      int p = 1;
      for (int i = 0; i + 1 < n; ++i) p *= leftShape[i];
      leftShape = {p, leftShape.back()};
      productShape = {p, productShape.back()};
      addShapeRef(getInputTaggedName(0), desc("ishape"), IN_SHAPE(0));
      const int begin[1] = {0}, end[1] = {n - 1}, stride[1] = {1};
      addStridedSlice(desc("ishape"), desc("head"), {n}, begin, end, stride, 0, 0, 0);
      addFlatten(getInputTaggedName(0), left, IN_SHAPE(0), 0, n - 1);
    }

    if (IS_CONST(1)) {
      const std::shared_ptr<unsigned char> weights = copyData(getInputValue(1).val);
      addFc(left, leftShape, product, productShape, getLayerName(), floatData(weights), nullptr,
            false);
    } else {
      // No layer produces a constant left operand otherwise.
      tryAddConstant(0);
      addExpandDim(left, desc("left"), leftShape, 2, 1);
      addExpandDim(getInputTaggedName(1), desc("right"), right, 0, 1);
      addBinary(desc("left"), {leftShape[0], leftShape[1], 1}, desc("right"),
                {1, right[0], right[1]}, desc("mul"), kBinaryMul);
      addReduce(desc("mul"), product, {leftShape[0], leftShape[1], right[1]}, {1}, kReduceSum,
                false);
    }

    if (m > 2) {
      // The leading dimensions come back from the run-time shapes.
      addShapeRef(product, desc("oshape"), productShape);
      const int begin[1] = {1}, end[1] = {2}, stride[1] = {1};
      addStridedSlice(desc("oshape"), desc("tail"), {2}, begin, end, stride, 0, 0, 0);
      addConcat({desc("head"), desc("tail")}, desc("os"), {{m - 1}, {1}}, 0);
      addShapeAssign(product, desc("os"), getOutputTaggedName(0), productShape);
    }
    return {kValueArgument};
  }
};

// "aten::matmul" and "aten::bmm": broadcasting is the batch matmul layer's.
// The layer takes operands of two or more dimensions: a one-dimensional
// operand is lifted to a matrix ([K] to [1, K] on the left, [K, 1] on the
// right) and its unit axis squeezed off the product, as torch.matmul reads it.
class matmul : public QYOp {
 public:
  explicit matmul(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    std::string left = getInputTaggedName(0), right = getInputTaggedName(1);
    std::vector<int> leftShape = IN_SHAPE(0), rightShape = IN_SHAPE(1);
    std::vector<int> productShape = OUT_SHAPE;
    std::vector<int> squeezed;
    if (leftShape.size() == 1) {
      left = desc("left");
      addExpandDim(getInputTaggedName(0), left, leftShape, 0, 1);
      leftShape.insert(leftShape.begin(), 1);
    }
    if (rightShape.size() == 1) {
      right = desc("right");
      addExpandDim(getInputTaggedName(1), right, rightShape, 1, 1);
      rightShape.push_back(1);
    }
    const bool leftVector = IN_SHAPE(0).size() == 1, rightVector = IN_SHAPE(1).size() == 1;
    if (leftVector && rightVector) {
      productShape = {1, 1};
      squeezed = {0, 1};
    } else if (leftVector) {
      productShape.insert(productShape.end() - 1, 1);
      squeezed.push_back(static_cast<int>(productShape.size()) - 2);
    } else if (rightVector) {
      productShape.push_back(1);
      squeezed.push_back(static_cast<int>(productShape.size()) - 1);
    }
    const std::string product = squeezed.empty() ? getOutputTaggedName(0) : desc("product");
    addBatchMatmul(left, leftShape, right, rightShape, product);
    if (!squeezed.empty()) addSqueeze(product, getOutputTaggedName(0), productShape, squeezed);
    return {kValueArgument};
  }
};

class bmm : public matmul {
 public:
  explicit bmm(const torch::jit::Node& node) : matmul(node) {}
};

// beta * self + alpha * (mat1 . mat2).
class addmm : public QYOp {
 public:
  explicit addmm(const torch::jit::Node& node) : QYOp(node) {}

  std::vector<int> addLayerInternal() override {
    QY_CHECK(Stop::addmm_not_const_1, !IS_CONST(1));
    QY_CHECK(Stop::addmm_const_2, IS_CONST(2));
    QY_CHECK(Stop::addmm_const_3, IS_CONST(3));
    QY_CHECK(Stop::addmm_const_4, IS_CONST(4));
    const float beta = TO_FLOAT(3);
    const float alpha = TO_FLOAT(4);
    // PyTorch ignores self when beta is 0, NaN and infinity included.
    const bool added = beta != 0.0f;
    if (added) tryAddConstant(0);

    const std::vector<int> outShape = OUT_SHAPE;
    const std::shared_ptr<unsigned char> weights = copyData(getInputValue(2).val);
    const bool scaled = alpha != 1.0f;
    const std::string fc = added || scaled ? desc("fc") : getOutputTaggedName(0);
    addFc(getInputTaggedName(1), IN_SHAPE(1), fc, outShape, getLayerName(), floatData(weights),
          nullptr, false);
    std::string product = fc;
    if (scaled) {
      product = added ? desc("afc") : getOutputTaggedName(0);
      addConstBinary(fc, product, outShape, alpha, kBinaryMul, false);
    }
    if (!added) return {kValueArgument};

    std::string term = getInputTaggedName(0);
    if (beta != 1.0f) {
      term = desc("bs");
      addConstBinary(getInputTaggedName(0), term, IN_SHAPE(0), beta, kBinaryMul, false);
    }
    addBinary(product, outShape, term, IN_SHAPE(0), getOutputTaggedName(0), kBinaryAdd);
    return {kValueArgument};
  }
};

// input . weight^T + bias, over the input's last dimension.
class linear : public QYOp {
 public:
  explicit linear(const torch::jit::Node& node) : QYOp(node) {}

  std::vector<int> addLayerInternal() override {
    QY_CHECK(Stop::linear_const_1, IS_CONST(1));
    if (IS_TENSOR(2)) {
      QY_CHECK(Stop::linear_const_2, IS_CONST(2));
    }
    const std::shared_ptr<const unsigned char> weights = readOnlyData(getInputValue(1).val);
    const std::shared_ptr<const unsigned char> bias =
        IS_TENSOR(2) ? readOnlyData(getInputValue(2).val) : nullptr;
    const std::vector<int> in = IN_SHAPE(0), out = OUT_SHAPE;
    if (in.size() == 2) {
      addFc(getInputTaggedName(0), in, getOutputTaggedName(0), out, getLayerName(),
            floatData(weights), floatData(bias), true);
      return {kValueArgument};
    }
    // The layer multiplies the rows of its input's first dimension by the
    // rest: every leading dimension of a higher-rank input becomes rows (a
    // 1-D input one row: a dynamic run infers the layer's output shape from
    // its input's, and a vector has no rows), and the product takes the
    // output's shape back.
    int rows = 1;
    for (size_t i = 0; i + 1 < in.size(); ++i) rows *= in[i];
    const std::vector<int> in2 = {rows, in.back()}, out2 = {rows, out.back()};
    addReshape(getInputTaggedName(0), in, desc("rows"), in2);
    addFc(desc("rows"), in2, desc("product"), out2, getLayerName(), floatData(weights),
          floatData(bias), true);
    addReshape(desc("product"), out2, getOutputTaggedName(0), out);
    return {kValueArgument};
  }
};

class einsum : public QYOp {
 public:
  explicit einsum(const torch::jit::Node& node) : QYOp(node) {}

  std::vector<int> addLayerInternal() override {
    QY_CHECK(Stop::einsum_const_0, IS_CONST(0));
    const std::vector<std::string> names = getTensorNames(getInputTaggedName(1));
    std::vector<std::vector<int>> shapes;
    for (const std::string& name : names) {
      const ValueInfo& v = getValue(name);
      const std::vector<int> shape = valueShape(v.val);
      if (isConstant(v.flags)) {
        const std::shared_ptr<unsigned char> data = copyData(v.val);
        addConst(name, shape, dtype(v.val), data.get());
      }
      shapes.push_back(shape);
    }
    std::vector<int> ranks;
    for (const std::vector<int>& shape : shapes) ranks.push_back(static_cast<int>(shape.size()));
    const std::string unlowered = unloweredEinsum(TO_STRING(0), ranks);
    if (!unlowered.empty())
      QY_FATAL_AT("einsum", __LINE__) << "node " << getNodeName(&getNode()) << ": " << unlowered;
    addEinsum(names, shapes, getOutputTaggedName(0), TO_STRING(0));
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_CLASS(mm)
QY_REGISTER_ATEN_CLASS(matmul)
QY_REGISTER_ATEN_CLASS(bmm)
QY_REGISTER_ATEN_CLASS(addmm)
QY_REGISTER_ATEN_CLASS(linear)
QY_REGISTER_ATEN_CLASS(einsum)

}  // namespace qy
