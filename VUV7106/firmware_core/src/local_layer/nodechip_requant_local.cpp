// Requantisation of a local tensor of accumulations: integer multiplier,
// shift and offset (native, or in the two emulated modes), the same after an
// input zero point, and the float-scale form.
#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "shift_slice_limits.h"

namespace {

constexpr int kNpuNum = 64;
// Integer requantisation rows: 16 INT32 words apart, (multiplier, shift,
// offset) used; float rows: (scale, offset), 2 words apart.
constexpr int kIntRowWords = 16;
constexpr int kFloatRowWords = 2;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }

// High half of a 32 x 32 product: shift right by 31, half up, saturated.
void high_mul(uint32_t dst, uint32_t src, uint32_t mul_addr, const dim4& shape) {
  const dim4 per_channel{0, kIntRowWords, 0, 0};
  tpu_bdc_int_mul(dst, src, mul_addr, &shape, nullptr, nullptr, &per_channel, DT_INT32, DT_INT32,
                  DT_INT32, -31, ROUND_HALF_UP, true);
}

void high_mul_C(uint32_t dst, uint32_t src, int32_t multiplier, const dim4& shape) {
  scalar32_t m;
  m.s32 = multiplier;
  tpu_bdc_int_mul_C(dst, src, m, &shape, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, -31,
                    ROUND_HALF_UP, true);
}

// The per-tensor offset narrowed to the 16-bit operand of the native command.
int16_t native_offset(int32_t offset, data_type_t output_dtype) {
  const data_type_t t = tpu_is_data_type_signed(output_dtype) ? DT_INT16 : DT_UINT16;
  return static_cast<int16_t>(
      tpu_cast(static_cast<uint32_t>(offset), t, DT_INT32, RM_HALF_AWAY_FROM_ZERO));
}

// One per-channel requantisation command. The command reads a channel's
// 16-bit offset zero-extended when its result is unsigned, so a negative
// offset would saturate an unsigned result high. An unsigned 8-bit result
// is requantised into INT8 with every offset lowered by 128 (read
// sign-extended), then raised by 128: clamp(q + o - 128, -128, 127) + 128 is
// clamp(q + o, 0, 255). The table's offsets are restored afterwards.
void pc_requant(uint32_t out, uint32_t in, uint32_t data, const dim4& shape,
                data_type_t output_dtype, data_type_t input_dtype, ROUND_MODE round_mode) {
  if (output_dtype != DT_UINT8) {
    tpu_bdc_int_pc_requant(out, in, data, &shape, output_dtype, input_dtype, round_mode);
    return;
  }
  const dim4 offsets{1, shape.c, 1, 1}, per_channel{0, kIntRowWords, 0, 0};
  auto move_offsets = [&](int32_t by) {
    scalar32_t v;
    v.s32 = by;
    tpu_bdc_int_add_C(data + 8, data + 8, v, &offsets, &per_channel, &per_channel, DT_INT32,
                      DT_INT32, DT_INT32, 0, RM_HALF_TO_EVEN, false);
  };
  move_offsets(-128);
  tpu_bdc_int_pc_requant(out, in, data, &shape, DT_INT8, input_dtype, round_mode);
  move_offsets(128);
  // + 128 of an INT8 pattern read as UINT8: its top bit flipped.
  scalar32_t top;
  top.u32 = 0x80;
  tpu_bdc_xor_C(out, out, top, &shape, nullptr, nullptr, DT_UINT8);
}

// The record keeps a mode 0 or 1 offset as its low bits at the output's
// width, zero-extended (all 32 bits for a 32-bit output): read back as a
// value of the output type, so that a negative offset of a narrow output
// stays negative.
int32_t offset_at_output_width(uint64_t zero_point, data_type_t output_dtype) {
  switch (output_dtype) {
    case DT_INT8:
      return static_cast<int8_t>(zero_point);
    case DT_UINT8:
      return static_cast<uint8_t>(zero_point);
    case DT_INT16:
      return static_cast<int16_t>(zero_point);
    case DT_UINT16:
      return static_cast<uint16_t>(zero_point);
    default:
      return static_cast<int32_t>(zero_point);
  }
}

bool per_tensor_output_ok(data_type_t t) {
  return t == DT_INT32 || t == DT_INT16 || t == DT_UINT16 || t == DT_INT8 || t == DT_UINT8;
}

}  // namespace

extern "C" void nodechip_requant_int_local(int32_t input_addr, int32_t output_addr,
                                           int32_t coeff_addr, int32_t buffer_addr, int32_t n,
                                           int32_t c, int32_t h, int32_t w, uint8_t is_perchannel,
                                           int32_t multiplier, int8_t shift, uint64_t zero_point,
                                           data_type_t input_dtype, data_type_t output_dtype,
                                           int32_t mode, ROUND_MODE round_mode) {
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const uint32_t data = static_cast<uint32_t>(coeff_addr), buf = static_cast<uint32_t>(buffer_addr);
  const dim4 shape{n, c, h, w};
  const int32_t offset = mode == 2 ? static_cast<int32_t>(zero_point)
                                   : offset_at_output_width(zero_point, output_dtype);
  const data_type_t bottom_dtype = input_dtype, top_dtype = output_dtype;
  if (mode == 2) {
    if (is_perchannel)
      pc_requant(out, in, data, shape, output_dtype, input_dtype, round_mode);
    else
      tpu_bdc_int_requant(out, in, &shape, multiplier, shift, static_cast<int16_t>(offset),
                          output_dtype, input_dtype, round_mode);
    return;
  }
  // Unknown modes must not vanish from the model.
  KERNEL_ASSERT_AS(__func__, "mode == 0 || mode == 1 || mode == 2", mode == 0 || mode == 1);
  if (mode != 0 && mode != 1) return;
  KERNEL_ASSERT(bottom_dtype == DT_INT32);
  const dim4 per_channel{0, kIntRowWords, 0, 0};
  scalar32_t off;
  off.s32 = offset;
  if (is_perchannel) {
    KERNEL_ASSERT(top_dtype == DT_INT32 || top_dtype == DT_INT16 || top_dtype == DT_INT8);
    if (mode == 0) {
      // Left shifts before the high multiply keep precision; right shifts after it round.
      const uint32_t S =
          buf + static_cast<uint32_t>(n * ceil_div(tpu_npu_index(buf) + c, kNpuNum) *
                                      tpu_aligned_feature_size(h, w, input_dtype));
      const dim4 one_per_channel{1, c, 1, 1};
      tpu_bdc_max_C(S, data + 4, scalar32_t{0}, &one_per_channel, nullptr, &per_channel,
                    DT_INT32);
      dim4 s_stride;
      tpu_aligned_stride(&s_stride, tpu_npu_index(S), &one_per_channel, DT_INT32);
      s_stride.n = s_stride.h = s_stride.w = 0;
      tpu_bdc_arithmetic_shift(buf, in, S, &shape, nullptr, nullptr, &s_stride, DT_INT32,
                               DT_INT32, DT_INT32, RM_HALF_TO_EVEN);
      high_mul(buf, buf, data, shape);
      tpu_bdc_min_C(S, data + 4, scalar32_t{0}, &one_per_channel, nullptr, &per_channel,
                    DT_INT32);
      tpu_bdc_arithmetic_shift(buf, buf, S, &shape, nullptr, nullptr, &s_stride, DT_INT32,
                               DT_INT32, DT_INT32, round_mode);
    } else {
      high_mul(buf, in, data, shape);
      tpu_bdc_arithmetic_shift(buf, buf, data + 4, &shape, nullptr, nullptr, &per_channel,
                               DT_INT32, DT_INT32, DT_INT32, round_mode);
    }
    tpu_bdc_int_add(out, buf, data + 8, &shape, nullptr, nullptr, &per_channel, output_dtype,
                    DT_INT32, DT_INT32, 0, round_mode, true);
    return;
  }
  KERNEL_ASSERT(top_dtype == DT_INT32 || top_dtype == DT_INT16 || top_dtype == DT_UINT16 ||
                top_dtype == DT_INT8 || top_dtype == DT_UINT8);
  if (!per_tensor_output_ok(top_dtype)) return;
  // The layer refuses the constants the shift cannot take.
  const int8_t rest = mode == 0 ? (shift < 0 ? shift : 0) : shift;
  KERNEL_ASSERT(shift_slice_limits::constant_shift_fits(mode == 0 && shift > 0 ? shift : 0) &&
                (top_dtype != DT_INT32 || shift_slice_limits::constant_shift_fits(rest)));
  uint32_t src = in;
  if (mode == 0 && shift > 0) {
    tpu_bdc_arithmetic_shift_C(buf, in, shift, &shape, nullptr, nullptr, DT_INT32, DT_INT32,
                               RM_HALF_TO_EVEN);
    src = buf;
  }
  high_mul_C(buf, src, multiplier, shape);
  // Mode 0 has done a left shift already; mode 1 shifts either way here.
  if (output_dtype == DT_INT32) {
    if (rest != 0)
      tpu_bdc_arithmetic_shift_C(buf, buf, rest, &shape, nullptr, nullptr, DT_INT32, DT_INT32,
                                 round_mode);
    tpu_bdc_int_add_C(out, buf, off, &shape, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      round_mode, true);
  } else {
    tpu_bdc_int_requant(out, buf, &shape, 1, mode == 0 ? rest : shift,
                        native_offset(offset, output_dtype), output_dtype, DT_INT32, round_mode);
  }
}

extern "C" void nodechip_requant_int_with_zx_local(
    int32_t input_addr, int32_t output_addr, int32_t coeff_addr, int32_t buffer_addr, int32_t n,
    int32_t c, int32_t h, int32_t w, uint8_t is_perchannel, int32_t multiplier, int8_t shift,
    uint64_t zero_point, int32_t input_zero_point, data_type_t input_dtype,
    data_type_t output_dtype, ROUND_MODE round_mode) {
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const uint32_t data = static_cast<uint32_t>(coeff_addr), buf = static_cast<uint32_t>(buffer_addr);
  const dim4 shape{n, c, h, w};
  if (is_perchannel) {
    // The zero points (one INT16 per channel row) follow the requantisation block.
    const uint32_t zx = data + 12 + 64 * static_cast<uint32_t>((c - 1) / kNpuNum);
    const dim4 zx_stride{0, 1, 0, 0};
    tpu_bdc_int_sub(buf, in, zx, &shape, nullptr, nullptr, &zx_stride, DT_INT16, input_dtype,
                    DT_INT16, 0, ROUND_HALF_UP, true);
    pc_requant(out, buf, data, shape, output_dtype, DT_INT16, round_mode);
    return;
  }
  scalar32_t zx;
  zx.s32 = input_zero_point;
  tpu_bdc_int_sub_C(buf, in, zx, &shape, nullptr, nullptr, DT_INT16, input_dtype, DT_INT16, 0,
                    ROUND_HALF_UP, true);
  tpu_bdc_int_requant(out, buf, &shape, multiplier, shift,
                      static_cast<int16_t>(static_cast<int32_t>(zero_point)), output_dtype,
                      DT_INT16, round_mode);
}

extern "C" void nodechip_requant_float_local(int32_t input_addr, int32_t output_addr,
                                             int32_t coeff_addr, int32_t buffer_addr, int32_t n,
                                             int32_t c, int32_t h, int32_t w,
                                             uint8_t is_perchannel, float scale_value,
                                             int32_t zero_point, data_type_t input_dtype,
                                             data_type_t output_dtype, int32_t mode,
                                             ROUND_MODE round_mode) {
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const uint32_t data = static_cast<uint32_t>(coeff_addr), buf = static_cast<uint32_t>(buffer_addr);
  const dim4 shape{n, c, h, w};
  const dim4 per_channel{0, kFloatRowWords, 0, 0};
  if (mode != 0) {
    if (is_perchannel)
      tpu_bdc_fp32_pc_requant(out, in, data, &shape, output_dtype, input_dtype, round_mode,
                              round_mode);
    else
      tpu_bdc_fp32_requant(out, in, &shape, scale_value, static_cast<float>(zero_point),
                           output_dtype, input_dtype, round_mode, round_mode);
    return;
  }
  if (is_perchannel) {
    tpu_bdc_fp_mul(buf, in, data, &shape, nullptr, nullptr, &per_channel, DT_FP32);
  } else {
    scalar32_t s;
    s.f32 = scale_value;
    tpu_bdc_fp_mul_C(buf, in, s, &shape, nullptr, nullptr, DT_FP32);
  }
  tpu_bdc_cast(buf, buf, &shape, nullptr, nullptr, DT_INT32, DT_FP32, round_mode);
  if (is_perchannel) {
    tpu_bdc_int_add(buf, buf, data + 4, &shape, nullptr, nullptr, &per_channel, DT_INT32,
                    DT_INT32, DT_INT32, 0, RM_HALF_TO_EVEN, true);
  } else {
    scalar32_t zp;
    zp.s32 = zero_point;
    tpu_bdc_int_add_C(buf, buf, zp, &shape, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      RM_HALF_TO_EVEN, true);
  }
  tpu_bdc_cast(out, buf, &shape, nullptr, nullptr, output_dtype, DT_INT32, RM_HALF_TO_EVEN);
}
