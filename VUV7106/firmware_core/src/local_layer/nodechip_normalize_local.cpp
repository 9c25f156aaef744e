// L2 normalisation and scaling of FP32 local tensors. The sum over the
// channels is a 1x1 convolution with constant weights 1.0 that writes the
// sum into every output channel, so each lane receives it.
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

namespace {

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

}  // namespace

extern "C" void tensor_normalize(uint32_t bottom_lo, uint32_t top_lo, uint32_t imm_buffer_lo,
                                 int32_t n, int32_t c, int32_t h, int32_t w, float eps,
                                 int32_t across_spatial) {
  printf(
      "[DBG] %s: bottom_lo = 0x%08x, top_lo = 0x%08x, n=%d, c=%d, h=%d, w=%d, "
      "across_spatial=%d, eps=%g\n",
      __func__, bottom_lo, top_lo, n, c, h, w, across_spatial, eps);
  fflush(stdout);
  QY_API_ASSERT_AS(__func__, "imm_buffer_lo < ((1<<18) * (1<<(6)))",
                   imm_buffer_lo < ((1 << 18) * (1 << 6)));
  const dim4 shape{n, c, h, w};
  const dim2 one_k{1, 1}, one{1, 1};
  const padding_t no_pad{0, 0, 0, 0};
  tpu_bdc_fp_mul(imm_buffer_lo, bottom_lo, bottom_lo, &shape, nullptr, nullptr, nullptr, DT_FP32);
  // top = the channel sum of x^2, repeated on every channel.
  tpu_bdc_fp_conv2d_kernel_const(top_lo, imm_buffer_lo, 0, f32(1.0f), &shape, nullptr, c, &one_k,
                                 &no_pad, &one, &one, DT_FP32, DT_FP32, false, false);
  if (across_spatial) {
    const dim2 plane{h, w};
    const dim4 per{n, c, 1, 1};
    tpu_bdc_fp_avg_pool2d(imm_buffer_lo, top_lo, &shape, &plane, &no_pad, &one, &one, DT_FP32,
                          f32(1.0f));
    tpu_bdc_fp_add_C(imm_buffer_lo, imm_buffer_lo, f32(eps), &per, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp32_rsqrt(imm_buffer_lo, imm_buffer_lo, &per);
    dim4 st;
    tpu_aligned_stride(&st, 0, &per, DT_FP32);
    st.h = st.w = 0;
    tpu_bdc_fp_mul(top_lo, bottom_lo, imm_buffer_lo, &shape, nullptr, nullptr, &st, DT_FP32);
    return;
  }
  tpu_bdc_fp_add_C(top_lo, top_lo, f32(eps), &shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp32_rsqrt(top_lo, top_lo, &shape);
  tpu_bdc_fp_mul(top_lo, bottom_lo, top_lo, &shape, nullptr, nullptr, nullptr, DT_FP32);
}

extern "C" void tensor_scale(uint32_t bottom_lo, uint32_t top_lo, uint32_t scale_lo, int32_t n,
                             int32_t c, int32_t h, int32_t w, float scale, int32_t channel_shared,
                             int32_t relu) {
  printf(
      "[DBG] %s: bottom_lo = 0x%08x, top_lo = 0x%08x, scale_lo = 0x%08x, n=%d, c=%d, h=%d, "
      "w=%d, channel_shared=%d, scale=%g, relu=%d\n",
      __func__, bottom_lo, top_lo, scale_lo, n, c, h, w, channel_shared, scale, relu);
  fflush(stdout);
  const dim4 shape{n, c, h, w};
  if (channel_shared) {
    tpu_bdc_fp_mul_C(top_lo, bottom_lo, f32(scale), &shape, nullptr, nullptr, DT_FP32);
  } else {
    const dim4 st{0, 1, 0, 0};  // compact, one value per channel
    tpu_bdc_fp_mul(top_lo, bottom_lo, scale_lo, &shape, nullptr, nullptr, &st, DT_FP32);
  }
  if (relu) tpu_bdc_relu(top_lo, top_lo, &shape, nullptr, nullptr, DT_FP32);
}

extern "C" void tensor_sumc(uint32_t input_addr, uint32_t output_addr, int32_t n, int32_t c,
                            int32_t h, int32_t w) {
  const dim4 shape{n, c, h, w}, first{n, 1, h, w};
  dim4 st;
  tpu_aligned_stride(&st, 0, &shape, DT_FP32);
  const dim2 one_k{1, 1}, one{1, 1};
  const padding_t no_pad{0, 0, 0, 0};
  tpu_bdc_fp_conv2d_kernel_const(output_addr, input_addr, 0, f32(1.0f), &shape, &st, 1, &one_k,
                                 &no_pad, &one, &one, DT_FP32, DT_FP32, false, false);
  tpu_bdc_fp_conv2d_kernel_const(output_addr, output_addr, 0, f32(1.0f), &first, nullptr, c,
                                 &one_k, &no_pad, &one, &one, DT_FP32, DT_FP32, false, false);
}

extern "C" void tensor_reduce_hw(uint32_t addr, int32_t element_size, int32_t c, int32_t h,
                                 int32_t w) {
  int L = h * w;
  const dim4 view{1, c, 1, L};
  dim4 st;
  tpu_aligned_stride(&st, 0, &view, DT_FP32);
  while (L > 1) {
    printf("[DBG] reduce_len=%d\n", L);
    fflush(stdout);
    const int half = L / 2;
    L -= half;
    const dim4 part{1, c, 1, half};
    tpu_bdc_fp_add(addr, addr, addr + static_cast<uint32_t>(element_size * L), &part, &st, &st, &st,
                   DT_FP32);
  }
}

extern "C" void nodechip_normalize_forward_local(int32_t input_addr, int32_t output_addr,
                                                 int32_t scale_addr, int32_t buffer_addr,
                                                 uint8_t across_spatial, uint8_t channel_shared,
                                                 float eps, float scale_val, int32_t n, int32_t c,
                                                 int32_t h, int32_t w, int32_t if_relu) {
  const uint32_t top = static_cast<uint32_t>(output_addr);
  tensor_normalize(static_cast<uint32_t>(input_addr), top, static_cast<uint32_t>(buffer_addr), n,
                   c, h, w, eps, across_spatial);
  tensor_scale(top, top, static_cast<uint32_t>(scale_addr), n, c, h, w, scale_val, channel_shared,
               if_relu);
}
