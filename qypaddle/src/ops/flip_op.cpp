// flip: one reversal per listed axis, chained.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"

namespace qy {

class flip : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string& x = inputName("X");
    std::vector<int> x_shape = shapeOf(findInput(x));
    const int r = static_cast<int>(x_shape.size());
    std::vector<int> axes = op.Attr<std::vector<int>>("axis");
    for (int& axis : axes) axis = ops::normalise_axis(op, axis, r);
    runReference();
    const std::string& out = outputName("Out");
    std::vector<int> out_shape = shapeOf(findOutput(out));
    const int q = static_cast<int>(out_shape.size());
    // No axis: the output is the input.
    if (axes.empty()) {
      add_identity_layer(handle, x.c_str(), x_shape.data(), r, out.c_str());
      return done();
    }
    std::string input = x;
    const int m = static_cast<int>(axes.size());
    for (int k = 0; k < m; ++k) {
      const std::string output = k == m - 1 ? out : out + "_reverse_" + std::to_string(k);
      add_reverse_layer(handle, x_shape.data(), r, input.c_str(), out_shape.data(), q,
                        output.c_str(), axes[k]);
      input = output;
    }
    return done();
  }
};

namespace {
OpReg qy_register_flip("flip", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::flip(op);
});
}  // namespace

}  // namespace qy
