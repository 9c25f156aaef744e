#include "tpu_numeric.h"

#include <fp16.h>

namespace tpu {

fp32 fp16_to_fp32(fp16 h) {
  fp32 r;
  if ((h.bits & 0x7C00u) == 0x7C00u && (h.bits & 0x03FFu) != 0) {
    r.bits = 0xFFC00000u;
  } else if ((h.bits & 0x7FFFu) == 0) {
    // Signed zero: the widening helper would count leading zeros of 0.
    r.bits = static_cast<uint32_t>(h.bits) << 16;
  } else {
    r.bits = fp16_ieee_to_fp32_bits(h.bits);
  }
  return r;
}

fp16 fp32_to_fp16(fp32 f) {
  fp16 r;
  if ((f.bits & 0x7F800000u) == 0x7F800000u && (f.bits & 0x007FFFFFu) != 0) {
    r.bits = 0x7FFF;
  } else {
    r.bits = fp16_ieee_from_fp32_value(f.fval);
  }
  return r;
}

fp32 bf16_to_fp32(bf16 h) {
  fp32 r;
  r.bits = static_cast<uint32_t>(h.bits) << 16;
  return r;
}

bf16 fp32_to_bf16(fp32 f) {
  bf16 r;
  const uint32_t a = f.bits;
  const uint32_t exp = (a >> 23) & 0xFFu;
  if (exp == 0xFFu) {
    r.bits = (a & 0x007FFFFFu) != 0 ? 0x7FFF : static_cast<uint16_t>(a >> 16);
  } else if (exp == 0) {
    r.bits = static_cast<uint16_t>((a >> 16) & 0x8000u);
  } else {
    // Ties to even; a carry out of the fraction rounds up into the exponent.
    r.bits = static_cast<uint16_t>((a + 0x7FFFu + ((a >> 16) & 1u)) >> 16);
  }
  return r;
}

}  // namespace tpu
