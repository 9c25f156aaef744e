// shuffle_channel: one channel-shuffle layer; the output has the input's
// shape (output channel i * group + g is input channel g * (C / group) + i).
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"

namespace qy {

class shuffle_channel : public QYOp {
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
    findOutput(out_name);
    // The type only has to be one the core knows.
    coreDtype(x.type(), "CvtDtype(x_type, &x_qy_type) == true", Stop::shuffle_channel_x_type);
    const int group = op.Attr<int>("group");
    const int rank = static_cast<int>(x_shape.size());
    if (rank < 2 || group <= 0 || x_shape[1] % group != 0)
      ops::refuse(op, "group " + std::to_string(group) + " does not divide the channels");
    // A parameter enters the net as a constant of its own name.
    if (x_const) ops::declare_parameter(handle, op, x_name, x, x_shape);
    add_shufflechannel_layer(handle, x_shape.data(), rank, x_name.c_str(), x_shape.data(), rank,
                             out_name.c_str(), group);
    return done();
  }
};

namespace {
OpReg qy_register_shuffle_channel("shuffle_channel",
                                  [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
                                    return new qy::shuffle_channel(op);
                                  });
}  // namespace

}  // namespace qy
