// Pieces the local reduction, softmax and arg kernels share: the reduction
// methods, pooling with the reductions' fixed geometry (no pad, stride and
// dilation 1), float constants in a kernel's type and the EU-row tail fill.
#ifndef LOCAL_REDUCE_UTIL_H_
#define LOCAL_REDUCE_UTIL_H_

#include "dynamic_layer_ir.h"
#include "layer_param_records.h"
#include "reduce_method_codes.h"
#include "tpu_kernel.h"

namespace local_reduce {

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }

// An FP32 value given by its bits, cast to dtype.
inline scalar32_t fp_scalar_bits(uint32_t fp32_bits, data_type_t dtype) {
  scalar32_t s;
  s.u32 =
      dtype == DT_FP32 ? fp32_bits : tpu_cast(fp32_bits, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  return s;
}
inline scalar32_t fp_scalar(float v, data_type_t dtype) {
  scalar32_t s;
  s.f32 = v;
  return fp_scalar_bits(s.u32, dtype);
}

// Float pooling with zero pads, stride and dilation 1: max, or average
// with the given scale.
inline void fp_pool(uint32_t output_addr, uint32_t input_addr, const dim4& shape, dim2 kernel,
                    bool is_max, float scale, data_type_t dtype) {
  const padding_t pad{0, 0, 0, 0};
  const dim2 one{1, 1};
  if (is_max) {
    scalar32_t zero;
    zero.u32 = 0;
    tpu_bdc_fp_max_pool2d(output_addr, input_addr, &shape, &kernel, &pad, &one, &one, dtype, zero);
  } else {
    tpu_bdc_fp_avg_pool2d(output_addr, input_addr, &shape, &kernel, &pad, &one, &one, dtype,
                          fp_scalar(scale, dtype));
  }
}

// dst = 0 - src, aligned.
inline void fp_negate(uint32_t dst_addr, uint32_t src_addr, const dim4& shape, data_type_t dtype) {
  tpu_bdc_fp_C_sub(dst_addr, src_addr, fp_scalar(0.f, dtype), &shape, nullptr, nullptr, dtype);
}

// Sets elements r .. rows * EU - 1 of every channel row of the row view
// (n, c, rows, EU) to fill.
inline void fill_row_tail(uint32_t addr, const dim4& row_view, int r, scalar32_t fill,
                          data_type_t dtype) {
  const int eu = row_view.w;
  dim4 stride;
  tpu_aligned_stride(&stride, 0, &row_view, dtype);
  const dim4 tail{row_view.n, row_view.c, 1, eu - r % eu};
  tpu_bdc_set_C(addr + static_cast<uint32_t>(r * tpu_data_type_size(dtype)), fill, &tail, &stride,
                dtype);
}

// The entry's 8-bit dispatch.
void reduce_fix8b_dispatch(uint32_t input_addr, uint32_t output_addr, uint32_t buffer_addr,
                           const dim4& shape, const reduce_full_local_param_t* param,
                           data_type_t input_dtype, data_type_t output_dtype);

}  // namespace local_reduce

#endif  // LOCAL_REDUCE_UTIL_H_
