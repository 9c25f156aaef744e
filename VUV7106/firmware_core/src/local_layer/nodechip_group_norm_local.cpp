// Local FP32 group normalisation: the mean and variance of every group of
// consecutive channels over the group's channels, the depth planes and h, w,
// then the optional per-channel weight and bias. Group sums are a 1x1
// constant-weight convolution over the group's channels and a broadcast of
// the sum to the group's lanes.
#include <cstdint>

#include "backend_kernels.h"
#include "fp32_kernel_limits.h"
#include "group_norm_limits.h"
#include "local_kernel_frame.h"

namespace {

scalar32_t f32_in(float v, data_type_t dtype) {
  uint32_t bits;
  __builtin_memcpy(&bits, &v, 4);
  scalar32_t s;
  s.u32 = tpu_cast(bits, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  return s;
}

int ceil_div_i(int a, int b) { return (a + b - 1) / b; }

}  // namespace

extern "C" void reduce_mean_hw(uint32_t output_addr, uint32_t input_addr, uint32_t buffer_addr,
                               const dim4* shape, data_type_t dtype, float scale) {
  const int E = tpu_eu_num(dtype), size = tpu_data_type_size(dtype);
  const int r = shape->h * shape->w, rows = ceil_div_i(r, E);
  const dim4 row_view{shape->n, shape->c, rows, E};
  dim4 rs;
  tpu_aligned_stride(&rs, 0, &row_view, dtype);
  if (r % E != 0) {
    // The tail of each channel row joins the sum as zeros.
    const dim4 tail{shape->n, shape->c, 1, E - r % E};
    const dim4 ts{rs.n, rs.c, 1, 1};
    tpu_bdc_set_C(input_addr + static_cast<uint32_t>(r * size), f32_in(0.0f, dtype), &tail, &ts,
                  dtype);
  }
  const padding_t no_pad{0, 0, 0, 0};
  const dim2 one{1, 1}, down{rows, 1}, across{1, E};
  tpu_bdc_fp_avg_pool2d(buffer_addr, input_addr, &row_view, &down, &no_pad, &one, &one, dtype,
                        f32_in(1.0f, dtype));
  const dim4 lanes{shape->n, shape->c, 1, E};
  tpu_bdc_fp_avg_pool2d(output_addr, buffer_addr, &lanes, &across, &no_pad, &one, &one, dtype,
                        f32_in(scale, dtype));
}

extern "C" void reduce_mean_chw_per_group(uint32_t result_addr, uint32_t input_addr,
                                          uint32_t partial_addr, uint32_t gather_addr,
                                          const dim4* input_shape, int depth, float scale,
                                          int group_num, data_type_t dtype) {
  const int npu = tpu_npu_num(), EU = tpu_eu_num(dtype), size = tpu_data_type_size(dtype);
  const int c = input_shape->c, P = input_shape->n, K = depth, n = P / K, G = group_num;
  const int g = c / G, cpn = ceil_div_i(c, npu);
  const uint32_t Q = c == G ? result_addr : partial_addr;
  reduce_mean_hw(Q, input_addr, c == G ? partial_addr : result_addr, input_shape, dtype, scale);
  const padding_t no_pad{0, 0, 0, 0};
  const dim2 one{1, 1};
  if (K > 1) {
    // Depth plane k of item i is plane k * n + i: gather the K planes of
    // each item along w and average them.
    const int aK = ceil_div_i(K, EU) * EU;
    const dim4 gshape{n, c, 1, K}, src{cpn * EU, EU, 0, cpn * n * EU}, dst{cpn * aK, aK, 0, 1};
    tpu_bdc_cpy(gather_addr, Q, &gshape, &dst, &src, dtype);
    const dim2 kernel{1, K};
    tpu_bdc_fp_avg_pool2d(Q, gather_addr, &gshape, &kernel, &no_pad, &one, &one, dtype,
                          f32_in(1.0f / static_cast<float>(K), dtype));
  }
  if (c != G) {
    const bool use_opt = npu % g == 0;
    // A group straddling the last lane would be summed wrongly: stop
    // whatever the switch.
    if (!group_norm_limits::local_fits(c, G, npu))
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "reduce_mean_chw_per_group",
                              "use_opt || input_shape->c <= NPU_NUM");
    const dim4 view = use_opt ? dim4{cpn * n, g, 1, 1} : dim4{n, g, 1, 1};
    dim4 vs;
    const dim4 stride_of = use_opt ? view : dim4{n, c, 1, 1};
    tpu_aligned_stride(&vs, 0, &stride_of, dtype);
    const int groups = use_opt ? (G < npu / g ? G : npu / g) : G;
    const dim2 k1{1, 1};
    for (int j = 0; j < groups; ++j) {
      const int first = j * g;
      const uint32_t offset =
          static_cast<uint32_t>((first % npu) * tpu_local_mem_size_per_npu() +
                                (first / npu) * EU * size);
      tpu_bdc_fp_conv2d_kernel_const(result_addr + offset, Q + offset, 0, f32_in(1.0f, dtype),
                                     &view, &vs, 1, &k1, &no_pad, &one, &one, dtype, dtype, false,
                                     false);
      tpu_bdc_npu_bcast(result_addr + offset, result_addr + offset, &view, dtype);
    }
  }
  if (K > 1) {
    const dim4 rep{K - 1, npu * cpn * n, 1, 1}, src{0, EU, 1, 1};
    tpu_bdc_cpy(result_addr + static_cast<uint32_t>(cpn * n * EU * size), result_addr, &rep,
                nullptr, &src, dtype);
  }
}

extern "C" void nodechip_group_norm_local(int32_t input_addr, int32_t weight_addr,
                                          int32_t bias_addr, int32_t buffer_addr,
                                          int32_t output_addr, int32_t n, float eps, int32_t c,
                                          int32_t h, int32_t w, int32_t d, int32_t group_num,
                                          int32_t affine, data_type_t dtype) {
  // A zero group count would divide by zero whatever the switch.
  QY_API_CHECK_ALWAYS(group_num > 0 && c >= group_num);
  // The statistics are FP32 rows: 16-bit data would be read as FP32.
  KERNEL_ASSERT_AS("nodechip_group_norm_local", "dtype == DT_FP32",
                   fp32_kernel_limits::takes_dtype(dtype == DT_FP32));
  if (!fp32_kernel_limits::takes_dtype(dtype == DT_FP32)) return;
  const int npu = tpu_npu_num(), EU = tpu_eu_num(DT_FP32);
  const int depth = d > 1 ? d : 1, P = n * depth, cpn = ceil_div_i(c, npu);
  const uint32_t area = static_cast<uint32_t>(cpn * P * EU * 4);
  const uint32_t M = static_cast<uint32_t>(buffer_addr), V = M + area, T = V + area,
                 W = T + area;
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const float s = 1.0f / static_cast<float>((c / group_num) * h * w);
  const dim4 shape{P, c, h, w}, stat{P, c, 1, 1}, per{cpn * EU, EU, 0, 0};
  // The row sums zero each channel's tail past h * w: done on the input,
  // that would write a tensor a store of the same step may still read, so
  // a short row is summed from a copy in the work area.
  uint32_t summed = in;
  if ((h * w) % EU != 0) {
    tpu_bdc_cpy(W, in, &shape, nullptr, nullptr, dtype);
    summed = W;
  }
  reduce_mean_chw_per_group(M, summed, T, W, &shape, depth, s, group_num, dtype);
  tpu_bdc_fp_sub(out, in, M, &shape, nullptr, nullptr, &per, dtype);
  tpu_bdc_fp_mul(W, out, out, &shape, nullptr, nullptr, nullptr, dtype);
  reduce_mean_chw_per_group(V, W, T, W, &shape, depth, s, group_num, dtype);
  tpu_bdc_fp_add_C(V, V, f32_in(eps, dtype), &stat, nullptr, nullptr, dtype);
  tpu_bdc_fp32_rsqrt(V, V, &stat);
  const uint32_t wt = static_cast<uint32_t>(weight_addr), bi = static_cast<uint32_t>(bias_addr);
  const dim4 compact{0, 1, 0, 0};
  if (affine == 0) {
    tpu_bdc_fp_mul(out, out, V, &shape, nullptr, nullptr, &per, dtype);
    return;
  }
  if (affine & 1) {
    tpu_bdc_fp_mul(T, V, wt, &stat, nullptr, nullptr, &compact, dtype);
    tpu_bdc_fp_mul(affine == 1 ? out : W, out, T, &shape, nullptr, nullptr, &per, dtype);
  } else {
    tpu_bdc_fp_mul(W, out, V, &shape, nullptr, nullptr, &per, dtype);
  }
  if (affine & 2) tpu_bdc_fp_add(out, W, bi, &shape, nullptr, nullptr, &compact, dtype);
}
