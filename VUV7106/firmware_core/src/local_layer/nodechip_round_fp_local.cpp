// Rounding of float values to integral values in float format, in every
// rounding mode of the compiler's list (codes 0 to 9). The modes the tensor
// engine rounds natively take one command; the others compare the fraction
// against one half and select between the two neighbours.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_utils.h"

namespace {

scalar32_t fp_const(float v, data_type_t dtype) {
  scalar32_t s;
  s.f32 = v;
  if (dtype != DT_FP32) s.u32 = tpu_fp_cast(s.u32, dtype, DT_FP32, RM_HALF_TO_EVEN);
  return s;
}

cmp_operand_t tensor_opd(uint32_t addr) { return cmp_operand_t{0, addr}; }
cmp_operand_t const_opd(float v, data_type_t dtype) {
  return cmp_operand_t{1, fp_const(v, dtype).u32};
}

}  // namespace

extern "C" void nodechip_round_fp_local(int32_t input_addr, int32_t output_addr,
                                        int32_t buffer_addr, const int32_t* shape,
                                        data_type_t dtype, int32_t round_mode, int32_t slice_size) {
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const uint32_t w0 = static_cast<uint32_t>(buffer_addr);
  const uint32_t size = static_cast<uint32_t>(slice_size);
  const uint32_t w1 = w0 + size, w2 = w0 + 2 * size, w3 = w0 + 3 * size;
  const dim4 s{shape[0], shape[1], shape[2], shape[3]};
  const cmp_operand_t half = const_opd(0.5f, dtype);
  switch (round_mode) {
    case 0:  // half away from zero
      tpu_bdc_fp_round(out, in, &s, nullptr, nullptr, dtype, RM_HALF_AWAY_FROM_ZERO);
      return;
    case 3:  // half to even
      tpu_bdc_fp_round(out, in, &s, nullptr, nullptr, dtype, RM_HALF_TO_EVEN);
      return;
    case 6:  // towards zero
      tpu_bdc_fp_round(out, in, &s, nullptr, nullptr, dtype, RM_TOWARDS_ZERO);
      return;
    case 8:  // up
      tpu_bdc_fp_round(out, in, &s, nullptr, nullptr, dtype, RM_UP);
      return;
    case 9:  // down
      tpu_bdc_fp_round(out, in, &s, nullptr, nullptr, dtype, RM_DOWN);
      return;
    case 1:    // half up: floor, plus one when the fraction is at least one half
    case 2: {  // half down: plus one when it is above one half
      tpu_bdc_fp_floor(w0, in, &s, nullptr, nullptr, dtype);
      tpu_bdc_fp_sub(in, in, w0, &s, nullptr, nullptr, nullptr, dtype);  // exact fraction
      tpu_bdc_fp_add_C(out, w0, fp_const(1.f, dtype), &s, nullptr, nullptr, dtype);
      const cmp_operand_t frac = tensor_opd(in), lo = tensor_opd(w0), hi = tensor_opd(out);
      if (round_mode == 1)
        tpu_bdc_less_select(out, &frac, &half, &lo, &hi, &s, dtype, dtype);
      else
        tpu_bdc_greater_select(out, &frac, &half, &hi, &lo, &s, dtype, dtype);
      return;
    }
    case 4: {  // half to odd: the other neighbour than half to even on a tie
      tpu_bdc_fp_floor(w0, in, &s, nullptr, nullptr, dtype);
      tpu_bdc_fp_sub(w1, in, w0, &s, nullptr, nullptr, nullptr, dtype);
      tpu_bdc_fp_round(w2, in, &s, nullptr, nullptr, dtype, RM_HALF_TO_EVEN);
      tpu_bdc_fp_add(w3, w0, w0, &s, nullptr, nullptr, nullptr, dtype);
      tpu_bdc_fp_add_C(w3, w3, fp_const(1.f, dtype), &s, nullptr, nullptr, dtype);
      tpu_bdc_fp_sub(w3, w3, w2, &s, nullptr, nullptr, nullptr, dtype);  // floor + ceil - even
      const cmp_operand_t frac = tensor_opd(w1), odd = tensor_opd(w3), even = tensor_opd(w2);
      tpu_bdc_equal_select(out, &frac, &half, &odd, &even, &s, dtype, dtype);
      return;
    }
    case 5: {  // half towards zero: truncation on a tie, else half away
      tpu_bdc_fp_round(w0, in, &s, nullptr, nullptr, dtype, RM_TOWARDS_ZERO);
      tpu_bdc_fp_round(w1, in, &s, nullptr, nullptr, dtype, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_fp_sub(in, in, w0, &s, nullptr, nullptr, nullptr, dtype);
      tpu_bdc_abs(in, in, &s, nullptr, nullptr, dtype);
      const cmp_operand_t frac = tensor_opd(in), t = tensor_opd(w0), a = tensor_opd(w1);
      tpu_bdc_equal_select(out, &frac, &half, &t, &a, &s, dtype, dtype);
      return;
    }
    case 7: {  // away from zero: ceiling of positives, floor of the rest
      tpu_bdc_fp_ceil(w0, in, &s, nullptr, nullptr, dtype);
      tpu_bdc_fp_floor(w1, in, &s, nullptr, nullptr, dtype);
      const cmp_operand_t x = tensor_opd(in), zero = const_opd(0.f, dtype), c = tensor_opd(w0),
                          f = tensor_opd(w1);
      tpu_bdc_greater_select(out, &x, &zero, &c, &f, &s, dtype, dtype);
      return;
    }
    default:
      // No path: fatal whatever the switch, never an unwritten output.
      QY_API_CHECK_ALWAYS(round_mode >= 0 && round_mode <= 9);
  }
}
