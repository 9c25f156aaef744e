// A tensor to a constant exponent: square, identity and square root have
// layers of their own; any other exponent goes through exp(e * ln x), which
// holds for positive bases only.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

#define IS_TENSOR(i) IVALUE(i)->isTensor()
#define ITENSOR(i) IVALUE(i)->toTensor()

namespace qy {

class pow : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("pow", IS_TENSOR(0));
    QY_OP_CHECK("pow", IS_CONST(1));
    const std::vector<int> shape = ISV(0);
    std::string x = getInputTaggedName(0);
    if (IDT(0) != DTYPE_FP32) {
      addDtypeConvert(x, desc("b2f"), shape, IDT(0), DTYPE_FP32);
      x = desc("b2f");
    }
    float e = 0.0f;
    if (IS_TENSOR(1)) {
      QY_OP_CHECK("pow", ITENSOR(1).numel() == 1);
      // Read by value, so that an integer exponent tensor gives its number.
      e = static_cast<float>(ITENSOR(1).item().toDouble());
    } else {
      e = static_cast<float>(IVALUE(1)->toScalar().toDouble());
    }
    const std::string out = getOutputTaggedName(0);
    if (e == 2.0f) {
      addUnary(x, out, shape, qycompiler::ACTIVE_SQUARE, {});
    } else if (e == 1.0f) {
      // The base itself, negative bases included.
      addIdentity(x, out);
    } else if (e == 0.5f) {
      addUnary(x, out, shape, qycompiler::ACTIVE_SQRT, {});
    } else {
      addUnary(x, desc("log(x)"), shape, qycompiler::ACTIVE_LN, {});
      addConstBinary(desc("log(x)"), desc("alog(x)"), shape, e, BINARY_MUL, false);
      addUnary(desc("alog(x)"), out, shape, qycompiler::ACTIVE_EXP, {});
    }
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(pow, pow)

}  // namespace qy
