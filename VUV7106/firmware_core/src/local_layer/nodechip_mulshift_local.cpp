// 8-bit multiply by a constant with a rounding right shift and saturation on
// a local tensor.
#include "backend_kernels.h"
#include "tpu_kernel.h"

namespace {
bool is_signed(data_type_t t) { return (static_cast<int>(t) & 1) != 0; }
}  // namespace

extern "C" void nodechip_mulshift_fix8b_local(int32_t input_addr, int32_t buffer_addr,
                                              int32_t output_addr, const int32_t* shape,
                                              int32_t mul_val, int32_t rshift_num,
                                              data_type_t input_dtype, data_type_t mul_dtype,
                                              data_type_t output_dtype, ROUND_MODE round_mode) {
  const dim4 s{shape[0], shape[1], shape[2], shape[3]};
  const int8_t shift = static_cast<int8_t>(-rshift_num);
  scalar32_t mul;
  mul.s32 = mul_val;
  const bool signed_operand = is_signed(input_dtype) || is_signed(mul_dtype);
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  // An unsigned output of a signed operand needs the product's sign kept
  // until the final saturating conversion.
  if (is_signed(output_dtype) || !signed_operand) {
    const data_type_t r = signed_operand ? DT_INT8 : DT_UINT8;
    tpu_bdc_int_mul_C(out, in, mul, &s, nullptr, nullptr, r, input_dtype, mul_dtype, shift,
                      round_mode, true);
    if (output_dtype != r)
      tpu_bdc_cast(out, out, &s, nullptr, nullptr, output_dtype, r, RM_HALF_AWAY_FROM_ZERO);
  } else {
    const uint32_t buf = static_cast<uint32_t>(buffer_addr);
    tpu_bdc_int_mul_C(buf, in, mul, &s, nullptr, nullptr, DT_INT16, input_dtype, mul_dtype, shift,
                      round_mode, true);
    tpu_bdc_cast(out, buf, &s, nullptr, nullptr, output_dtype, DT_INT16, RM_HALF_AWAY_FROM_ZERO);
  }
}
