#include "ops/logical_op.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"

namespace qy {

namespace {

constexpr int kEqual = 10005;

}  // namespace

std::vector<int> logical_op::addLayerInternal(void* handle) {
  runReference();
  const pd::OperatorBase& op = *getOp();
  const std::string& out = outputName("Out");
  struct Operand {
    std::string name;
    std::vector<int> shape;
    int dtype = 0;
    bool is_const = false;
  };
  auto operand = [&](const std::string& slot, const char* what, Stop site) {
    Operand o;
    o.name = inputName(slot);
    const pd::LoDTensor& t = findInput(o.name, &o.is_const);
    o.dtype = coreDtype(t.type(), what, site);
    o.shape = shapeOf(t);
    if (o.is_const) {
      const std::string cname = out + (slot == "X" ? "@@@@_x_add_const_" : "@@@@_y_add_const_");
      qy_add_const_tensor(handle, cname.c_str(), o.shape.data(), static_cast<int>(o.shape.size()),
                          static_cast<DATA_TYPE_T>(o.dtype), t.data<float>());
      o.name = cname;
    }
    return o;
  };
  Operand x = operand("X", "CvtDtype(x_type, &x_qy_type) == true", Stop::logical_op_x_type);
  // logical_not has the one operand: true where it is 0.
  if (op.Type() == "logical_not") {
    add_const_binary_layer(handle, x.name.c_str(), x.shape.data(), static_cast<int>(x.shape.size()),
                           out.c_str(), 0.0f, kEqual, 0);
    return done();
  }
  Operand y = operand("Y", "CvtDtype(y_type, &y_qy_type) == true", Stop::logical_op_y_type);
  const int rx = static_cast<int>(x.shape.size());
  const int ry = static_cast<int>(y.shape.size());
  // The framework's logical operators carry no axis (they broadcast as
  // numpy does); an axis an older program stores is honoured.
  int axis = is_logical_ && op.HasAttr("axis") ? op.Attr<int>("axis") : -1;
  if (axis == -1) axis = std::abs(rx - ry);
  if (ry < rx && rx != axis + 1) {
    const std::string expanded = out + "@@@@_y_expand_";
    add_expand_ndims_layer(handle, y.name.c_str(), y.shape.data(), ry, nullptr, ry, rx - axis - ry,
                           expanded.c_str());
    y.name = expanded;
  }
  qy_add_binary_layer(handle, x.name.c_str(), y.name.c_str(), out.c_str(), code_);
  return done();
}

// The sum of two true values is 2: or is the larger of the 0/1 operands.
#define QYPD_LOGICAL(name, code)                                                               \
  class name : public logical_op {                                                             \
   public:                                                                                     \
    explicit name(const std::unique_ptr<pd::OperatorBase>& op) : logical_op(op, code, true) {} \
  };
QYPD_LOGICAL(logical_or, ops::kMax)
QYPD_LOGICAL(logical_and, ops::kMul)
QYPD_LOGICAL(logical_not, kEqual)
#undef QYPD_LOGICAL

namespace {
OpReg qy_register_logical_or("logical_or", make_op<qy::logical_or>);
OpReg qy_register_logical_and("logical_and", make_op<qy::logical_and>);
OpReg qy_register_logical_not("logical_not", make_op<qy::logical_not>);
}  // namespace

}  // namespace qy
