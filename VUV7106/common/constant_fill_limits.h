// The global constant fill writes one 4-byte value with the DMA fill, so it
// takes 32-bit element types only. One definition for the kernel's check
// and for the compiler's layer, which refuses a narrower fill before it
// emits.
#ifndef CONSTANT_FILL_LIMITS_H_
#define CONSTANT_FILL_LIMITS_H_

namespace constant_fill_limits {

inline constexpr bool global_elem_bytes_fit(int bytes) { return bytes == 4; }

}  // namespace constant_fill_limits

#endif  // CONSTANT_FILL_LIMITS_H_
