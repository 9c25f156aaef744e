// The global 2-D convolution entry: reads the layer's record, converts the
// compiler's codes and picks the float, 8-bit or depthwise kernel.
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "conv_group_packs.h"
#include "conv_param_records.h"
#include "conv_predicates.h"
#include "kernel_not_built.h"
#include "tpu_utils.h"

extern "C" void api_conv_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                                void* param) {
  conv_global_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const conv_common_spec& c = spec.common;
  const int32_t quant_mode = spec.merge_weight_bias;
  const dim4 shape{inputs[0].shape[0], c.input_c, inputs[0].shape[2], inputs[0].shape[3]};
  const dim2 kernel{c.kh, c.kw}, stride{c.stride_h, c.stride_w}, dilation{c.dh, c.dw};
  const padding_t pad{c.pad_h_t, c.pad_h_b, c.pad_w_l, c.pad_w_r};
  const bool depthwise = is_depthwise(c.groups, c.input_c, c.output_c);

  const bool bias_tensor = c.has_bias && quant_mode == 0;
  const uint64_t bias_addr = bias_tensor ? inputs[2].addr : 0;
  const wq_data_type_t in_type = inputs[0].dtype;
  // Only the asymmetric 8-bit kernel reads requantisation words of their
  // own; any other would leave the sums unrequantised in the output.
  if (spec.do_requant != 0 && (depthwise || !c.is_asym || (in_type != 2 && in_type != 3)))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__,
                            "a fused requantisation of its own words is an asymmetric 8-bit "
                            "convolution's");
  switch (in_type) {
    case 0:  // FP32
    case 1:  // FP16
    case 8:  // BFP16
      if (depthwise) {
        // The engine writes the depthwise result in the data's own type.
        if (outputs[0].dtype != in_type) {
          char cond[96];
          snprintf(cond, sizeof(cond), "depthwise output data type %d is the input's %d",
                   outputs[0].dtype, in_type);
          backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__, cond);
        }
        nodechip_depthwise_normal_bias_typed(
            inputs[0].addr, inputs[1].addr, bias_addr, outputs[0].addr, shape.n, shape.c, shape.h,
            shape.w, c.kh, c.kw, c.stride_h, c.stride_w, c.pad_h_t, c.pad_h_b, c.pad_w_l, c.pad_w_r,
            c.dh, c.dw, bias_tensor ? 1 : 0, c.if_relu, tpu_type_convert(in_type), c.relu_limit,
            bias_tensor ? tpu_type_convert(inputs[2].dtype) : DT_FP32);
        return;
      }
      // A folded layer's weights are packed for its unfolded channels.
      if ((c.use_3ic_optimize & 3) != 0) {
        nodechip_conv_float_parallel_3ic(
            inputs[0].addr, inputs[1].addr, bias_addr, outputs[0].addr, &shape, c.groups,
            c.output_c, &kernel, &stride, &dilation, &pad, c.has_bias != 0, c.if_relu != 0, false,
            tpu_type_convert(in_type), tpu_type_convert(outputs[0].dtype), quant_mode != 0,
            c.relu_limit, c.use_3ic_optimize);
        return;
      }
      nodechip_conv_float_parallel(inputs[0].addr, inputs[1].addr, bias_addr, outputs[0].addr,
                                   &shape, c.groups, c.output_c, &kernel, &stride, &dilation, &pad,
                                   c.has_bias != 0, c.if_relu != 0, false,
                                   tpu_type_convert(in_type), tpu_type_convert(outputs[0].dtype),
                                   quant_mode != 0, c.relu_limit);
      return;
    case 2:  // INT8
    case 3:  // UINT8
      if (depthwise && !c.is_asym) {
        nodechip_depthwise_fix8b_normal(
            inputs[0].addr, inputs[1].addr, bias_addr, outputs[0].addr, shape.n, shape.c, shape.h,
            shape.w, c.kh, c.kw, c.stride_h, c.stride_w, c.pad_h_t, c.pad_h_b, c.pad_w_l, c.pad_w_r,
            c.dh, c.dw, c.has_bias, c.if_relu, static_cast<int>(c.relu_limit), c.rshift, quant_mode,
            in_type == 2, inputs[1].dtype == 2, c.bias_sign, tpu_type_convert(outputs[0].dtype),
            tpu_round_mode_convert(c.round_mode));
        return;
      }
      if (depthwise) {
        // Kernel zero points, then pad values, follow the bias among the
        // inputs when they are tensors.
        const int x = 2 + (c.has_bias ? 1 : 0);
        const uint64_t kzp_addr = c.kzp_is_const ? 0 : inputs[x].addr;
        const uint64_t pad_addr = c.ipad_is_const ? 0 : inputs[x + (c.kzp_is_const ? 0 : 1)].addr;
        const data_type_t kzp_dtype = !c.kzp_is_const    ? tpu_type_convert(inputs[x].dtype)
                                      : c.kzp_value >= 0 ? DT_UINT8
                                                         : DT_INT8;
        const data_type_t bias_dtype = bias_tensor   ? tpu_type_convert(inputs[2].dtype)
                                       : c.bias_sign ? DT_INT32
                                                     : DT_UINT32;
        nodechip_depthwise_quant_asym_parallel(
            inputs[0].addr, inputs[1].addr, bias_addr, kzp_addr, pad_addr, outputs[0].addr, &shape,
            &kernel, &stride, &dilation, &pad, c.has_bias != 0, c.kzp_is_const != 0,
            c.ipad_is_const != 0, c.kzp_value, c.ipad_value, tpu_type_convert(in_type),
            tpu_type_convert(inputs[1].dtype), bias_dtype, kzp_dtype,
            tpu_round_mode_convert(c.round_mode), quant_mode, c.if_relu != 0);
        return;
      }
      {
        // 8-bit groups whose weights the arranger placed side by side in one
        // channel run are computed as one convolution.
        const int groups8 =
            c.groups / conv8_group_packs(c, quant_mode,
                                         tpu_data_type_size(tpu_type_convert(inputs[1].dtype)));
        // Merged coefficients carry the bias per lane in the bias tensor the
        // layer still has; without one there is nothing to read.
        const bool lane_bias = c.has_bias && quant_mode != 0;
        if (lane_bias && !c.is_asym && inputs[2].addr == 0) {
          backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__,
                                  "a lane-arranged bias tensor for the merged coefficients");
        }
        // Only the symmetric kernel reads it: an asymmetric layer with merged
        // coefficients has no third input.
        const uint64_t sym_bias = c.has_bias && !c.is_asym ? inputs[2].addr : 0;
        const data_type_t bias_dtype = c.has_bias && (bias_tensor || !c.is_asym)
                                           ? tpu_type_convert(inputs[2].dtype)
                                       : c.bias_sign ? DT_INT32
                                                     : DT_UINT32;
        if (!c.is_asym) {
          nodechip_conv_quant_sym_parallel(
              inputs[0].addr, inputs[1].addr, sym_bias, outputs[0].addr, &shape, groups8,
              c.output_c, &kernel, &stride, &dilation, &pad, c.has_bias != 0, c.if_relu != 0,
              static_cast<int>(c.relu_limit), static_cast<uint8_t>(c.rshift),
              tpu_type_convert(in_type), tpu_type_convert(inputs[1].dtype), bias_dtype,
              tpu_type_convert(outputs[0].dtype), lane_bias, c.use_3ic_optimize);
          return;
        }
        const int x = 2 + (c.has_bias ? 1 : 0);
        const uint64_t kzp_addr = c.kzp_is_const ? 0 : inputs[x].addr;
        const uint64_t pad_addr = c.ipad_is_const ? 0 : inputs[x + (c.kzp_is_const ? 0 : 1)].addr;
        const data_type_t kzp_dtype = !c.kzp_is_const    ? tpu_type_convert(inputs[x].dtype)
                                      : c.kzp_value >= 0 ? DT_UINT8
                                                         : DT_INT8;
        // The requantisation words follow the zero points and pad values.
        const uint64_t requant_addr =
            spec.do_requant != 0
                ? inputs[x + (c.kzp_is_const ? 0 : 1) + (c.ipad_is_const ? 0 : 1)].addr
                : 0;
        nodechip_conv_quant_asym_parallel(
            inputs[0].addr, inputs[1].addr, bias_addr, kzp_addr, pad_addr, outputs[0].addr, &shape,
            groups8, c.output_c, &kernel, &stride, &dilation, &pad, c.has_bias != 0, false,
            c.kzp_is_const != 0, c.ipad_is_const != 0, c.kzp_value, c.ipad_value,
            tpu_type_convert(in_type), tpu_type_convert(inputs[1].dtype), bias_dtype, kzp_dtype,
            quant_mode, tpu_type_convert(outputs[0].dtype), c.use_3ic_optimize,
            tpu_round_mode_convert(c.round_mode), requant_addr);
        return;
      }
    default: {
      // Emitting nothing would leave the output unwritten while the compile
      // goes on as if it had succeeded.
      char cond[96];
      snprintf(cond, sizeof(cond), "input data type %d is FP32, FP16, BFP16, INT8 or UINT8",
               in_type);
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__, cond);
    }
  }
}
