// A tensor to a constant exponent: square, identity and square root have
// layers of their own; a whole exponent multiplies (up to the eighth power)
// or takes the power of |x| with x's sign for odd ones, so that negative
// bases get PyTorch's value (GPT-2's gelu takes x ** 3.0); any other
// exponent goes through exp(e * ln x), which holds for positive bases only.
#include <torch/script.h>

#include <cmath>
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
    float e = 0.0f;
    if (IS_TENSOR(1)) {
      QY_OP_CHECK("pow", ITENSOR(1).numel() == 1);
      // Read by value, so that an integer exponent tensor gives its number.
      e = static_cast<float>(ITENSOR(1).item().toDouble());
    } else {
      e = static_cast<float>(IVALUE(1)->toScalar().toDouble());
    }
    const std::string out = getOutputTaggedName(0);
    const bool whole = e == std::floor(e);
    if (IDT(0) != DTYPE_FP32 && whole && e >= 1.0f && getOutputDtype() == IDT(0)) {
      // An integer to a whole power stays an integer: PyTorch multiplies
      // in the type and wraps, which the int32 products do too; a float
      // form would round past 2^24. Bytes wrap at 8 bits, which the
      // chip's saturating 8-bit products do not.
      if (IDT(0) != DTYPE_INT32 && e != 1.0f) {
        QY_NODE_FATAL("pow") << "a power of uint8 data wraps at 8 bits, which the chip's "
                                "products do not: convert the base to int32 or float first";
      }
      addIntegerPower(x, shape, static_cast<int64_t>(e), out);
      return {kValueArgument};
    }
    if (IDT(0) != DTYPE_FP32) {
      addDtypeConvert(x, desc("b2f"), shape, IDT(0), DTYPE_FP32);
      x = desc("b2f");
    }
    if (e == 2.0f) {
      addUnary(x, out, shape, qycompiler::ACTIVE_SQUARE, {});
    } else if (e == 1.0f) {
      // The base itself, negative bases included.
      addIdentity(x, out);
    } else if (e == 0.5f) {
      addUnary(x, out, shape, qycompiler::ACTIVE_SQRT, {});
    } else if (e == std::floor(e) && e != 0.0f) {
      addWholePower(x, shape, e, out);
    } else {
      addUnary(x, desc("log(x)"), shape, qycompiler::ACTIVE_LN, {});
      addConstBinary(desc("log(x)"), desc("alog(x)"), shape, e, BINARY_MUL, false);
      addUnary(desc("alog(x)"), out, shape, qycompiler::ACTIVE_EXP, {});
    }
    return {kValueArgument};
  }

 private:
  // The result type PyTorch traced for the output.
  DATA_TYPE_T getOutputDtype() { return ::qy::dtype(getOutputValue(0).val); }

  // x ** n for a whole n >= 1 by squaring: n's bits from the top, each a
  // square and, for a set bit, a product by x (exact modulo 2^32).
  void addIntegerPower(const std::string& x, const std::vector<int>& shape, int64_t n,
                       const std::string& out) {
    if (n == 1) {
      addIdentity(x, out);
      return;
    }
    int top = 62;
    while (((n >> top) & 1) == 0) --top;
    std::string acc = x;
    for (int b = top - 1; b >= 0; --b) {
      const bool last_square = b == 0 && ((n >> b) & 1) == 0;
      const std::string sq = last_square ? out : desc("x^" + std::to_string(n >> b & ~int64_t{1}));
      addBinary(acc, shape, acc, shape, sq, BINARY_MUL);
      acc = sq;
      if ((n >> b) & 1) {
        const std::string next = b == 0 ? out : desc("x^" + std::to_string(n >> b));
        addBinary(acc, shape, x, shape, next, BINARY_MUL);
        acc = next;
      }
    }
  }

  // x ** e for a whole e other than 0: x times itself up to |e| = 8 (as
  // PyTorch multiplies for 3), else exp(|e| ln|x|) with x's sign when |e|
  // is odd; a negative e takes the reciprocal.
  void addWholePower(const std::string& x, const std::vector<int>& shape, float e,
                     const std::string& out) {
    const float n = std::fabs(e);
    const std::string power = e > 0 ? out : desc("x^|e|");
    if (n <= 8.0f) {
      std::string acc = x;
      for (int k = 2; k <= static_cast<int>(n); ++k) {
        const std::string next = k == static_cast<int>(n) ? power : desc("x^" + std::to_string(k));
        addBinary(acc, shape, x, shape, next, BINARY_MUL);
        acc = next;
      }
      if (n == 1.0f) addIdentity(x, power);
    } else {
      const bool odd = std::fmod(n, 2.0f) == 1.0f;
      const std::string magnitude = odd ? desc("|x|^|e|") : power;
      addUnary(x, desc("|x|"), shape, qycompiler::ACTIVE_ABSVAL, {});
      addUnary(desc("|x|"), desc("log|x|"), shape, qycompiler::ACTIVE_LN, {});
      addConstBinary(desc("log|x|"), desc("|e|log|x|"), shape, n, BINARY_MUL, false);
      addUnary(desc("|e|log|x|"), magnitude, shape, qycompiler::ACTIVE_EXP, {});
      if (odd) {
        addUnary(x, desc("sign(x)"), shape, qycompiler::ACTIVE_SIGN, {});
        addBinary(magnitude, shape, desc("sign(x)"), shape, power, BINARY_MUL);
      }
    }
    if (e < 0) addConstBinary(power, out, shape, 1.0f, BINARY_DIV, true);
  }
};

QY_REGISTER_ATEN_BOTH(pow, pow)

}  // namespace qy
