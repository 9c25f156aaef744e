// Activations and unary math: each one activation layer (with the
// operator's coefficients where it has some), prelu one slope layer, swish
// four layers.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"

namespace qy {

// abs and log: an activation type, nothing else.
class abs_op : public QYOp {
 public:
  // The subclass supplies active_type, so abs and log share this whole conversion and differ only
  // in the code passed to the layer.
  abs_op(const std::unique_ptr<pd::OperatorBase>& op, int active_type, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)), active_type_(active_type) {}

 protected:
  // The reference run comes before the shapes are read, so the layer is declared with the shapes
  // the tensors have after the operator has run on the framework's side.
  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const std::string& x = inputName("X");
    const std::string& out = outputName("Out");
    std::vector<int> x_shape = shapeOf(findInput(x)), out_shape = shapeOf(findOutput(out));
    add_active_layer(handle, x_shape.data(), static_cast<int>(x_shape.size()), x.c_str(),
                     out_shape.data(), static_cast<int>(out_shape.size()), out.c_str(),
                     active_type_);
    return done();
  }

 private:
  std::string op_name_;
  int active_type_;
};

// One class converts fourteen operators and tells them apart by op_name_ alone. A name that
// matches no branch would still reach the last add_active_layer call, with an activation type of
// 0, so a new operator needs its own branch as well as its registration.
class act_op : public QYOp {
 public:
  act_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  // Works in two stages: the first chain of names picks the activation type, coefficients or slope
  // and adds no layer, the second picks the layer call that takes them. Swish leaves between the
  // two because it is built from several layers.
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // prelu: "all" has one slope, "channel" one per channel (dimension 1).
    std::string mode;
    // The mode is checked before the reference run, so an unsupported prelu is refused before any
    // work is done. A missing attribute counts as "all".
    if (op_name_ == "prelu") {
      mode = op.HasAttr("mode") ? op.Attr<std::string>("mode") : "all";
      if (mode != "all" && mode != "channel")
        ops::refuse(op, "mode \"" + mode + "\" is not supported");
    }
    runReference();
    const std::string& x = inputName("X");
    const std::string& out = outputName("Out");
    bool x_const = false;
    const pd::LoDTensor& x_tensor = findInput(x, &x_const);
    std::vector<int> x_shape = shapeOf(x_tensor), out_shape = shapeOf(findOutput(out));
    const int x_rank = static_cast<int>(x_shape.size());
    const int out_rank = static_cast<int>(out_shape.size());

    float slope = 0.0f;
    int active_type = 0;
    // Only the first coeff_count entries are handed on. Their order is positional, so each branch
    // below must keep its own order, and no branch may fill more than eight.
    float coeffs[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int coeff_count = 0;
    // Only leaky_relu sets the slope; relu and relu6 keep 0, which makes negative inputs come out
    // as 0.
    if (op_name_ == "leaky_relu") {
      slope = op.Attr<float>("alpha");
    } else if (op_name_ == "sigmoid") {
      active_type = ops::kSigmoid;
    } else if (op_name_ == "tanh") {
      active_type = ops::kTanh;
    } else if (op_name_ == "softplus") {
      active_type = ops::kSoftPlus;
      coeffs[0] = op.Attr<float>("beta");
      coeffs[1] = op.Attr<float>("threshold");
      coeff_count = 2;
    } else if (op_name_ == "floor") {
      active_type = ops::kFloor;
    } else if (op_name_ == "hard_sigmoid") {
      // The offset goes first and the slope second, the reverse of how the formula slope * x +
      // offset is usually read.
      active_type = ops::kHSigmoid;
      coeffs[0] = op.Attr<float>("offset");
      coeffs[1] = op.Attr<float>("slope");
      coeff_count = 2;
    } else if (op_name_ == "hard_swish") {
      active_type = ops::kHSwish;
      coeffs[0] = op.Attr<float>("offset");
      coeffs[1] = op.Attr<float>("scale");
      coeffs[2] = op.Attr<float>("threshold");
      coeff_count = 3;
    } else if (op_name_ == "sqrt") {
      active_type = ops::kSqrt;
    } else if (op_name_ == "mish") {
      active_type = ops::kMish;
    } else if (op_name_ == "gelu") {
      active_type = ops::kGelu;
      // Only the exact gelu is accepted, since the activation type alone could not tell the layer
      // to use the approximation.
      const bool approximate = op.Attr<bool>("approximate");
      QYPD_CHECK_AT(Stop::act_op_approximate, approximate == false, "approximate==false");
    }

    // Swish is x * sigmoid(beta * x), built here as x / (1 + exp(-beta * x)). With beta 1 and x =
    // 2 the product is -2, its exponential about 0.135, the sum about 1.135 and the quotient about
    // 1.762.
    if (op_name_ == "swish") {
      // The framework's later versions fix beta at 1 and drop the attribute.
      const float beta = op.HasAttr("beta") ? op.Attr<float>("beta") : 1.0f;
      // The intermediate tensors take their names from the output, so two swish operators with
      // different outputs do not collide in the net.
      const std::string product = out + "_const_bianry_mul";
      const std::string exponent = out + "_active_";
      const std::string sum = out + "_add_";
      add_const_binary_layer(handle, x.c_str(), x_shape.data(), x_rank, product.c_str(), -beta,
                             ops::kMul, 0);
      add_active_layer(handle, x_shape.data(), x_rank, product.c_str(), out_shape.data(), out_rank,
                       exponent.c_str(), ops::kExp);
      add_const_binary_layer(handle, exponent.c_str(), out_shape.data(), out_rank, sum.c_str(),
                             1.0f, ops::kAdd, 0);
      // X is read a second time here, as the dividend; the operand order matters because division
      // does not commute.
      qy_add_binary_layer(handle, x.c_str(), sum.c_str(), out.c_str(), ops::kDiv);
      return done();
    }

    // A constant X is declared under its own name before the layer below refers to that name.
    if (x_const)
      qy_add_const_tensor(handle, x.c_str(), x_shape.data(), x_rank, DTYPE_FP32,
                          x_tensor.data<float>());

    if (op_name_ == "prelu") {
      const std::string& alpha_name = inputName("Alpha");
      // The slopes are built into the layer as values, so they have to be known at conversion
      // time; an Alpha computed by another operator is refused.
      pd::Variable* var = getConstScope()->FindLocalVar(alpha_name);
      if (var == nullptr)
        ops::refuse(op, "\"Alpha\" (" + alpha_name + ") is not a model parameter");
      const pd::LoDTensor& alpha = var->Get<pd::LoDTensor>();
      const bool shared = mode == "all";
      // "all" needs at least one value and uses one; "channel" needs exactly one per channel, so
      // an X of 1x64x56x56 needs 64. The rank test stands first because x_shape[1] does not exist
      // for a smaller rank.
      if (shared ? alpha.numel() < 1 : (x_rank < 2 || alpha.numel() != x_shape[1]))
        ops::refuse(op, "\"Alpha\" holds " + std::to_string(alpha.numel()) +
                            " values, which does not fit mode \"" + mode + "\"");
      const std::string slope_name = out + "_prelu_";
      add_prelu_layer(handle, x_shape.data(), x_rank, x.c_str(), out_shape.data(), out_rank,
                      out.c_str(), slope_name.c_str(), shared ? 1 : 0, alpha.data<float>());
    } else if (op_name_ == "relu" || op_name_ == "relu6" || op_name_ == "leaky_relu") {
      // The last argument is the upper limit: 6 for relu6, and -1 for relu and leaky_relu, which
      // have no limit.
      add_relu_layer(handle, x_shape.data(), x_rank, x.c_str(), out_shape.data(), out_rank,
                     out.c_str(), slope, op_name_ == "relu6" ? 6.0f : -1.0f);
    } else if (coeff_count > 0) {
      // Softplus, hard_sigmoid and hard_swish come here, as the three that set coeff_count.
      add_active_layer_v2(handle, x.c_str(), x_shape.data(), x_rank, out.c_str(), active_type,
                          coeffs, coeff_count);
    } else {
      add_active_layer(handle, x_shape.data(), x_rank, x.c_str(), out_shape.data(), out_rank,
                       out.c_str(), active_type);
    }
    return done();
  }

 private:
  std::string op_name_;
};

// The macro turns the class name into the string kept in op_name_, so the name must be spelled
// exactly as in the comparisons of addLayerInternal.
#define QYPD_ACT(name)                                                                \
  class name : public act_op {                                                        \
   public:                                                                            \
    explicit name(const std::unique_ptr<pd::OperatorBase>& op) : act_op(op, #name) {} \
  };
QYPD_ACT(prelu)
QYPD_ACT(tanh)
QYPD_ACT(softplus)
QYPD_ACT(relu)
QYPD_ACT(relu6)
QYPD_ACT(sigmoid)
QYPD_ACT(leaky_relu)
QYPD_ACT(floor)
QYPD_ACT(hard_sigmoid)
QYPD_ACT(swish)
QYPD_ACT(hard_swish)
QYPD_ACT(sqrt)
QYPD_ACT(gelu)
QYPD_ACT(mish)
#undef QYPD_ACT

class abs : public abs_op {
 public:
  explicit abs(const std::unique_ptr<pd::OperatorBase>& op) : abs_op(op, ops::kAbs, "abs") {}
};
class log : public abs_op {
 public:
  explicit log(const std::unique_ptr<pd::OperatorBase>& op) : abs_op(op, ops::kLn, "log") {}
};

namespace {
// These objects register their operators from their constructors, during static initialization, so
// no function has to be called for it.
OpReg qy_register_abs("abs", make_op<qy::abs>);
OpReg qy_register_log("log", make_op<qy::log>);
OpReg qy_register_prelu("prelu", make_op<qy::prelu>);
OpReg qy_register_tanh("tanh", make_op<qy::tanh>);
OpReg qy_register_softplus("softplus", make_op<qy::softplus>);
OpReg qy_register_relu("relu", make_op<qy::relu>);
OpReg qy_register_relu6("relu6", make_op<qy::relu6>);
OpReg qy_register_sigmoid("sigmoid", make_op<qy::sigmoid>);
OpReg qy_register_leaky_relu("leaky_relu", make_op<qy::leaky_relu>);
OpReg qy_register_floor("floor", make_op<qy::floor>);
OpReg qy_register_hard_sigmoid("hard_sigmoid", make_op<qy::hard_sigmoid>);
OpReg qy_register_swish("swish", make_op<qy::swish>);
OpReg qy_register_hard_swish("hard_swish", make_op<qy::hard_swish>);
OpReg qy_register_sqrt("sqrt", make_op<qy::sqrt>);
OpReg qy_register_gelu("gelu", make_op<qy::gelu>);
OpReg qy_register_mish("mish", make_op<qy::mish>);
}  // namespace

}  // namespace qy
