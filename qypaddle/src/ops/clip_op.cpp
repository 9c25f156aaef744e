// clip: a maximum then a minimum with scalars; pow: a power of a constant
// exponent; scale: a multiplication then an addition, or an identity.
#include <string>
#include <vector>

#include "framework/fail.h"
#include "framework/register.h"
#include "ops/op_util.h"
#include "ops/power.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"

namespace qy {

// Turns three element-wise operators into layers that combine a tensor with plain numbers. Each
// addLayerInternal runs the reference operator, reads names, shapes and attributes, adds its
// layers in data order and returns done(). The numbers must be known while the net is built,
// because the layers take them as floats. A clip bound computed by another operator is therefore
// refused, as is a power or scale factor bound as a tensor.
class clip_op : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  // A bound given as a tensor must be a model parameter: the compiled net
  // holds it as a number.
  float bound(const char* slot, const char* attr) {
    const pd::OperatorBase& op = *getOp();
    // A bound tensor takes precedence over the attribute; a slot that exists but binds nothing
    // falls back to the attribute.
    if (op.HasInputs(slot) && !op.Inputs().at(slot).empty()) {
      bool is_const = false;
      const pd::LoDTensor& t = findInput(op.Inputs().at(slot)[0], &is_const);
      if (!is_const || t.numel() != 1)
        ops::refuse(op, std::string("the bound \"") + slot + "\" is not a one-value parameter");
      return t.data<float>()[0];
    }
    return op.Attr<float>(attr);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    auto [x, out, x_shape, rank] = unaryIO();
    const float lo = bound("Min", "min");
    const float hi = bound("Max", "max");
    const std::string mid = x + "_min_max";
    // The maximum comes first, so the upper bound wins if the two cross. With bounds 0 and 6, -2
    // becomes 0 and 9 becomes 6; with 5 and 3, both 1 and 9 end as 3.
    add_const_binary_layer(handle, x.c_str(), x_shape.data(), rank, mid.c_str(), lo, ops::kMax, 0);
    add_const_binary_layer(handle, mid.c_str(), x_shape.data(), rank, out.c_str(), hi, ops::kMin,
                           0);
    return done();
  }
};

class clip : public clip_op {
 public:
  using clip_op::clip_op;
};

class pow : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    if (op.HasInputs("FactorTensor") && !op.Inputs().at("FactorTensor").empty())
      pd::fail("input tensor of factor is not suported!");
    runReference();
    const std::string& x = inputName("X");
    const std::string& out = outputName("Out");
    const pd::LoDTensor& xt = findInput(x);
    std::vector<int> x_shape = shapeOf(xt);
    std::vector<int> out_shape = shapeOf(findOutput(out));
    coreDtype(xt.type(), "CvtDtype(x_type, &x_qy_type) == true", Stop::pow_x_type);
    const float factor = op.Attr<float>("factor");
    float n = 0.0f;
    // Whole exponents leave here, so the logarithm below, which has no real value for a negative
    // x, serves the other factors only.
    if (ops::whole_exponent(factor, &n)) {
      ops::add_whole_power(handle, x, x_shape, out, n);
      return done();
    }
    const int rank = static_cast<int>(x_shape.size());
    const int out_rank = static_cast<int>(out_shape.size());
    const std::string ln = out + "_ln", mul = out + "_mul";
    // The power is built as exp(factor * ln x): for x 9 and factor 0.5 the logarithm is about
    // 2.197, the product about 1.099 and the result 3.
    add_active_layer(handle, x_shape.data(), rank, x.c_str(), x_shape.data(), out_rank, ln.c_str(),
                     ops::kLn);
    add_const_binary_layer(handle, ln.c_str(), x_shape.data(), rank, mul.c_str(), factor, ops::kMul,
                           0);
    add_active_layer(handle, x_shape.data(), rank, mul.c_str(), x_shape.data(), out_rank,
                     out.c_str(), ops::kExp);
    return done();
  }
};

class scale : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const pd::OperatorBase& op = *getOp();
    auto [x, out, x_shape, rank] = unaryIO();
    if (op.HasInputs("ScaleTensor") && !op.Inputs().at("ScaleTensor").empty())
      ops::refuse(op, "a scale given as a tensor is not supported");
    const float s = op.Attr<float>("scale");
    float bias = op.Attr<float>("bias");
    // s * (x + b) equals s * x + s * b, so one layer order serves both forms. With scale 2 and
    // bias 3 the bias becomes 6, and x 1 gives 8 either way.
    if (!op.Attr<bool>("bias_after_scale")) bias = bias * s;
    // The test is exact: scale 1 with bias 2 still gets both layers.
    if (s == 1.0f && bias == 0.0f) {
      add_identity_layer(handle, x.c_str(), nullptr, rank, out.c_str());
      return done();
    }
    add_const_binary_layer(handle, x.c_str(), x_shape.data(), rank, out.c_str(), s, ops::kMul, 0);
    add_const_binary_layer(handle, out.c_str(), x_shape.data(), rank, out.c_str(), bias, ops::kAdd,
                           0);
    return done();
  }
};

namespace {
OpReg qy_register_clip("clip", make_op<qy::clip>);
OpReg qy_register_pow("pow", make_op<qy::pow>);
OpReg qy_register_scale("scale", make_op<qy::scale>);
}  // namespace

}  // namespace qy
