// softmax: one softmax layer described by the sizes before, at and after
// its axis.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Folds the shape around the softmax axis into three sizes, which the layer takes beside the full
// shapes.
class softmax : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    auto [x, out, x_shape, rank] = unaryIO();
    // Without the attribute the axis is -1, the last one.
    const int axis = ops::normalise_axis(op, op.HasAttr("axis") ? op.Attr<int>("axis") : -1, rank);
    runReference();
    std::vector<int> out_shape = shapeOf(findOutput(out));
    // For shape {2, 3, 4, 5} and axis 1, outer is 2, inner is 4 * 5 = 20 and the axis size is 3.
    // An empty side leaves its product at 1.
    int outer = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= x_shape[i];
    for (int i = axis + 1; i < rank; ++i) inner *= x_shape[i];
    add_softmax_layer(handle, x_shape.data(), rank, x.c_str(), out_shape.data(),
                      static_cast<int>(out_shape.size()), out.c_str(), inner, outer, x_shape[axis]);
    return done();
  }
};

namespace {
OpReg qy_register_softmax("softmax", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::softmax(op);
});
}  // namespace

}  // namespace qy
