// Local entry of 2-D pooling: slice geometry, the ceil-mode extra pad of
// 8-bit data and the choice of kernel (float, plain 8-bit, or the 8-bit
// 3-D kernel for quant-mode averages).
#include <stdint.h>

#include "backend_kernels.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"

namespace {

// Rows (columns) that the whole output needs past the whole input and its
// pads, as a ceil-mode output does; added to the after pad.
int get_extra_pad(int in_full, int out_full, int stride, int k, int pad_before, int pad_after) {
  const int delta = (out_full - 1) * stride + k - (pad_before + in_full + pad_after);
  if (delta <= 0) return 0;
  KERNEL_ASSERT_INFO(delta < 16, "none.");
  return delta;
}

// The float limit truncated toward zero; out-of-range values saturate
// rather than overflow the conversion.
int32_t truncated_limit(float v) {
  if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" void api_pooling_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                                  const local_tensor_spec* outputs, void* param_ptr) {
  const pooling_local_spec_t* param = static_cast<const pooling_local_spec_t*>(param_ptr);
  const pooling_common_spec_t& p = param->common;
  int pad_top = p.pad_h_t, pad_bottom = p.pad_h_b, pad_left = p.pad_w_l, pad_right = p.pad_w_r;
  const data_type_t input_dtype = tpu_type_convert(inputs[0].dtype);
  const bool is_float = input_dtype == DT_FP32 || input_dtype == DT_FP16 || input_dtype == DT_BFP16;
  if (input_dtype == DT_INT8 || input_dtype == DT_UINT8) {
    pad_bottom += get_extra_pad(inputs[0].shape[2], outputs[0].shape[2], p.stride_h, p.kh, pad_top,
                                pad_bottom);
    pad_right += get_extra_pad(inputs[0].shape[3], outputs[0].shape[3], p.stride_w, p.kw, pad_left,
                               pad_right);
  }
  int h = sec_info->h_slice, w = sec_info->w_slice;
  int oh = sec_info->out_h_slice, ow = sec_info->out_w_slice;
  if (sec_info->is_h_split) {
    clip_slice_and_unused(sec_info->h_idx, sec_info->h_slice, inputs[0].shape[2], 0, 0, &h,
                          &pad_top, &pad_bottom, nullptr, nullptr);
    clip_slice_and_unused(sec_info->out_h_idx, sec_info->out_h_slice, outputs[0].shape[2], 0, 0,
                          &oh, nullptr, nullptr, nullptr, nullptr);
  }
  if (sec_info->is_w_split) {
    clip_slice_and_unused(sec_info->w_idx, sec_info->w_slice, inputs[0].shape[3], 0, 0, &w,
                          &pad_left, &pad_right, nullptr, nullptr);
    clip_slice_and_unused(sec_info->out_w_idx, sec_info->out_w_slice, outputs[0].shape[3], 0, 0,
                          &ow, nullptr, nullptr, nullptr, nullptr);
  }
  const uint32_t in_addr = inputs[0].addr, out_addr = outputs[0].addr;
  const dim4 ishape{sec_info->n_slice, inputs[0].shape[1], h, w};
  const dim4 oshape{sec_info->out_n_slice, outputs[0].shape[1], oh, ow};
  if (is_float) {
    nodechip_pooling_local(in_addr, out_addr, &ishape, &oshape, p.kh, p.kw, p.relu_limit, pad_top,
                           pad_left, pad_bottom, pad_right, p.stride_h, p.stride_w, p.dh, p.dw,
                           p.is_avg_pool, p.avg_pooling_mode, p.if_relu, input_dtype);
    return;
  }
  const data_type_t output_dtype = tpu_type_convert(outputs[0].dtype);
  const ROUND_MODE round_mode = tpu_round_mode_convert(p.quant_mode_not_1);
  if (p.quant_mode != 0) {
    const int32_t shape5[5] = {ishape.n, ishape.c, 1, h, w};
    const int32_t kernel[3] = {1, p.kh, p.kw}, stride[3] = {1, p.stride_h, p.stride_w};
    const int32_t dilation[3] = {1, p.dh, p.dw};
    const int32_t pads[6] = {0, 0, pad_top, pad_bottom, pad_left, pad_right};
    nodechip_pool3d_local_fix8b(
        static_cast<int32_t>(in_addr), static_cast<int32_t>(out_addr), param->buffer_addr, shape5,
        1, oh, ow, kernel, stride, dilation, pads, p.is_avg_pool != 0, p.avg_pooling_mode,
        round_mode, p.if_relu != 0, truncated_limit(p.relu_limit), input_dtype, output_dtype,
        p.quant_mode, p.quant_flag != 0, p.quant_scale, p.quant_offset);
    return;
  }
  // This kernel has no ReLU of its own.
  nodechip_pooling_fix8b_local(in_addr, out_addr, &ishape, &oshape, p.kh, p.kw, pad_top, pad_bottom,
                               pad_left, pad_right, p.stride_h, p.stride_w, p.dh, p.dw,
                               p.is_avg_pool, p.avg_pooling_mode, p.ceil_mode, p.reserved0,
                               p.reserved1, output_dtype, input_dtype, round_mode);
}
