// One slice of an 8-bit 2-D convolution on local memory. Symmetric: bias,
// right shift and ReLU done by the engine. Asymmetric: kernel and input zero
// points, INT32 accumulation, bias added afterwards and an optional fused
// requantisation to 8 bits.
#include "backend_kernels.h"
#include "kernel_not_built.h"
#include "local_kernel_frame.h"

namespace {

constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }
inline bool any_unused(const int* u) { return u[0] > 0 || u[1] > 0 || u[2] > 0 || u[3] > 0; }

// Where group g of a grouped layer reads and writes, and its coefficients.
struct GroupPlace {
  uint32_t p_in, r_in, p_out, r_out;
};

GroupPlace group_place(uint32_t input_addr, uint32_t output_addr, int ic_off, int oc_off) {
  const int in_ch = tpu_npu_index(input_addr) + ic_off;
  const int out_ch = tpu_npu_index(output_addr) + oc_off;
  return {static_cast<uint32_t>(in_ch % kNpuNum), static_cast<uint32_t>(in_ch / kNpuNum),
          static_cast<uint32_t>(out_ch % kNpuNum), static_cast<uint32_t>(out_ch / kNpuNum)};
}

inline uint32_t on_npu(uint32_t npu, uint32_t addr) {
  return npu * kLocalMemSize + addr % kLocalMemSize;
}

}  // namespace

extern "C" void nodechip_conv_quant_sym_local(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr,
    uint32_t buffer_addr, const dim4* ishape, int groups, int oc, const dim2* kernel,
    const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool if_relu,
    int relu_upper_limit, const int* unused, int rshift_num, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype,
    int use_3ic_optimize, bool groups_as_one) {
  const int hh = ishape->h - unused[0] - unused[1], ww = ishape->w - unused[2] - unused[3];
  const int n = ishape->n;
  const int oh = local_window_out_extent(hh, pad->top, pad->bottom, kernel->h, dilation->h, 0, 0,
                                         stride->h);
  const int ow = local_window_out_extent(ww, pad->left, pad->right, kernel->w, dilation->w, 0, 0,
                                         stride->w);
  const uint32_t unused_shift = static_cast<uint32_t>(unused[0] * ishape->w + unused[2]);
  const data_type_t bdt = has_bias ? bias_dtype : DT_UINT16;
  const uint8_t rshift = static_cast<uint8_t>(rshift_num & 0xFF);
  if (use_3ic_optimize != 0) kernel_not_built(__FILE__, "8-bit kernel unfold");
  if (groups == 1 || groups_as_one) {
    const dim4 shape{n, ishape->c, hh, ww};
    dim4 in_stride;
    const dim4* stride_ptr = nullptr;
    uint32_t in = input_addr;
    if (any_unused(unused)) {
      tpu_aligned_stride(&in_stride, 0, ishape, input_dtype);
      stride_ptr = &in_stride;
      in += unused_shift;
    }
    tpu_bdc_int8_sym_quant_conv2d(output_addr, in, weight_addr, bias_addr, &shape, stride_ptr, oc,
                                  kernel, pad, stride, dilation, output_dtype, input_dtype,
                                  weight_dtype, bdt, rshift, has_bias, if_relu);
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
    const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, output_dtype));
    const uint32_t in_n = static_cast<uint32_t>(ceil_div(ishape->c, kNpuNum)) * in_row;
    const uint32_t out_n = static_cast<uint32_t>(ceil_div(oc, kNpuNum)) * out_row;
    const uint32_t w_row = static_cast<uint32_t>(kernel->h * kernel->w * align_up(ic_g, 64));
    for (int g = 0; g < groups; ++g) {
      const GroupPlace gp = group_place(input_addr, output_addr, g * ic_g, g * oc_g);
      const uint32_t w_addr = on_npu(gp.p_out, weight_addr) + gp.r_out * w_row;
      const uint32_t b_addr = on_npu(gp.p_out, bias_addr) + gp.r_out * 2;
      for (int b = 0; b < n; ++b) {
        uint32_t read =
            on_npu(gp.p_in, input_addr) + gp.r_in * in_row + static_cast<uint32_t>(b) * in_n;
        if (gp.p_in != 0) {
          // The engine wants the group's first channel on NPU 0.
          tpu_bdc_cpy_cross_npu(buffer_addr, read, &gfull, input_dtype);
          read = buffer_addr;
        }
        const uint32_t out = on_npu(gp.p_out, output_addr) + gp.r_out * out_row +
                             static_cast<uint32_t>(b) * out_n;
        tpu_bdc_int8_sym_quant_conv2d(out, read + unused_shift, w_addr, b_addr, &gshape,
                                      gstride_ptr, oc_g, kernel, pad, stride, dilation,
                                      output_dtype, input_dtype, weight_dtype, bdt, rshift,
                                      has_bias, if_relu);
      }
    }
  }
  if (relu_upper_limit > 0) {
    const dim4 oshape{n, oc, oh, ow};
    tpu_bdc_min_C(output_addr, output_addr,
                  scalar32_t{static_cast<uint32_t>(relu_upper_limit) & 0xFF}, &oshape, nullptr,
                  nullptr, output_dtype);
  }
}

extern "C" void nodechip_conv_quant_asym_local(
    uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t kzp_addr,
    uint32_t pad_addr, uint32_t requant_addr, uint32_t output_addr, uint32_t buffer_addr,
    const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride,
    const dim2* dilation, const padding_t* pad, bool has_bias, bool result_add, const int* unused,
    bool kzp_is_const, bool ipad_is_const, int kzp_value, int ipad_value, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t kzp_dtype, data_type_t bias_dtype,
    int use_3ic_optimize, bool groups_as_one, bool do_requant, int requant_out_dtype,
    ROUND_MODE round_mode) {
  const int hh = ishape->h - unused[0] - unused[1], ww = ishape->w - unused[2] - unused[3];
  const int n = ishape->n;
  const int oh = local_window_out_extent(hh, pad->top, pad->bottom, kernel->h, dilation->h, 0, 0,
                                         stride->h);
  const int ow = local_window_out_extent(ww, pad->left, pad->right, kernel->w, dilation->w, 0, 0,
                                         stride->w);
  const bool all_unsigned = !tpu_is_data_type_signed(input_dtype) &&
                            !tpu_is_data_type_signed(weight_dtype) &&
                            !tpu_is_data_type_signed(kzp_dtype);
  const data_type_t R = all_unsigned && kzp_is_const && kzp_value == 0 ? DT_UINT32 : DT_INT32;
  const uint32_t result = do_requant ? buffer_addr : output_addr;
  if ((kernel->h >= 2 && dilation->h >= 16) || (kernel->w >= 2 && dilation->w >= 16))
    kernel_not_built(__FILE__, "8-bit dilation split");
  if (use_3ic_optimize != 0) kernel_not_built(__FILE__, "8-bit kernel unfold");
  const bool const_form = kzp_is_const && ipad_is_const;
  const scalar32_t kzp_val{tpu_cast(static_cast<uint32_t>(kzp_value), kzp_dtype, DT_INT32,
                                    RM_HALF_AWAY_FROM_ZERO)};
  const scalar32_t pad_val{tpu_cast(static_cast<uint32_t>(ipad_value), input_dtype, DT_INT32,
                                    RM_HALF_AWAY_FROM_ZERO)};
  auto conv = [&](uint32_t out, uint32_t in, uint32_t w, uint32_t kzp, uint32_t pads,
                  const dim4& shape, const dim4* in_stride, int out_c) {
    if (const_form)
      tpu_bdc_int8_asym_quant_conv2d(out, in, w, kzp_val, pad_val, &shape, in_stride, out_c,
                                     kernel, pad, stride, dilation, R, input_dtype, weight_dtype,
                                     kzp_dtype, result_add);
    else
      tpu_bdc_int8_asym_pc_quant_conv2d(out, in, w, kzp, pads, &shape, in_stride, out_c, kernel,
                                        pad, stride, dilation, R, input_dtype, weight_dtype,
                                        kzp_dtype, result_add);
  };
  const uint32_t unused_shift = static_cast<uint32_t>(unused[0] * ishape->w + unused[2]);
  if (groups == 1 || groups_as_one) {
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
    const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, R));
    const uint32_t in_n = static_cast<uint32_t>(ceil_div(ishape->c, kNpuNum)) * in_row;
    const uint32_t out_n = static_cast<uint32_t>(ceil_div(oc, kNpuNum)) * out_row;
    const uint32_t w_row = static_cast<uint32_t>(kernel->h * kernel->w * align_up(ic_g, 64));
    const uint32_t copy_area =
        buffer_addr + (do_requant ? static_cast<uint32_t>(n) * ceil_div(oc, kNpuNum) * out_row : 0);
    for (int g = 0; g < groups; ++g) {
      const int ic_off = g * ic_g, oc_off = g * oc_g;
      const GroupPlace gp = group_place(input_addr, result, ic_off, oc_off);
      const uint32_t w_addr = on_npu(gp.p_out, weight_addr) + gp.r_out * w_row;
      const uint32_t kzp = kzp_addr + gp.p_out * kLocalMemSize + gp.r_out;
      uint32_t pads = pad_addr + 2 * static_cast<uint32_t>(ic_off / kNpuNum);
      for (int b = 0; b < n; ++b) {
        uint32_t read =
            on_npu(gp.p_in, input_addr) + gp.r_in * in_row + static_cast<uint32_t>(b) * in_n;
        if (gp.p_in != 0) {
          tpu_bdc_cpy_cross_npu(copy_area, read, &gfull, input_dtype);
          read = copy_area;
          if (b == 0 && !ipad_is_const) {
            // The group's input pad values move with its channels.
            const uint32_t pads_copy =
                copy_area + static_cast<uint32_t>(ceil_div(ic_g, kNpuNum)) * in_row;
            const dim4 pshape{1, ic_g, 1, 2};
            tpu_bdc_cpy_cross_npu(pads_copy, pad_addr + gp.p_in * kLocalMemSize +
                                                 2 * static_cast<uint32_t>(ic_off / kNpuNum),
                                  &pshape, input_dtype);
            pads = pads_copy;
          }
        }
        const uint32_t out =
            on_npu(gp.p_out, result) + gp.r_out * out_row + static_cast<uint32_t>(b) * out_n;
        conv(out, read + unused_shift, w_addr, kzp, pads, gshape, gstride_ptr, oc_g);
      }
    }
  }
  const dim4 oshape{n, oc, oh, ow};
  if (has_bias) {
    const dim4 bias_stride{0, 1, 0, 0};
    const data_type_t sum_dtype =
        R == DT_UINT32 && !tpu_is_data_type_signed(bias_dtype) ? DT_UINT32 : DT_INT32;
    tpu_bdc_int_add(result, result, bias_addr, &oshape, nullptr, nullptr, &bias_stride, sum_dtype,
                    R, bias_dtype, 0, RM_HALF_TO_EVEN, true);
  }
  if (do_requant)
    nodechip_requant_int_local(static_cast<int32_t>(buffer_addr), static_cast<int32_t>(output_addr),
                               static_cast<int32_t>(requant_addr), static_cast<int32_t>(buffer_addr),
                               n, oc, oh, ow, 1, 0, 0, 0, DT_INT32,
                               requant_out_dtype ? DT_INT8 : DT_UINT8, 2, round_mode);
}
