// transpose and transpose2: one transpose layer, followed by a reshape
// when the framework's output has fewer extents than X.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Transposes at X's full rank and, if the framework reports a shorter output, lets a reshape drop
// the leading unit extents. The permutation is checked before the reference run.
class transpose_op : public QYOp {
 public:
  transpose_op(const std::unique_ptr<pd::OperatorBase>& op, std::string type)
      : QYOp(op), type_(std::move(type)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string& x = inputName("X");
    std::vector<int> x_dims = shapeOf(findInput(x));
    const int r = static_cast<int>(x_dims.size());
    const std::vector<int> axis = op.Attr<std::vector<int>>("axis");
    // The layer receives axis as a bare pointer beside rank r, so it needs one entry per
    // dimension.
    QYPD_CHECK_AT(Stop::transpose_op_axis_eq_x_dims, axis.size() == x_dims.size(),
                  "axis.size()==x_dims.size()");
    // The returned value is dropped; the layer gets the entries as the attribute holds them.
    for (int a : axis) ops::normalise_axis(op, a, r);
    runReference();
    const std::string& out = outputName("Out");
    std::vector<int> o = shapeOf(findOutput(out));
    const int q = static_cast<int>(o.size());
    std::vector<int> t = o;
    std::string transposed = out;
    // The output shape is padded on the left to rank r: with r = 3 and an output of {4, 3}, t
    // becomes {1, 4, 3}. Unit extents leave the element count unchanged, so the reshape below is
    // valid.
    if (q < r) {
      t.assign(r - q, 1);
      t.insert(t.end(), o.begin(), o.end());
      transposed = out + "_x_o_";
    }
    add_transpose_layer_v2(handle, x.c_str(), x_dims.data(), r, 0, transposed.c_str(), nullptr,
                           axis.data());
    if (q < r)
      add_reshape_layer_v2(handle, transposed.c_str(), t.data(), r, out.c_str(), o.data(), q);
    return done();
  }

 private:
  std::string type_;
};

class transpose : public transpose_op {
 public:
  explicit transpose(const std::unique_ptr<pd::OperatorBase>& op) : transpose_op(op, "transpose") {}
};
class transpose2 : public transpose_op {
 public:
  explicit transpose2(const std::unique_ptr<pd::OperatorBase>& op)
      : transpose_op(op, "transpose2") {}
};

namespace {
OpReg qy_register_transpose("transpose", make_op<qy::transpose>);
OpReg qy_register_transpose2("transpose2", make_op<qy::transpose2>);
}  // namespace

}  // namespace qy
