// ceil: one activation layer (the core's ceiling, code 11).
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

// Rounds each element up through a single activation layer, after the reference run and the tensor
// lookups; only a computed input is accepted.
class ceil : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    runReference();
    const std::string& x_name = inputName("X");
    bool x_const = false;
    const pd::LoDTensor& x = findInput(x_name, &x_const);
    std::vector<int> x_shape = shapeOf(x);
    const std::string& out_name = outputName("Out");
    // The returned tensor is not needed: rounding keeps the shape, so x_shape describes both sides
    // of the layer.
    findOutput(out_name);
    // Nothing here declares a constant to the net, so a constant X is refused before the layer is
    // added.
    if (x_const) ops::refuse(op, "a constant input is not converted");
    const int rank = static_cast<int>(x_shape.size());
    add_active_layer(handle, x_shape.data(), rank, x_name.c_str(), x_shape.data(), rank,
                     out_name.c_str(), 11);
    return done();
  }
};

namespace {
OpReg qy_register_ceil("ceil", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::ceil(op);
});
}  // namespace

}  // namespace qy
