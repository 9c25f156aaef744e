// Channel shuffle of a tensor in global memory: output channel
// i * group + g is input channel g * (C / group) + i, one strided copy per
// column of the group table.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "shuffle_channel_limits.h"
#include "tpu_kernel.h"

extern "C" void nodechip_shuffle_channel(uint64_t input_addr, uint64_t output_addr,
                                         const int32_t* input_shape, int32_t input_dims,
                                         int32_t group, data_type_t dtype) {
  // The shape is read up to the dim count: it must lie within the record.
  QY_API_CHECK_ALWAYS(input_dims >= 0 && input_dims <= 8);
  const int N = input_dims > 0 ? input_shape[0] : 1;
  const int C = input_dims > 1 ? input_shape[1] : 1;
  const int H = input_dims > 2 ? input_shape[2] : 1;
  int W = 1;
  for (int i = 3; i < input_dims; ++i) W *= input_shape[i];
  const int tsize = tpu_data_type_size(dtype);
  const int group_row = group;
  // A zero group would divide by zero.
  QY_API_CHECK_ALWAYS(group_row > 0);
  const int group_col = C / group_row;
  QY_API_ASSERT_AS("nodechip_shuffle_channel",
                   "p_shape.c == (group_row * group_col) && \"Wrong group size.\"",
                   shuffle_channel_limits::group_fits(C, group_row));
  const int64_t plane = static_cast<int64_t>(H) * W;
  for (int i = 0; i < group_col; ++i) {
    const dim4 shape = {N, group_row, H, W};
    const dim4 dst = {C * H * W, H * W, W, 1};
    const dim4 src = {C * H * W, group_col * H * W, W, 1};
    tpu_gdma_cpy_S2S(output_addr + static_cast<uint64_t>(i) * group_row * plane * tsize,
                     input_addr + static_cast<uint64_t>(i) * plane * tsize, &shape, &dst, &src,
                     dtype);
  }
}
