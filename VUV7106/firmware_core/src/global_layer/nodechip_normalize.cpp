// Global FP32 L2 normalisation with a per-channel or shared scale: whole
// samples per slice (h is never cut), normalised and scaled in local
// memory one slice after the other.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "normalize_limits.h"
#include "tpu_kernel.h"

extern "C" void nodechip_normalize_forward(uint64_t input_addr, uint64_t output_addr,
                                           uint64_t scale_addr, uint8_t across_spatial,
                                           uint8_t channel_shared, int32_t n, float eps,
                                           float scale_val, int32_t c, int32_t h, int32_t w,
                                           int32_t if_relu) {
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return;
  const int npu = tpu_npu_num();
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t k = (c + npu - 1) / npu, hw = (int64_t(h) * w + 15) / 16 * 16;
  const int64_t sample = normalize_limits::sample_bytes(c, h, w);
  // Whole samples: as many as three buffers hold.
  int64_t nsecs = 1;
  if (n * sample > lms) {
    nsecs = sample > lms ? n + 1 : (n + lms / sample - 1) / (lms / sample);
    QY_API_ASSERT_AS(__func__, "nh_secs.nsecs <= (u32)n && nh_secs.hsecs == 1",
                     normalize_limits::global_fits(c, h, w));
    if (nsecs > n) return;
  }
  const dim4 gshape{n, c, h, w};
  dim4 gs;
  tpu_continuous_stride(&gs, &gshape);
  for (int64_t i = 0, n0 = 0; i < nsecs; ++i) {
    const int ns = static_cast<int>(n / nsecs + (i < n % nsecs ? 1 : 0));
    const int64_t size = k * ns * hw * 4;
    const int64_t square_offset = 2 * size;
    QY_API_ASSERT_AS(__func__, "square_offset < ((1<<18) * (1<<(6)))",
                     square_offset < ((1 << 18) * (1 << 6)));
    const uint32_t sz = static_cast<uint32_t>(size);
    const dim4 shape{ns, c, h, w};
    const uint64_t off = static_cast<uint64_t>(n0 * c * h * w * 4);
    tpu_gdma_cpy_S2L(0, input_addr + off, &shape, nullptr, &gs, DT_FP32);
    tensor_normalize(0, 2 * sz, sz, ns, c, h, w, eps, across_spatial);
    if (!channel_shared) {
      const dim4 cshape{1, c, 1, 1};
      tpu_gdma_compact_S2L(0, scale_addr, &cshape, DT_FP32);
    }
    tensor_scale(2 * sz, 2 * sz, 0, ns, c, h, w, scale_val, channel_shared, if_relu);
    tpu_gdma_cpy_L2S(output_addr + off, 2 * sz, &shape, &gs, nullptr, DT_FP32);
    n0 += ns;
  }
}
