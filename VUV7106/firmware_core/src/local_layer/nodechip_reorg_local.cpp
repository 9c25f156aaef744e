// Local reorganisation from depth to space: the channel group of every
// phase but the first is moved to NPU 0 of the work buffer by cross-NPU
// copies, then one strided tensor-engine copy per phase spreads its group
// over the output's rows and columns.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "tpu_kernel.h"

extern "C" void nodechip_reorg_local(int32_t input_addr, int32_t buffer_addr, int32_t output_addr,
                                     const int32_t* input_shape, int32_t input_dims,
                                     int32_t block_h, int32_t block_w, int32_t is_inversed,
                                     data_type_t dtype) {
  // Stops whatever the switch says: the output would stay unwritten.
  if (input_dims != 4)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_reorg_local", "input_dims == 4");
  if (block_h != block_w)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_reorg_local",
                            "hstride == wstride");
  // Space to depth regroups whole channels across NPUs; layer groups keep
  // it global.
  if (is_inversed == 0)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_reorg_local", "reverse != 0");
  const int n = input_shape[0], C = input_shape[1], H = input_shape[2], W = input_shape[3];
  const int st = block_h;
  if (n <= 0 || C <= 0 || H <= 0 || W <= 0 || st <= 0) return;
  KERNEL_ASSERT(C % (st * st) == 0);
  const int npu = tpu_npu_num(), es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const int cg = (C + npu - 1) / npu;
  const int plane = (H * W + eu - 1) / eu * eu;
  const uint32_t item = static_cast<uint32_t>(cg * plane * es);
  const uint32_t B = static_cast<uint32_t>(n) * item;
  const int r = C / (st * st);
  const uint32_t in0 = static_cast<uint32_t>(input_addr);
  const uint32_t lane_bits = 18, lane0 = in0 >> lane_bits, offset0 = in0 & ((1u << lane_bits) - 1);
  // Address of input channel k (of item 0).
  auto channel = [&](int k) {
    const uint32_t g = lane0 + static_cast<uint32_t>(k);
    return ((g % static_cast<uint32_t>(npu)) << lane_bits) + offset0 +
           (g / static_cast<uint32_t>(npu)) * static_cast<uint32_t>(plane * es);
  };
  const dim4 group{1, r, H, W};
  for (int i = 1; i < st * st; ++i)
    for (int b = 0; b < n; ++b)
      tpu_bdc_cpy_cross_npu(static_cast<uint32_t>(buffer_addr) + (i - 1) * B + b * item,
                            channel(i * r) + b * item, &group, dtype);
  const int A = (H * st * W * st + eu - 1) / eu * eu;
  const dim4 shape{n, r, H, W};
  const dim4 src{cg * plane, plane, W, 1};
  const dim4 dst{(r + npu - 1) / npu * A, A, st * W * st, st};
  for (int i = 0; i < st * st; ++i) {
    const uint32_t from = i == 0 ? in0 : static_cast<uint32_t>(buffer_addr) + (i - 1) * B;
    const uint32_t to = static_cast<uint32_t>(output_addr) +
                        static_cast<uint32_t>(es * ((i / st) * W * st + i % st));
    tpu_bdc_cpy(to, from, &shape, &dst, &src, dtype);
  }
}
