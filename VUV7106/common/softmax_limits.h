// The types the QY7104X softmax kernels (global and local) take, one
// definition for the kernels' assertions and for the compiler's softmax
// layer, which keeps a softmax named in a 16-bit layer list in FP32: the
// kernels compute in FP32 (8-bit data is widened first) and would read
// FP16 or BF16 data as FP32.
#ifndef SOFTMAX_LIMITS_H_
#define SOFTMAX_LIMITS_H_

namespace softmax_limits {

inline constexpr bool takes_dtype(bool fp32, bool fix8b) { return fp32 || fix8b; }

}  // namespace softmax_limits

#endif  // SOFTMAX_LIMITS_H_
