// The chip's binary16 narrowing and widening (half_number.h's
// fp16_narrow_canonical_nan and fp16_widen_canonical_nan), and its bfloat16
// rounding, on four values at once, in GCC vector types that compile to
// SSE2 on any x86-64: the same IEEE operations as the FP16 library's scalar
// narrowing, so every lane gets the scalar function's bits. For loops that
// round a chain of 16-bit steps per output (the window engine), one output
// a lane.
#ifndef HALF_LANES_H_
#define HALF_LANES_H_

#include <cstdint>

namespace half_number {

typedef float f32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

inline u32x4 bits_of(f32x4 v) { return reinterpret_cast<u32x4>(v); }
inline f32x4 float_of(u32x4 b) { return reinterpret_cast<f32x4>(b); }
inline bool any_lane(i32x4 mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }
// Per lane, `a` where the comparison's mask is set, else `b`.
inline u32x4 select(i32x4 mask, u32x4 a, u32x4 b) {
  const u32x4 m = reinterpret_cast<u32x4>(mask);
  return (m & a) | (~m & b);
}

// fp16_narrow_canonical_nan per lane (the binary16 code in the low half).
inline u32x4 fp16_narrow_lanes(f32x4 f) {
  const u32x4 w = bits_of(f);
  const u32x4 abs_bits = w & 0x7FFFFFFFu;
  // (|f| * 2^112) * 2^-110: overflow to infinity and the binary16
  // denormals' rounding step, as the scalar narrowing does.
  f32x4 base = (float_of(abs_bits) * 0x1.0p+112f) * 0x1.0p-110f;
  const u32x4 shl1_w = w + w;
  const u32x4 sign = w & 0x80000000u;
  u32x4 bias = shl1_w & 0xFF000000u;
  const u32x4 least = {0x71000000u, 0x71000000u, 0x71000000u, 0x71000000u};
  bias = select(bias < least, least, bias);
  base = float_of((bias >> 1) + 0x07800000u) + base;
  const u32x4 b = bits_of(base);
  const u32x4 nonsign = ((b >> 13) & 0x00007C00u) + (b & 0x00000FFFu);
  const u32x4 h = (sign >> 16) | nonsign;
  const u32x4 nan = {0x7FFFu, 0x7FFFu, 0x7FFFu, 0x7FFFu};  // every NaN to the chip's one
  return select(shl1_w > 0xFF000000u, nan, h);
}

// fp16_widen_canonical_nan per lane of binary16 codes (low halves).
inline f32x4 fp16_widen_lanes(u32x4 h) {
  const u32x4 w = h << 16;
  const u32x4 sign = w & 0x80000000u;
  const u32x4 two_w = w + w;
  // Normals (and infinities) by rescaling the exponent; denormals exactly
  // as a magic-biased subtraction.
  const f32x4 normal = float_of((two_w >> 4) + (0xE0u << 23)) * 0x1.0p-112f;
  const f32x4 denormal = float_of((two_w >> 17) | (126u << 23)) - 0.5f;
  const u32x4 mag = select(two_w < (1u << 27), bits_of(denormal), bits_of(normal));
  const i32x4 nan = ((h & 0x7C00u) == 0x7C00u) & ((h & 0x03FFu) != 0u);
  const u32x4 quiet = {0xFFC00000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u};
  return float_of(select(nan, quiet, sign | mag));
}

// A binary32 step rounded to binary16 and widened again.
inline f32x4 fp16_round_lanes(f32x4 f) { return fp16_widen_lanes(fp16_narrow_lanes(f)); }

// A binary32 step rounded to bfloat16 (nearest even, any NaN to 0x7FFF,
// zeros keep their sign), as bits of binary32 (the code in the upper half).
// A nonzero binary32 denormal rounds by the step's exact value, which only
// the caller has: those lanes are set in `*denormal` (their results here are
// the signed zero) for the caller to settle one by one.
inline u32x4 bf16_round_lanes(f32x4 f, i32x4* denormal) {
  const u32x4 u = bits_of(f);
  const u32x4 e = (u >> 23) & 0xFFu;
  const u32x4 rounded = ((u + 0x7FFFu + ((u >> 16) & 1u)) >> 16) << 16;
  const i32x4 zero_exp = e == 0u;
  *denormal = zero_exp & ((u & 0x007FFFFFu) != 0u);
  const u32x4 nan = {0x7FFF0000u, 0x7FFF0000u, 0x7FFF0000u, 0x7FFF0000u};
  const u32x4 r = select(zero_exp, u & 0x80000000u, rounded);
  return select((u & 0x7FFFFFFFu) > 0x7F800000u, nan, r);
}

}  // namespace half_number

#endif  // HALF_LANES_H_
