// Arithmetic shift of a local tensor by a per-channel shift tensor or a
// constant, computed in 32 bits and converted to the output type.
#include "backend_assert.h"
#include "backend_kernels.h"
#include "shift_slice_limits.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

extern "C" void nodechip_arithmetic_shift_local(int32_t input_addr, int32_t shift_addr,
                                                int32_t output_addr, int32_t buffer_addr,
                                                const int32_t* shape, int32_t dims,
                                                int32_t is_per_channel, int32_t shift_value,
                                                data_type_t input_dtype, data_type_t shift_dtype,
                                                data_type_t output_dtype, int32_t round_mode) {
  int64_t v[4] = {1, 1, 1, 1};
  for (int i = 0; i < dims; ++i) v[i < 4 ? i : 3] *= shape[i];
  const dim4 s{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
               static_cast<int>(v[3])};
  const ROUND_MODE mode = tpu_round_mode_convert(round_mode);
  const data_type_t r = (static_cast<int>(input_dtype) & 1) ? DT_INT32 : DT_UINT32;
  const uint32_t buf = static_cast<uint32_t>(buffer_addr);
  uint32_t src = static_cast<uint32_t>(input_addr);
  data_type_t src_dtype = input_dtype;
  if (tpu_data_type_size(input_dtype) != 4) {
    tpu_bdc_cast(buf, src, &s, nullptr, nullptr, r, input_dtype, RM_HALF_AWAY_FROM_ZERO);
    src = buf;
    src_dtype = r;
  }
  if (is_per_channel == 1) {
    const dim4 per_channel{0, 1, 0, 0};
    tpu_bdc_arithmetic_shift(buf, src, static_cast<uint32_t>(shift_addr), &s, nullptr, nullptr,
                             &per_channel, r, src_dtype, shift_dtype, mode);
  } else {
    const int8_t count = static_cast<int8_t>(shift_value);
    QY_API_ASSERT(shift_slice_limits::constant_shift_fits(count));
    if (count > 0) {
      // The shift command keeps the low 32 bits where a left shift saturates;
      // adding 0 with the result shift saturates the exact shifted value.
      scalar32_t zero;
      zero.u32 = 0;
      tpu_bdc_int_add_C(buf, src, zero, &s, nullptr, nullptr, r, src_dtype,
                        r == DT_INT32 ? DT_INT8 : DT_UINT8, count, mode, true);
    } else {
      tpu_bdc_arithmetic_shift_C(buf, src, count, &s, nullptr, nullptr, r, src_dtype, mode);
    }
  }
  tpu_bdc_cast(static_cast<uint32_t>(output_addr), buf, &s, nullptr, nullptr, output_dtype, r,
               RM_HALF_AWAY_FROM_ZERO);
}
