// The QY7104X kernels that compute in FP32 only (group norm, GLU, GRU), one
// definition for their type checks and for the compiler's layers, which
// keep such a layer in FP32 when a 16-bit layer mode or list names it:
// 16-bit data would be read as FP32.
#ifndef FP32_KERNEL_LIMITS_H_
#define FP32_KERNEL_LIMITS_H_

namespace fp32_kernel_limits {

inline constexpr bool takes_dtype(bool fp32) { return fp32; }

}  // namespace fp32_kernel_limits

#endif  // FP32_KERNEL_LIMITS_H_
