/*
 * Splits an output scale into an integer right shift and the factor left over, and gives that
 * factor in several forms so that a builder can pick the one its layer supports.
 */
#include "qycompiler_unified_rescale.h"

#include <cmath>

#include "qycompiler_log.h"

namespace qycompiler {

// For s = 0.3, log2(1/s) is about 1.74. With ceil, r is 2, t is 1.2, mul is 153 with mshift 7, and
// m is about 0.833. With floor, r is 1, t is 0.6, mul is 76 and m is about 1.667.
rescale_numbers derive_rescale(float s, shift_rounding rounding, const std::string& layer) {
  // This has to come before the division and the logarithm, which have no usable result for zero,
  // a negative number or NaN.
  QY_ASSERT(std::isfinite(s) && s > 0.0f, "%s: output scale %g must be finite and > 0",
            layer.c_str(), static_cast<double>(s));
  // The single-precision quotient decides the shift near a power of two, so computing it in double
  // could change r for some scales. For a subnormal s it can become infinite; the logarithm is
  // then infinite too and fails the upper bound below.
  const float inv = 1.0f / s;
  const double l = std::log2(static_cast<double>(inv));
  // The mode also decides which scales above 1 pass the check below. For s = 1.5 the logarithm is
  // about -0.58: ceil gives 0 and is accepted with t = 1.5, while floor gives -1 and is rejected.
  const double rounded = rounding == shift_rounding::ceil ? std::ceil(l) : std::floor(l);
  // Checked in double so that an enormous 1/s cannot overflow the int.
  QY_ASSERT(rounded >= 0.0 && rounded <= 31.0,
            "%s: output scale %g needs a right shift of %.0f, outside 0..31", layer.c_str(),
            static_cast<double>(s), rounded);
  rescale_numbers n;
  n.r = static_cast<int>(rounded);
  const double pow2 = std::ldexp(1.0, n.r);
  n.t = static_cast<float>(pow2 * static_cast<double>(s));
  // Multiplying a float by a power of two is exact here, so the equality test is reliable: t is 1
  // just when s equals 2^-r. For s = 0.25, r is 2 and the multiplier becomes 1 with no extra
  // shift.
  if (n.t == 1.0f) {
    n.mul = 1;
    n.mshift = 0;
  } else {
    // The cast truncates, so mul / 128 is at or slightly below t: 1.2 * 128 = 153.6 becomes 153,
    // which stands for about 1.195.
    n.mul = static_cast<int>(n.t * 128.0f);
    n.mshift = 7;
  }
  // This is the reciprocal of t, computed in double from s itself and not from the rounded t or
  // mul.
  n.m = static_cast<float>(1.0 / pow2 / static_cast<double>(s));
  return n;
}

}  // namespace qycompiler
