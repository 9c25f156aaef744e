// instance_norm as one group normalisation with a group per channel.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

class instance_norm : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    ops::check_channel_first_layout(op);
    runReference();
    const std::string& x_name = inputName("X");
    const std::string& y_name = outputName("Y");
    std::vector<int> x_shape = shapeOf(findInput(x_name));
    const float epsilon = op.Attr<float>("epsilon");
    const int rank = static_cast<int>(x_shape.size());
    QYPD_CHECK_AT(Stop::instance_norm_op_x_dims_ge_2, x_shape.size() >= 2, "x_dims.size() >= 2");
    const int groups = x_shape[1];
    // A norm without affine parameters has empty slots: the layer then
    // neither scales nor shifts.
    const auto affine = [&](const char* slot) -> const float* {
      if (!op.HasInputs(slot) || op.Inputs().at(slot).empty()) return nullptr;
      const pd::LoDTensor& t = findInput(op.Inputs().at(slot)[0]);
      if (t.numel() != groups)
        ops::refuse(op, std::string("\"") + slot + "\" must hold one value per channel");
      return t.data<float>();
    };
    const float* scale = affine("Scale");
    const float* bias = affine("Bias");
    const std::string layer = y_name + "@@@group_norm_";
    add_group_norm_layer(handle, x_shape.data(), rank, x_name.c_str(), x_shape.data(), rank,
                         y_name.c_str(), layer.c_str(), scale, bias, groups, epsilon);
    return done();
  }
};

namespace {
OpReg qy_register_instance_norm("instance_norm", make_op<instance_norm>);
}  // namespace

}  // namespace qy
