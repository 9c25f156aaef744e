// elementwise_add/sub/mul/div: one broadcast binary layer after Y has been
// given trailing unit dimensions by the framework's axis rule; constant
// operands become constant tensors named after the output.
// elementwise_pow: see the power road below.
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "ops/power.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"

namespace qy {

class elementwise_op : public QYOp {
 public:
  static constexpr int kPow = 88888;
  elementwise_op(const std::unique_ptr<pd::OperatorBase>& op, int code) : QYOp(op), code_(code) {}

 protected:
  struct Operand {
    std::string name;
    std::vector<int> shape;
    int dtype = 0;
    bool is_const = false;
    const float* data = nullptr;
  };

  Operand operand(const std::string& slot, const char* what, Stop site) {
    Operand o;
    o.name = inputName(slot);
    const pd::LoDTensor& t = findInput(o.name, &o.is_const);
    o.dtype = coreDtype(t.type(), what, site);
    o.shape = shapeOf(t);
    if (o.is_const) o.data = t.data<float>();
    return o;
  }

  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const pd::OperatorBase& op = *getOp();
    Operand x = operand("X", "CvtDtype(x_type, &x_qy_type) == true", Stop::elementwise_op_x_type);
    Operand y = operand("Y", "CvtDtype(y_type, &y_qy_type) == true", Stop::elementwise_op_y_type);
    const std::string& out = outputName("Out");
    const int rx = static_cast<int>(x.shape.size());
    const int ry = static_cast<int>(y.shape.size());

    if (code_ == kPow) {
      std::vector<int> out_shape = shapeOf(findOutput(out));
      if (out_shape != x.shape) ops::refuse(op, "\"Y\" would broadcast \"X\" to a larger shape");
      if (x.is_const) {
        const std::string cname = out + "@@@@_x_add_const_";
        qy_add_const_tensor(handle, cname.c_str(), x.shape.data(), rx,
                            static_cast<DATA_TYPE_T>(x.dtype), x.data);
        x.name = cname;
      }
      float exponent = 0.0f;
      if (y.is_const && findInput(y.name).numel() == 1 &&
          ops::whole_exponent(y.data[0], &exponent)) {
        ops::add_whole_power(handle, x.name, x.shape, out, exponent);
        return done();
      }
      const std::string ln = out + "_ln", mul = out + "_mul";
      add_active_layer(handle, x.shape.data(), rx, x.name.c_str(), x.shape.data(), rx, ln.c_str(),
                       ops::kLn);
      add_binary_layer_v2(handle, ln.c_str(), x.shape.data(), rx, 0, nullptr, y.name.c_str(),
                          y.shape.data(), ry, y.is_const ? 1 : 0, y.is_const ? y.data : nullptr,
                          mul.c_str(), ops::kMul);
      add_active_layer(handle, x.shape.data(), rx, mul.c_str(), x.shape.data(), rx, out.c_str(),
                       ops::kExp);
      return done();
    }

    int axis = op.Attr<int>("axis");
    if (axis == -1) axis = std::abs(rx - ry);
    if (x.is_const) {
      const std::string cname = out + "@@@@_x_add_const_";
      qy_add_const_tensor(handle, cname.c_str(), x.shape.data(), rx,
                          static_cast<DATA_TYPE_T>(x.dtype), x.data);
      x.name = cname;
    }
    if (y.is_const) {
      const std::string cname = out + "@@@@_y_add_const_";
      qy_add_const_tensor(handle, cname.c_str(), y.shape.data(), ry,
                          static_cast<DATA_TYPE_T>(y.dtype), y.data);
      y.name = cname;
    }
    if (ry < rx && rx != axis + 1 && rx > axis + ry) {
      const std::string expanded = out + "@@@@_y_expand_";
      add_expand_ndims_layer(handle, y.name.c_str(), y.shape.data(), ry, nullptr, ry,
                             rx - axis - ry, expanded.c_str());
      y.name = expanded;
    }
    qy_add_binary_layer(handle, x.name.c_str(), y.name.c_str(), out.c_str(), code_);
    return done();
  }

 private:
  int code_;
};

#define QYPD_ELTWISE(name, code)                                                             \
  class name : public elementwise_op {                                                       \
   public:                                                                                   \
    explicit name(const std::unique_ptr<pd::OperatorBase>& op) : elementwise_op(op, code) {} \
  };
QYPD_ELTWISE(elementwise_add, ops::kAdd)
QYPD_ELTWISE(elementwise_sub, ops::kSub)
QYPD_ELTWISE(elementwise_mul, ops::kMul)
QYPD_ELTWISE(elementwise_div, ops::kDiv)
QYPD_ELTWISE(elementwise_pow, elementwise_op::kPow)
#undef QYPD_ELTWISE

// Adds no layer; kept for the binary operators that have no converter of
// their own.
class Binary : public QYOp {
 public:
  Binary(const std::unique_ptr<pd::OperatorBase>& op, int /*code*/) : QYOp(op) {}

 protected:
  std::vector<int> addLayerInternal(void*) override { return done(); }
};

namespace {
OpReg qy_register_elementwise_add("elementwise_add", make_op<elementwise_add>);
OpReg qy_register_elementwise_sub("elementwise_sub", make_op<elementwise_sub>);
OpReg qy_register_elementwise_mul("elementwise_mul", make_op<elementwise_mul>);
OpReg qy_register_elementwise_div("elementwise_div", make_op<elementwise_div>);
OpReg qy_register_elementwise_pow("elementwise_pow", make_op<elementwise_pow>);
}  // namespace

}  // namespace qy
