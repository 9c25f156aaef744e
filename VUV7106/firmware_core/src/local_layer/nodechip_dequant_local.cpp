// Dequantisation of a local 8- or 16-bit tensor: to FP32 with a scale and
// zero point, or to wider integers with a multiplier and shift (one native
// command, or three 32-bit steps).
#include "backend_kernels.h"
#include "local_kernel_frame.h"

// Two kernels turn quantised local tensors into real or wider integer values. The float one issues
// a single command, taking its constants from the coefficient table or from scalar arguments
// according to the per-channel flag. The integer one does the same in mode 0, while mode 1
// subtracts the zero point, multiplies, then shifts and narrows. Those steps share one INT32 work
// area that each overwrites in place, so their order is fixed and the input stays intact.
extern "C" void nodechip_dequant_float_local(int32_t input_addr, int32_t output_addr,
                                             int32_t coeff_addr, int32_t n, int32_t c, int32_t h,
                                             int32_t w, float scale_value, bool is_perchannel,
                                             int32_t zero_point, data_type_t dtype) {
  const dim4 shape{n, c, h, w};
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  if (is_perchannel)
    tpu_bdc_fp32_pc_dequant(out, in, static_cast<uint32_t>(coeff_addr), &shape, dtype,
                            RM_HALF_AWAY_FROM_ZERO);
  else
    tpu_bdc_fp32_dequant(out, in, &shape, scale_value, static_cast<int16_t>(zero_point), dtype,
                         RM_HALF_AWAY_FROM_ZERO);
}

// The buffer is touched in mode 1 only, where it must hold the whole slice as INT32.
extern "C" void nodechip_dequant_int_local(int32_t input_addr, int32_t output_addr,
                                           int32_t coeff_addr, int32_t buffer_addr, int32_t n,
                                           int32_t c, int32_t h, int32_t w, uint8_t is_perchannel,
                                           int32_t multiplier, int8_t shift, uint16_t offset,
                                           int32_t mode, int32_t lshift, data_type_t input_dtype,
                                           data_type_t output_dtype, ROUND_MODE round_mode) {
  const dim4 shape{n, c, h, w};
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const uint32_t pc = static_cast<uint32_t>(coeff_addr), buf = static_cast<uint32_t>(buffer_addr);
  // The offset arrives unsigned but carries a signed zero point: 65535 becomes -1.
  const int16_t zero_point = static_cast<int16_t>(offset);
  if (mode == 0) {
    if (is_perchannel)
      tpu_bdc_int_pc_dequant(out, in, pc, &shape, output_dtype, input_dtype, round_mode);
    else
      tpu_bdc_int_dequant(out, in, &shape, zero_point, multiplier, shift, output_dtype,
                          input_dtype, round_mode);
    return;
  }
  KERNEL_ASSERT_AS(__func__, "0", mode == 1);
  if (mode != 1) return;
  // The product keeps its high bits: a right shift by 31 - lshift.
  const int8_t high_shift = static_cast<int8_t>(static_cast<uint8_t>(lshift) - 31);
  if (!is_perchannel) {
    scalar32_t zp, m;
    zp.s32 = zero_point;
    m.s32 = multiplier;
    tpu_bdc_int_sub_C(buf, in, zp, &shape, nullptr, nullptr, DT_INT32, input_dtype, DT_INT16, 0,
                      RM_HALF_AWAY_FROM_ZERO, true);
    // A negative shift moves right: lshift 1 gives -30, so a difference of 100 times a multiplier
    // of 1 << 30 comes back as 100.
    tpu_bdc_int_mul_C(buf, buf, m, &shape, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32,
                      high_shift, ROUND_HALF_UP, true);
    // Adding zero leaves the value alone; the command is used for its shift, rounding and
    // conversion to the output type.
    tpu_bdc_int_add_C(out, buf, scalar32_t{0}, &shape, nullptr, nullptr, output_dtype, DT_INT32,
                      DT_INT32, shift, round_mode, true);
    return;
  }
  // One row of (zero point, multiplier, shift) per channel, read for every
  // batch item, row and column.
  const int eu = tpu_eu_num(DT_INT32);
  // The zero strides make the whole channel reread one row. Its three INT32 entries sit at byte
  // offsets 0, 4 and 8, padded to a full EU row: with 16 units the channel stride is 16 elements,
  // not 3.
  const dim4 pcs{0, (3 + eu - 1) / eu * eu, 0, 0};
  tpu_bdc_int_sub(buf, in, pc, &shape, nullptr, nullptr, &pcs, DT_INT32, input_dtype, DT_INT32, 0,
                  RM_HALF_AWAY_FROM_ZERO, true);
  tpu_bdc_int_mul(buf, buf, pc + 4, &shape, nullptr, nullptr, &pcs, DT_INT32, DT_INT32, DT_INT32,
                  high_shift, ROUND_HALF_UP, true);
  // An INT32 result can go straight to the output; other types are shifted in the buffer first and
  // converted afterwards.
  if (output_dtype == DT_INT32) {
    tpu_bdc_arithmetic_shift(out, buf, pc + 8, &shape, nullptr, nullptr, &pcs, DT_INT32, DT_INT32,
                             DT_INT32, round_mode);
    return;
  }
  tpu_bdc_arithmetic_shift(buf, buf, pc + 8, &shape, nullptr, nullptr, &pcs, DT_INT32, DT_INT32,
                           DT_INT32, round_mode);
  // The table's shift is already applied, so this passes 0 and only converts the type.
  tpu_bdc_int_add_C(out, buf, scalar32_t{0}, &shape, nullptr, nullptr, output_dtype, DT_INT32,
                    DT_INT32, 0, round_mode, true);
}
