// One slice of an 8-bit 2-D convolution on local memory. Symmetric: bias,
// right shift and ReLU done by the engine. Asymmetric: kernel and input zero
// points, INT32 accumulation, bias added afterwards and an optional fused
// requantisation to 8 bits.
#include "backend_kernels.h"
#include "conv_local_schemes.h"
#include "local_kernel_frame.h"
#include "sym_quant_output.h"

namespace {

constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

// Rounds up for a >= 0 and b > 0. With b = 64, 70 channels need 2 rows and align_up gives 128,
// while a = 0 stays 0.
inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }
// The four entries are the margins of the stored input that the window must skip: top, bottom,
// left, right. One positive entry is enough to make the convolution need explicit strides.
inline bool any_unused(const int* u) { return u[0] > 0 || u[1] > 0 || u[2] > 0 || u[3] > 0; }

// Where group g of a grouped layer reads and writes, and its coefficients.
struct GroupPlace {
  // p_* is the NPU that holds the group's first channel, and r_* is how many full rows of 64
  // channels lie before it on that NPU.
  uint32_t p_in, r_in, p_out, r_out;
};

// Channels are dealt out over the 64 NPUs in turn, starting from the NPU the address points into.
// With an address on NPU 0, channel offset 70 gives NPU 6, row 1; with an address on NPU 60, the
// same offset gives 130, so NPU 2, row 2.
GroupPlace group_place(uint32_t input_addr, uint32_t output_addr, int ic_off, int oc_off) {
  const int in_ch = tpu_npu_index(input_addr) + ic_off;
  const int out_ch = tpu_npu_index(output_addr) + oc_off;
  return {static_cast<uint32_t>(in_ch % kNpuNum), static_cast<uint32_t>(in_ch / kNpuNum),
          static_cast<uint32_t>(out_ch % kNpuNum), static_cast<uint32_t>(out_ch / kNpuNum)};
}

// Keeps the offset inside local memory and replaces the NPU: on_npu(3, 0x40100) is 0xC0000 + 0x100
// = 0xC0100. Row and batch offsets are added to this result afterwards.
inline uint32_t on_npu(uint32_t npu, uint32_t addr) {
  return npu * kLocalMemSize + addr % kLocalMemSize;
}

// Placeholder for the symmetric path, which pads with a constant and does not read the pads field
// it gets back.
constexpr uint32_t pad_addr_none = 0;

// What the second convolution needs after the unfold: the plan supplies the shape, the window and
// the tap count K, while addr and pads replace the layer's own input and pad addresses.
struct UnfoldedInput {
  ConvUnfoldPlan plan;
  uint32_t addr;  // the unfolded tensor
  uint32_t pads;  // per-channel pads of the unfolded channels (pad_addr when constant)
};

// The kernel unfold's first half for 8-bit data: channels replicated (bit
// 16; into the area at area_addr with bit 32, the unfolded tensor then
// following the copy), one-hot UINT8 kernels, and the depthwise step that
// pads with the input pad value (constant or per channel).
UnfoldedInput unfold_8bit(uint32_t input_addr, uint32_t area_addr, uint32_t pad_addr,
                          bool pad_is_const, int pad_value, const dim4* ishape, const dim2* kernel,
                          const dim2* stride, const dim2* dilation, const padding_t* pad,
                          data_type_t input_dtype, int mode, int oh, int ow) {
  UnfoldedInput u;
  u.plan = conv_unfold_plan(mode, ishape, kernel, stride, dilation, pad, oh, ow);
  const int n = ishape->n, ic = ishape->c;
  uint32_t src = input_addr;
  u.addr = area_addr;
  // Bit 32 moves the unfolded tensor past n aligned input planes even when bit 16 is clear. The
  // input is then read from its own place and nothing is written to the skipped space here.
  if (mode & 32) {
    u.addr = area_addr +
             static_cast<uint32_t>(n * tpu_aligned_feature_size(ishape->h, ishape->w, input_dtype));
    if (mode & 16) {
      conv_unfold_replicate(area_addr, input_addr, ishape, u.plan.K, input_dtype);
      src = area_addr;
    }
  } else if (mode & 16) {
    // The replication runs in place, so the original input slot is overwritten and must have room
    // for ic * K channels.
    conv_unfold_replicate(input_addr, input_addr, ishape, u.plan.K, input_dtype);
  }
  // The index slot starts right behind the unfolded tensor, whose planes have the plan's h and w
  // rather than those of the input.
  const uint32_t index_addr =
      u.addr + static_cast<uint32_t>(n * tpu_aligned_feature_size(u.plan.h, u.plan.w, input_dtype));
  const uint32_t kernels = conv_unfold_kernels(index_addr, ic, u.plan.K, DT_UINT8, 1);
  // Unfolded channel ci * K + k pads with input channel ci's values: the
  // pairs are spread over the unfolded channels into the tap-index slot,
  // free once the kernels are built.
  u.pads = pad_addr;
  if (!pad_is_const) {
    conv_unfold_pads(index_addr, pad_addr, ic, u.plan.K, input_dtype);
    u.pads = index_addr;
  }
  // The depthwise step reads the input at its original height and width but with ic * K channels.
  // With 3 channels and K = 9 that is 27 channels, one for each pair of input channel and tap.
  const dim4 dw_shape{n, ic * u.plan.K, ishape->h, ishape->w};
  if (pad_is_const) {
    // The pad value is cast to the input type first, so that the engine pads with a value the
    // input itself could hold.
    const scalar32_t pv{
        tpu_cast(static_cast<uint32_t>(pad_value), input_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
    // Each one-hot kernel passes exactly one tap through. With no bias, a shift of 0 and no ReLU,
    // the output is a plain rearrangement of the input values in their own type.
    tpu_bdc_int8_depthwise2d(u.addr, src, kernels, 0, pv, &dw_shape, &u.plan.kernel, &u.plan.pad,
                             &u.plan.stride, &u.plan.dilation, input_dtype, input_dtype, DT_UINT8,
                             DT_INT32, 0, false, false, RM_HALF_TO_EVEN);
  } else {
    tpu_bdc_int8_pc_pad_depthwise2d(u.addr, src, kernels, 0, u.pads, &dw_shape, &u.plan.kernel,
                                    &u.plan.pad, &u.plan.stride, &u.plan.dilation, input_dtype,
                                    input_dtype, DT_UINT8, DT_INT32, 0, false, false,
                                    RM_HALF_TO_EVEN);
  }
  return u;
}

}  // namespace

extern "C" void nodechip_conv_quant_sym_local(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr,
    uint32_t buffer_addr, const dim4* ishape, int groups, int oc, const dim2* kernel,
    const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool if_relu,
    int relu_upper_limit, const int* unused, int rshift_num, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype,
    int use_3ic_optimize, bool groups_as_one) {
  // Only the part between the margins is convolved, so the output extents follow from hh and ww,
  // not from the stored shape.
  const int hh = ishape->h - unused[0] - unused[1], ww = ishape->w - unused[2] - unused[3];
  const int n = ishape->n;
  int oh =
      local_window_out_extent(hh, pad->top, pad->bottom, kernel->h, dilation->h, 0, 0, stride->h);
  int ow =
      local_window_out_extent(ww, pad->left, pad->right, kernel->w, dilation->w, 0, 0, stride->w);
  // Distance from the stored plane's start to the first used element, counted with the full width.
  // It serves as a byte offset because elements are 8-bit: 2 unused rows of width 32 and 3 unused
  // columns give 67.
  const uint32_t unused_shift = static_cast<uint32_t>(unused[0] * ishape->w + unused[2]);
  const sym_quant_output cmd = sym_quant_output_of(output_dtype, input_dtype, weight_dtype,
                                                   bias_dtype, has_bias, if_relu, relu_upper_limit);
  const data_type_t bdt = cmd.bias_dtype;
  const uint8_t rshift = static_cast<uint8_t>(rshift_num & 0xFF);
  // This form is tested before grouping. It computes oh and ow again from the full ishape, and the
  // clamp at the end relies on those updated values.
  if (use_3ic_optimize != 0) {
    conv_unfold_out_extents(ishape, kernel, stride, dilation, pad, &oh, &ow);
    // Symmetric data has zero point 0, so the padding is a constant 0.
    const UnfoldedInput u =
        unfold_8bit(input_addr, buffer_addr, pad_addr_none, true, 0, ishape, kernel, stride,
                    dilation, pad, input_dtype, use_3ic_optimize, oh, ow);
    const dim4 cshape{n, ishape->c * u.plan.K, u.plan.h, u.plan.w};
    tpu_bdc_int8_sym_quant_conv2d(output_addr, u.addr, weight_addr, bias_addr, &cshape, nullptr, oc,
                                  &u.plan.rest_kernel, &u.plan.rest_pad, &u.plan.rest_stride,
                                  &u.plan.rest_dilation, cmd.dtype, input_dtype, weight_dtype, bdt,
                                  rshift, has_bias, cmd.do_relu);
  } else if (groups == 1 || groups_as_one) {
    const dim4 shape{n, ishape->c, hh, ww};
    dim4 in_stride;
    const dim4* stride_ptr = nullptr;
    uint32_t in = input_addr;
    if (any_unused(unused)) {
      // The strides must come from the stored ishape. Strides derived from hh and ww would step by
      // the reduced width and read the wrong elements on every row after the first.
      tpu_aligned_stride(&in_stride, 0, ishape, input_dtype);
      stride_ptr = &in_stride;
      in += unused_shift;
    }
    tpu_bdc_int8_sym_quant_conv2d(output_addr, in, weight_addr, bias_addr, &shape, stride_ptr, oc,
                                  kernel, pad, stride, dilation, cmd.dtype, input_dtype,
                                  weight_dtype, bdt, rshift, has_bias, cmd.do_relu);
  } else {
    const int ic_g = ishape->c / groups, oc_g = oc / groups;
    // The batch size is 1 because each group is convolved one batch item at a time. gshape is the
    // area the window sees; gfull is the stored plane, used for strides and for the copy to NPU 0.
    const dim4 gshape{1, ic_g, hh, ww}, gfull{1, ic_g, ishape->h, ishape->w};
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
    // Coefficient bytes per row of output channels, with the group's input channels padded to 64.
    // A 3x3 kernel with ic_g = 3 takes 9 * 64 = 576 bytes.
    const uint32_t w_row = static_cast<uint32_t>(kernel->h * kernel->w * align_up(ic_g, 64));
    for (int g = 0; g < groups; ++g) {
      const GroupPlace gp = group_place(input_addr, output_addr, g * ic_g, g * oc_g);
      // Coefficients live on the NPU of the output channel they produce. With oc_g = 16, an output
      // on NPU 0 and g = 5, the group starts at channel 80, so its weights are on NPU 16, one
      // w_row in.
      const uint32_t w_addr = on_npu(gp.p_out, weight_addr) + gp.r_out * w_row;
      // The bias takes 2 bytes per channel, so each full row of 64 output channels moves it on by
      // 2.
      const uint32_t b_addr = on_npu(gp.p_out, bias_addr) + gp.r_out * 2;
      for (int b = 0; b < n; ++b) {
        uint32_t read =
            on_npu(gp.p_in, input_addr) + gp.r_in * in_row + static_cast<uint32_t>(b) * in_n;
        if (gp.p_in != 0) {
          // The engine wants the group's first channel on NPU 0.
          tpu_bdc_cpy_cross_npu(buffer_addr, read, &gfull, input_dtype);
          read = buffer_addr;
        }
        const uint32_t out =
            on_npu(gp.p_out, output_addr) + gp.r_out * out_row + static_cast<uint32_t>(b) * out_n;
        // The margin offset is added after the possible copy. The copy moves whole stored planes,
        // so the same offset and strides fit both the original and the copy.
        tpu_bdc_int8_sym_quant_conv2d(out, read + unused_shift, w_addr, b_addr, &gshape,
                                      gstride_ptr, oc_g, kernel, pad, stride, dilation, cmd.dtype,
                                      input_dtype, weight_dtype, bdt, rshift, has_bias,
                                      cmd.do_relu);
      }
    }
  }
  // The limit is applied in place once all groups are done; an upper of 0 or less means there is
  // no limit to apply.
  if (cmd.upper > 0) {
    // Saturated into the output type: a limit above its range clamps nothing.
    const dim4 oshape{n, oc, oh, ow};
    tpu_bdc_min_C(output_addr, output_addr,
                  scalar32_t{tpu_cast(static_cast<uint32_t>(cmd.upper), cmd.dtype, DT_INT32,
                                      RM_HALF_AWAY_FROM_ZERO)},
                  &oshape, nullptr, nullptr, cmd.dtype);
  }
}

extern "C" void nodechip_conv_quant_asym_local(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t kzp_addr,
    uint32_t pad_addr, uint32_t requant_addr, uint32_t output_addr, uint32_t buffer_addr,
    const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride,
    const dim2* dilation, const padding_t* pad, bool has_bias, bool result_add, const int* unused,
    bool kzp_is_const, bool ipad_is_const, int kzp_value, int ipad_value, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t kzp_dtype, data_type_t bias_dtype, int use_3ic_optimize,
    bool groups_as_one, bool do_requant, int requant_out_dtype, ROUND_MODE round_mode) {
  const int hh = ishape->h - unused[0] - unused[1], ww = ishape->w - unused[2] - unused[3];
  const int n = ishape->n;
  int oh =
      local_window_out_extent(hh, pad->top, pad->bottom, kernel->h, dilation->h, 0, 0, stride->h);
  int ow =
      local_window_out_extent(ww, pad->left, pad->right, kernel->w, dilation->w, 0, 0, stride->w);
  const bool all_unsigned = !tpu_is_data_type_signed(input_dtype) &&
                            !tpu_is_data_type_signed(weight_dtype) &&
                            !tpu_is_data_type_signed(kzp_dtype);
  // Unsigned accumulation is chosen only if no term can be negative. A nonzero zero point breaks
  // that even for unsigned data: input 10, weight 3 and zero point 5 give 10 * (3 - 5) = -20.
  const data_type_t R = all_unsigned && kzp_is_const && kzp_value == 0 ? DT_UINT32 : DT_INT32;
  // The 32-bit accumulators go to the buffer when a requantisation follows, as output_addr then
  // receives just the 8-bit result.
  const uint32_t result = do_requant ? buffer_addr : output_addr;
  // The engine takes either two constants or two tensors. If one of the pair varies by channel,
  // both are read from their addresses.
  const bool const_form = kzp_is_const && ipad_is_const;
  const scalar32_t kzp_val{
      tpu_cast(static_cast<uint32_t>(kzp_value), kzp_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  const scalar32_t pad_val{
      tpu_cast(static_cast<uint32_t>(ipad_value), input_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO)};
  // The engine form: constant zero point and pad, or their tensors.
  auto conv_with = [&](uint32_t out, uint32_t in, uint32_t w, uint32_t kzp, uint32_t pads,
                       const dim4& shape, const dim4* in_stride, int out_c, const dim2* k,
                       const padding_t* pd, const dim2* st, const dim2* dl, bool add) {
    if (const_form)
      tpu_bdc_int8_asym_quant_conv2d(out, in, w, kzp_val, pad_val, &shape, in_stride, out_c, k, pd,
                                     st, dl, R, input_dtype, weight_dtype, kzp_dtype, add);
    else
      tpu_bdc_int8_asym_pc_quant_conv2d(out, in, w, kzp, pads, &shape, in_stride, out_c, k, pd, st,
                                        dl, R, input_dtype, weight_dtype, kzp_dtype, add);
  };
  // Binds the layer's own window for the direct and grouped forms. The dilation split and the
  // unfold call conv_with themselves, since their windows differ.
  auto conv = [&](uint32_t out, uint32_t in, uint32_t w, uint32_t kzp, uint32_t pads,
                  const dim4& shape, const dim4* in_stride, int out_c) {
    conv_with(out, in, w, kzp, pads, shape, in_stride, out_c, kernel, pad, stride, dilation,
              result_add);
  };
  // Only the channel stride is nonzero, so one bias value per channel is repeated over batch,
  // height and width.
  const dim4 bias_stride{0, 1, 0, 0};
  // A signed bias can pull an unsigned sum below zero, as in 5 + (-9) = -4, so the sum stays
  // unsigned only when both sides are.
  const data_type_t sum_dtype =
      R == DT_UINT32 && !tpu_is_data_type_signed(bias_dtype) ? DT_UINT32 : DT_INT32;
  const data_type_t out8 = requant_out_dtype ? DT_INT8 : DT_UINT8;
  // The shape is a parameter because this runs either on a single dilation phase or on the whole
  // output.
  auto requant = [&](uint32_t from, uint32_t to, const dim4& shape) {
    nodechip_requant_int_local(static_cast<int32_t>(from), static_cast<int32_t>(to),
                               static_cast<int32_t>(requant_addr), static_cast<int32_t>(from),
                               shape.n, shape.c, shape.h, shape.w, 1, 0, 0, 0, DT_INT32, out8, 2,
                               round_mode);
  };
  const uint32_t unused_shift = static_cast<uint32_t>(unused[0] * ishape->w + unused[2]);
  // Dilations up to 15 go to the engine directly. A kernel extent of 1 has no gaps between taps,
  // so its dilation has no effect and needs no split.
  const bool split_h = kernel->h >= 2 && dilation->h >= 16;
  const bool split_w = kernel->w >= 2 && dilation->w >= 16;
  if (split_h || split_w) {
    // Each phase is finished (bias, requantisation) before it is scattered;
    // the requantised phase lies after the phase result.
    const int Dh = split_h ? dilation->h : 1, Dw = split_w ? dilation->w : 1;
    const dim2 one{1, 1};
    conv_dilation_split(
        "_nodechip_conv_quant_asym_local_dilation15", input_addr, output_addr, buffer_addr, ishape,
        groups, oc, kernel, stride, dilation, pad, unused, input_dtype, do_requant ? out8 : R, oh,
        ow, [&](const ConvPhase& p) {
          // Accumulation is off here because p.out is scratch for one phase. Earlier sums lie
          // scattered in the output and are added from there below.
          conv_with(p.out, p.in, weight_addr, kzp_addr, pad_addr, p.shape, nullptr, oc, kernel,
                    &p.pad, &one, &p.dilation, false);
          if (has_bias)
            tpu_bdc_int_add(p.out, p.out, bias_addr, &p.out_shape, nullptr, nullptr, &bias_stride,
                            sum_dtype, R, bias_dtype, 0, RM_HALF_TO_EVEN, true);
          if (do_requant) {
            // Skips the phase's 32-bit result, sized for the largest phase. With oh = 33 and Dh =
            // 16, phase 0 holds rows 0, 16 and 32, and rounding up gives those 3 rows. The NPU
            // index of p.out is counted too, since a later start can spill into one more row of
            // channels.
            const uint32_t rq =
                p.out + static_cast<uint32_t>(n) * ceil_div(tpu_npu_index(p.out) + oc, kNpuNum) *
                            align_up(ceil_div(oh, Dh) * ceil_div(ow, Dw), tpu_eu_num(DT_INT32)) * 4;
            requant(p.out, rq, p.out_shape);
            tpu_bdc_cpy(p.dst, rq, &p.out_shape, &p.scatter_stride, nullptr, out8);
          } else if (result_add) {
            // Accumulating layers add each phase onto what the output holds.
            tpu_bdc_int_add(p.dst, p.dst, p.out, &p.out_shape, &p.scatter_stride, &p.scatter_stride,
                            nullptr, R, R, R, 0, RM_HALF_TO_EVEN, true);
          } else {
            tpu_bdc_cpy(p.dst, p.out, &p.out_shape, &p.scatter_stride, nullptr, R);
          }
        });
    // Each phase already has its bias and requantisation, so running on to the end would apply
    // them twice.
    return;
  }
  if (use_3ic_optimize != 0) {
    // With a requantisation the INT32 result comes first in the buffer.
    conv_unfold_out_extents(ishape, kernel, stride, dilation, pad, &oh, &ow);
    // Reserves the 32-bit result ahead of the unfold area. For n = 1, oc = 100 and a 7x7 output,
    // 49 elements round up to 64, which makes 2 * 64 * 4 = 512 bytes.
    const uint32_t area =
        buffer_addr +
        (do_requant ? static_cast<uint32_t>(n) * ceil_div(oc, kNpuNum) * align_up(oh * ow, 16) * 4
                    : 0);
    const UnfoldedInput u =
        unfold_8bit(input_addr, area, pad_addr, ipad_is_const, ipad_value, ishape, kernel, stride,
                    dilation, pad, input_dtype, use_3ic_optimize, oh, ow);
    const dim4 cshape{n, ishape->c * u.plan.K, u.plan.h, u.plan.w};
    // Uses the rest of the window from the plan, and u.pads instead of pad_addr, because the
    // channels are now the ic * K unfolded ones.
    conv_with(result, u.addr, weight_addr, kzp_addr, u.pads, cshape, nullptr, oc,
              &u.plan.rest_kernel, &u.plan.rest_pad, &u.plan.rest_stride, &u.plan.rest_dilation,
              result_add);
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
    conv(result, in, weight_addr, kzp_addr, pad_addr, shape, stride_ptr, oc);
  } else {
    const int ic_g = ishape->c / groups, oc_g = oc / groups;
    const dim4 gshape{1, ic_g, hh, ww}, gfull{1, ic_g, ishape->h, ishape->w};
    dim4 gstride;
    const dim4* gstride_ptr = nullptr;
    if (any_unused(unused)) {
      tpu_aligned_stride(&gstride, 0, &gfull, input_dtype);
      gstride_ptr = &gstride;
    }
    const uint32_t in_row =
        static_cast<uint32_t>(tpu_aligned_feature_size(ishape->h, ishape->w, input_dtype));
    // Row size in the accumulator type R, since the groups write to result and not to the 8-bit
    // output.
    const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, R));
    const uint32_t in_n = static_cast<uint32_t>(ceil_div(ishape->c, kNpuNum)) * in_row;
    const uint32_t out_n = static_cast<uint32_t>(ceil_div(oc, kNpuNum)) * out_row;
    const uint32_t w_row = static_cast<uint32_t>(kernel->h * kernel->w * align_up(ic_g, 64));
    // The copy to NPU 0 must start behind the accumulators when these share the buffer, or a later
    // group's copy would overwrite finished results.
    const uint32_t copy_area =
        buffer_addr + (do_requant ? static_cast<uint32_t>(n) * ceil_div(oc, kNpuNum) * out_row : 0);
    for (int g = 0; g < groups; ++g) {
      const int ic_off = g * ic_g, oc_off = g * oc_g;
      // Placement follows result, which may be the buffer, so that weights and zero points are
      // taken from the NPUs where the accumulators are written.
      const GroupPlace gp = group_place(input_addr, result, ic_off, oc_off);
      const uint32_t w_addr = on_npu(gp.p_out, weight_addr) + gp.r_out * w_row;
      // One byte per output channel, so each full row of 64 channels adds 1.
      const uint32_t kzp = kzp_addr + gp.p_out * kLocalMemSize + gp.r_out;
      // Pad entries are 2 bytes per channel. A group starting at channel 128 finds its own 128 /
      // 64 * 2 = 4 bytes in.
      uint32_t pads = pad_addr + 2 * static_cast<uint32_t>(ic_off / kNpuNum);
      for (int b = 0; b < n; ++b) {
        uint32_t read =
            on_npu(gp.p_in, input_addr) + gp.r_in * in_row + static_cast<uint32_t>(b) * in_n;
        if (gp.p_in != 0) {
          // Done once per group, at the first batch item; later items reuse pads_copy. It lies
          // behind the space of the input copy, so the copies made for each item leave it intact.
          if (b == 0 && !ipad_is_const) {
            // The group's input pad values move with its channels (through
            // the copy area, before it takes the input).
            const uint32_t pads_copy =
                copy_area + static_cast<uint32_t>(ceil_div(ic_g, kNpuNum)) * in_row;
            conv_group_pads(pads_copy, pad_addr, ic_off, ic_g, input_dtype, copy_area);
            pads = pads_copy;
          }
          tpu_bdc_cpy_cross_npu(copy_area, read, &gfull, input_dtype);
          read = copy_area;
        }
        const uint32_t out =
            on_npu(gp.p_out, result) + gp.r_out * out_row + static_cast<uint32_t>(b) * out_n;
        conv(out, read + unused_shift, w_addr, kzp, pads, gshape, gstride_ptr, oc_g);
      }
    }
  }
  const dim4 oshape{n, oc, oh, ow};
  // The bias is in accumulator units, so it has to be added before the requantisation scales and
  // narrows the sum.
  if (has_bias)
    tpu_bdc_int_add(result, result, bias_addr, &oshape, nullptr, nullptr, &bias_stride, sum_dtype,
                    R, bias_dtype, 0, RM_HALF_TO_EVEN, true);
  // Here result equals buffer_addr, so this reads the finished sums, bias included, and writes the
  // 8-bit output.
  if (do_requant) requant(buffer_addr, output_addr, oshape);
}
