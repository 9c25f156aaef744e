// The chip's binary16 narrowing and widening (half_number.h's
// fp16_narrow_canonical_nan and fp16_widen_canonical_nan), and its bfloat16
// rounding, on four or eight values at once, in GCC vector types that
// compile to SSE2 on any x86-64: the same IEEE operations as the FP16
// library's scalar narrowing, so every lane gets the scalar function's bits.
// For loops that round a chain of 16-bit steps per output (the window
// engine), one output a lane.
#ifndef HALF_LANES_H_
#define HALF_LANES_H_

#include <cstdint>

// The eight-lane values pass between functions inlined into their callers
// only: the compilers' warning that their passing differs with AVX (GCC's
// note, clang's error under -Werror) says nothing here.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Every function below is inlined where it is called, so that a caller
// built for AVX2 (a function with the target attribute) runs the eight
// lanes in one register each.
#define HALF_LANES_INLINE inline __attribute__((always_inline))

namespace half_number {

typedef float f32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
// Eight lanes: one register inside a function built for AVX2 (the callers
// choose such a function at run time), two SSE2 registers elsewhere.
typedef float f32x8 __attribute__((vector_size(32)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

// The integer vectors of a float vector type.
template <class F>
struct lanes_of;
template <>
struct lanes_of<f32x4> {
  typedef u32x4 u;
  typedef i32x4 i;
  static constexpr int count = 4;
};
template <>
struct lanes_of<f32x8> {
  typedef u32x8 u;
  typedef i32x8 i;
  static constexpr int count = 8;
};

HALF_LANES_INLINE u32x4 bits_of(const f32x4& v) { return reinterpret_cast<u32x4>(v); }
HALF_LANES_INLINE f32x4 float_of(const u32x4& b) { return reinterpret_cast<f32x4>(b); }
HALF_LANES_INLINE u32x8 bits_of(const f32x8& v) { return reinterpret_cast<u32x8>(v); }
HALF_LANES_INLINE f32x8 float_of(const u32x8& b) { return reinterpret_cast<f32x8>(b); }
HALF_LANES_INLINE bool any_lane(const i32x4& mask) {
  return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
}
HALF_LANES_INLINE bool any_lane(const i32x8& mask) {
  return ((mask[0] | mask[1] | mask[2] | mask[3]) | (mask[4] | mask[5] | mask[6] | mask[7])) != 0;
}
// Per lane, `a` where the comparison's mask is set, else `b`.
template <class U, class I>
HALF_LANES_INLINE U select(const I& mask, const U& a, const U& b) {
  const U m = reinterpret_cast<U>(mask);
  return (m & a) | (~m & b);
}
// Every lane `v` (set lane by lane: an addition onto zeros would turn a
// -0.0 into +0.0 and, with denormals-are-zero, a denormal into a zero).
template <class V, class T>
HALF_LANES_INLINE V splat_lanes(T v) {
  typedef decltype(V{}[0] + 0) E;
  V r;
  for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(E)); ++l) r[l] = static_cast<E>(v);
  return r;
}

// fp16_narrow_canonical_nan per lane (the binary16 code in the low half).
template <class F>
HALF_LANES_INLINE typename lanes_of<F>::u fp16_narrow_lanes(const F& f) {
  typedef typename lanes_of<F>::u U;
  const U w = bits_of(f);
  const U abs_bits = w & 0x7FFFFFFFu;
  // (|f| * 2^112) * 2^-110: overflow to infinity and the binary16
  // denormals' rounding step, as the scalar narrowing does.
  F base = (float_of(abs_bits) * 0x1.0p+112f) * 0x1.0p-110f;
  const U shl1_w = w + w;
  const U sign = w & 0x80000000u;
  U bias = shl1_w & 0xFF000000u;
  const U least = splat_lanes<U>(0x71000000u);
  bias = select(bias < least, least, bias);
  base = float_of((bias >> 1) + 0x07800000u) + base;
  const U b = bits_of(base);
  const U nonsign = ((b >> 13) & 0x00007C00u) + (b & 0x00000FFFu);
  const U h = (sign >> 16) | nonsign;
  const U nan = splat_lanes<U>(0x7FFFu);  // every NaN to the chip's one
  return select(shl1_w > 0xFF000000u, nan, h);
}

// fp16_widen_canonical_nan per lane of binary16 codes (low halves).
template <class U>
HALF_LANES_INLINE auto fp16_widen_lanes(const U& h) -> decltype(float_of(h)) {
  const U w = h << 16;
  const U sign = w & 0x80000000u;
  const U two_w = w + w;
  // Normals (and infinities) by rescaling the exponent; denormals exactly
  // as a magic-biased subtraction.
  const auto normal = float_of((two_w >> 4) + (0xE0u << 23)) * 0x1.0p-112f;
  const auto denormal = float_of((two_w >> 17) | (126u << 23)) - 0.5f;
  const U mag = select(two_w < (1u << 27), bits_of(denormal), bits_of(normal));
  const auto nan = ((h & 0x7C00u) == 0x7C00u) & ((h & 0x03FFu) != 0u);
  const U quiet = splat_lanes<U>(0xFFC00000u);
  return float_of(select(nan, quiet, sign | mag));
}

// A binary32 step rounded to binary16 and widened again.
template <class F>
HALF_LANES_INLINE F fp16_round_lanes(const F& f) {
  return fp16_widen_lanes(fp16_narrow_lanes(f));
}

// A binary32 step rounded to bfloat16 (nearest even, any NaN to 0x7FFF,
// zeros keep their sign), as bits of binary32 (the code in the upper half).
// A nonzero binary32 denormal rounds by the step's exact value, which only
// the caller has: those lanes are set in `*denormal` (their results here are
// the signed zero) for the caller to settle one by one.
template <class F>
HALF_LANES_INLINE typename lanes_of<F>::u bf16_round_lanes(const F& f,
                                                           typename lanes_of<F>::i* denormal) {
  typedef typename lanes_of<F>::u U;
  typedef typename lanes_of<F>::i I;
  const U u = bits_of(f);
  const U e = (u >> 23) & 0xFFu;
  const U rounded = ((u + 0x7FFFu + ((u >> 16) & 1u)) >> 16) << 16;
  const I zero_exp = e == 0u;
  *denormal = zero_exp & ((u & 0x007FFFFFu) != 0u);
  const U nan = splat_lanes<U>(0x7FFF0000u);
  const U r = select(zero_exp, u & 0x80000000u, rounded);
  return select((u & 0x7FFFFFFFu) > 0x7F800000u, nan, r);
}

}  // namespace half_number

#endif  // HALF_LANES_H_
