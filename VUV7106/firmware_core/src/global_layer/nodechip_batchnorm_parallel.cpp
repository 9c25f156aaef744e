// Global float batch norm: the two per-channel coefficient vectors stay in
// local memory while the tensor passes through in n, h and w sections.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "gdma_cmd_format.h"
#include "tpu_kernel.h"

namespace {

// Channels [c0, c0 + c) of a tensor of `whole_c` channels.
void batchnorm_channels(uint64_t input_addr, uint64_t mean_addr, uint64_t variance_addr,
                        uint64_t output_addr, int32_t n, int32_t whole_c, int32_t c0, int32_t c,
                        float relu_limit, int32_t h, int32_t w, int32_t if_relu,
                        data_type_t dtype) {
  const int npu = tpu_npu_num(), es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const uint64_t first = static_cast<uint64_t>(c0) * es;
  input_addr += first * h * w;
  output_addr += first * h * w;
  mean_addr += first;
  variance_addr += first;
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t k = (c + npu - 1) / npu, cb = k * es;
  auto up = [](int64_t x, int64_t a) { return (x + a - 1) / a * a; };
  const int64_t data_start = up(2 * cb, 64), coeff_area = up(2 * cb, 128);
  const int64_t buf = (lms - coeff_area) / 2;

  int nsecs = 1, hsecs = 1, wsecs = 1;
  auto slice_bytes = [&]() {
    const int64_t hs = (h + hsecs - 1) / hsecs, ws = (w + wsecs - 1) / wsecs;
    return (n + nsecs - 1) / nsecs * k * up(hs * ws * es, 64);
  };
  if (up(static_cast<int64_t>(h) * w, eu) * k * n * es > buf) {
    while (slice_bytes() > buf) {
      if (nsecs < n) {
        ++nsecs;
      } else if (hsecs < h) {
        ++hsecs;
      } else if (wsecs < w) {
        ++wsecs;
      } else {
        QY_API_ASSERT_AS("bn_split_nh_par", "0", false);
        return;
      }
    }
  }
  // The coefficients are loaded once the plan is known to fit.
  const dim4 cshape{1, c, 1, 1};
  dim4 cstride;
  tpu_compact_stride(&cstride, 0, &cshape);
  tpu_gdma_cpy_S2L(0, mean_addr, &cshape, &cstride, nullptr, dtype);
  tpu_gdma_cpy_S2L(static_cast<uint32_t>(cb), variance_addr, &cshape, &cstride, nullptr, dtype);
  // Every slice holds at most the sizes the fit was checked with.
  const int nstep = (n + nsecs - 1) / nsecs, hstep = (h + hsecs - 1) / hsecs,
            wstep = (w + wsecs - 1) / wsecs;
  const uint32_t data = static_cast<uint32_t>(data_start);
  const uint32_t work = static_cast<uint32_t>(data_start + buf);
  const dim4 gshape{n, whole_c, h, w};
  dim4 gs;
  tpu_continuous_stride(&gs, &gshape);
  for (int n0 = 0; n0 < n; n0 += nstep)
    for (int h0 = 0; h0 < h; h0 += hstep)
      for (int w0 = 0; w0 < w; w0 += wstep) {
        const int ns = std::min(nstep, n - n0), hs = std::min(hstep, h - h0),
                  ws = std::min(wstep, w - w0);
        const dim4 shape{ns, c, hs, ws};
        const uint64_t off =
            static_cast<uint64_t>(((static_cast<int64_t>(whole_c) * n0 * h + h0) * w + w0) * es);
        tpu_gdma_cpy_S2L(data, input_addr + off, &shape, nullptr, &gs, dtype);
        nodechip_batchnorm_layer_local_v2(relu_limit, data, data, 0, static_cast<uint32_t>(cb), ns,
                                          c, hs, ws, if_relu, dtype, work);
        tpu_gdma_cpy_L2S(output_addr + off, data, &shape, &gs, nullptr, dtype);
      }
}

}  // namespace

// A command's channel field holds at most 65535 channels: more go as blocks
// of whole lane rounds, each with its own coefficients.
extern "C" void nodechip_batchnorm_forward(uint64_t input_addr, uint64_t mean_addr,
                                           uint64_t variance_addr, uint64_t output_addr, int32_t n,
                                           int32_t c, float relu_limit, int32_t h, int32_t w,
                                           int32_t if_relu, data_type_t dtype) {
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return;
  const int block = GDMA_MAX_C / tpu_npu_num() * tpu_npu_num();
  for (int c0 = 0; c0 < c; c0 += block)
    batchnorm_channels(input_addr, mean_addr, variance_addr, output_addr, n, c, c0,
                       std::min(block, c - c0), relu_limit, h, w, if_relu, dtype);
}
