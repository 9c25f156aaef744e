// Global split: the input viewed as (1, outer, axis, inner), each part one
// strided copy of its rows along the axis.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

#ifndef FW_MAX_SHAPE_DIMS
#define FW_MAX_SHAPE_DIMS 8
#endif

extern "C" {

// split_num 1 is an equal split into split_size[0] parts; otherwise the
// parts are split_size[0 .. split_num - 1] from the start of the axis.
// output_addrs and split_size carry host pointers.
void nodechip_split(uint64_t input_addr, uint64_t output_addrs_ptr, const int32_t* input_shape,
                    int32_t shape_dim, int32_t split_axis, uint64_t split_size_ptr,
                    int32_t split_num, data_type_t dtype) {
  const uint64_t* output_addrs = reinterpret_cast<const uint64_t*>(output_addrs_ptr);
  const int32_t* split_size = reinterpret_cast<const int32_t*>(split_size_ptr);
  QY_API_CHECK_ALWAYS(output_addrs != nullptr && split_size != nullptr);
  const int dsize = tpu_data_type_size(dtype);
  if (split_axis < 0) split_axis += shape_dim;
  QY_API_CHECK_ALWAYS(0 < shape_dim && shape_dim <= FW_MAX_SHAPE_DIMS);
  QY_API_CHECK_ALWAYS(0 <= split_axis && split_axis < shape_dim);
  QY_API_CHECK_ALWAYS(split_num >= 0);
  for (int k = 0; k < shape_dim; ++k) QY_API_CHECK_ALWAYS(input_shape[k] > 0);
  const int axis_size = input_shape[split_axis];
  if (split_num == 1) {
    QY_API_CHECK_ALWAYS(split_size[0] <= input_shape[split_axis]);
    // An equal split: a count that leaves a remainder would drop it.
    QY_API_CHECK_ALWAYS(split_size[0] > 0 && axis_size % split_size[0] == 0);
  } else {
    int64_t full_size = 0;
    for (int k = 0; k < split_num; ++k) {
      QY_API_CHECK_ALWAYS(split_size[k] > 0);
      full_size += split_size[k];
    }
    QY_API_CHECK_ALWAYS(full_size <= input_shape[split_axis]);
  }
  int64_t out_num = 1, inner_num = 1;
  for (int k = 0; k < split_axis; ++k) out_num *= input_shape[k];
  QY_API_CHECK_ALWAYS(out_num <= INT32_MAX);
  for (int k = split_axis + 1; k < shape_dim; ++k) inner_num *= input_shape[k];
  QY_API_CHECK_ALWAYS(inner_num <= INT32_MAX);
  const dim4 in_view = {1, static_cast<int>(out_num), axis_size, static_cast<int>(inner_num)};
  dim4 src_stride;
  tpu_continuous_stride(&src_stride, &in_view);
  const int parts = split_num == 1 ? split_size[0] : split_num;
  uint64_t offset = 0;
  for (int k = 0; k < parts; ++k) {
    const int h = split_num == 1 ? axis_size / split_size[0] : split_size[k];
    const dim4 shape = {1, static_cast<int>(out_num), h, static_cast<int>(inner_num)};
    tpu_gdma_cpy_S2S(output_addrs[k], input_addr + offset, &shape, nullptr, &src_stride, dtype);
    offset += static_cast<uint64_t>(inner_num) * h * dsize;
  }
}

}  // extern "C"
