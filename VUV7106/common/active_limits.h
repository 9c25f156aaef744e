// Which activations the QY7104X activation kernels compute in a 16-bit
// float type, one definition for the kernel's assertion
// (nodechip_active_local.cpp) and for the compiler's ACTIVE layer, which
// keeps the others in FP32 in the 16-bit layer modes: their sequences
// (tables, exp and log series) exist in FP32 only.
#ifndef ACTIVE_LIMITS_H_
#define ACTIVE_LIMITS_H_

namespace active_limits {

// Codes whose kernel works in the tensor's own float type: square, absval,
// round, ceil, floor, is_finite, hswish and sign.
inline constexpr bool any_float(int active_type) {
  return active_type == 6 || active_type == 8 || active_type == 10 || active_type == 11 ||
         active_type == 12 || active_type == 15 || active_type == 18 || active_type == 28;
}

// Whether the kernels compute `active_type` on a tensor of this type.
inline constexpr bool takes_dtype(int active_type, bool fp32) {
  return fp32 || any_float(active_type);
}

}  // namespace active_limits

#endif  // ACTIVE_LIMITS_H_
