// erf(x) = sign(x) * (1 - t * exp(-x^2 + c0 + c1 t + ... + c9 t^9)),
// t = 1 / (1 + |x| / 2), accumulated term by term (fractional error below
// 1.2e-7 in exact arithmetic).
#include "qynn/ops/erfx.h"

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

namespace {

// Chains element-wise layers into a polynomial in t, its exponential and a sign, which together
// give erf. The table holds c0 to c9, indexed by the power of t that each one multiplies.
// Intermediate results travel between layers by their desc names, so a layer must come after those
// whose names it reads, and only the last one writes the caller's output.
constexpr float kErfcCoefficients[10] = {-1.26551223f, 1.00002368f, 0.37409196f,  0.09678418f,
                                         -0.18628806f, 0.27886807f, -1.13520398f, 1.48851587f,
                                         -0.82215223f, 0.17087277f};

}  // namespace

void erfx::addLayerInternalMain(const std::string& input, const std::string& output) const {
  const std::vector<int> s = valueShape(IVALUE(0));
  const std::string& x = input;
  addConstBinary(x, desc("x>0"), s, 0.0f, BINARY_GT, false);
  addConstBinary(x, desc("x<0"), s, 0.0f, BINARY_LT, false);
  // The difference of the two comparisons is 1, -1 or 0. For x = -2 it is 0 - 1 = -1; for x = 0 it
  // is 0, which makes the final product 0.
  addBinary(desc("x>0"), s, desc("x<0"), s, desc("sgn"), BINARY_SUB);
  addUnary(x, desc("x^2"), s, qycompiler::ACTIVE_SQUARE, {});
  addBinary(x, s, desc("sgn"), s, desc("abs"), BINARY_MUL);
  addConstBinary(desc("abs"), desc("0.5|x|"), s, 0.5f, BINARY_MUL, false);
  addConstBinary(desc("0.5|x|"), desc("0.5|x|+1"), s, 1.0f, BINARY_ADD, false);
  // With true the constant is the left operand: x = -2 gives 1 / 2 = 0.5.
  addConstBinary(desc("0.5|x|+1"), desc("t"), s, 1.0f, BINARY_DIV, true);
  addConstBinary(desc("x^2"), desc("-x^2"), s, 0.0f, BINARY_SUB, true);
  addConstBinary(desc("-x^2"), desc("order-0"), s, kErfcCoefficients[0], BINARY_ADD, false);
  addConstBinary(desc("t"), desc("at"), s, kErfcCoefficients[1], BINARY_MUL, false);
  addBinary(desc("order-0"), s, desc("at"), s, desc("order-1"), BINARY_ADD);
  std::string power = desc("t");
  // After pass k, order-k holds the exponent's sum up to the t^k term.
  for (int k = 2; k <= 9; ++k) {
    const std::string n = std::to_string(k);
    addBinary(desc("t"), s, power, s, desc("t^" + n), BINARY_MUL);
    power = desc("t^" + n);
    addConstBinary(power, desc("at^" + n), s, kErfcCoefficients[k], BINARY_MUL, false);
    addBinary(desc("order-" + std::to_string(k - 1)), s, desc("at^" + n), s, desc("order-" + n),
              BINARY_ADD);
  }
  addUnary(desc("order-9"), desc("exp"), s, qycompiler::ACTIVE_EXP, {});
  addBinary(desc("exp"), s, desc("t"), s, desc("texp"), BINARY_MUL);
  addConstBinary(desc("texp"), desc("1-texp"), s, 1.0f, BINARY_SUB, true);
  addBinary(desc("sgn"), s, desc("1-texp"), s, output, BINARY_MUL);
}

}  // namespace qy
