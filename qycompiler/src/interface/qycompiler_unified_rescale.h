// The numbers an 8-bit convolution, fully connected or deconvolution builder
// derives from its output scale s: a right shift r for the integer layer and
// the factor that a right shift cannot express, either as a float t, as a
// multiply-shift mul / 2^mshift, or as a weight divisor m.
#ifndef QYCOMPILER_UNIFIED_RESCALE_H_
#define QYCOMPILER_UNIFIED_RESCALE_H_

#include <string>

namespace qycompiler {

// ceil: r = ceil(log2(1/s)), so t = 2^r * s lies in [1, 2) (symmetric forms);
// floor: r = floor(log2(1/s)), so t lies in (0.5, 1] (asymmetric form and the
// weight approximation).
enum class shift_rounding { ceil, floor };

struct rescale_numbers {
  int r;       // right shift of the integer layer
  float t;     // 2^r * s
  int mul;     // t * 128 truncated; 1 when t == 1
  int mshift;  // 7; 0 when t == 1
  float m;     // weight divisor 1 / 2^r / s
};

// 1/s is taken in single precision, the logarithm and the rounding in double.
// A scale that is not finite and positive, or whose shift falls outside
// 0..31, ends the process with a line naming `layer` and s.
rescale_numbers derive_rescale(float s, shift_rounding rounding, const std::string& layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_UNIFIED_RESCALE_H_
