/*
 * Lowers a power with a constant exponent to a few element-wise layers, chosen while the net is
 * built. addLayerInternal reads the exponent and takes one of two routes: whole values from -8 to
 * 8 become a fill, a copy, a reciprocal or the products of powerChain, and the rest go through
 * logarithm, scaling and exponential.
 */
#include <cmath>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

// x^b for a constant scalar b.
class Pow : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    QYTF_CHECK(IN_DIMS(1) == 0) << "(the exponent must be a scalar)";
    const float b = convertFloatFlat(getInputTensor(1))[0];
    std::vector<int> shape = IN_SHAPE(0), out_shape = OUT_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string in = getInputName(0), out = getOutputName(0);
    // Whole exponents as products: e^(b ln x) is NaN for every x < 0.
    if (b == std::floor(b) && std::fabs(b) <= 8.0f) {
      const int n = static_cast<int>(b);
      if (n == 0) {
        // The fill takes its shape from a shape tensor of the input and never reads the values, so
        // entries of 0 or NaN give 1 as well.
        const std::string shape_name = desc("shape");
        add_shape_ref_layer(handle, in.c_str(), shape.data(), dims, shape_name.c_str());
        const float one = 1.0f;
        add_constant_fill_layer_v2(handle, shape_name.c_str(), out.c_str(), &one, DTYPE_FP32);
        return {kValueFlag};
      }
      if (n == 1) {
        add_identity_layer(handle, in.c_str(), shape.data(), dims, out.c_str());
        return {kValueFlag};
      }
      if (n == -1) {
        add_const_binary_layer(handle, in.c_str(), shape.data(), dims, out.c_str(), 1.0f, 3, 1);
        return {kValueFlag};
      }
      // Here |n| is 2 to 8, since 0, 1 and -1 have returned. For b = -3 the chain writes x^3 to
      // the helper tensor and the next layer forms 1/x^3; for a positive b it writes the output
      // itself.
      powerChain(handle, std::abs(n), n < 0 ? desc("x^|b|") : out);
      if (n < 0)
        add_const_binary_layer(handle, desc("x^|b|").c_str(), shape.data(), dims, out.c_str(),
                               1.0f, 3, 1);
      return {kValueFlag};
    }
    // Fractional exponents and whole ones beyond 8 in size: x = 4 with b = 2.5 gives 1.386, then
    // 3.466, then e^3.466 = 32.
    const std::string log = desc("log(a)"), scaled = desc("b*log(a)");
    add_active_layer(handle, shape.data(), dims, in.c_str(), shape.data(), dims, log.c_str(), 9);
    add_const_binary_layer(handle, log.c_str(), shape.data(), dims, scaled.c_str(), b, 2, 0);
    add_active_layer(handle, shape.data(), dims, scaled.c_str(), out_shape.data(), OUT_DIMS(0),
                     out.c_str(), 3);
    return {kValueFlag};
  }

 private:
  // x^n (2 <= n <= 8) into `result`: squares of the running power, and
  // a multiply into the result for every set bit of n.
  void powerChain(void* handle, int n, const std::string& result) const {
    std::vector<int> shape = IN_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string in = getInputName(0);
    // The loop below would add an identity layer after this square.
    if (n == 2) {
      add_active_layer(handle, shape.data(), dims, in.c_str(), shape.data(), dims, result.c_str(),
                       6);
      return;
    }
    if (n == 3) {
      const std::string aa = desc("aa");
      add_active_layer(handle, shape.data(), dims, in.c_str(), shape.data(), dims, aa.c_str(), 6);
      add_binary_layer_v2(handle, in.c_str(), shape.data(), dims, 0, nullptr, aa.c_str(),
                          shape.data(), dims, 0, nullptr, result.c_str(), 2);
      return;
    }
    std::string power = in;  // x^(2^k)
    std::string acc;         // the product of the powers taken so far
    for (int k = 0; (1 << k) <= n; ++k) {
      if (k > 0) {
        // The square is built even where this bit of n is clear, because the next power is made
        // from it.
        const std::string sq = desc("x^" + std::to_string(1 << k));
        add_active_layer(handle, shape.data(), dims, power.c_str(), shape.data(), dims, sq.c_str(),
                         6);
        power = sq;
      }
      if ((n & (1 << k)) == 0) continue;
      // The loop ends at the highest set bit, so its final pass always writes `result`: n = 5
      // keeps x, skips x^2 and stores x * x^4, while n = 8 meets only x^8 and copies it.
      const bool last = (n >> (k + 1)) == 0;
      if (acc.empty() && last) {
        add_identity_layer(handle, power.c_str(), shape.data(), dims, result.c_str());
      } else if (acc.empty()) {
        acc = power;
      } else {
        const std::string prod = last ? result : desc("prod" + std::to_string(k));
        add_binary_layer_v2(handle, acc.c_str(), shape.data(), dims, 0, nullptr, power.c_str(),
                            shape.data(), dims, 0, nullptr, prod.c_str(), 2);
        acc = prod;
      }
    }
  }
};

QYTF_REGISTER(Pow, Pow);

}  // namespace qy
