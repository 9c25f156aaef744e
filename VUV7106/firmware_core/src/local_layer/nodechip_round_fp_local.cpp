// Rounding of a local float tensor to integral values of the same type under
// the ten rounding rules; the four the chip has no mode for are composed.
#include <algorithm>
#include <cmath>

#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "quant_div_cast_records.h"
#include "tpu_kernel.h"

namespace {

cmp_operand_t tensor(uint32_t addr) { return cmp_operand_t{0, addr}; }
cmp_operand_t constant(float v, data_type_t dtype) {
  uint32_t bits;
  __builtin_memcpy(&bits, &v, 4);
  return cmp_operand_t{1, tpu_cast(bits, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO)};
}
scalar32_t scalar(float v, data_type_t dtype) {
  scalar32_t s;
  s.u32 = constant(v, dtype).value;
  return s;
}

}  // namespace

extern "C" void nodechip_round_fp_local(int32_t input_addr, int32_t output_addr,
                                        int32_t buffer_addr, const int32_t* shape,
                                        data_type_t dtype, int32_t round_mode,
                                        int32_t slice_size) {
  const dim4 s{shape[0], shape[1], shape[2], shape[3]};
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const uint32_t b0 = static_cast<uint32_t>(buffer_addr);
  const uint32_t b1 = b0 + static_cast<uint32_t>(slice_size);
  const uint32_t b2 = b1 + static_cast<uint32_t>(slice_size);
  const uint32_t b3 = b2 + static_cast<uint32_t>(slice_size);
  auto round = [&](uint32_t dst, uint32_t src, ROUND_MODE m) {
    tpu_bdc_fp_round(dst, src, &s, nullptr, nullptr, dtype, m);
  };
  switch (round_mode) {
    case 1:  // half up
      tpu_bdc_fp_add_C(b0, in, scalar(0.5f, dtype), &s, nullptr, nullptr, dtype);
      round(out, b0, RM_DOWN);
      break;
    case 2:  // half down
      tpu_bdc_fp_add_C(b0, in, scalar(-0.5f, dtype), &s, nullptr, nullptr, dtype);
      round(out, b0, RM_UP);
      break;
    case 3:
      round(out, in, RM_HALF_TO_EVEN);
      break;
    case 4: {  // half to odd: the even result moved by one where exactly halfway
      round(b0, in, RM_HALF_AWAY_FROM_ZERO);
      round(out, in, RM_HALF_TO_EVEN);
      tpu_bdc_fp_add_C(b2, out, scalar(1.0f, dtype), &s, nullptr, nullptr, dtype);
      tpu_bdc_fp_sub_C(b3, out, scalar(1.0f, dtype), &s, nullptr, nullptr, dtype);
      const cmp_operand_t o = tensor(out), x = tensor(in), t3 = tensor(b3), t2 = tensor(b2);
      tpu_bdc_greater_select(b1, &o, &x, &t3, &t2, &s, dtype, dtype);
      tpu_bdc_fp_diff_abs(b2, in, b0, &s, nullptr, nullptr, nullptr, dtype);
      const cmp_operand_t d = tensor(b2), half = constant(0.5f, dtype), t1 = tensor(b1),
                          t0 = tensor(b0);
      tpu_bdc_equal_select(out, &d, &half, &t1, &t0, &s, dtype, dtype);
      break;
    }
    case 5: {  // half towards zero
      round(out, in, RM_HALF_AWAY_FROM_ZERO);
      round(b0, in, RM_TOWARDS_ZERO);
      tpu_bdc_fp_diff_abs(b1, in, out, &s, nullptr, nullptr, nullptr, dtype);
      const cmp_operand_t d = tensor(b1), half = constant(0.5f, dtype), t0 = tensor(b0),
                          o = tensor(out);
      tpu_bdc_equal_select(out, &d, &half, &t0, &o, &s, dtype, dtype);
      break;
    }
    case 6:
      round(out, in, RM_TOWARDS_ZERO);
      break;
    case 7: {  // away from zero
      round(b0, in, RM_UP);
      round(b1, in, RM_DOWN);
      const cmp_operand_t x = tensor(in), zero = constant(0.0f, dtype), up = tensor(b0),
                          down = tensor(b1);
      tpu_bdc_greater_select(out, &x, &zero, &up, &down, &s, dtype, dtype);
      break;
    }
    case 8:
      round(out, in, RM_UP);
      break;
    case 9:
      round(out, in, RM_DOWN);
      break;
    default:  // 0 and any value outside the rules: half away from zero
      round(out, in, RM_HALF_AWAY_FROM_ZERO);
      break;
  }
}

extern "C" void nodechip_cast_local(uint32_t input_addr, uint32_t output_addr, const dim4* shape,
                                    data_type_t src_dtype, data_type_t dst_dtype,
                                    ROUND_MODE round_mode) {
  tpu_bdc_cast(output_addr, input_addr, shape, nullptr, nullptr, dst_dtype, src_dtype, round_mode);
}

namespace {

bool half_mode(ROUND_MODE m) { return m == ROUND_HALF_UP || m == ROUND_HALF_DOWN; }
bool half_float_pair(data_type_t a, data_type_t b) {
  return (a == DT_FP16 && b == DT_BFP16) || (a == DT_BFP16 && b == DT_FP16);
}
// Significant bits of a float type, the hidden bit included.
int float_precision(data_type_t t) { return t == DT_FP32 ? 24 : t == DT_FP16 ? 11 : 8; }
// Largest magnitude an integer type holds.
double int_magnitude(data_type_t t) {
  const int bits = 8 * tpu_data_type_size(t);
  return tpu_is_data_type_signed(t) ? std::ldexp(1.0, bits - 1) : std::ldexp(1.0, bits) - 1;
}

// Whether some value of src does not convert exactly into dst, so that the
// rounding mode matters: integers convert among themselves by saturation,
// widening float conversions are exact.
bool cast_rounds(data_type_t src, data_type_t dst) {
  if (src == dst) return false;
  const bool fs = tpu_is_data_type_fp(src), fd = tpu_is_data_type_fp(dst);
  if (!fd) return fs;
  if (fs) return dst != DT_FP32;
  return int_magnitude(src) > std::ldexp(1.0, float_precision(dst));
}

scalar32_t bits_of(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

}  // namespace

// Work areas (each one FP32 tensor of the shape) that a cast needs besides
// the command itself: the chip converts neither between the two 16-bit
// float types nor with ties toward plus or minus infinity.
extern "C" int cast_local_work_areas(data_type_t src_dtype, data_type_t dst_dtype,
                                     ROUND_MODE round_mode) {
  if (half_mode(round_mode) && cast_rounds(src_dtype, dst_dtype))
    return tpu_is_data_type_fp(src_dtype) && src_dtype != DT_FP32 ? 2 : 1;
  return half_float_pair(src_dtype, dst_dtype) ? 1 : 0;
}

// Ties toward plus infinity (half up) or minus infinity (half down): the
// value is moved one step of its own grid toward zero where a tie must go
// toward zero (negative values for half up, positive ones for half down),
// then converted with ties away from zero. The step is far finer than the
// destination's grid, so it only decides ties; floats step by one unit of
// the FP32 pattern, integers by one, and only where the destination grid is
// coarser than the step (past 2^23 for float-to-integer, past the
// destination's precision for integer-to-float).
extern "C" void nodechip_cast_local_with_buffer(uint32_t input_addr, uint32_t output_addr,
                                                uint32_t buffer_addr, const dim4* shape,
                                                data_type_t src_dtype, data_type_t dst_dtype,
                                                ROUND_MODE round_mode) {
  const int areas = cast_local_work_areas(src_dtype, dst_dtype, round_mode);
  if (areas == 0) {
    // The mode of a conversion that cannot round is never used.
    const ROUND_MODE m = half_mode(round_mode) ? RM_HALF_TO_EVEN : round_mode;
    nodechip_cast_local(input_addr, output_addr, shape, src_dtype, dst_dtype, m);
    return;
  }
  const uint32_t area =
      static_cast<uint32_t>(shape->n * ((shape->c + tpu_npu_num() - 1) / tpu_npu_num()) *
                            tpu_aligned_feature_size(shape->h, shape->w, DT_FP32));
  const uint32_t b0 = buffer_addr, b1 = buffer_addr + area;
  if (!half_mode(round_mode)) {  // between FP16 and BF16, through the exact FP32 value
    tpu_bdc_cast(b0, input_addr, shape, nullptr, nullptr, DT_FP32, src_dtype, RM_HALF_TO_EVEN);
    tpu_bdc_cast(output_addr, b0, shape, nullptr, nullptr, dst_dtype, DT_FP32, round_mode);
    return;
  }
  const bool up = round_mode == ROUND_HALF_UP;
  const cmp_operand_t nudged{0, b0}, zero{1, 0};
  if (tpu_is_data_type_fp(src_dtype)) {
    uint32_t w = input_addr;
    if (src_dtype != DT_FP32) {
      w = b1;
      tpu_bdc_cast(w, input_addr, shape, nullptr, nullptr, DT_FP32, src_dtype, RM_HALF_TO_EVEN);
    }
    scalar32_t minus_one;
    minus_one.s32 = -1;
    tpu_bdc_int_add_C(b0, w, minus_one, shape, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      RM_HALF_TO_EVEN, false);
    const cmp_operand_t x{0, w};
    if (up)  // 0 > x: step toward zero
      tpu_bdc_greater_select(b0, &zero, &x, &nudged, &x, shape, DT_FP32, DT_FP32);
    else
      tpu_bdc_greater_select(b0, &x, &zero, &nudged, &x, shape, DT_FP32, DT_FP32);
    if (!tpu_is_data_type_fp(dst_dtype)) {  // integral from 2^23 on: no step there
      const cmp_operand_t limit{1, bits_of(up ? -8388608.0f : 8388608.0f).u32};
      if (up)
        tpu_bdc_greater_select(b0, &limit, &x, &x, &nudged, shape, DT_FP32, DT_FP32);
      else
        tpu_bdc_greater_select(b0, &x, &limit, &x, &nudged, shape, DT_FP32, DT_FP32);
    }
    tpu_bdc_cast(output_addr, b0, shape, nullptr, nullptr, dst_dtype, DT_FP32,
                 RM_HALF_AWAY_FROM_ZERO);
    return;
  }
  // Integer to float: |v| above 2^p is where the destination's grid is
  // coarser than one. Unsigned values never tie toward zero under half up.
  if (up && !tpu_is_data_type_signed(src_dtype)) {
    tpu_bdc_cast(output_addr, input_addr, shape, nullptr, nullptr, dst_dtype, src_dtype,
                 RM_HALF_AWAY_FROM_ZERO);
    return;
  }
  const int32_t p2 = static_cast<int32_t>(1u << float_precision(dst_dtype));
  // One step toward zero; an unsigned type adds all ones, which wraps to
  // the value minus one.
  scalar32_t step;
  step.s32 = up ? 1 : -1;
  tpu_bdc_int_add_C(b0, input_addr, step, shape, nullptr, nullptr, src_dtype, src_dtype, src_dtype,
                    0, RM_HALF_TO_EVEN, false);
  const cmp_operand_t v{0, input_addr};
  if (up) {
    const cmp_operand_t limit{1, static_cast<uint32_t>(-p2)};
    tpu_bdc_greater_select(b0, &limit, &v, &nudged, &v, shape, src_dtype, src_dtype);
  } else {
    const cmp_operand_t limit{1, static_cast<uint32_t>(p2)};
    tpu_bdc_greater_select(b0, &v, &limit, &nudged, &v, shape, src_dtype, src_dtype);
  }
  tpu_bdc_cast(output_addr, b0, shape, nullptr, nullptr, dst_dtype, src_dtype,
               RM_HALF_AWAY_FROM_ZERO);
}

// A type or rounding code outside the tables ends the compile whatever the
// switch: there is no cast that would stand in for it.
extern "C" void api_cast_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                               const local_tensor_spec* outputs, void* param_ptr) {
  const cast_local_param_t* p = static_cast<const cast_local_param_t*>(param_ptr);
  const dim4 shape = local_slice_shape(sec_info, &inputs[0]);
  const ROUND_MODE mode = tpu_round_mode_convert_strict(p->common.round_mode);
  const data_type_t dst = tpu_type_convert_strict(p->common.dst_dtype);
  const data_type_t src = tpu_type_convert_strict(p->common.src_dtype);
  // Counting runs (switch off) have no buffer; their commands are never run.
  if (cast_local_work_areas(src, dst, mode) > 0) QY_API_ASSERT(p->buffer_addr >= 0);
  nodechip_cast_local_with_buffer(
      static_cast<uint32_t>(inputs[0].addr), static_cast<uint32_t>(outputs[0].addr),
      static_cast<uint32_t>(std::max(p->buffer_addr, 0)), &shape, src, dst, mode);
}
