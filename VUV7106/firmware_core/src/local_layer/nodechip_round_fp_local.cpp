// Rounding of a local float tensor to integral values of the same type under
// the ten rounding rules; the four the chip has no mode for are composed.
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

// A type or rounding code outside the tables ends the compile whatever the
// switch: there is no cast that would stand in for it.
extern "C" void api_cast_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                               const local_tensor_spec* outputs, void* param_ptr) {
  const cast_local_param_t* p = static_cast<const cast_local_param_t*>(param_ptr);
  const dim4 shape = local_slice_shape(sec_info, &inputs[0]);
  const ROUND_MODE mode = tpu_round_mode_convert_strict(p->common.round_mode);
  const data_type_t dst = tpu_type_convert_strict(p->common.dst_dtype);
  const data_type_t src = tpu_type_convert_strict(p->common.src_dtype);
  nodechip_cast_local(static_cast<uint32_t>(inputs[0].addr), static_cast<uint32_t>(outputs[0].addr),
                      &shape, src, dst, mode);
}
