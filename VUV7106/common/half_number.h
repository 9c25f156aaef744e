// The 16-bit floating-point narrowings and widenings of the QY7104X and of
// the IEEE binary16 format, on raw bit patterns. One implementation serves
// the C model, the kernels, the compiler library (its value types and its
// result check) and the graph language, each of which wraps these in its own
// value types. Where two rules differ (NaN handling, denormals), each has its
// own function whose name says which rule it is.
#ifndef HALF_NUMBER_H_
#define HALF_NUMBER_H_

#include <cstdint>

namespace half_number {

// IEEE binary16, as the FP16 library defines it: exact widening (a NaN keeps
// its sign and its payload, shifted), and narrowing to nearest, ties to even,
// overflow to infinity, any NaN to 0x7E00 with its sign kept.
uint32_t fp16_ieee_widen(uint16_t h);
uint16_t fp16_ieee_narrow(float f);

// The chip's binary16: as IEEE, but every NaN widens to the negative quiet
// NaN 0xFFC00000 and narrows to 0x7FFF, whatever its sign and payload.
uint32_t fp16_widen_canonical_nan(uint16_t h);
uint16_t fp16_narrow_canonical_nan(uint32_t f);

// The chip's bfloat16: widening is exact (the bits become the upper half);
// narrowing rounds to nearest even on the lower half, gives 0x7FFF for any
// NaN and flushes zero and binary32 denormal inputs to the signed zero.
inline uint32_t bf16_widen(uint16_t b) { return static_cast<uint32_t>(b) << 16; }
uint16_t bf16_narrow_flush_denormal(uint32_t f);

// Narrowing under one of the chip's rounding modes (the codes of ROUND_MODE
// in chip_number.h: 0 half to even, 1 half away from zero, 2 towards zero,
// 3 down, 4 up, 5 half up, 6 half down). NaN gives 0x7FFF, infinities stay;
// binary16 overflow goes to infinity whatever the mode; binary32 denormals
// give a signed zero for binary16 and round to zero or the smallest normal
// for bfloat16.
uint16_t fp16_narrow_by_mode(uint32_t f, int mode);
uint16_t bf16_narrow_by_mode(uint32_t f, int mode);
// The bfloat16 result of a nonzero binary32 denormal under `mode`.
uint16_t bf16_narrow_denormal_by_mode(uint32_t f, int mode);

// An fp16 infinity replaced by the largest finite value where the mode
// cannot reach it. Two rules: the chip's keeps +infinity for every mode but
// towards zero and down; the symmetric one keeps either infinity only for
// half to even, half away from zero and the directed mode towards it.
// Both keep -infinity for modes 0, 1 and 3 only.
uint16_t fp16_refine(uint16_t h, int mode);
uint16_t fp16_refine_symmetric(uint16_t h, int mode);

// Binary16 widened as if the top exponent were an ordinary binade: no
// infinity and no NaN, 0x7C00 is 2^16 (denormals exact).
float fp16_widen_no_specials(uint16_t h);

}  // namespace half_number

#endif  // HALF_NUMBER_H_
