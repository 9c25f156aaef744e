// expand_v2: one expand layer to the "shape" attribute (-1 keeps an
// extent) or to a shape packed from tensors.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"

namespace qy {

class expand_op : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const auto tensors = op.Inputs().find("expand_shapes_tensor");
    const bool packed = tensors != op.Inputs().end() && !tensors->second.empty();
    if (!packed && !op.HasAttr("shape")) ops::refuse(op, "no target shape is given");
    runReference();
    const std::string& x = inputName("X");
    const std::string& out = outputName("Out");
    bool is_const = false;
    const pd::LoDTensor& xt = findInput(x, &is_const);
    std::vector<int> x_shape = shapeOf(xt);
    const int r = static_cast<int>(x_shape.size());
    std::vector<float> data;
    if (is_const) data.assign(xt.data<float>(), xt.data<float>() + xt.numel());
    if (packed) {
      std::vector<const char*> names;
      for (const std::string& n : tensors->second) names.push_back(n.c_str());
      const std::string shape_name = out + "_add_shape_pack_layer_v2";
      add_shape_pack_layer_v2(handle, names.data(), static_cast<int>(names.size()), 0,
                              shape_name.c_str());
      add_expand_layer(handle, x.c_str(), x_shape.data(), r, is_const ? 1 : 0,
                       is_const ? data.data() : nullptr, 0, shape_name.c_str(), nullptr, 0,
                       out.c_str());
      return done();
    }
    const std::vector<int>& shape = op.Attr<std::vector<int>>("shape");
    add_expand_layer(handle, x.c_str(), x_shape.data(), r, is_const ? 1 : 0,
                     is_const ? data.data() : nullptr, 1, nullptr, shape.data(),
                     static_cast<int>(shape.size()), out.c_str());
    return done();
  }
};

class expand_v2 : public expand_op {
 public:
  using expand_op::expand_op;
};

namespace {
OpReg qy_register_expand_v2("expand_v2", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::expand_v2(op);
});
}  // namespace

}  // namespace qy
