// Local entry of 2-D convolution: slice geometry, per-channel placement of
// the coefficient tensors, type conversion and the choice of kernel.
#include "backend_kernels.h"
#include "conv_group_packs.h"
#include "conv_param_records.h"
#include "conv_predicates.h"
#include "kernel_not_built.h"
#include "local_kernel_frame.h"

namespace {

constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

inline bool is_float_type(data_type_t t) { return t == DT_FP32 || t == DT_FP16 || t == DT_BFP16; }
inline bool is_8bit_type(data_type_t t) { return t == DT_INT8 || t == DT_UINT8; }

}  // namespace

extern "C" void api_conv_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                               const local_tensor_spec* outputs, void* param_ptr) {
  const conv_local_param_t* param = static_cast<const conv_local_param_t*>(param_ptr);
  const conv_common_spec& cm = param->common;

  dim4 ishape{sec_info->n_slice, cm.input_c, sec_info->h_slice, sec_info->w_slice};
  padding_t pad{cm.pad_h_t, cm.pad_h_b, cm.pad_w_l, cm.pad_w_r};
  int unused[4] = {0, 0, 0, 0};
  if (sec_info->is_h_split)
    clip_slice_and_unused(sec_info->h_idx, sec_info->h_slice, inputs[0].shape[2], param->unused_ht,
                          param->unused_hb, &ishape.h, &pad.top, &pad.bottom, &unused[0],
                          &unused[1]);
  if (sec_info->is_w_split)
    clip_slice_and_unused(sec_info->w_idx, sec_info->w_slice, inputs[0].shape[3], param->unused_wl,
                          param->unused_wr, &ishape.w, &pad.left, &pad.right, &unused[2],
                          &unused[3]);
  const dim2 kernel{cm.kh, cm.kw}, stride{cm.stride_h, cm.stride_w}, dilation{cm.dh, cm.dw};
  int oh = local_window_out_extent(ishape.h, pad.top, pad.bottom, cm.kh, cm.dh, unused[0],
                                   unused[1], cm.stride_h);
  int ow = local_window_out_extent(ishape.w, pad.left, pad.right, cm.kw, cm.dw, unused[2],
                                   unused[3], cm.stride_w);

  const data_type_t input_dtype = tpu_type_convert(inputs[0].dtype);
  const data_type_t output_dtype = tpu_type_convert(outputs[0].dtype);
  const bool depthwise = is_depthwise(cm.groups, cm.input_c, cm.output_c);
  if (depthwise) {
    oh = local_window_out_extent(ishape.h, pad.top, pad.bottom, cm.kh, cm.dh, 0, 0, cm.stride_h);
    ow = local_window_out_extent(ishape.w, pad.left, pad.right, cm.kw, cm.dw, 0, 0, cm.stride_w);
  }

  // An output stored by concat way: channel k lands on the NPU and channel
  // row of channel out_c_offset + k of the wider tensor.
  const int c_off = param->concat_c_idx;
  const uint32_t npu_off = kLocalMemSize * static_cast<uint32_t>(c_off % kNpuNum);
  const uint32_t buffer = static_cast<uint32_t>(param->buffer_addr) + npu_off;
  uint32_t weight = static_cast<uint32_t>(inputs[1].addr) + npu_off;
  const uint32_t output =
      static_cast<uint32_t>(outputs[0].addr) + npu_off +
      static_cast<uint32_t>(c_off / kNpuNum) *
          static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, output_dtype));

  // Bias and fused requantisation data.
  const int have_bias = cm.has_bias ? 1 : 0;
  uint32_t bias = 0, requant = 0;
  data_type_t bias_dtype = DT_FP32;
  if (param->merge_weight_bias == 0) {
    if (have_bias) {
      bias = static_cast<uint32_t>(inputs[2].addr) + npu_off;
      bias_dtype = tpu_type_convert(inputs[2].dtype);
    }
    if (param->do_requant)
      requant = static_cast<uint32_t>(inputs[2 + have_bias].addr) + npu_off;
  } else if (param->merge_weight_bias == 1 || param->merge_weight_bias == 2) {
    const uint32_t merged = weight;
    bias_dtype = cm.bias_sign ? DT_INT32 : DT_UINT32;
    uint32_t next = merged;
    if (param->merge_weight_bias == 2) {
      next += 12 + 64 * static_cast<uint32_t>((cm.output_c - 1) / kNpuNum);
      requant = merged;
    }
    if (have_bias) next += 4 * static_cast<uint32_t>((cm.output_c + kNpuNum - 1) / kNpuNum);
    weight = depthwise ? next : (next + 63) / 64 * 64;
    bias = merged;
  }

  // Asymmetric extras: kernel zero points and input pad values.
  uint32_t kzp_addr = 0, ipad_addr = 0;
  data_type_t kzp_dtype = DT_FP32;
  if (cm.is_asym) {
    const int x = 2 + have_bias;
    if (cm.kzp_is_const) {
      kzp_dtype = cm.kzp_value >= 0 ? DT_UINT8 : DT_INT8;
      if (!cm.ipad_is_const) ipad_addr = static_cast<uint32_t>(inputs[x].addr);
    } else {
      kzp_addr = static_cast<uint32_t>(inputs[x].addr);
      kzp_dtype = tpu_type_convert(inputs[x].dtype);
      if (!cm.ipad_is_const) ipad_addr = static_cast<uint32_t>(inputs[x + 1].addr);
    }
  }
  const bool asym_merged_requant = param->do_requant && param->merge_weight_bias == 2;
  // A fused requantisation writes the layer's own 8-bit type; with ReLU the
  // result is unsigned.
  const int requant_to_int8 = !cm.if_relu && output_dtype != DT_UINT8 ? 1 : 0;

  const bool use_float = is_float_type(input_dtype);
  if (depthwise) {
    // A depthwise slice with unused rows or columns would write more output
    // rows than the group placed.
    KERNEL_ASSERT_AS(__func__, "unused rows and columns of a depthwise slice are 0",
                     unused[0] == 0 && unused[1] == 0 && unused[2] == 0 && unused[3] == 0);
    const uint32_t in_addr = static_cast<uint32_t>(inputs[0].addr);
    if (use_float) {
      KERNEL_ASSERT_AS(__func__, "input_spec->dtype == output_spec->dtype",
                       inputs[0].dtype == outputs[0].dtype);
      // A 16-bit layer keeps its bias in FP32, but the depthwise engine reads
      // the bias in the data's own type: it is converted into the buffer first
      // (as the global kernel does).
      if (cm.has_bias && bias_dtype != input_dtype) {
        KERNEL_ASSERT_AS(__func__, "bias_dtype == DT_FP32", bias_dtype == DT_FP32);
        const dim4 bshape{1, cm.output_c, 1, 1};
        dim4 bstride;
        tpu_compact_stride(&bstride, tpu_npu_index(bias), &bshape);
        tpu_bdc_cast(buffer, bias, &bshape, &bstride, &bstride, input_dtype, DT_FP32,
                     RM_HALF_TO_EVEN);
        bias = buffer;
      }
      nodechip_depthwise_normal_local(in_addr, weight, bias, output, &ishape, oh, cm.relu_limit,
                                      ow, cm.kh, cm.kw, cm.stride_h, cm.stride_w, pad.top,
                                      pad.bottom, pad.left, pad.right, cm.dh, cm.dw,
                                      cm.has_bias != 0, cm.if_relu != 0, input_dtype);
      return;
    }
    if (is_8bit_type(input_dtype) && !cm.is_asym) {
      nodechip_depthwise_fix8b_normal_local(
          in_addr, weight, bias, output, buffer, &ishape, oh, ow, cm.kh, cm.kw, cm.stride_h,
          cm.stride_w, pad.top, pad.bottom, pad.left, pad.right, cm.dh, cm.dw, cm.has_bias != 0,
          cm.if_relu != 0, static_cast<int>(cm.relu_limit), cm.rshift, param->do_requant != 0,
          input_dtype == DT_INT8, tpu_type_convert(inputs[1].dtype) == DT_INT8,
          bias_dtype == DT_INT32, output_dtype, tpu_round_mode_convert(cm.round_mode));
      return;
    }
    if (is_8bit_type(input_dtype)) {
      const uint32_t S = static_cast<uint32_t>(
          sec_info->n_slice * ((cm.input_c + kNpuNum - 1) / kNpuNum) *
          tpu_aligned_feature_size(oh, ow, DT_INT32));
      const bool kzp_tensor = !cm.kzp_is_const;
      const uint32_t result = param->do_requant ? buffer : output;
      const uint32_t work0 = param->do_requant ? buffer + S : buffer;
      const uint32_t work1 = kzp_tensor ? (param->do_requant ? buffer + 2 * S : buffer + S) : 0;
      const uint32_t bias_addr =
          asym_merged_requant
              ? bias + 12 + 64 * static_cast<uint32_t>((cm.output_c - 1) / kNpuNum)
              : bias;
      nodechip_depthwise_quant_asym_local(
          in_addr, weight, bias_addr, kzp_addr, ipad_addr, requant, output, result, work0, work1,
          &ishape, &kernel, &stride, &dilation, &pad, cm.kzp_is_const != 0,
          cm.ipad_is_const != 0, cm.kzp_value, cm.ipad_value, cm.has_bias != 0,
          param->do_requant != 0, cm.if_relu != 0, input_dtype, tpu_type_convert(inputs[1].dtype),
          kzp_dtype, bias_dtype, output_dtype, tpu_round_mode_convert(cm.round_mode));
      return;
    }
  } else if (use_float) {
    nodechip_conv_float_local(static_cast<uint32_t>(inputs[0].addr), weight, bias, output, buffer,
                              &ishape, cm.relu_limit, cm.groups, cm.output_c, &kernel, &stride,
                              &dilation, &pad, cm.has_bias != 0, cm.if_relu != 0,
                              param->result_add != 0, unused, input_dtype, output_dtype,
                              param->reserved != 0, cm.use_3ic_optimize);
    return;
  }
  // 8-bit groups whose weights the arranger placed side by side in one
  // channel run are computed as one convolution.
  const int groups8 =
      cm.groups / conv8_group_packs(cm, param->merge_weight_bias,
                                    tpu_data_type_size(tpu_type_convert(inputs[1].dtype)));
  if (is_8bit_type(input_dtype) && cm.is_asym) {
    const data_type_t weight_dtype = tpu_type_convert(inputs[1].dtype);
    // A merged block with fused requantisation begins with the requantisation rows.
    const uint32_t bias_addr =
        asym_merged_requant ? bias + 12 + 64 * static_cast<uint32_t>((cm.output_c - 1) / kNpuNum)
                            : bias;
    nodechip_conv_quant_asym_local(
        static_cast<uint32_t>(inputs[0].addr), weight, bias_addr, kzp_addr, ipad_addr, requant,
        output, buffer, &ishape, groups8, cm.output_c, &kernel, &stride, &dilation, &pad,
        cm.has_bias != 0, param->result_add != 0, unused, cm.kzp_is_const != 0,
        cm.ipad_is_const != 0, cm.kzp_value, cm.ipad_value, input_dtype, weight_dtype, kzp_dtype,
        bias_dtype, cm.use_3ic_optimize, param->reserved != 0, param->do_requant != 0,
        requant_to_int8, tpu_round_mode_convert(cm.round_mode));
    return;
  } else if (is_8bit_type(input_dtype)) {
    nodechip_conv_quant_sym_local(static_cast<uint32_t>(inputs[0].addr), weight, bias, output,
                                  buffer, &ishape, groups8, cm.output_c, &kernel, &stride,
                                  &dilation, &pad, cm.has_bias != 0, cm.if_relu != 0,
                                  static_cast<int>(cm.relu_limit), unused, cm.rshift,
                                  input_dtype, tpu_type_convert(inputs[1].dtype), bias_dtype,
                                  output_dtype, cm.use_3ic_optimize, param->reserved != 0);
    return;
  }
  // No kernel for this input type: a layer must not vanish from the model.
  KERNEL_ASSERT_AS(__func__, "input type has a convolution kernel", false);
}
