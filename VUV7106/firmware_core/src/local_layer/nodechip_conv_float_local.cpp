// One slice of a float 2-D convolution on local memory: one engine call, a
// loop over groups, a kernel unfold for inputs with few channels, or a phase
// split for dilations the engine cannot encode; ReLU and clamp close all.
#include "backend_kernels.h"
#include "local_kernel_frame.h"

namespace {

constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }
inline bool any_unused(const int* u) { return u[0] > 0 || u[1] > 0 || u[2] > 0 || u[3] > 0; }

void conv_epilogue(uint32_t output_addr, const dim4& oshape, float relu_upper_limit, bool if_relu,
                   data_type_t output_dtype) {
  if (if_relu) tpu_bdc_max_C(output_addr, output_addr, scalar32_t{0}, &oshape, nullptr, nullptr,
                             output_dtype);
  if (relu_upper_limit > 0) {
    scalar32_t limit;
    limit.f32 = relu_upper_limit;
    limit.u32 = tpu_cast(limit.u32, output_dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_min_C(output_addr, output_addr, limit, &oshape, nullptr, nullptr, output_dtype);
  }
}

// Phases of one axis when it is split by its dilation D (D = 1: one phase,
// the whole axis with the layer's pads).
struct AxisPhase {
  int real;   // real elements of the phase
  int first;  // its first real element, relative to the first read element
  int pad_begin, pad_end;
};

AxisPhase axis_phase(int i, int D, int E, int P0, int P1) {
  if (D == 1) return {E, 0, P0, P1};
  const int rem = (E + P0) % D;
  AxisPhase p;
  p.real = (E + P0) / D + (i < rem ? 1 : 0) - (i < P0 ? 1 : 0);
  p.pad_begin = i < P0 ? 1 : 0;
  // The end pads sit at positions E + P0 .. E + P0 + P1 - 1, which wrap past
  // phase D - 1 back to phase 0 when rem + P1 > D.
  p.pad_end = (i - rem + D) % D < P1 ? 1 : 0;
  p.first = i < P0 ? i - P0 + D : i - P0;
  return p;
}

// Dilations of 16 and more: with stride 1 every output element reads only
// input elements congruent to it modulo the dilation, so each phase is an
// ordinary convolution with dilation 1 on the split axis. Both axes split
// when both qualify; an axis not split keeps the layer's dilation.
void conv_float_dilation_split(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
                               uint32_t output_addr, uint32_t buffer_addr, const dim4* ishape,
                               int groups, int oc, const dim2* kernel, const dim2* stride,
                               const dim2* dilation, const padding_t* pad, bool has_bias,
                               bool result_add, const int* unused, data_type_t input_dtype,
                               data_type_t output_dtype, int oh, int ow) {
  KERNEL_ASSERT_AS("_nodechip_conv_float_local_dilation15", "stride->h ==1 && stride->w == 1",
                   stride->h == 1 && stride->w == 1);
  KERNEL_ASSERT_AS("_nodechip_conv_float_local_dilation15", "groups == 1", groups == 1);
  const bool split_h = kernel->h >= 2 && dilation->h >= 16;
  const bool split_w = kernel->w >= 2 && dilation->w >= 16;
  const int Dh = split_h ? dilation->h : 1, Dw = split_w ? dilation->w : 1;
  const dim2 phase_dilation{split_h ? 1 : dilation->h, split_w ? 1 : dilation->w};
  const int hh = ishape->h - unused[0] - unused[1], ww = ishape->w - unused[2] - unused[3];
  const int isize = tpu_data_type_size(input_dtype), osize = tpu_data_type_size(output_dtype);
  const int n = ishape->n, c = ishape->c;

  dim4 in_stride;
  tpu_aligned_stride(&in_stride, 0, ishape, input_dtype);
  dim4 gather_stride = in_stride;
  gather_stride.h *= Dh;
  gather_stride.w *= Dw;
  const dim4 oshape{n, oc, oh, ow};
  dim4 out_stride;
  tpu_aligned_stride(&out_stride, tpu_npu_index(output_addr), &oshape, output_dtype);
  dim4 scatter_stride = out_stride;
  scatter_stride.h *= Dh;
  scatter_stride.w *= Dw;

  const int phase_size = ceil_div(hh, Dh) * ceil_div(ww, Dw);
  const uint32_t phase_in = buffer_addr;
  const uint32_t phase_out =
      buffer_addr + static_cast<uint32_t>(n) *
                        ceil_div(tpu_npu_index(buffer_addr) + c, kNpuNum) *
                        align_up(phase_size, tpu_eu_num(input_dtype)) * 4;
  const int kh_ext = (kernel->h - 1) * phase_dilation.h + 1;
  const int kw_ext = (kernel->w - 1) * phase_dilation.w + 1;
  const dim2 one{1, 1};
  for (int i = 0; i < Dh; ++i) {
    const AxisPhase ph = axis_phase(i, Dh, hh, pad->top, pad->bottom);
    for (int j = 0; j < Dw; ++j) {
      const AxisPhase pw = axis_phase(j, Dw, ww, pad->left, pad->right);
      const int oh_p = (ph.pad_begin + ph.real + ph.pad_end - kh_ext) + 1;
      const int ow_p = (pw.pad_begin + pw.real + pw.pad_end - kw_ext) + 1;
      // A phase with no real element or no output adds nothing.
      if (ph.real <= 0 || pw.real <= 0 || oh_p <= 0 || ow_p <= 0) continue;
      const dim4 pshape{n, c, ph.real, pw.real};
      const uint32_t src =
          input_addr + static_cast<uint32_t>(((unused[0] + ph.first) * ishape->w + unused[2] +
                                              pw.first) *
                                             isize);
      tpu_bdc_cpy(phase_in, src, &pshape, nullptr, &gather_stride, input_dtype);
      const padding_t ppad{ph.pad_begin, ph.pad_end, pw.pad_begin, pw.pad_end};
      tpu_bdc_fp_conv2d(phase_out, phase_in, weight_addr, bias_addr, &pshape, nullptr, oc, kernel,
                        &ppad, &one, &phase_dilation, output_dtype, input_dtype, has_bias, false);
      const dim4 poshape{n, oc, oh_p, ow_p};
      const uint32_t dst = output_addr + static_cast<uint32_t>((i * ow + j) * osize);
      // Accumulating layers add each phase onto what the output already holds.
      if (result_add)
        tpu_bdc_fp_add(dst, dst, phase_out, &poshape, &scatter_stride, &scatter_stride, nullptr,
                       output_dtype);
      else
        tpu_bdc_cpy(dst, phase_out, &poshape, &scatter_stride, nullptr, output_dtype);
    }
  }
}

// Few input channels: a depthwise step with one-hot kernels moves K kernel
// taps into channels, then one convolution over ic * K channels remains.
void conv_float_unfold(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
                       uint32_t output_addr, uint32_t buffer_addr, const dim4* ishape, int oc,
                       const dim2* kernel, const dim2* stride, const dim2* dilation,
                       const padding_t* pad, bool has_bias, bool result_add,
                       data_type_t input_dtype, data_type_t output_dtype, int mode, int oh,
                       int ow) {
  const bool fold_h = (mode & 1) != 0, fold_w = (mode & 2) != 0;
  const dim2 uk{fold_h ? kernel->h : 1, fold_w ? kernel->w : 1};
  const padding_t upad{fold_h ? pad->top : 0, fold_h ? pad->bottom : 0, fold_w ? pad->left : 0,
                       fold_w ? pad->right : 0};
  const dim2 ustride{fold_h ? stride->h : 1, fold_w ? stride->w : 1};
  const dim2 udil{fold_h ? dilation->h : 1, fold_w ? dilation->w : 1};
  const int uh = fold_h ? oh : ishape->h, uw = fold_w ? ow : ishape->w;
  const dim2 rk{fold_h ? 1 : kernel->h, fold_w ? 1 : kernel->w};
  const padding_t rpad{fold_h ? 0 : pad->top, fold_h ? 0 : pad->bottom, fold_w ? 0 : pad->left,
                       fold_w ? 0 : pad->right};
  const dim2 rstride{fold_h ? 1 : stride->h, fold_w ? 1 : stride->w};
  const dim2 rdil{fold_h ? 1 : dilation->h, fold_w ? 1 : dilation->w};
  const int K = uk.h * uk.w, ic = ishape->c, n = ishape->n;
  // One channel row per NPU: more unfolded channels would run past NPU 63.
  KERNEL_ASSERT(ic * K <= kNpuNum);

  const uint32_t index_addr =
      buffer_addr + static_cast<uint32_t>(n * tpu_aligned_feature_size(uh, uw, input_dtype));
  const uint32_t ones_addr = static_cast<uint32_t>(align_up(static_cast<int>(index_addr) + 4, 64));
  const uint32_t kernels_addr = ones_addr + 64;

  if (mode & 16) {
    // Descending, so a channel is read before anything is written over it.
    const dim4 rep{n, K, ishape->h, ishape->w};
    for (int ci = ic - 1; ci >= 0; --ci)
      tpu_bdc_npu_bcast(input_addr + static_cast<uint32_t>(ci * K) * kLocalMemSize,
                        input_addr + static_cast<uint32_t>(ci) * kLocalMemSize, &rep, input_dtype);
  }
  const dim4 per_npu{1, K, 1, 1}, kshape{1, K, 1, K};
  tpu_bdc_arithmetic_sequence_distribute(index_addr, 0, 1, K);
  tpu_bdc_cast(index_addr, index_addr, &per_npu, nullptr, nullptr, DT_INT8, DT_INT32,
               RM_HALF_TO_EVEN);
  tpu_bdc_set_C(ones_addr, scalar32_t{tpu_cast(1, input_dtype, DT_INT32, RM_HALF_TO_EVEN)},
                &per_npu, nullptr, input_dtype);
  tpu_bdc_set_C(kernels_addr, scalar32_t{0}, &kshape, nullptr, input_dtype);
  // Tap indices are 0 .. 63: the same bytes as unsigned 8-bit indices.
  tpu_bdc_batch_bcast_w_scatter(kernels_addr, ones_addr, index_addr, &kshape, 1, input_dtype,
                                DT_UINT8, false);
  for (int ci = 1; ci < ic; ++ci)
    tpu_bdc_cpy_cross_npu(kernels_addr + static_cast<uint32_t>(ci * K) * kLocalMemSize,
                          kernels_addr, &kshape, input_dtype);
  const dim4 dw_shape{n, ic * K, ishape->h, ishape->w};
  tpu_bdc_fp_depthwise2d(buffer_addr, input_addr, kernels_addr, 0, &dw_shape, &uk, &upad, &ustride,
                         &udil, input_dtype, false);
  const dim4 cshape{n, ic * K, uh, uw};
  tpu_bdc_fp_conv2d(output_addr, buffer_addr, weight_addr, bias_addr, &cshape, nullptr, oc, &rk,
                    &rpad, &rstride, &rdil, output_dtype, input_dtype, has_bias, result_add);
}

}  // namespace

extern "C" void nodechip_conv_float_local(uint32_t input_addr, uint32_t weight_addr,
                                          uint32_t bias_addr, uint32_t output_addr,
                                          uint32_t buffer_addr, const dim4* ishape,
                                          float relu_upper_limit, int groups, int oc,
                                          const dim2* kernel, const dim2* stride,
                                          const dim2* dilation, const padding_t* pad,
                                          bool has_bias, bool if_relu, bool result_add,
                                          const int* unused, data_type_t input_dtype,
                                          data_type_t output_dtype, bool groups_as_one,
                                          int use_3ic_optimize) {
  const int hh = ishape->h - unused[0] - unused[1], ww = ishape->w - unused[2] - unused[3];
  const int isize = tpu_data_type_size(input_dtype);
  const int n = ishape->n;
  int oh = local_window_out_extent(hh, pad->top, pad->bottom, kernel->h, dilation->h, 0, 0,
                                   stride->h);
  int ow = local_window_out_extent(ww, pad->left, pad->right, kernel->w, dilation->w, 0, 0,
                                   stride->w);
  const uint32_t unused_shift = static_cast<uint32_t>((unused[0] * ishape->w + unused[2]) * isize);

  if ((kernel->h >= 2 && dilation->h >= 16) || (kernel->w >= 2 && dilation->w >= 16)) {
    conv_float_dilation_split(input_addr, weight_addr, bias_addr, output_addr, buffer_addr, ishape,
                              groups, oc, kernel, stride, dilation, pad, has_bias, result_add,
                              unused, input_dtype, output_dtype, oh, ow);
  } else if (use_3ic_optimize != 0) {
    // The unfold reads the whole local slice.
    oh = local_window_out_extent(ishape->h, pad->top, pad->bottom, kernel->h, dilation->h, 0, 0,
                                 stride->h);
    ow = local_window_out_extent(ishape->w, pad->left, pad->right, kernel->w, dilation->w, 0, 0,
                                 stride->w);
    conv_float_unfold(input_addr, weight_addr, bias_addr, output_addr, buffer_addr, ishape, oc,
                      kernel, stride, dilation, pad, has_bias, result_add, input_dtype,
                      output_dtype, use_3ic_optimize, oh, ow);
  } else if (groups == 1 || groups_as_one) {
    const dim4 shape{n, ishape->c, hh, ww};
    dim4 in_stride;
    const dim4* stride_ptr = nullptr;
    uint32_t in = input_addr;
    if (any_unused(unused)) {
      tpu_aligned_stride(&in_stride, 0, ishape, input_dtype);
      stride_ptr = &in_stride;
      in += unused_shift;
    }
    tpu_bdc_fp_conv2d(output_addr, in, weight_addr, bias_addr, &shape, stride_ptr, oc, kernel, pad,
                      stride, dilation, output_dtype, input_dtype, has_bias, result_add);
  } else {
    const int ic_g = ishape->c / groups, oc_g = oc / groups;
    const dim4 gshape{1, ic_g, hh, ww};
    const dim4 gfull{1, ic_g, ishape->h, ishape->w};
    dim4 gstride;
    const dim4* gstride_ptr = nullptr;
    if (any_unused(unused)) {
      tpu_aligned_stride(&gstride, 0, &gfull, input_dtype);
      gstride_ptr = &gstride;
    }
    const uint32_t in_row = static_cast<uint32_t>(tpu_aligned_feature_size(ishape->h, ishape->w,
                                                                           input_dtype));
    const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, output_dtype));
    const uint32_t in_n = static_cast<uint32_t>(ceil_div(ishape->c, kNpuNum)) * in_row;
    const uint32_t out_n = static_cast<uint32_t>(ceil_div(oc, kNpuNum)) * out_row;
    const bool is_fp32 = input_dtype == DT_FP32;
    const int ic_g_w = is_fp32 ? ic_g : align_up(ic_g, 32);
    const uint32_t w_row = static_cast<uint32_t>(kernel->h * kernel->w * ic_g_w * isize);
    for (int g = 0; g < groups; ++g) {
      const int in_ch = tpu_npu_index(input_addr) + g * ic_g;
      const int out_ch = tpu_npu_index(output_addr) + g * oc_g;
      const uint32_t p_in = static_cast<uint32_t>(in_ch % kNpuNum), r_in = in_ch / kNpuNum;
      const uint32_t p_out = static_cast<uint32_t>(out_ch % kNpuNum), r_out = out_ch / kNpuNum;
      // Offsets inside one NPU; the group's NPU comes from its channel.
      const uint32_t in_off = input_addr % kLocalMemSize, out_off = output_addr % kLocalMemSize;
      const uint32_t out_npu_base = p_out * kLocalMemSize;
      const uint32_t w_addr = out_npu_base + weight_addr % kLocalMemSize + r_out * w_row;
      const uint32_t b_addr = out_npu_base + bias_addr % kLocalMemSize + r_out * 4;
      for (int b = 0; b < n; ++b) {
        const uint32_t base = in_off + r_in * in_row + static_cast<uint32_t>(b) * in_n;
        uint32_t read = base + p_in * kLocalMemSize;
        if (!is_fp32 && p_in != 0) {
          // The engine wants a 16-bit group's first channel on NPU 0.
          tpu_bdc_cpy_cross_npu(buffer_addr, read, &gfull, input_dtype);
          read = buffer_addr;
        }
        read += unused_shift;
        const uint32_t out =
            out_npu_base + out_off + r_out * out_row + static_cast<uint32_t>(b) * out_n;
        tpu_bdc_fp_conv2d(out, read, w_addr, b_addr, &gshape, gstride_ptr, oc_g, kernel, pad,
                          stride, dilation, output_dtype, input_dtype, has_bias, result_add);
      }
    }
  }
  conv_epilogue(output_addr, dim4{n, oc, oh, ow}, relu_upper_limit, if_relu, output_dtype);
}
