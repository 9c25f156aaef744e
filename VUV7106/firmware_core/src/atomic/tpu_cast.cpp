// Host-side conversions of one 32-bit scalar between data types, with the
// chip's rounding modes and saturation: the same number formats the C model
// computes with, over plain patterns.
#include <cstring>

#include "backend_assert.h"
#include "chip_number.h"
#include "half_number.h"
#include "tpu_kernel.h"

namespace {

float bits_to_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

ROUND_MODE rm(int mode) { return static_cast<ROUND_MODE>(mode); }

// The source integer from the low bits of its pattern; an unknown type reads 0.
int64_t read_int(uint32_t value, data_type_t dtype) {
  switch (dtype) {
    case DT_UINT8:
      return static_cast<uint8_t>(value);
    case DT_INT8:
      return static_cast<int8_t>(value);
    case DT_UINT16:
      return static_cast<uint16_t>(value);
    case DT_INT16:
      return static_cast<int16_t>(value);
    case DT_UINT32:
      return value;
    case DT_INT32:
      return static_cast<int32_t>(value);
    default:
      return 0;
  }
}

struct int_range {
  data_type_t dtype;
  int64_t lo, hi;
  uint32_t mask;
};

constexpr int_range kIntRanges[] = {
    {DT_UINT8, 0, 255, 0xFFu},
    {DT_INT8, -128, 127, 0xFFu},
    {DT_UINT16, 0, 65535, 0xFFFFu},
    {DT_INT16, -32768, 32767, 0xFFFFu},
    {DT_UINT32, 0, 4294967295ll, 0xFFFFFFFFu},
    {DT_INT32, -2147483648ll, 2147483647ll, 0xFFFFFFFFu},
};

}  // namespace

extern "C" int64_t right_shift(int64_t value, int shift, int mode) {
  return RightShiftRound(value, shift, rm(mode));
}

extern "C" int get_first_zero(uint64_t bits, int count) {
  if (count > 64) count = 64;
  int ones = 0;
  for (int i = count - 1; i >= 0 && ((bits >> i) & 1) != 0; --i) ++ones;
  return ones;
}

extern "C" uint16_t fp32_to_fp16_all(uint32_t bits, int mode) {
  return half_number::fp16_narrow_by_mode(bits, mode);
}

extern "C" uint16_t fp32_to_bf16_all(uint32_t bits, int mode) {
  return half_number::bf16_narrow_by_mode(bits, mode);
}

extern "C" uint16_t fp32_to_bf16_denorm(uint32_t bits, int mode) {
  return half_number::bf16_narrow_denormal_by_mode(bits, mode);
}

// Modes past RM_UP round up here: the casts refuse them before they get here.
extern "C" int32_t fp32_to_s32(int mode, float value) {
  fp32 f;
  f.fval = value;
  return fp32_to_int(f, mode >= RM_HALF_TO_EVEN && mode <= RM_UP ? rm(mode) : RM_UP);
}

extern "C" uint32_t fp32_to_u32(int mode, float value) {
  fp32 f;
  f.fval = value;
  return fp32_to_u32(f, mode >= RM_HALF_TO_EVEN && mode <= RM_UP ? rm(mode) : RM_UP);
}

extern "C" uint32_t int32_to_fp32(int64_t value, int mode) {
  return int32_to_fp32(value, rm(mode)).bits;
}

extern "C" uint16_t int32_to_fp16(int64_t value, int mode) {
  return int32_to_fp16(value, rm(mode)).bits;
}

extern "C" uint16_t int32_to_bf16(int64_t value, int mode) {
  return int32_to_bf16(value, rm(mode)).bits;
}

extern "C" uint16_t refine_fp16(uint16_t bits, int mode) {
  return half_number::fp16_refine(bits, mode);
}

extern "C" uint32_t tpu_int_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype) {
  QY_API_ASSERT(tpu_is_data_type_int(dst_dtype));
  QY_API_ASSERT(tpu_is_data_type_int(src_dtype));
  const int64_t v = read_int(value, src_dtype);
  for (const int_range& r : kIntRanges) {
    if (r.dtype != dst_dtype) continue;
    const int64_t clamped = v < r.lo ? r.lo : v > r.hi ? r.hi : v;
    return static_cast<uint32_t>(clamped) & r.mask;
  }
  return 0;
}

extern "C" uint32_t tpu_fp_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype,
                                ROUND_MODE mode) {
  QY_API_ASSERT(tpu_is_data_type_fp(dst_dtype));
  QY_API_ASSERT(tpu_is_data_type_fp(src_dtype));
  QY_API_ASSERT(mode == RM_HALF_TO_EVEN || mode == RM_HALF_AWAY_FROM_ZERO ||
                mode == RM_TOWARDS_ZERO || mode == RM_DOWN || mode == RM_UP);
  if (dst_dtype == DT_FP16) {
    if (src_dtype == DT_FP32) return fp32_to_fp16_all(value, mode);
    QY_API_ASSERT(src_dtype != DT_BFP16);
  } else if (dst_dtype == DT_BFP16) {
    if (src_dtype == DT_FP32) return fp32_to_bf16_all(value, mode);
    QY_API_ASSERT(src_dtype != DT_FP16);
  } else if (dst_dtype == DT_FP32) {
    if (src_dtype == DT_FP16) {
      fp16 h;
      h.bits = static_cast<uint16_t>(value);
      return fp16_to_fp32(h).bits;
    }
    if (src_dtype == DT_BFP16) return value << 16;
  }
  return value;
}

extern "C" uint32_t tpu_fp_to_int_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype,
                                       ROUND_MODE mode) {
  QY_API_ASSERT(tpu_is_data_type_int(dst_dtype));
  QY_API_ASSERT(tpu_is_data_type_fp(src_dtype));
  QY_API_ASSERT(mode == RM_HALF_TO_EVEN || mode == RM_HALF_AWAY_FROM_ZERO ||
                mode == RM_TOWARDS_ZERO || mode == RM_DOWN || mode == RM_UP);
  const float f = bits_to_float(tpu_fp_cast(value, DT_FP32, src_dtype, RM_HALF_TO_EVEN));
  if (tpu_is_data_type_signed(dst_dtype))
    return tpu_int_cast(static_cast<uint32_t>(fp32_to_s32(mode, f)), dst_dtype, DT_INT32);
  return tpu_int_cast(fp32_to_u32(static_cast<int>(mode), f), dst_dtype, DT_UINT32);
}

extern "C" uint32_t tpu_int_to_fp_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype,
                                       ROUND_MODE mode) {
  QY_API_ASSERT(tpu_is_data_type_fp(dst_dtype));
  QY_API_ASSERT(tpu_is_data_type_int(src_dtype));
  QY_API_ASSERT(mode == RM_HALF_TO_EVEN || mode == RM_HALF_AWAY_FROM_ZERO ||
                mode == RM_TOWARDS_ZERO || mode == RM_DOWN || mode == RM_UP);
  const int64_t v = read_int(value, src_dtype);
  if (dst_dtype == DT_FP32) return int32_to_fp32(v, static_cast<int>(mode));
  if (dst_dtype == DT_FP16) return int32_to_fp16(v, static_cast<int>(mode));
  return int32_to_bf16(v, static_cast<int>(mode));
}

extern "C" uint32_t tpu_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype,
                             ROUND_MODE mode) {
  const bool dst_int = tpu_is_data_type_int(dst_dtype);
  const bool src_int = tpu_is_data_type_int(src_dtype);
  if (dst_int && src_int) return tpu_int_cast(value, dst_dtype, src_dtype);
  if (!dst_int && !src_int) return tpu_fp_cast(value, dst_dtype, src_dtype, mode);
  if (dst_int) return tpu_fp_to_int_cast(value, dst_dtype, src_dtype, mode);
  return tpu_int_to_fp_cast(value, dst_dtype, src_dtype, mode);
}
