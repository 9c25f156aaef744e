// One slice of a float 2-D convolution on local memory: one engine call, a
// loop over groups, a kernel unfold for inputs with few channels, or a phase
// split for dilations the engine cannot encode; ReLU and clamp close all.
#include "backend_kernels.h"
#include "conv_group_packs.h"
#include "conv_local_schemes.h"
#include "local_kernel_frame.h"

namespace {

// Chooses one of five ways to run the convolution, tested in a fixed order: dilation split, kernel
// unfold, a single engine call, depthwise passes for FP32 groups, and a loop with one call per
// group and batch item. Each way writes or accumulates into the same output layout. The output
// extents are worked out first, then replaced on the unfold path, and the closing ReLU and clamp
// use the final values. The paths that need the buffer divide it up for themselves.
constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }
// The four counts are the rows and columns to ignore at the top, bottom, left and right of the
// stored input.
inline bool any_unused(const int* u) { return u[0] > 0 || u[1] > 0 || u[2] > 0 || u[3] > 0; }

// Works in place on the finished output, so for an accumulating layer the total is clamped and not
// just the new part. A positive limit applies even without if_relu, and 0 or less means no limit.
void conv_epilogue(uint32_t output_addr, const dim4& oshape, float relu_upper_limit, bool if_relu,
                   data_type_t output_dtype) {
  if (if_relu)
    tpu_bdc_max_C(output_addr, output_addr, scalar32_t{0}, &oshape, nullptr, nullptr, output_dtype);
  if (relu_upper_limit > 0) {
    scalar32_t limit;
    limit.f32 = relu_upper_limit;
    limit.u32 = tpu_cast(limit.u32, output_dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_min_C(output_addr, output_addr, limit, &oshape, nullptr, nullptr, output_dtype);
  }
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
  // The phases run with stride 1, the stride under which the split holds.
  const dim2 one{1, 1};
  // The helper walks the phases and calls the lambda for each one. With a dilation of 16, elements
  // 0, 16, 32 form one phase and 1, 17, 33 the next.
  conv_dilation_split(
      "_nodechip_conv_float_local_dilation15", input_addr, output_addr, buffer_addr, ishape, groups,
      oc, kernel, stride, dilation, pad, unused, input_dtype, output_dtype, oh, ow,
      [&](const ConvPhase& p) {
        // Each output element belongs to one phase, so adding the bias in every phase counts it
        // once per element. The engine does not accumulate here because p.out is a temporary
        // result; the step below scatters it to its place in the output.
        tpu_bdc_fp_conv2d(p.out, p.in, weight_addr, bias_addr, &p.shape, nullptr, oc, kernel,
                          &p.pad, &one, &p.dilation, output_dtype, input_dtype, has_bias, false);
        // Accumulating layers add each phase onto what the output already holds.
        if (result_add)
          tpu_bdc_fp_add(p.dst, p.dst, p.out, &p.out_shape, &p.scatter_stride, &p.scatter_stride,
                         nullptr, output_dtype);
        else
          tpu_bdc_cpy(p.dst, p.out, &p.out_shape, &p.scatter_stride, nullptr, output_dtype);
      });
}

// Few input channels: a depthwise step with one-hot kernels moves K kernel
// taps into channels, then one convolution over ic * K channels remains.
void conv_float_unfold(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
                       uint32_t output_addr, uint32_t buffer_addr, const dim4* ishape, int oc,
                       const dim2* kernel, const dim2* stride, const dim2* dilation,
                       const padding_t* pad, bool has_bias, bool result_add,
                       data_type_t input_dtype, data_type_t output_dtype, int mode, int oh,
                       int ow) {
  const ConvUnfoldPlan u = conv_unfold_plan(mode, ishape, kernel, stride, dilation, pad, oh, ow);
  const int ic = ishape->c, n = ishape->n;
  // An input other layers read too (mode bit 32) is replicated into the
  // buffer's head, not in place; the unfolded input follows it.
  uint32_t src = input_addr, unfolded = buffer_addr;
  // Bit 16 asks for the replication, and bit 32 decides whether its result may overwrite the
  // input.
  if (mode & 32) {
    // The space set aside is one channel row per batch item, which is enough as long as the ic * K
    // channels fit into the 64 NPUs.
    unfolded = buffer_addr + static_cast<uint32_t>(
                                 n * tpu_aligned_feature_size(ishape->h, ishape->w, input_dtype));
    if (mode & 16) {
      conv_unfold_replicate(buffer_addr, input_addr, ishape, u.K, input_dtype);
      src = buffer_addr;
    }
  } else if (mode & 16) {
    conv_unfold_replicate(input_addr, input_addr, ishape, u.K, input_dtype);
  }
  // The one-hot kernels follow the unfolded input, which also takes one channel row per batch
  // item. Their non-zero entry is 1 converted to the input type, so the depthwise step copies
  // values and does not scale them.
  const uint32_t kernels_addr = conv_unfold_kernels(
      unfolded + static_cast<uint32_t>(n * tpu_aligned_feature_size(u.h, u.w, input_dtype)), ic,
      u.K, input_dtype, tpu_cast(1, input_dtype, DT_INT32, RM_HALF_TO_EVEN));
  // Each input channel appears K times, and each copy picks a different tap: ic = 3 and K = 3 give
  // 9 channels.
  const dim4 dw_shape{n, ic * u.K, ishape->h, ishape->w};
  tpu_bdc_fp_depthwise2d(unfolded, src, kernels_addr, 0, &dw_shape, &u.kernel, &u.pad,
                         &u.stride, &u.dilation, input_dtype, false);
  const dim4 cshape{n, ic * u.K, u.h, u.w};
  // Bias and accumulation belong to this step alone; the depthwise step before it only rearranges
  // the input.
  tpu_bdc_fp_conv2d(output_addr, unfolded, weight_addr, bias_addr, &cshape, nullptr, oc,
                    &u.rest_kernel, &u.rest_pad, &u.rest_stride, &u.rest_dilation, output_dtype,
                    input_dtype, has_bias, result_add);
}


// FP32 groups as depthwise passes (conv_group_packs.h): for each input
// channel e of a group, the channel is broadcast to the group's output lanes
// in the buffer, one depthwise command per lane row applies kernel e of every
// output channel, and the passes are added onto the output (the first one
// carries the bias). The buffer holds the broadcast plane and one pass's
// output plane.
void conv_float_groups_as_depthwise(uint32_t input_addr, uint32_t weight_addr,
                                    uint32_t bias_addr, uint32_t output_addr,
                                    uint32_t buffer_addr, const dim4* ishape, int groups, int oc,
                                    const dim2* kernel, const dim2* stride, const dim2* dilation,
                                    const padding_t* pad, bool has_bias, bool result_add,
                                    int unused_top, int hh, int oh, int ow) {
  const int n = ishape->n, ic_g = ishape->c / groups, oc_g = oc / groups;
  const int khw = kernel->h * kernel->w;
  // Uses the full stored height, since this is the spacing of channels in memory; the trimmed
  // height hh sets the size of what is read.
  const uint32_t in_row =
      static_cast<uint32_t>(tpu_aligned_feature_size(ishape->h, ishape->w, DT_FP32));
  const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, DT_FP32));
  const uint32_t in_n = static_cast<uint32_t>(ceil_div(ishape->c, kNpuNum)) * in_row;
  const uint32_t out_n = static_cast<uint32_t>(ceil_div(oc, kNpuNum)) * out_row;
  // NPU offsets are kept apart from the NPU number, which is computed per channel and added back
  // below.
  const uint32_t in_off = input_addr % kLocalMemSize, out_off = output_addr % kLocalMemSize;
  const uint32_t w_off = weight_addr % kLocalMemSize, b_off = bias_addr % kLocalMemSize;
  const uint32_t x_off = buffer_addr % kLocalMemSize;
  // The pass output starts behind the broadcast plane, which takes one trimmed channel per NPU.
  const uint32_t y_off = x_off + static_cast<uint32_t>(tpu_aligned_feature_size(hh, ishape->w,
                                                                                DT_FP32));
  // Skips the unused top rows at 4 bytes per element. Unused columns are not handled here, so the
  // caller sends no input that has them.
  const uint32_t top = static_cast<uint32_t>(unused_top * ishape->w * 4);
  // Every output channel has ic_g kernels in a row, and pass e uses the one starting e * khw
  // elements in.
  const uint32_t w_row = static_cast<uint32_t>(khw * ic_g * 4);
  const int in0 = tpu_npu_index(input_addr), out0 = tpu_npu_index(output_addr);
  for (int b = 0; b < n; ++b) {
    // Lane rows of the output: absolute channels [r * 64, r * 64 + 64).
    for (int r = out0 / kNpuNum; r * kNpuNum < out0 + oc; ++r) {
      // Cuts the output range at NPU 0: with out0 = 32 and oc = 64, row 0 covers channels 32 to 63
      // and row 1 covers 64 to 95.
      const int lo = std::max(out0, r * kNpuNum), hi = std::min(out0 + oc, (r + 1) * kNpuNum);
      const uint32_t lane = static_cast<uint32_t>(lo % kNpuNum) * kLocalMemSize;
      const dim4 rows{1, hi - lo, hh, ishape->w};
      const dim4 outs{1, hi - lo, oh, ow};
      const uint32_t out = lane + out_off + static_cast<uint32_t>(r) * out_row +
                           static_cast<uint32_t>(b) * out_n;
      for (int e = 0; e < ic_g; ++e) {
        // One step per group, so lo must be a group's first channel. For an output of several lane
        // rows this takes an oc_g that divides 64 and an out0 that is a multiple of oc_g.
        for (int ch = lo; ch < hi; ch += oc_g) {
          // Maps the output channel back to its group's input: with both tensors on NPU 0, oc_g =
          // 4, ic_g = 2, ch = 8 and e = 1, the group is 2 and the input channel 5.
          const int in_ch = in0 + (ch - out0) / oc_g * ic_g + e;
          const uint32_t src = static_cast<uint32_t>(in_ch % kNpuNum) * kLocalMemSize + in_off +
                               static_cast<uint32_t>(in_ch / kNpuNum) * in_row +
                               static_cast<uint32_t>(b) * in_n + top;
          const dim4 bc{1, oc_g, hh, ishape->w};
          // Puts the one source channel on all oc_g NPUs of the group, so that each output channel
          // finds its input on its own NPU.
          tpu_bdc_npu_bcast(static_cast<uint32_t>(ch % kNpuNum) * kLocalMemSize + x_off, src,
                            &bc, DT_FP32);
        }
        // The first pass can write the output directly. An accumulating layer must keep what is
        // there, so even its first pass goes to the buffer and is added.
        const bool direct = e == 0 && !result_add;
        const uint32_t dst = direct ? out : lane + y_off;
        tpu_bdc_fp_depthwise2d(dst, lane + x_off,
                               lane + w_off + static_cast<uint32_t>(r) * w_row +
                                   static_cast<uint32_t>(e * khw * 4),
                               lane + b_off + static_cast<uint32_t>(r) * 4, &rows, kernel, pad,
                               stride, dilation, DT_FP32, has_bias && e == 0);
        if (!direct) tpu_bdc_fp_add(out, out, dst, &outs, nullptr, nullptr, nullptr, DT_FP32);
      }
    }
  }
}
}  // namespace

extern "C" void nodechip_conv_float_local(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr,
    uint32_t buffer_addr, const dim4* ishape, float relu_upper_limit, int groups, int oc,
    const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad,
    bool has_bias, bool if_relu, bool result_add, const int* unused, data_type_t input_dtype,
    data_type_t output_dtype, bool groups_as_one, int use_3ic_optimize) {
  // Output extents come from the trimmed input, so 20 stored rows with 2 unused at the top and 3
  // at the bottom count as 15.
  const int hh = ishape->h - unused[0] - unused[1], ww = ishape->w - unused[2] - unused[3];
  const int isize = tpu_data_type_size(input_dtype);
  const int n = ishape->n;
  int oh =
      local_window_out_extent(hh, pad->top, pad->bottom, kernel->h, dilation->h, 0, 0, stride->h);
  int ow =
      local_window_out_extent(ww, pad->left, pad->right, kernel->w, dilation->w, 0, 0, stride->w);
  // Bytes from the stored start to the first used element. With 2 unused rows, a width of 10, 1
  // unused column and 2-byte elements this is (20 + 1) * 2 = 42.
  const uint32_t unused_shift = static_cast<uint32_t>((unused[0] * ishape->w + unused[2]) * isize);

  // Tested first because the other paths pass the dilation on. A kernel extent of 1 has no second
  // tap to space out, so a large dilation on that axis does not matter.
  if ((kernel->h >= 2 && dilation->h >= 16) || (kernel->w >= 2 && dilation->w >= 16)) {
    conv_float_dilation_split(input_addr, weight_addr, bias_addr, output_addr, buffer_addr, ishape,
                              groups, oc, kernel, stride, dilation, pad, has_bias, result_add,
                              unused, input_dtype, output_dtype, oh, ow);
  } else if (use_3ic_optimize != 0) {
    // Replaces oh and ow for both the unfold and the epilogue. The helper works from the full
    // stored shape; the unused counts are not passed on this path.
    conv_unfold_out_extents(ishape, kernel, stride, dilation, pad, &oh, &ow);
    conv_float_unfold(input_addr, weight_addr, bias_addr, output_addr, buffer_addr, ishape, oc,
                      kernel, stride, dilation, pad, has_bias, result_add, input_dtype,
                      output_dtype, use_3ic_optimize, oh, ow);
  } else if (groups == 1 || groups_as_one) {
    const dim4 shape{n, ishape->c, hh, ww};
    dim4 in_stride;
    const dim4* stride_ptr = nullptr;
    uint32_t in = input_addr;
    if (any_unused(unused)) {
      // The strides must come from the full stored shape; strides derived from the trimmed one
      // would step into the wrong rows.
      tpu_aligned_stride(&in_stride, 0, ishape, input_dtype);
      stride_ptr = &in_stride;
      in += unused_shift;
    }
    tpu_bdc_fp_conv2d(output_addr, in, weight_addr, bias_addr, &shape, stride_ptr, oc, kernel, pad,
                      stride, dilation, output_dtype, input_dtype, has_bias, result_add);
  } else if (input_dtype == DT_FP32 && output_dtype == DT_FP32 && unused[2] == 0 &&
             unused[3] == 0 && unused_shift % 64 == 0 &&
             tpu_npu_index(output_addr) % (oc / groups) == 0 &&
             conv32_groups_as_depthwise(conv32_group_form{
                 groups, ishape->c, oc, hh, ww, kernel->h, kernel->w, stride->h, stride->w,
                 dilation->h, dilation->w, pad->top, pad->bottom, pad->left, pad->right})) {
    // The broadcast in these passes has no source stride, so the used rows must be contiguous. The
    // condition therefore rules out unused columns and asks for a skip that is a multiple of 64
    // bytes.
    conv_float_groups_as_depthwise(input_addr, weight_addr, bias_addr, output_addr, buffer_addr,
                                   ishape, groups, oc, kernel, stride, dilation, pad, has_bias,
                                   result_add, unused[0], hh, oh, ow);
  } else {
    // 16-bit groups whose weights the arranger placed side by side in one
    // channel run are computed as one convolution.
    const int packs = conv16_group_packs(isize, groups, ishape->c / groups, oc / groups, kernel->h,
                                         kernel->w, stride->h, stride->w, dilation->h, dilation->w);
    // Must come before the channel counts per group are taken: 8 groups of 4 input channels with
    // packs = 4 become 2 groups of 16.
    groups /= packs;
    const int ic_g = ishape->c / groups, oc_g = oc / groups;
    const dim4 gshape{1, ic_g, hh, ww};
    // The full plane is kept as its own shape because both the strides and the copy to NPU 0 need
    // the untrimmed layout.
    const dim4 gfull{1, ic_g, ishape->h, ishape->w};
    dim4 gstride;
    const dim4* gstride_ptr = nullptr;
    if (any_unused(unused)) {
      tpu_aligned_stride(&gstride, 0, &gfull, input_dtype);
      gstride_ptr = &gstride;
    }
    const uint32_t in_row =
        static_cast<uint32_t>(tpu_aligned_feature_size(ishape->h, ishape->w, input_dtype));
    const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, output_dtype));
    const uint32_t in_n = static_cast<uint32_t>(ceil_div(ishape->c, kNpuNum)) * in_row;
    const uint32_t out_n = static_cast<uint32_t>(ceil_div(oc, kNpuNum)) * out_row;
    const bool is_fp32 = input_dtype == DT_FP32;
    // For 16-bit types the stored weights are padded to a multiple of 32 input channels, so a
    // group of 20 occupies 32.
    const int ic_g_w = is_fp32 ? ic_g : align_up(ic_g, 32);
    const uint32_t w_row = static_cast<uint32_t>(kernel->h * kernel->w * ic_g_w * isize);
    for (int g = 0; g < groups; ++g) {
      // The absolute channel, counted from the tensor's first NPU, gives the NPU modulo 64 and the
      // channel row divided by 64.
      const int in_ch = tpu_npu_index(input_addr) + g * ic_g;
      const int out_ch = tpu_npu_index(output_addr) + g * oc_g;
      const uint32_t p_in = static_cast<uint32_t>(in_ch % kNpuNum), r_in = in_ch / kNpuNum;
      const uint32_t p_out = static_cast<uint32_t>(out_ch % kNpuNum), r_out = out_ch / kNpuNum;
      // Offsets inside one NPU; the group's NPU comes from its channel.
      const uint32_t in_off = input_addr % kLocalMemSize, out_off = output_addr % kLocalMemSize;
      const uint32_t out_npu_base = p_out * kLocalMemSize;
      // Weights and bias sit on the NPU of the group's first output channel, in the row of that
      // channel; a bias value takes 4 bytes whatever the input type.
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
        // Applied after the copy. The whole plane was copied with its unused edges, so the same
        // skip and the same strides fit both the original and the copy.
        read += unused_shift;
        const uint32_t out =
            out_npu_base + out_off + r_out * out_row + static_cast<uint32_t>(b) * out_n;
        // Handles a single batch item, since items are spaced by the rows of all channels and not
        // by those of this group.
        tpu_bdc_fp_conv2d(out, read, w_addr, b_addr, &gshape, gstride_ptr, oc_g, kernel, pad,
                          stride, dilation, output_dtype, input_dtype, has_bias, result_add);
      }
    }
  }
  // Runs once over all oc channels, after every group or pass has been added; clamping partial
  // sums would change the result.
  conv_epilogue(output_addr, dim4{n, oc, oh, ow}, relu_upper_limit, if_relu, output_dtype);
}
