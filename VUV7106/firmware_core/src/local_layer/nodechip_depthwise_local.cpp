// One slice of a depthwise convolution on local memory: every channel is
// convolved on its own NPU. Float, symmetric 8-bit and asymmetric 8-bit.
#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "sym_quant_output.h"

namespace {

inline bool is_signed(data_type_t t) { return tpu_is_data_type_signed(t); }

}  // namespace

extern "C" void nodechip_depthwise_normal_local(uint32_t input_addr, uint32_t weight_addr,
                                                uint32_t bias_addr, uint32_t output_addr,
                                                const dim4* ishape, int oh, float relu_upper_limit,
                                                int ow, int kh, int kw, int stride_h,
                                                int stride_w, int pad_top, int pad_bottom,
                                                int pad_left, int pad_right, int dh, int dw,
                                                bool has_bias, bool if_relu, data_type_t dtype) {
  const dim2 kernel{kh, kw}, stride{stride_h, stride_w}, dilation{dh, dw};
  const padding_t pad{pad_top, pad_bottom, pad_left, pad_right};
  tpu_bdc_fp_depthwise2d(output_addr, input_addr, weight_addr, bias_addr, ishape, &kernel, &pad,
                         &stride, &dilation, dtype, has_bias);
  if (!if_relu) return;
  const dim4 oshape{ishape->n, ishape->c, oh, ow};
  tpu_bdc_relu(output_addr, output_addr, &oshape, nullptr, nullptr, dtype);
  if (relu_upper_limit > 0) {
    scalar32_t limit;
    limit.f32 = relu_upper_limit;
    limit.u32 = tpu_cast(limit.u32, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_min_C(output_addr, output_addr, limit, &oshape, nullptr, nullptr, dtype);
  }
}

extern "C" void nodechip_depthwise_fix8b_normal_local(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr,
    uint32_t buffer_addr, const dim4* ishape, int oh, int ow, int kh, int kw, int stride_h,
    int stride_w, int pad_top, int pad_bottom, int pad_left, int pad_right, int dh, int dw,
    bool has_bias, bool if_relu, int relu_upper_limit, int rshift_num, bool do_requant,
    bool input_signed, bool weight_signed, bool bias_signed, data_type_t output_dtype,
    ROUND_MODE round_mode) {
  const int res_sign = input_signed || weight_signed || (bias_signed && has_bias) ? 1 : 0;
  KERNEL_ASSERT(rshift_num >= 0);
  const data_type_t acc_dtype = res_sign ? DT_INT32 : DT_UINT32;
  const data_type_t bias_dtype = bias_signed ? DT_INT32 : DT_UINT32;
  // An 8-bit output without a requantisation is reached as the symmetric
  // convolution reaches it: rectified for an unsigned output of signed
  // operands, clamped at 127 when computed unsigned. (A 16-bit one would
  // need the 32-bit result area the work buffer is not sized for.) The
  // upper limit belongs to the ReLU.
  const int limit = if_relu ? relu_upper_limit : 0;
  sym_quant_output cmd{output_dtype, bias_dtype, if_relu, limit > 0 ? limit : 0};
  if (!do_requant && tpu_data_type_size(output_dtype) == 1)
    cmd = sym_quant_output_of(output_dtype, input_signed ? DT_INT8 : DT_UINT8,
                              weight_signed ? DT_INT8 : DT_UINT8, bias_dtype, has_bias, if_relu,
                              limit);
  // With ReLU the result is non-negative, so the output must be unsigned.
  KERNEL_ASSERT((int)(cmd.dtype & 0x1) == (cmd.do_relu ? 0 : res_sign));
  const bool need_cast = cmd.dtype == DT_UINT16 && cmd.do_relu && res_sign;
  const bool signed_relu = cmd.do_relu && res_sign && cmd.dtype != DT_UINT8;
  uint32_t target = output_addr, bias = bias_addr;
  data_type_t conv_dtype = cmd.dtype;
  bool engine_relu = false;
  if (do_requant) {
    target = buffer_addr;
    conv_dtype = signed_relu ? DT_INT32 : acc_dtype;
    bias += 12 + 64 * static_cast<uint32_t>((ishape->c - 1) / 64);
  } else if (signed_relu) {
    target = need_cast ? buffer_addr : output_addr;
    conv_dtype = DT_INT32;
  } else {
    engine_relu = cmd.dtype == DT_UINT8 && cmd.do_relu;
  }
  const dim2 kernel{kh, kw}, stride{stride_h, stride_w}, dilation{dh, dw};
  const padding_t pad{pad_top, pad_bottom, pad_left, pad_right};
  tpu_bdc_int8_depthwise2d(target, input_addr, weight_addr, bias, scalar32_t{0}, ishape, &kernel,
                           &pad, &stride, &dilation, conv_dtype, input_signed ? DT_INT8 : DT_UINT8,
                           weight_signed ? DT_INT8 : DT_UINT8, bias_dtype,
                           static_cast<uint8_t>(rshift_num & 0xFF), has_bias, engine_relu,
                           round_mode);
  const dim4 oshape{ishape->n, ishape->c, oh, ow};
  if (do_requant) {
    nodechip_requant_int_local(static_cast<int32_t>(buffer_addr), static_cast<int32_t>(output_addr),
                               static_cast<int32_t>(bias_addr), static_cast<int32_t>(buffer_addr),
                               oshape.n, oshape.c, oh, ow, 1, 0, 0, 0, DT_INT32,
                               if_relu ? DT_UINT8 : DT_INT8, 2, round_mode);
    return;
  }
  if (signed_relu) tpu_bdc_relu(target, target, &oshape, nullptr, nullptr, acc_dtype);
  if (need_cast)
    tpu_bdc_cast(output_addr, buffer_addr, &oshape, nullptr, nullptr, DT_UINT16, DT_UINT32,
                 RM_TOWARDS_ZERO);
  if (cmd.upper > 0)
    tpu_bdc_min_C(output_addr, output_addr, scalar32_t{static_cast<uint32_t>(cmd.upper)}, &oshape,
                  nullptr, nullptr, cmd.dtype);
}

extern "C" void nodechip_depthwise_quant_asym_local(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t kzp_addr,
    uint32_t pad_addr, uint32_t requant_addr, uint32_t output_addr, uint32_t result_addr,
    uint32_t work0_addr, uint32_t work1_addr, const dim4* ishape, const dim2* kernel,
    const dim2* stride, const dim2* dilation, const padding_t* pad, bool kzp_is_const,
    bool ipad_is_const, int kzp_value, int ipad_value, bool has_bias, bool do_requant,
    bool if_relu, data_type_t input_dtype, data_type_t weight_dtype, data_type_t kzp_dtype,
    data_type_t bias_dtype, data_type_t output_dtype, ROUND_MODE round_mode) {
  const int oh = local_window_out_extent(ishape->h, pad->top, pad->bottom, kernel->h, dilation->h,
                                         0, 0, stride->h);
  const int ow = local_window_out_extent(ishape->w, pad->left, pad->right, kernel->w, dilation->w,
                                         0, 0, stride->w);
  const dim4 oshape{ishape->n, ishape->c, oh, ow};
  const uint32_t final_addr = do_requant ? result_addr : output_addr;
  const bool all_unsigned = !is_signed(input_dtype) && !is_signed(weight_dtype) &&
                            !is_signed(kzp_dtype) && !is_signed(bias_dtype);
  const data_type_t R = all_unsigned && kzp_is_const && kzp_value == 0 ? DT_UINT32 : DT_INT32;
  const data_type_t add_dtype = is_signed(input_dtype) || is_signed(weight_dtype) ||
                                        is_signed(bias_dtype)
                                    ? DT_INT32
                                    : DT_UINT32;
  const data_type_t sub_dtype =
      is_signed(input_dtype) || is_signed(kzp_dtype) ? DT_INT32 : DT_UINT32;
  const scalar32_t kzp{tpu_cast(static_cast<uint32_t>(kzp_value), kzp_dtype, DT_INT32,
                                RM_HALF_AWAY_FROM_ZERO)};
  const scalar32_t pad_val{tpu_cast(static_cast<uint32_t>(ipad_value), input_dtype, DT_INT32,
                                    RM_HALF_AWAY_FROM_ZERO)};
  if (!kzp_is_const || !ipad_is_const) {
    KERNEL_ASSERT_AS("int8_asym_pc_quant_depthwise", "output_dtype == DT_INT32", R == DT_INT32);
    // A constant non-zero kernel zero point has no tensor to build the
    // correction kernel from (and no work area): refuse it.
    KERNEL_ASSERT_AS(__func__, "!kzp_is_const || kzp_value == 0",
                     !kzp_is_const || kzp.u32 == 0);
    tpu_bdc_int8_pc_pad_depthwise2d(result_addr, input_addr, weight_addr, bias_addr, pad_addr,
                                    ishape, kernel, pad, stride, dilation, R, input_dtype,
                                    weight_dtype, bias_dtype, 0, has_bias, false,
                                    RM_HALF_TO_EVEN);
    if (!kzp_is_const) {
      const dim4 kshape{1, ishape->c, kernel->h, kernel->w}, per_channel{0, 1, 0, 0};
      dim4 kstride;
      tpu_compact_stride(&kstride, tpu_npu_index(work1_addr), &kshape);
      tpu_bdc_cpy(work1_addr, kzp_addr, &kshape, &kstride, &per_channel, kzp_dtype);
      tpu_bdc_int8_pc_pad_depthwise2d(work0_addr, input_addr, work1_addr, bias_addr, pad_addr,
                                      ishape, kernel, pad, stride, dilation, R, input_dtype,
                                      kzp_dtype, bias_dtype, 0, false, false, RM_HALF_TO_EVEN);
      tpu_bdc_int_sub(final_addr, result_addr, work0_addr, &oshape, nullptr, nullptr, nullptr, R,
                      add_dtype, sub_dtype, 0, RM_HALF_TO_EVEN, true);
    }
  } else {
    KERNEL_ASSERT_AS("int8_asym_quant_depthwise", "output_dtype == DT_INT32", R == DT_INT32);
    const bool kzp_zero = kzp.u32 == 0;
    tpu_bdc_int8_depthwise2d(kzp_zero ? final_addr : result_addr, input_addr, weight_addr,
                             bias_addr, pad_val, ishape, kernel, pad, stride, dilation, add_dtype,
                             input_dtype, weight_dtype, bias_dtype, 0, has_bias, false,
                             RM_HALF_TO_EVEN);
    if (!kzp_zero) {
      tpu_bdc_int8_depthwise2d_kernel_const(work0_addr, input_addr, bias_addr, kzp, pad_val,
                                            ishape, kernel, pad, stride, dilation, sub_dtype,
                                            input_dtype, kzp_dtype, bias_dtype, 0, false, false,
                                            RM_HALF_TO_EVEN);
      tpu_bdc_int_sub(final_addr, result_addr, work0_addr, &oshape, nullptr, nullptr, nullptr, R,
                      add_dtype, sub_dtype, 0, RM_HALF_TO_EVEN, true);
    }
  }
  if (do_requant)
    nodechip_requant_int_local(
        static_cast<int32_t>(result_addr), static_cast<int32_t>(output_addr),
        static_cast<int32_t>(requant_addr), static_cast<int32_t>(result_addr), oshape.n, oshape.c,
        oh, ow, 1, 0, 0, 0, DT_INT32, !if_relu && output_dtype != DT_UINT8 ? DT_INT8 : DT_UINT8, 2,
        round_mode);
}
