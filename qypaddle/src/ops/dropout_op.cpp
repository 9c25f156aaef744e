// dropout and assign in their inference form: a pass-through (scaled by
// the keep probability for "downgrade_in_infer").
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"

namespace qy {

// Replaces training-time operators by what remains of them at inference. The stored operator name
// separates assign, a plain identity, from dropout, whose implementation attribute decides between
// a scaling layer and a dropout layer. An unknown implementation is refused before the reference
// run.
class dropout_op : public QYOp {
 public:
  dropout_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // Stays empty for assign, which has no such attribute to read.
    std::string mode;
    if (op_name_ == "dropout") {
      mode = op.Attr<std::string>("dropout_implementation");
      if (mode != "downgrade_in_infer" && mode != "upscale_in_train")
        ops::refuse(op, "dropout_implementation \"" + mode + "\" is not supported");
    }
    runReference();
    const std::string& x = inputName("X");
    const std::string& out = outputName("Out");
    std::vector<int> x_shape = shapeOf(findInput(x));
    std::vector<int> out_shape = shapeOf(findOutput(out));
    const int rank = static_cast<int>(x_shape.size());
    if (op_name_ == "assign") {
      add_identity_layer(handle, x.c_str(), x_shape.data(), rank, out.c_str());
    } else if (mode == "downgrade_in_infer") {
      // Training in this mode drops values without compensation, so inference scales by the share
      // that was kept: with probability 0.25, an input of 8 becomes 6.
      const float keep = 1.0f - op.Attr<float>("dropout_prob");
      add_const_binary_layer(handle, x.c_str(), x_shape.data(), rank, out.c_str(), keep, ops::kMul,
                             0);
    } else {
      // Reached for "upscale_in_train" only. That mode already scales the kept values up during
      // training, so no factor is applied here.
      add_dropout_layer(handle, x_shape.data(), rank, x.c_str(), out_shape.data(),
                        static_cast<int>(out_shape.size()), out.c_str());
    }
    return done();
  }

 private:
  std::string op_name_;
};

class dropout : public dropout_op {
 public:
  explicit dropout(const std::unique_ptr<pd::OperatorBase>& op) : dropout_op(op, "dropout") {}
};
class assign : public dropout_op {
 public:
  explicit assign(const std::unique_ptr<pd::OperatorBase>& op) : dropout_op(op, "assign") {}
};

namespace {
OpReg qy_register_dropout("dropout", make_op<qy::dropout>);
OpReg qy_register_assign("assign", make_op<qy::assign>);
}  // namespace

}  // namespace qy
