#include "tpu_numeric.h"

#include "half_number.h"

namespace tpu {

fp32 fp16_to_fp32(fp16 h) {
  fp32 r;
  r.bits = half_number::fp16_widen_canonical_nan(h.bits);
  return r;
}

fp16 fp32_to_fp16(fp32 f) { return fp16{half_number::fp16_narrow_canonical_nan(f.bits)}; }

fp32 bf16_to_fp32(bf16 h) {
  fp32 r;
  r.bits = half_number::bf16_widen(h.bits);
  return r;
}

bf16 fp32_to_bf16(fp32 f) { return bf16{half_number::bf16_narrow_flush_denormal(f.bits)}; }

}  // namespace tpu
