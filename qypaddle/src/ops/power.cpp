/*
 * Builds a small whole-number power out of constant, identity, multiply and divide layers.
 * whole_exponent decides whether a value qualifies, and add_whole_power counts on that: it casts
 * the exponent to int and picks its chain from the bits. The last layer added writes the caller's
 * output name, while earlier results carry suffixed names derived from it.
 */
#include "ops/power.h"

#include <cmath>

#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"

namespace qy {
namespace ops {

bool whole_exponent(float value, float* exponent) {
  // The negated comparison also turns away NaN, which fails every ordering test. On false,
  // *exponent is left untouched.
  if (!(std::fabs(value) <= 8.0f) || std::floor(value) != value) return false;
  *exponent = value;
  return true;
}

void add_whole_power(void* handle, const std::string& x, const std::vector<int>& shape,
                     const std::string& out, float n) {
  const int rank = static_cast<int>(shape.size());
  const int magnitude = static_cast<int>(std::fabs(n));
  if (magnitude == 0) {
    size_t count = 1;
    for (int d : shape) count *= static_cast<size_t>(d);
    const std::vector<float> ones(count, 1.0f);
    const std::string name = out + "_ones";
    qy_add_const_tensor(handle, name.c_str(), shape.data(), rank, DTYPE_FP32, ones.data());
    add_identity_layer(handle, name.c_str(), nullptr, rank, out.c_str());
    return;
  }
  const std::string positive = n < 0 ? out + "_pow" : out;
  if (magnitude == 1) {
    add_identity_layer(handle, x.c_str(), nullptr, rank, positive.c_str());
  } else {
    // Square-and-multiply from the highest bit down.
    int top = 0;
    while ((magnitude >> (top + 1)) != 0) ++top;
    std::string acc = x;
    // The top bit is already in acc as x itself. For n = 6 (binary 110), bit 1 squares to x^2 and
    // multiplies to x^3, then bit 0 squares to x^6.
    for (int bit = top - 1; bit >= 0; --bit) {
      // An even magnitude ends on a square and an odd one on a product, so whichever comes last
      // must take the final name.
      const bool last_square = bit == 0 && ((magnitude & 1) == 0);
      const std::string sq = last_square ? positive : out + "_sq" + std::to_string(bit);
      qy_add_binary_layer(handle, acc.c_str(), acc.c_str(), sq.c_str(), kMul);
      acc = sq;
      if ((magnitude >> bit) & 1) {
        const std::string prod = bit == 0 ? positive : out + "_x" + std::to_string(bit);
        qy_add_binary_layer(handle, acc.c_str(), x.c_str(), prod.c_str(), kMul);
        acc = prod;
      }
    }
  }
  // For n = -3, "_pow" holds x^3 and this layer writes its reciprocal to out.
  if (n < 0)
    add_const_binary_layer(handle, positive.c_str(), shape.data(), rank, out.c_str(), 1.0f, kDiv,
                           1);
}

}  // namespace ops
}  // namespace qy
