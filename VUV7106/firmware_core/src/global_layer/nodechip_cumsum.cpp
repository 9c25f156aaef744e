// Running sum of a float tensor in global memory along one of its four
// dimensions. The tensor is cut into one piece per index of the axis and
// every piece stays resident in local memory: there is no slicing.
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "cumsum_limits.h"
#include "tpu_kernel.h"

extern "C" void nodechip_cumsum(uint64_t input_addr, uint64_t output_addr, int32_t axis, int32_t n,
                                int32_t c, int32_t h, int32_t w, data_type_t dtype) {
  printf("nodechip_cumsum axis = %d:\n", axis);
  // The axis picks the piece layout below: an unknown one has no layout.
  if (axis < 0 || axis > 3)
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, __func__, __LINE__, "false",
                        "cumsum calculate dim must >= 0 and <= 3\n");
  const int64_t N = n, C = c, H = h, W = w;
  const int64_t dims[4] = {N, C, H, W};
  const int64_t L = dims[axis];
  const int64_t size = tpu_data_type_size(dtype);
  auto per_npu = [&](int64_t channels, int64_t rows, int64_t plane) {
    return cumsum_limits::piece_bytes(channels, rows, plane, static_cast<int>(size));
  };
  // Piece i holds the elements with index i on the axis; its global start
  // advances by the axis' stride.
  dim4 piece;
  dim4 gstride;
  int64_t piece_bytes = 0, axis_stride = 0;
  switch (axis) {
    case 0:
      piece = dim4{1, c, h, w};
      gstride = dim4{c * h * w, h * w, w, 1};
      piece_bytes = per_npu(C, 1, H * W);
      axis_stride = C * H * W;
      break;
    case 1:
      // The channel's plane of every sample, the samples spread over NPUs.
      piece = dim4{1, n, h, w};
      gstride = dim4{c * h * w, c * h * w, w, 1};
      piece_bytes = per_npu(N, 1, H * W);
      axis_stride = H * W;
      break;
    case 2:
      piece = dim4{n, c, 1, w};
      gstride = dim4{c * h * w, h * w, w, 1};
      piece_bytes = per_npu(C, N, W);
      axis_stride = W;
      break;
    default:
      piece = dim4{n, c, h, 1};
      gstride = dim4{c * h * w, h * w, w, 1};
      piece_bytes = per_npu(C, N, H);
      axis_stride = 1;
      break;
  }
  const bool size_ok = piece_bytes > 0 && L > 0;
  QY_ASSERT_AS_INFO(__func__, "false", size_ok, "cumsum error size\n");
  if (!size_ok) return;
  // Every piece must be resident at once: a larger tensor would run past
  // the local memory.
  if (!cumsum_limits::call_fits(axis, N, C, H, W, static_cast<int>(size)))
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, __func__, __LINE__, "false",
                        "cumsum input tensor is too large, need to slice\n");
  for (int64_t i = 0; i < L; ++i)
    tpu_gdma_cpy_S2L(static_cast<uint32_t>(i * piece_bytes),
                     input_addr + static_cast<uint64_t>(i * axis_stride * size), &piece, nullptr,
                     &gstride, dtype);
  for (int64_t i = 0; i < L; ++i) {
    const uint32_t cur = static_cast<uint32_t>(i * piece_bytes);
    if (i > 0)
      tpu_bdc_fp_add(cur, cur, static_cast<uint32_t>((i - 1) * piece_bytes), &piece, nullptr,
                     nullptr, nullptr, dtype);
    tpu_gdma_cpy_L2S(output_addr + static_cast<uint64_t>(i * axis_stride * size), cur, &piece,
                     &gstride, nullptr, dtype);
  }
}
