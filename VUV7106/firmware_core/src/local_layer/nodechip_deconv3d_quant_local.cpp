// One slice of an asymmetric 8-bit 3-D transposed convolution on local
// memory. Depth planes sit in the batch axis (plane di of batch item b is
// slot di * N + b); each output plane accumulates one 2-D transposed
// convolution per kernel depth tap. A tap on depth padding convolves a
// plane of the pad value and a tap on an inserted plane one of the insert
// value, as the rows and columns around each plane are treated.
#include "backend_kernels.h"
#include "conv3d_limits.h"
#include "conv_local_schemes.h"
#include "local_kernel_frame.h"

namespace {

constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }
inline uint32_t on_npu(uint32_t npu, uint32_t addr) {
  return npu * kLocalMemSize + addr % kLocalMemSize;
}
bool is_unsigned(data_type_t t) { return t == DT_UINT8 || t == DT_UINT16 || t == DT_UINT32; }

}  // namespace

extern "C" void nodechip_deconv3d_quant_asym_local(
    int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t kzp_addr,
    int32_t pad_insert_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice,
    int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride,
    const int32_t* dilation, const int32_t* pads, int32_t has_bias, uint8_t kzp_is_const,
    uint8_t pad_insert_is_const, int32_t kzp_val, int32_t pad_val, int32_t insert_val,
    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
    data_type_t kzp_dtype) {
  // No form takes a dilated depth: this ends the call whatever the switch.
  if (!conv3d_limits::local_depth_dilation_fits(dilation[0]))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__, "dilation[0] == 1");
  KERNEL_ASSERT_AS(__func__, "kzp_is_const == pad_insert_is_const",
                   (kzp_is_const != 0) == (pad_insert_is_const != 0));
  // The slice's shape comes depth first: d, n, c, h, w.
  const int id = input_slice[0], n = input_slice[1], ic = input_slice[2], ih = input_slice[3],
            iw = input_slice[4];
  const int icg = ic / groups, ocg = output_c / groups;
  const int kd = kernel[0], sd = stride[0];
  const dim2 k2{kernel[1], kernel[2]}, ins{stride[1] - 1, stride[2] - 1};
  const dim2 dil{dilation[1], dilation[2]};
  const padding_t pad{pads[2], pads[3], pads[4], pads[5]};
  const int d_ins = (id - 1) * sd + 1;
  const int od = d_ins + pads[0] + pads[1] - kd + 1;
  const int oh = (ih - 1) * stride[1] + pads[2] + pads[3] - (k2.h - 1) * dil.h + 1;
  const int ow = (iw - 1) * stride[2] + pads[4] + pads[5] - (k2.w - 1) * dil.w + 1;
  const data_type_t acc = is_unsigned(input_dtype) && is_unsigned(weight_dtype) &&
                                  is_unsigned(kzp_dtype) && kzp_is_const && kzp_val == 0
                              ? DT_UINT32
                              : DT_INT32;
  const int isz = tpu_data_type_size(input_dtype);
  const uint32_t in_row = static_cast<uint32_t>(tpu_aligned_feature_size(ih, iw, input_dtype));
  const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(oh, ow, acc));
  const uint32_t in_nslot = static_cast<uint32_t>(ceil_div(ic, kNpuNum)) * in_row;
  const uint32_t out_nslot = static_cast<uint32_t>(ceil_div(output_c, kNpuNum)) * out_row;
  const uint32_t w_block = static_cast<uint32_t>(k2.h * k2.w * align_up(icg, 64));
  const uint32_t tap_size =
      static_cast<uint32_t>(ceil_div(output_c, kNpuNum)) * w_block * static_cast<uint32_t>(isz);
  const uint32_t in0 = static_cast<uint32_t>(input_addr), out0 = static_cast<uint32_t>(output_addr);
  const uint32_t buffer = static_cast<uint32_t>(buffer_addr);
  const uint32_t gcc = static_cast<uint32_t>(ceil_div(icg, kNpuNum));
  const uint32_t pads_copy = buffer + gcc * in_row;
  // A depth pad plane is pad value throughout, between its rows and
  // columns too: with per-channel values its taps read (pad, pad) pairs,
  // kept behind the group's pairs. The value plane follows the copy areas.
  const uint32_t border_pairs =
      static_cast<uint32_t>(align_up(static_cast<int>(pads_copy + 2 * gcc * isz), 64));
  const uint32_t value_plane = static_cast<uint32_t>(align_up(
      static_cast<int>(pad_insert_is_const ? pads_copy : border_pairs + 2 * gcc * isz), 64));
  const dim4 gshape{1, icg, ih, iw};
  scalar32_t kzp_c, pad_c, ins_c;
  kzp_c.u32 = tpu_cast(static_cast<uint32_t>(kzp_val), kzp_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  pad_c.u32 =
      tpu_cast(static_cast<uint32_t>(pad_val), input_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  ins_c.u32 =
      tpu_cast(static_cast<uint32_t>(insert_val), input_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  for (int g = 0; g < groups; ++g) {
    const int in_ch = tpu_npu_index(in0) + g * icg;
    const int out_ch = tpu_npu_index(out0) + g * ocg;
    const uint32_t p_in = static_cast<uint32_t>(in_ch % kNpuNum), r_in = in_ch / kNpuNum;
    const uint32_t p_out = static_cast<uint32_t>(out_ch % kNpuNum), r_out = out_ch / kNpuNum;
    uint32_t pads_at = static_cast<uint32_t>(pad_insert_addr) % kLocalMemSize + r_in * 2 * isz;
    if (!pad_insert_is_const && p_in != 0) {
      conv_group_pads(pads_copy, static_cast<uint32_t>(pad_insert_addr) % kLocalMemSize, in_ch, icg,
                      input_dtype, buffer);
      pads_at = pads_copy;
    }
    if (!pad_insert_is_const) {
      const dim4 cshape{1, icg, 1, 1}, pstride{0, 2, 0, 0};
      for (uint32_t half = 0; half < 2; ++half)
        tpu_bdc_cpy(border_pairs + half * static_cast<uint32_t>(isz), pads_at, &cshape, &pstride,
                    &pstride, input_dtype);
    }
    const uint32_t kzp_at = on_npu(p_out, static_cast<uint32_t>(kzp_addr)) + r_out;
    for (int o = 0; o < od; ++o) {
      const int i = o - pads[0];
      for (int b = 0; b < n; ++b) {
        const uint32_t target =
            on_npu(p_out, out0) + r_out * out_row + static_cast<uint32_t>(o * n + b) * out_nslot;
        for (int j = 0; j < kd; ++j) {
          const int k = i + j;
          uint32_t read = value_plane;
          const bool border = k < 0 || k >= d_ins;
          if (border || k % sd != 0) {
            // Padding or an inserted plane: its value over the whole plane.
            if (pad_insert_is_const) {
              tpu_bdc_set_C(value_plane, border ? pad_c : ins_c, &gshape, nullptr, input_dtype);
            } else {
              const dim4 pstride{0, 2, 0, 0};
              tpu_bdc_cpy(value_plane, pads_at + (border ? 0 : isz), &gshape, nullptr, &pstride,
                          input_dtype);
            }
          } else {
            read = on_npu(p_in, in0) + r_in * in_row +
                   static_cast<uint32_t>((k / sd) * n + b) * in_nslot;
            if (p_in != 0) {
              tpu_bdc_cpy_cross_npu(buffer, read, &gshape, input_dtype);
              read = buffer;
            }
          }
          const uint32_t w = on_npu(p_out, static_cast<uint32_t>(weight_addr)) +
                             static_cast<uint32_t>(j) * tap_size + r_out * w_block;
          if (kzp_is_const)
            tpu_bdc_int8_asym_quant_conv2d_for_deconv2d(
                target, read, w, kzp_c, pad_c, border ? pad_c : ins_c, &gshape, nullptr, ocg, &k2,
                &ins, &pad, &dil, acc, input_dtype, weight_dtype, kzp_dtype, j != 0);
          else
            tpu_bdc_int8_asym_pc_quant_conv2d_for_deconv2d(
                target, read, w, kzp_at, border ? border_pairs : pads_at, &gshape, nullptr, ocg,
                &k2, &ins, &pad, &dil, acc, input_dtype, weight_dtype, kzp_dtype, j != 0);
        }
      }
    }
  }
  if (has_bias) {
    const dim4 oshape{od * n, output_c, oh, ow}, bstride{0, 1, 0, 0};
    const data_type_t dst = acc == DT_INT32 || !is_unsigned(bias_dtype) ? DT_INT32 : DT_UINT32;
    tpu_bdc_int_add(out0, out0, static_cast<uint32_t>(bias_addr), &oshape, nullptr, nullptr,
                    &bstride, dst, acc, bias_dtype, 0, RM_HALF_TO_EVEN, true);
  }
}
