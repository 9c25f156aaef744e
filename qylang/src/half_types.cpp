/*
 * Converts between 32-bit floats and the 16-bit formats by delegating to half_number. The
 * fp16_ieee functions and the fp16 struct conversions use different helpers, so one route does not
 * simply replace the other.
 */
#include "half_types.h"

#include <cstring>

#include "half_number.h"

namespace qylang {

float fp32_from_bits(uint32_t bits) {
  float f;
  // memcpy moves the bits without breaking aliasing rules: 0x3F800000 becomes 1.0f.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t fp32_to_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

uint32_t fp16_ieee_to_fp32_bits(uint16_t h) { return half_number::fp16_ieee_widen(h); }

uint16_t fp16_ieee_from_fp32_value(float f) { return half_number::fp16_ieee_narrow(f); }

fp32 fp16_to_fp32(const fp16& h) {
  fp32 f;
  f.bits = half_number::fp16_widen_canonical_nan(h.data.bits);
  return f;
}

fp16 fp32_to_fp16(const fp32& f) {
  return fp16_from_bits(half_number::fp16_narrow_canonical_nan(f.bits));
}

fp32 bf16_to_fp32(const bf16& h) {
  fp32 f;
  f.bits = half_number::bf16_widen(h.data.bits);
  return f;
}

bf16 fp32_to_bf16(const fp32& f) {
  return bf16_from_bits(half_number::bf16_narrow_flush_denormal(f.bits));
}

}  // namespace qylang
