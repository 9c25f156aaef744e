// tril_triu: one TRIANGULARIZE layer over the last two dimensions.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

class tril_triu : public QYOp {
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
    // A parameter enters the net as a constant of its own name.
    if (x_const) ops::declare_parameter(handle, op, x_name, x, x_shape);
    const std::string& out_name = outputName("Out");
    const int diagonal = op.Attr<int>("diagonal");
    const bool lower = op.Attr<bool>("lower");
    add_triangularize_layer(handle, x_shape.data(), static_cast<int>(x_shape.size()), DTYPE_FP32,
                            x_name.c_str(), out_name.c_str(), !lower, diagonal);
    return done();
  }
};

namespace {
OpReg qy_register_tril_triu("tril_triu", make_op<qy::tril_triu>);
}  // namespace

}  // namespace qy
