// One slice of an 8-bit transposed 2-D convolution on local memory, in the
// symmetric form (bias, right shift and ReLU inside the command, 8- or
// 16-bit output) and the asymmetric one (kernel zero point, pad and insert
// values; the 32-bit accumulator plus bias is the output, requantisation is
// a layer of its own). The commands insert the stride's zeros themselves.
#include "backend_kernels.h"
#include "conv_local_schemes.h"
#include "conv_predicates.h"
#include "local_kernel_frame.h"

namespace {

constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }

bool is_unsigned(data_type_t t) { return t == DT_UINT8 || t == DT_UINT16 || t == DT_UINT32; }

// The window of the record shared by both kernels.
struct deconv_window {
  int n, ic, ih, iw, oh, ow, icg, ocg;
  dim2 kernel, ins, dil;
  padding_t pad;
  bool depthwise;
};

deconv_window window_of(const int32_t* slice, int32_t groups, int32_t output_c,
                        const int32_t* kernel, const int32_t* stride, const int32_t* dilation,
                        const int32_t* pads) {
  deconv_window w{};
  w.n = slice[0], w.ic = slice[1], w.ih = slice[2], w.iw = slice[3];
  w.kernel = {kernel[0], kernel[1]};
  w.ins = {stride[0] - 1, stride[1] - 1};
  w.dil = {dilation[0], dilation[1]};
  w.pad = {pads[0], pads[1], pads[2], pads[3]};
  w.oh = (w.ih - 1) * stride[0] + pads[0] + pads[1] - (kernel[0] - 1) * dilation[0] + 1;
  w.ow = (w.iw - 1) * stride[1] + pads[2] + pads[3] - (kernel[1] - 1) * dilation[1] + 1;
  w.depthwise = is_depthwise(groups, w.ic, output_c);
  w.icg = w.ic / groups;
  w.ocg = output_c / groups;
  return w;
}

// Addresses of group g, batch item b in the grouped case; the input is
// copied to the scratch buffer when the group does not start on NPU 0.
struct group_operands {
  uint32_t input, weight, bias, output, in_npu, out_npu, in_block, out_block;
  bool staged;
};

group_operands group_at(const deconv_window& w, int g, int b, uint32_t input_addr,
                        uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr,
                        uint32_t buffer_addr, int bias_size, data_type_t idt, data_type_t odt) {
  const uint32_t in_row = static_cast<uint32_t>(tpu_aligned_feature_size(w.ih, w.iw, idt));
  const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(w.oh, w.ow, odt));
  const uint32_t in_n = static_cast<uint32_t>(ceil_div(w.ic, kNpuNum)) * in_row;
  const uint32_t out_n = static_cast<uint32_t>(ceil_div(w.ocg * (w.ic / w.icg), kNpuNum)) * out_row;
  const uint32_t w_block = static_cast<uint32_t>(w.kernel.h * w.kernel.w * align_up(w.icg, 64));
  const int in_ch = tpu_npu_index(input_addr) + g * w.icg;
  const int out_ch = tpu_npu_index(output_addr) + g * w.ocg;
  group_operands o{};
  o.in_npu = static_cast<uint32_t>(in_ch % kNpuNum);
  o.out_npu = static_cast<uint32_t>(out_ch % kNpuNum);
  o.in_block = static_cast<uint32_t>(in_ch / kNpuNum);
  o.out_block = static_cast<uint32_t>(out_ch / kNpuNum);
  const uint32_t out_base = o.out_npu * kLocalMemSize;
  o.weight = out_base + weight_addr % kLocalMemSize + o.out_block * w_block;
  o.bias = out_base + bias_addr % kLocalMemSize + o.out_block * static_cast<uint32_t>(bias_size);
  o.output = out_base + output_addr % kLocalMemSize + o.out_block * out_row +
             static_cast<uint32_t>(b) * out_n;
  o.input = o.in_npu * kLocalMemSize + input_addr % kLocalMemSize + o.in_block * in_row +
            static_cast<uint32_t>(b) * in_n;
  o.staged = o.in_npu != 0;
  if (o.staged) {
    // The engine wants a group's first channel on NPU 0.
    const dim4 gshape{1, w.icg, w.ih, w.iw};
    tpu_bdc_cpy_cross_npu(buffer_addr, o.input, &gshape, idt);
    o.input = buffer_addr;
  }
  return o;
}

}  // namespace

extern "C" void nodechip_deconv_quant_sym_local(
    int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t buffer_addr,
    int32_t output_addr, const int32_t* input_slice, int32_t groups, int32_t output_c,
    const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads,
    int32_t has_bias, int32_t if_relu, int32_t relu_limit, uint8_t rshift, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype) {
  const deconv_window w = window_of(input_slice, groups, output_c, kernel, stride, dilation, pads);
  const uint32_t in0 = static_cast<uint32_t>(input_addr), out0 = static_cast<uint32_t>(output_addr);
  if (w.depthwise) {
    const dim4 shape{w.n, w.ic, w.ih, w.iw};
    const scalar32_t zero{0};
    tpu_bdc_int8_depthwise_for_deconv2d(
        out0, in0, static_cast<uint32_t>(weight_addr), static_cast<uint32_t>(bias_addr), zero,
        &shape, &w.kernel, &w.pad, &w.ins, &w.dil, output_dtype, input_dtype, weight_dtype,
        bias_dtype, rshift, has_bias != 0, if_relu != 0, ROUND_HALF_UP);
  } else {
    const dim4 gshape{1, w.icg, w.ih, w.iw};
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < w.n; ++b) {
        const group_operands o =
            group_at(w, g, b, in0, static_cast<uint32_t>(weight_addr),
                     static_cast<uint32_t>(bias_addr), out0, static_cast<uint32_t>(buffer_addr),
                     tpu_data_type_size(bias_dtype), input_dtype, output_dtype);
        tpu_bdc_int8_sym_quant_conv2d_for_deconv2d(o.output, o.input, o.weight, o.bias, &gshape,
                                                   nullptr, w.ocg, &w.kernel, &w.ins, &w.pad,
                                                   &w.dil, output_dtype, input_dtype, weight_dtype,
                                                   bias_dtype, rshift, has_bias != 0, if_relu != 0);
      }
  }
  // The clamp does not depend on ReLU here. The limit is taken in the
  // output type (saturated), not cut to its low byte, so that a limit above
  // the type's range leaves the output as it is.
  if (relu_limit > 0) {
    const dim4 oshape{w.n, output_c, w.oh, w.ow};
    scalar32_t limit;
    limit.u32 =
        tpu_cast(static_cast<uint32_t>(relu_limit), output_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_min_C(out0, out0, limit, &oshape, nullptr, nullptr, output_dtype);
  }
}

extern "C" void nodechip_deconv_quant_asym_local(
    int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t kzp_addr,
    int32_t pad_insert_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice,
    int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride,
    const int32_t* dilation, const int32_t* pads, int32_t has_bias, uint8_t kzp_is_const,
    uint8_t pad_insert_is_const, int32_t kzp_val, int32_t pad_val, int32_t insert_val,
    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
    data_type_t kzp_dtype, int32_t if_relu, int32_t relu_limit) {
  KERNEL_ASSERT_AS(__func__, "kzp_is_const == pad_insert_is_const",
                   (kzp_is_const != 0) == (pad_insert_is_const != 0));
  const deconv_window w = window_of(input_slice, groups, output_c, kernel, stride, dilation, pads);
  const data_type_t acc = is_unsigned(input_dtype) && is_unsigned(weight_dtype) &&
                                  is_unsigned(kzp_dtype) && kzp_is_const && kzp_val == 0
                              ? DT_UINT32
                              : DT_INT32;
  const uint32_t in0 = static_cast<uint32_t>(input_addr), out0 = static_cast<uint32_t>(output_addr);
  const dim4 oshape{w.n, output_c, w.oh, w.ow};
  if (w.depthwise) {
    KERNEL_ASSERT_AS(__func__,
                     "kzp_is_const && kzp_val == 0 && \"depthwise deconv do not supports kzp\"",
                     kzp_is_const && kzp_val == 0);
    const dim4 shape{w.n, w.ic, w.ih, w.iw};
    // The depthwise command fills inserted positions with 0; any other
    // insert value would be a silently wrong result.
    if (pad_insert_is_const && insert_val != 0 && (w.ins.h > 0 || w.ins.w > 0))
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__,
                              "insert_val == 0 || no insertion");
    if (pad_insert_is_const) {
      scalar32_t pad;
      pad.u32 =
          tpu_cast(static_cast<uint32_t>(pad_val), input_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_int8_depthwise_for_deconv2d(
          out0, in0, static_cast<uint32_t>(weight_addr), static_cast<uint32_t>(bias_addr), pad,
          &shape, &w.kernel, &w.pad, &w.ins, &w.dil, acc, input_dtype, weight_dtype, bias_dtype, 0,
          has_bias != 0, false, RM_HALF_AWAY_FROM_ZERO);
    } else {
      tpu_bdc_int8_pc_pad_depthwise_for_deconv2d(
          out0, in0, static_cast<uint32_t>(weight_addr), static_cast<uint32_t>(bias_addr),
          static_cast<uint32_t>(pad_insert_addr), &shape, &w.kernel, &w.pad, &w.ins, &w.dil, acc,
          input_dtype, weight_dtype, bias_dtype, 0, has_bias != 0, false, RM_HALF_AWAY_FROM_ZERO);
    }
  } else {
    const dim4 gshape{1, w.icg, w.ih, w.iw};
    scalar32_t kzp{}, pad{}, ins{};
    if (kzp_is_const) {
      kzp.u32 =
          tpu_cast(static_cast<uint32_t>(kzp_val), kzp_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
      pad.u32 =
          tpu_cast(static_cast<uint32_t>(pad_val), input_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
      ins.u32 = tpu_cast(static_cast<uint32_t>(insert_val), input_dtype, DT_INT32,
                         RM_HALF_AWAY_FROM_ZERO);
    }
    const uint32_t in_row =
        static_cast<uint32_t>(tpu_aligned_feature_size(w.ih, w.iw, input_dtype));
    for (int g = 0; g < groups; ++g) {
      const int ic0 = tpu_npu_index(in0) + g * w.icg;
      uint32_t pads_at = static_cast<uint32_t>(pad_insert_addr) % kLocalMemSize +
                         static_cast<uint32_t>(ic0 / kNpuNum) * 2;
      if (!pad_insert_is_const && ic0 % kNpuNum != 0) {
        // The group's pad and insert values follow its staged input, moved
        // before the input takes the scratch buffer.
        const uint32_t staged =
            static_cast<uint32_t>(buffer_addr) +
            (w.icg == 0 ? 0 : static_cast<uint32_t>(ceil_div(w.icg, kNpuNum)) * in_row);
        conv_group_pads(staged, static_cast<uint32_t>(pad_insert_addr) % kLocalMemSize, ic0, w.icg,
                        input_dtype, static_cast<uint32_t>(buffer_addr));
        pads_at = staged;
      }
      for (int b = 0; b < w.n; ++b) {
        const group_operands o =
            group_at(w, g, b, in0, static_cast<uint32_t>(weight_addr),
                     static_cast<uint32_t>(bias_addr), out0, static_cast<uint32_t>(buffer_addr),
                     tpu_data_type_size(bias_dtype), input_dtype, acc);
        if (kzp_is_const) {
          tpu_bdc_int8_asym_quant_conv2d_for_deconv2d(
              o.output, o.input, o.weight, kzp, pad, ins, &gshape, nullptr, w.ocg, &w.kernel,
              &w.ins, &w.pad, &w.dil, acc, input_dtype, weight_dtype, kzp_dtype, false);
        } else {
          const uint32_t kzp_at = o.out_npu * kLocalMemSize +
                                  static_cast<uint32_t>(kzp_addr) % kLocalMemSize + o.out_block;
          tpu_bdc_int8_asym_pc_quant_conv2d_for_deconv2d(
              o.output, o.input, o.weight, kzp_at, pads_at, &gshape, nullptr, w.ocg, &w.kernel,
              &w.ins, &w.pad, &w.dil, acc, input_dtype, weight_dtype, kzp_dtype, false);
        }
      }
    }
    if (has_bias) {
      const data_type_t dst = acc == DT_INT32 || !is_unsigned(bias_dtype) ? DT_INT32 : DT_UINT32;
      const dim4 bstride{0, 1, 0, 0};
      tpu_bdc_int_add(out0, out0, static_cast<uint32_t>(bias_addr), &oshape, nullptr, nullptr,
                      &bstride, dst, acc, bias_dtype, 0, RM_HALF_TO_EVEN, true);
    }
  }
  if (if_relu) {
    tpu_bdc_relu(out0, out0, &oshape, nullptr, nullptr, acc);
    if (relu_limit > 0) {
      scalar32_t limit;
      limit.u32 =
          tpu_cast(static_cast<uint32_t>(relu_limit), acc, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_min_C(out0, out0, limit, &oshape, nullptr, nullptr, acc);
    }
  }
}
