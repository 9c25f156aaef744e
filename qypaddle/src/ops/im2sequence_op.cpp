// im2sequence: one im2sequence layer, every window of the image one row of
// the sequence; the attribute lists pass unchanged.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

class im2sequence : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    runReference();
    const std::vector<int>& kernels = op.Attr<std::vector<int>>("kernels");
    const std::vector<int>& paddings = op.Attr<std::vector<int>>("paddings");
    const std::vector<int>& strides = op.Attr<std::vector<int>>("strides");
    const std::vector<int>& out_stride = op.Attr<std::vector<int>>("out_stride");
    const std::string& x_name = inputName("X");
    pd::Variable* x_var = getScope()->FindVar(x_name);
    if (x_var == nullptr) ops::refuse(op, "variable " + x_name + " is not in the run scope");
    std::vector<int> x_shape = shapeOf(x_var->Get<pd::LoDTensor>());
    const std::string& out_name = outputName("Out");
    // The core reads four extents of the input and two or four values of
    // each list.
    if (x_shape.size() != 4) ops::refuse(op, "\"X\" must have 4 dimensions");
    if (kernels.size() < 2 || strides.size() < 2 || out_stride.size() < 2 || paddings.size() < 4)
      ops::refuse(op, "\"kernels\", \"strides\" and \"out_stride\" need 2 values, \"paddings\" 4");
    const std::string layer = out_name + ".im2sequence";
    add_im2sequence_layer(handle, layer.c_str(), x_name.c_str(), out_name.c_str(), kernels.data(),
                          strides.data(), paddings.data(), x_shape.data(), out_stride.data(),
                          DTYPE_FP32);
    return done();
  }
};

namespace {
OpReg qy_register_im2sequence("im2sequence", make_op<qy::im2sequence>);
}  // namespace

}  // namespace qy
