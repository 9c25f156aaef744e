// Powers with a whole-number exponent as products: exp(n·ln x) is not a
// number for negative x, where x^n is.
#ifndef QYPADDLE_OPS_POWER_H_
#define QYPADDLE_OPS_POWER_H_

#include <string>
#include <vector>

namespace qy {
namespace ops {

// True, with the exponent, for a whole number of magnitude at most 8.
bool whole_exponent(float value, float* exponent);

// out = x^n for such an n: an identity for 1, a constant of ones for 0,
// squares and products otherwise, then a reciprocal for negative n.
void add_whole_power(void* handle, const std::string& x, const std::vector<int>& shape,
                     const std::string& out, float n);

}  // namespace ops
}  // namespace qy

#endif  // QYPADDLE_OPS_POWER_H_
