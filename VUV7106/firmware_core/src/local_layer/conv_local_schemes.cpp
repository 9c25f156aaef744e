#include "conv_local_schemes.h"

#include "conv_cmd_limits.h"

namespace {
constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;
}  // namespace

void conv_unfold_out_extents(const dim4* ishape, const dim2* kernel, const dim2* stride,
                             const dim2* dilation, const padding_t* pad, int* oh, int* ow) {
  *oh = local_window_out_extent(ishape->h, pad->top, pad->bottom, kernel->h, dilation->h, 0, 0,
                                stride->h);
  *ow = local_window_out_extent(ishape->w, pad->left, pad->right, kernel->w, dilation->w, 0, 0,
                                stride->w);
}

ConvUnfoldPlan conv_unfold_plan(int mode, const dim4* ishape, const dim2* kernel,
                                const dim2* stride, const dim2* dilation, const padding_t* pad,
                                int oh, int ow) {
  const bool fold_h = (mode & 1) != 0, fold_w = (mode & 2) != 0;
  ConvUnfoldPlan u;
  u.kernel = dim2{fold_h ? kernel->h : 1, fold_w ? kernel->w : 1};
  u.pad = padding_t{fold_h ? pad->top : 0, fold_h ? pad->bottom : 0, fold_w ? pad->left : 0,
                    fold_w ? pad->right : 0};
  u.stride = dim2{fold_h ? stride->h : 1, fold_w ? stride->w : 1};
  u.dilation = dim2{fold_h ? dilation->h : 1, fold_w ? dilation->w : 1};
  u.h = fold_h ? oh : ishape->h;
  u.w = fold_w ? ow : ishape->w;
  u.rest_kernel = dim2{fold_h ? 1 : kernel->h, fold_w ? 1 : kernel->w};
  u.rest_pad = padding_t{fold_h ? 0 : pad->top, fold_h ? 0 : pad->bottom, fold_w ? 0 : pad->left,
                         fold_w ? 0 : pad->right};
  u.rest_stride = dim2{fold_h ? 1 : stride->h, fold_w ? 1 : stride->w};
  u.rest_dilation = dim2{fold_h ? 1 : dilation->h, fold_w ? 1 : dilation->w};
  u.K = u.kernel.h * u.kernel.w;
  // One channel row per NPU: more unfolded channels would run past NPU 63.
  KERNEL_ASSERT(ishape->c * u.K <= kNpuNum);
  return u;
}

void conv_unfold_replicate(uint32_t dst, uint32_t src, const dim4* ishape, int K,
                           data_type_t dtype) {
  const dim4 rep{ishape->n, K, ishape->h, ishape->w};
  for (int ci = ishape->c - 1; ci >= 0; --ci)
    tpu_bdc_npu_bcast(dst + static_cast<uint32_t>(ci * K) * kLocalMemSize,
                      src + static_cast<uint32_t>(ci) * kLocalMemSize, &rep, dtype);
}

void conv_unfold_pads(uint32_t dst, uint32_t pads, int ic, int K, data_type_t dtype) {
  const dim4 pairs{1, ic, 1, 2};
  conv_unfold_replicate(dst, pads, &pairs, K, dtype);
}

void conv_group_pads(uint32_t dst, uint32_t pads, int first, int count, data_type_t dtype,
                     uint32_t scratch) {
  const uint32_t pair = 2 * static_cast<uint32_t>(tpu_data_type_size(dtype));
  // One pair per lane: with a single channel row the strides only select
  // the strided layout, which takes any byte address.
  const dim4 one_pair{2, 2, 2, 1};
  const int rows = (count + kNpuNum - 1) / kNpuNum;
  // Lane copies want 64-byte aligned ends: each run of pairs goes through
  // the scratch row and row 0 of dst, so the rows are filled from the last.
  for (int j = rows - 1; j >= 0; --j) {
    const int in_row = count - j * kNpuNum < kNpuNum ? count - j * kNpuNum : kNpuNum;
    for (int t = 0; t < in_row;) {
      const int x = first + j * kNpuNum + t;
      int run = in_row - t;
      if (run > kNpuNum - x % kNpuNum) run = kNpuNum - x % kNpuNum;
      const dim4 shape{1, run, 1, 2};
      const uint32_t src_lane = static_cast<uint32_t>(x % kNpuNum) * kLocalMemSize;
      const uint32_t dst_lane = static_cast<uint32_t>(t) * kLocalMemSize;
      tpu_bdc_cpy(scratch + src_lane, pads + src_lane + static_cast<uint32_t>(x / kNpuNum) * pair,
                  &shape, nullptr, &one_pair, dtype);
      tpu_bdc_cpy_cross_npu(dst + dst_lane, scratch + src_lane, &shape, dtype);
      if (j > 0)
        tpu_bdc_cpy(dst + dst_lane + static_cast<uint32_t>(j) * pair, dst + dst_lane, &shape,
                    &one_pair, nullptr, dtype);
      t += run;
    }
  }
}

uint32_t conv_unfold_kernels(uint32_t index_addr, int ic, int K, data_type_t kernel_dtype,
                             uint32_t one_bits) {
  const uint32_t ones_addr = (index_addr + 4 + 63) / 64 * 64;
  const uint32_t kernels_addr = ones_addr + 64;
  const dim4 per_npu{1, K, 1, 1}, kshape{1, K, 1, K};
  tpu_bdc_arithmetic_sequence_distribute(index_addr, 0, 1, K);
  tpu_bdc_cast(index_addr, index_addr, &per_npu, nullptr, nullptr, DT_INT8, DT_INT32,
               RM_HALF_TO_EVEN);
  tpu_bdc_set_C(ones_addr, scalar32_t{one_bits}, &per_npu, nullptr, kernel_dtype);
  tpu_bdc_set_C(kernels_addr, scalar32_t{0}, &kshape, nullptr, kernel_dtype);
  // Tap indices are 0 .. 63: the same bytes as unsigned 8-bit indices.
  tpu_bdc_batch_bcast_w_scatter(kernels_addr, ones_addr, index_addr, &kshape, 1, kernel_dtype,
                                DT_UINT8, false);
  for (int ci = 1; ci < ic; ++ci)
    tpu_bdc_cpy_cross_npu(kernels_addr + static_cast<uint32_t>(ci * K) * kLocalMemSize,
                          kernels_addr, &kshape, kernel_dtype);
  return kernels_addr;
}

ConvAxisPhase conv_axis_phase(int i, int D, int E, int P0, int P1) {
  if (D == 1) return {E, 0, P0, P1};
  const int rem = (E + P0) % D;
  ConvAxisPhase p;
  p.real = (E + P0) / D + (i < rem ? 1 : 0) - (i < P0 ? 1 : 0);
  p.pad_begin = i < P0 ? 1 : 0;
  // The end pads sit at positions E + P0 .. E + P0 + P1 - 1, which wrap past
  // phase D - 1 back to phase 0 when rem + P1 > D.
  p.pad_end = (i - rem + D) % D < P1 ? 1 : 0;
  p.first = i < P0 ? i - P0 + D : i - P0;
  return p;
}

void conv_dilation_split_check(const char* func, const dim2* stride, int groups) {
  KERNEL_ASSERT_AS(func, "stride->h ==1 && stride->w == 1",
                   conv_local_dilation_split_fits(stride->h, stride->w, 1));
  KERNEL_ASSERT_AS(func, "groups == 1", conv_local_dilation_split_fits(1, 1, groups));
}
