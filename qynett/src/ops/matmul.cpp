// Matrix products: MatMul as a fully connected layer (constant right
// operand) or a broadcast product and a sum; BatchMatMul and BatchMatMulV2
// as one batch-matmul layer, with transposes in front of adjoint operands.
#include <utility>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

using tensorflow::DT_FLOAT;

// Multiplies two float matrices. A constant right operand is passed by value to a fully connected
// layer; a computed one goes through a broadcast product summed over the shared axis.
class MatMul : public QYOp {
 public:
  explicit MatMul(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {
    setFailContext(node.name());  // failures here name the node too
    getAttr("transpose_a", &transpose_a_);
    getAttr("transpose_b", &transpose_b_);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(t_ == DT_FLOAT);
    // Refused before the constant left operand is emitted.
    QYTF_CHECK(!transpose_a_);
    if (IS_CONST(0)) addConstantTensor(handle, 0);
    const std::vector<int> a = IN_SHAPE(0), b = IN_SHAPE(1), o = OUT_SHAPE(0);
    QYTF_REFUSE_UNLESS(a.size() == 2 && b.size() == 2 && o.size() == 2) << "matrices expected";
    const std::string out = getOutputName(0);
    if (IS_CONST(1)) {
      std::vector<float> storage;
      // storage is filled just when the values had to be converted; left empty, w points into the
      // tensor itself. The loan must therefore open before the layer call and close after it.
      const float* w = floatValues(getInputTensor(1), &storage);
      // The core holds the weight's own buffer where it takes it as it lies.
      if (storage.empty()) lendValues(getInputTensor(1));
      // a[1] and o[1] are the layer's input and output widths. A transposed weight is left as it
      // lies and announced by the last flag.
      add_fc_layer(handle, a.data(), 2, getInputName(0).c_str(), o.data(), 2, out.c_str(),
                   name().c_str(), a[1], o[1], w, nullptr, 0, transpose_b_ ? 1 : 0);
      endLoan();
      return {kValueFlag};
    }
    // The broadcast form has no such flag, so a transposed computed operand is refused.
    QYTF_CHECK(!transpose_b_);
    const std::string left = desc("left"), right = desc("right"), mul = desc("mul");
    // For {2, 3} times {3, 4}, left becomes {2, 3, 1} and right {1, 3, 4}. Their product is {2, 3,
    // 4}, and summing axis 1 gives {2, 4}.
    add_expand_dims_layer(handle, getInputName(0).c_str(), a.data(), 2, 2, left.c_str());
    add_expand_dims_layer(handle, getInputName(1).c_str(), b.data(), 2, 0, right.c_str());
    const int l3[3] = {a[0], a[1], 1}, r3[3] = {1, b[0], b[1]};
    add_binary_layer_v2(handle, left.c_str(), l3, 3, 0, nullptr, right.c_str(), r3, 3, 0, nullptr,
                        mul.c_str(), 2);
    const int m3[3] = {l3[0], l3[1], r3[2]};
    const int axis[1] = {1};
    add_reduce_full_layer(handle, mul.c_str(), out.c_str(), m3, 3, axis, 1, 1, 0);
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
  bool transpose_a_ = false;
  bool transpose_b_ = false;
};

// Serves both batch ops. Computed operands are passed by name, constant ones by value.
class BaseBatchMatMul : public QYOp {
 public:
  explicit BaseBatchMatMul(const tensorflow::NodeDef& node) : QYOp(node) {
    setFailContext(node.name());  // failures here name the node too
    getAttr("adj_x", &adj_x_);
    getAttr("adj_y", &adj_y_);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    const bool ca = IS_CONST(0), cb = IS_CONST(1);
    // The adjoint transposes below work on named tensors, while a constant is handed over as plain
    // values, so a constant adjoint operand is refused.
    if (ca) {
      QYTF_CHECK(!adj_x_);
    }
    if (cb) {
      QYTF_CHECK(!adj_y_);
    }
    std::vector<int> sa = IN_SHAPE(0), sb = IN_SHAPE(1);
    // adjoint swaps the last two axes, and its size() - 2 would wrap around below rank 2.
    QYTF_REFUSE_UNLESS(sa.size() >= 2 && sb.size() >= 2) << "operands of rank 2 or more expected";
    std::string na = getInputName(0), nb = getInputName(1);
    // Emits a transpose and updates shape and name in place, so the matmul call sees the
    // transposed operand. {5, 2, 3} uses order {0, 2, 1} and becomes {5, 3, 2}.
    auto adjoint = [&](std::vector<int>& shape, std::string& in, const std::string& text) {
      std::vector<int> order(shape.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
      std::swap(order[order.size() - 1], order[order.size() - 2]);
      const std::string t = desc(text);
      add_transpose_layer(handle, in.c_str(), t.c_str(), shape.data(), order.data(),
                          static_cast<int>(shape.size()));
      std::swap(shape[shape.size() - 1], shape[shape.size() - 2]);
      in = t;
    };
    if (!ca && adj_x_) adjoint(sa, na, "adj_x");
    if (!cb && adj_y_) adjoint(sb, nb, "adj_y");
    // Declared at this level so that the pointers passed below stay valid during the call.
    std::vector<float> da, db;
    if (ca) da = convertFloatFlat(getInputTensor(0));
    if (cb) db = convertFloatFlat(getInputTensor(1));
    add_batch_matmul_layer(handle, na.c_str(), sa.data(), static_cast<int>(sa.size()), ca ? 1 : 0,
                           ca ? da.data() : nullptr, nb.c_str(), sb.data(),
                           static_cast<int>(sb.size()), cb ? 1 : 0, cb ? db.data() : nullptr,
                           getOutputName(0).c_str());
    return {kValueFlag};
  }

 private:
  bool adj_x_ = false;
  bool adj_y_ = false;
};

QYTF_REGISTER(MatMul, MatMul);
QYTF_REGISTER(BatchMatMul, BaseBatchMatMul);
QYTF_REGISTER(BatchMatMulV2, BaseBatchMatMul);

}  // namespace qy
