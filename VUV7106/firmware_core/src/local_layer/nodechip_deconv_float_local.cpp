// One slice of a float transposed 2-D convolution on local memory: the
// convolution command inserts the stride's zeros and rotates the kernel
// itself, so the kernel only walks groups and batch items (or issues one
// depthwise command) and closes with ReLU and the upper limit.
#include "backend_kernels.h"
#include "conv_predicates.h"
#include "local_kernel_frame.h"

namespace {

constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }

}  // namespace

extern "C" void nodechip_deconv_float_local(
    int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t buffer_addr,
    int32_t output_addr, const int32_t* input_slice, float relu_limit, int32_t groups,
    int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation,
    const int32_t* pads, int32_t has_bias, int32_t if_relu, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype) {
  (void)weight_dtype;
  const int n = input_slice[0], ic = input_slice[1], ih = input_slice[2], iw = input_slice[3];
  const dim2 k{kernel[0], kernel[1]}, ins{stride[0] - 1, stride[1] - 1};
  const dim2 dil{dilation[0], dilation[1]};
  const padding_t pad{pads[0], pads[1], pads[2], pads[3]};
  const int oh = (ih - 1) * stride[0] + pads[0] + pads[1] - (k.h - 1) * dil.h + 1;
  const int ow = (iw - 1) * stride[1] + pads[2] + pads[3] - (k.w - 1) * dil.w + 1;
  const uint32_t in0 = static_cast<uint32_t>(input_addr), out0 = static_cast<uint32_t>(output_addr);
  const uint32_t w0 = static_cast<uint32_t>(weight_addr), b0 = static_cast<uint32_t>(bias_addr);

  if (is_depthwise(groups, ic, output_c)) {
    const dim4 shape{n, ic, ih, iw};
    uint32_t bias = b0;
    // A 16-bit layer keeps its bias in FP32, but the depthwise engine reads
    // the bias in the input's type: it is converted into the buffer first.
    if (has_bias != 0 && bias_dtype != input_dtype) {
      KERNEL_ASSERT_AS(__func__, "bias_dtype == DT_FP32", bias_dtype == DT_FP32);
      const dim4 bshape{1, output_c, 1, 1};
      dim4 bstride;
      tpu_compact_stride(&bstride, tpu_npu_index(b0), &bshape);
      bias =
          b0 / kLocalMemSize * kLocalMemSize + static_cast<uint32_t>(buffer_addr) % kLocalMemSize;
      tpu_bdc_cast(bias, b0, &bshape, &bstride, &bstride, input_dtype, DT_FP32, RM_HALF_TO_EVEN);
    }
    tpu_bdc_fp_depthwise_for_deconv2d(out0, in0, w0, bias, &shape, &k, &ins, &pad, &dil,
                                      output_dtype, input_dtype, has_bias != 0);
  } else {
    const int icg = ic / groups, ocg = output_c / groups;
    const int isz = tpu_data_type_size(input_dtype);
    const bool is_fp32 = input_dtype == DT_FP32;
    const uint32_t in_row = static_cast<uint32_t>(tpu_aligned_feature_size(ih, iw, input_dtype));
    const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, output_dtype));
    const uint32_t in_n = static_cast<uint32_t>(ceil_div(ic, kNpuNum)) * in_row;
    const uint32_t out_n = static_cast<uint32_t>(ceil_div(output_c, kNpuNum)) * out_row;
    const uint32_t w_block =
        static_cast<uint32_t>(k.h * k.w * (is_fp32 ? icg : align_up(icg, 32)) * isz);
    const dim4 gshape{1, icg, ih, iw};
    for (int g = 0; g < groups; ++g) {
      const int in_ch = tpu_npu_index(in0) + g * icg;
      const int out_ch = tpu_npu_index(out0) + g * ocg;
      const uint32_t p_in = static_cast<uint32_t>(in_ch % kNpuNum);
      const uint32_t p_out = static_cast<uint32_t>(out_ch % kNpuNum);
      const uint32_t r_in = static_cast<uint32_t>(in_ch / kNpuNum);
      const uint32_t r_out = static_cast<uint32_t>(out_ch / kNpuNum);
      const uint32_t out_base = p_out * kLocalMemSize;
      const uint32_t w = out_base + w0 % kLocalMemSize + r_out * w_block;
      const uint32_t b = out_base + b0 % kLocalMemSize + r_out * 4;
      for (int j = 0; j < n; ++j) {
        uint32_t read = p_in * kLocalMemSize + in0 % kLocalMemSize + r_in * in_row +
                        static_cast<uint32_t>(j) * in_n;
        if (!is_fp32 && p_in != 0) {
          // The engine wants a 16-bit group's first channel on NPU 0.
          tpu_bdc_cpy_cross_npu(static_cast<uint32_t>(buffer_addr), read, &gshape, input_dtype);
          read = static_cast<uint32_t>(buffer_addr);
        }
        const uint32_t out =
            out_base + out0 % kLocalMemSize + r_out * out_row + static_cast<uint32_t>(j) * out_n;
        tpu_bdc_fp_conv2d_for_deconv2d(out, read, w, b, &gshape, nullptr, ocg, &k, &ins, &pad, &dil,
                                       output_dtype, input_dtype, has_bias != 0, false);
      }
    }
  }
  // The upper limit clamps with or without ReLU, as in the global kernel
  // and the float convolutions: a layer computes the same in a group and
  // alone.
  const dim4 oshape{n, output_c, oh, ow};
  if (if_relu != 0) tpu_bdc_relu(out0, out0, &oshape, nullptr, nullptr, output_dtype);
  if (relu_limit > 0.0f) {
    scalar32_t limit;
    limit.f32 = relu_limit;
    limit.u32 = tpu_cast(limit.u32, output_dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_min_C(out0, out0, limit, &oshape, nullptr, nullptr, output_dtype);
  }
}
