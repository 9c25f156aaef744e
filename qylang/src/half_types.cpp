#include "half_types.h"

#include <cstring>

namespace qylang {

float fp32_from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t fp32_to_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

uint32_t fp16_ieee_to_fp32_bits(uint16_t h) {
  const uint32_t w = static_cast<uint32_t>(h) << 16;
  const uint32_t sign = w & UINT32_C(0x80000000);
  const uint32_t nonsign = w & UINT32_C(0x7FFFFFFF);
  int32_t renorm_shift = nonsign == 0 ? 32 : __builtin_clz(nonsign);
  renorm_shift = renorm_shift > 5 ? renorm_shift - 5 : 0;
  // Exponent 31 (infinity, NaN) maps to 255: the add carries into bit 31
  // exactly then, and the arithmetic shift spreads it over the exponent.
  const int32_t inf_nan_mask =
      static_cast<int32_t>(static_cast<int32_t>(nonsign + 0x04000000) >> 8) & INT32_C(0x7F800000);
  const int32_t zero_mask = static_cast<int32_t>(nonsign - 1) >> 31;
  return sign | ((((nonsign << renorm_shift >> 3) + ((0x70 - renorm_shift) << 23)) |
                  static_cast<uint32_t>(inf_nan_mask)) &
                 ~static_cast<uint32_t>(zero_mask));
}

uint16_t fp16_ieee_from_fp32_value(float f) {
  const float scale_to_inf = fp32_from_bits(UINT32_C(0x77800000));
  const float scale_to_zero = fp32_from_bits(UINT32_C(0x08800000));
  float base = (std::fabs(f) * scale_to_inf) * scale_to_zero;

  const uint32_t w = fp32_to_bits(f);
  const uint32_t shl1_w = w + w;
  const uint32_t sign = w & UINT32_C(0x80000000);
  uint32_t bias = shl1_w & UINT32_C(0xFF000000);
  if (bias < UINT32_C(0x71000000)) bias = UINT32_C(0x71000000);

  base = fp32_from_bits((bias >> 1) + UINT32_C(0x07800000)) + base;
  const uint32_t bits = fp32_to_bits(base);
  const uint32_t exp_bits = (bits >> 13) & UINT32_C(0x00007C00);
  const uint32_t mantissa_bits = bits & UINT32_C(0x00000FFF);
  const uint32_t nonsign = exp_bits + mantissa_bits;
  return static_cast<uint16_t>((sign >> 16) |
                               (shl1_w > UINT32_C(0xFF000000) ? UINT16_C(0x7E00) : nonsign));
}

fp32 fp16_to_fp32(const fp16& h) {
  fp32 f;
  if (h.data.format.exp == 31 && h.data.format.frac != 0) {
    f.bits = 0xFFC00000u;
  } else {
    f.bits = fp16_ieee_to_fp32_bits(h.data.bits);
  }
  return f;
}

fp16 fp32_to_fp16(const fp32& f) {
  if (f.format.exp == 255 && f.format.frac != 0) return fp16_from_bits(0x7FFF);
  return fp16_from_bits(fp16_ieee_from_fp32_value(f.fval));
}

fp32 bf16_to_fp32(const bf16& h) {
  fp32 f;
  f.bits = static_cast<uint32_t>(h.data.bits) << 16;
  return f;
}

bf16 fp32_to_bf16(const fp32& f) {
  const uint32_t b = f.bits;
  const uint32_t exponent = (b >> 23) & 0xFF;
  if (exponent == 255) {
    if ((b & 0x7FFFFF) != 0) return bf16_from_bits(0x7FFF);
    return bf16_from_bits(static_cast<uint16_t>(b >> 16));
  }
  // Single-precision denormals flush to a signed zero, as on the chip.
  if (exponent == 0) return bf16_from_bits((b & 0x80000000u) ? 0x8000 : 0x0000);
  // Round the fraction to 7 bits, ties to even; a carry out of the
  // fraction moves into the exponent (and past the largest value to
  // infinity).
  const uint32_t rounded = b + 0x7FFF + ((b >> 16) & 1);
  return bf16_from_bits(static_cast<uint16_t>(rounded >> 16));
}

}  // namespace qylang
