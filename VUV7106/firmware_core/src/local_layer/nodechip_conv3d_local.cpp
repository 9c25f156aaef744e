// One slice of a 3-D convolution built from 2-D engine convolutions: per
// group, output depth plane and batch item the depth taps are convolved into
// the same plane, the first overwriting, the rest accumulating. Planes sit
// in local memory as depth * n + batch.
#include "backend_kernels.h"
#include "conv3d_limits.h"
#include "conv_local_schemes.h"
#include "local_kernel_frame.h"

namespace {

// Runs a 3-D convolution as nested loops over groups, output planes, batch items and depth taps,
// with one 2-D engine call per tap. Both kernels take their extents from the same geometry helper
// and find each group by its absolute channel: modulo 64 gives the NPU, divided by 64 the channel
// row. The float kernel adds the bias with the first tap and clamps at the end. The quantized
// kernel sums raw 32-bit products and adds the bias once after all groups. The buffer holds input
// copies, and besides them a float accumulator or a plane of pad values.
constexpr int kNpuNum = 64;
constexpr uint32_t kLocalMemSize = 0x40000;

// Rounds up for a non-negative a and a positive b: ceil_div(65, 64) is 2, and align_up(65, 64) is
// 128.
inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align_up(int a, int b) { return ceil_div(a, b) * b; }
// Keeps the offset inside one NPU's memory and replaces the NPU: on_npu(3, 0x40100) gives 0xC0000
// + 0x100 = 0xC0100.
inline uint32_t on_npu(uint32_t npu, uint32_t addr) {
  return npu * kLocalMemSize + addr % kLocalMemSize;
}

// Geometry shared by both kernels.
struct Conv3dGeometry {
  // The first five are the input extents, od, oh and ow the output extents, and ic_g and oc_g the
  // channels of one group.
  int d, n, c, h, w, od, oh, ow, ic_g, oc_g;
  dim2 kernel, stride, dilation;
  padding_t pad;
};

// The input extents come as depth, batch, channels, height, width, and the window arrays as depth,
// height, width with pads in pairs. Only the height and width parts are stored for the engine,
// because the callers walk the depth axis themselves.
Conv3dGeometry geometry(const int32_t* in, int groups, int oc, const int32_t* kernel,
                        const int32_t* stride, const int32_t* dilation, const int32_t* pads) {
  Conv3dGeometry g;
  g.d = in[0];
  g.n = in[1];
  g.c = in[2];
  g.h = in[3];
  g.w = in[4];
  g.od = local_window_out_extent(g.d, pads[0], pads[1], kernel[0], dilation[0], 0, 0, stride[0]);
  g.oh = local_window_out_extent(g.h, pads[2], pads[3], kernel[1], dilation[1], 0, 0, stride[1]);
  g.ow = local_window_out_extent(g.w, pads[4], pads[5], kernel[2], dilation[2], 0, 0, stride[2]);
  // The divisions truncate, so groups must divide both channel counts.
  g.ic_g = g.c / groups;
  g.oc_g = oc / groups;
  g.kernel = {kernel[1], kernel[2]};
  g.stride = {stride[1], stride[2]};
  g.dilation = {dilation[1], dilation[2]};
  g.pad = {pads[2], pads[3], pads[4], pads[5]};
  return g;
}

}  // namespace

extern "C" void nodechip_conv3d_float_local(int32_t input_addr, int32_t weight_addr,
                                            int32_t bias_addr, int32_t buffer_addr,
                                            int32_t output_addr, const int32_t* input_slice,
                                            float relu_limit, int32_t groups, int32_t output_c,
                                            const int32_t* kernel, const int32_t* stride,
                                            const int32_t* dilation, const int32_t* pads,
                                            int32_t has_bias, int32_t if_relu,
                                            data_type_t input_dtype, data_type_t output_dtype) {
  // The tap loop moves one input plane per tap, which matches a depth dilation of 1 and no other.
  KERNEL_ASSERT_AS(__func__, "dilation[0] == 1",
                   conv3d_limits::local_depth_dilation_fits(dilation[0]));
  const Conv3dGeometry g =
      geometry(input_slice, groups, output_c, kernel, stride, dilation, pads);
  const uint32_t in_addr = static_cast<uint32_t>(input_addr);
  const uint32_t out_addr = static_cast<uint32_t>(output_addr);
  const uint32_t buffer = static_cast<uint32_t>(buffer_addr);
  const int isize = tpu_data_type_size(input_dtype), osize = tpu_data_type_size(output_dtype);
  const uint32_t in_row = static_cast<uint32_t>(tpu_aligned_feature_size(g.h, g.w, input_dtype));
  const uint32_t out_row =
      static_cast<uint32_t>(tpu_aligned_feature_size(g.oh, g.ow, output_dtype));
  // Bytes from one plane to the next. Planes are spaced by the channel rows of the whole layer,
  // not of one group: 100 channels take 2 rows.
  const uint32_t in_n = static_cast<uint32_t>(ceil_div(g.c, kNpuNum)) * in_row;
  const uint32_t out_n = static_cast<uint32_t>(ceil_div(output_c, kNpuNum)) * out_row;
  // Weights of 16-bit types are stored with the input channels padded to a multiple of 32, so 40
  // channels occupy 64; FP32 weights are not padded.
  const int ic_gw = input_dtype == DT_FP32 ? g.ic_g : align_up(g.ic_g, 32);
  const uint32_t w_row = static_cast<uint32_t>(g.kernel.h * g.kernel.w * ic_gw * isize);
  // One depth tap's weights for all output channels; tap kz starts kz blocks in.
  const uint32_t w_block = static_cast<uint32_t>(ceil_div(output_c, kNpuNum)) * w_row;
  // 16-bit taps accumulate in FP32 and are cast once per plane.
  const bool fp32_acc = kernel[0] >= 2 && input_dtype != DT_FP32 && output_dtype != DT_FP32;
  // The FP32 accumulator takes the head of the buffer, so the input copy goes behind it; at the
  // same address each copy would destroy the partial sum.
  const uint32_t copy_area =
      fp32_acc ? buffer + static_cast<uint32_t>(ceil_div(g.oc_g, kNpuNum) *
                                                tpu_aligned_feature_size(g.oh, g.ow, DT_FP32))
               : buffer;
  const dim4 in_shape{1, g.ic_g, g.h, g.w}, plane_out{1, g.oc_g, g.oh, g.ow};
  for (int gi = 0; gi < groups; ++gi) {
    // Counting from the tensor's first NPU gives the absolute channel. With an output starting on
    // NPU 0 and 48 channels per group, group 2 starts at channel 96, which is NPU 32, row 1.
    const int in_ch = tpu_npu_index(in_addr) + gi * g.ic_g;
    const int out_ch = tpu_npu_index(out_addr) + gi * g.oc_g;
    const uint32_t p_in = static_cast<uint32_t>(in_ch % kNpuNum), r_in = in_ch / kNpuNum;
    const uint32_t p_out = static_cast<uint32_t>(out_ch % kNpuNum), r_out = out_ch / kNpuNum;
    // Weights and bias lie on the NPU of the output channel they produce, so they follow p_out and
    // r_out and not the input's position.
    const uint32_t w_addr = on_npu(p_out, static_cast<uint32_t>(weight_addr)) + r_out * w_row;
    const uint32_t b_addr = on_npu(p_out, static_cast<uint32_t>(bias_addr)) + 4 * r_out;
    for (int i = 0; i < g.od; ++i) {
      // The first input plane under the window; a front pad of 1 and a stride of 2 give -1, 1, 3
      // and so on.
      const int z0 = -pads[0] + i * stride[0];
      const uint32_t plane = on_npu(p_out, out_addr) + r_out * out_row;
      // True when no tap hits the input: with 3 taps and z0 = -3 the taps are -3, -2 and -1, and
      // -3 + 3 is below 1. The tap loop would make no engine call for such a plane and leave it
      // unwritten.
      if (z0 + kernel[0] < 1 || z0 >= g.d) {
        // A plane inside the depth padding reads only zeros: it holds the
        // bias (broadcast from its one FP32 value per channel row), or 0.
        const dim4 zshape{g.n, g.oc_g, g.oh, g.ow}, bias_stride{0, 1, 0, 0};
        dim4 zstride;
        tpu_aligned_stride(&zstride, static_cast<int>(p_out), &zshape, output_dtype);
        // The aligned stride covers only this group's channel rows, while batch items are spaced
        // by the whole layer's rows. Strides count elements, hence the division by the element
        // size.
        zstride.n = static_cast<int>(out_n) / osize;
        const uint32_t zplane = plane + static_cast<uint32_t>(i * g.n) * out_n;
        if (!has_bias)
          tpu_bdc_set_C(zplane, scalar32_t{0}, &zshape, &zstride, output_dtype);
        else if (output_dtype == DT_FP32)
          tpu_bdc_cpy(zplane, b_addr, &zshape, &zstride, &bias_stride, DT_FP32);
        else
          tpu_bdc_cast(zplane, b_addr, &zshape, &zstride, &bias_stride, output_dtype, DT_FP32,
                       RM_HALF_TO_EVEN);
        continue;
      }
      for (int b = 0; b < g.n; ++b) {
        const uint32_t target = plane + static_cast<uint32_t>(i * g.n + b) * out_n;
        const uint32_t acc = fp32_acc ? on_npu(p_out, buffer) : target;
        bool first = true;
        for (int kz = 0; kz < kernel[0]; ++kz) {
          const int z = z0 + kz;
          if (z < 0 || z >= g.d) {
            // Zero padding adds nothing, so the tap is skipped. Skips ahead of the input keep
            // first true for the first real tap; after the input's end no real tap can follow,
            // because z only grows.
            first = true;
            continue;
          }
          uint32_t read =
              on_npu(p_in, in_addr) + static_cast<uint32_t>(z * g.n + b) * in_n + r_in * in_row;
          // A 16-bit group must start on NPU 0 for the engine, so other groups are copied there
          // first; FP32 groups are read where they lie.
          if (input_dtype != DT_FP32 && p_in != 0) {
            tpu_bdc_cpy_cross_npu(copy_area, read, &in_shape, input_dtype);
            read = copy_area;
          }
          // The first real tap overwrites and carries the bias; the later ones accumulate without
          // it, or the bias would be counted once per tap.
          tpu_bdc_fp_conv2d(acc, read, w_addr + static_cast<uint32_t>(kz) * w_block, b_addr,
                            &in_shape, nullptr, g.oc_g, &g.kernel, &g.pad, &g.stride, &g.dilation,
                            fp32_acc ? DT_FP32 : output_dtype, input_dtype, has_bias && first,
                            !first);
          first = false;
        }
        if (fp32_acc)
          tpu_bdc_cast(target, acc, &plane_out, nullptr, nullptr, output_dtype, DT_FP32,
                       RM_HALF_TO_EVEN);
      }
    }
  }
  // Depth and batch fold into one axis because planes are stored as depth * n + batch, so one
  // command covers the whole output.
  const dim4 oshape{g.od * g.n, output_c, g.oh, g.ow};
  if (if_relu)
    tpu_bdc_max_C(out_addr, out_addr, scalar32_t{0}, &oshape, nullptr, nullptr, output_dtype);
  // The upper limit depends on its own value alone and applies even when if_relu is 0.
  if (relu_limit > 0) {
    scalar32_t limit;
    limit.f32 = relu_limit;
    limit.u32 = tpu_cast(limit.u32, output_dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_min_C(out_addr, out_addr, limit, &oshape, nullptr, nullptr, output_dtype);
  }
}

extern "C" void nodechip_conv3d_quant_local(
    int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t kzp_addr,
    int32_t pad_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice,
    int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride,
    const int32_t* dilation, const int32_t* pads, int32_t has_bias, uint8_t kzp_is_const,
    uint8_t pad_is_const, int32_t kzp_val, int32_t pad_val, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t kzp_dtype, data_type_t bias_dtype) {
  // As in the float kernel, taps read neighbouring input planes.
  KERNEL_ASSERT_AS(__func__, "dilation[0] == 1",
                   conv3d_limits::local_depth_dilation_fits(dilation[0]));
  const Conv3dGeometry g =
      geometry(input_slice, groups, output_c, kernel, stride, dilation, pads);
  const uint32_t in_addr = static_cast<uint32_t>(input_addr);
  const uint32_t out_addr = static_cast<uint32_t>(output_addr);
  const uint32_t buffer = static_cast<uint32_t>(buffer_addr);
  const bool all_unsigned = !tpu_is_data_type_signed(input_dtype) &&
                            !tpu_is_data_type_signed(weight_dtype) &&
                            !tpu_is_data_type_signed(kzp_dtype);
  // Sums can be unsigned only if no term can be negative, which takes unsigned types and a
  // constant zero point of 0. Zero points given per channel are not inspected here, so they lead
  // to INT32.
  const data_type_t R = all_unsigned && kzp_is_const && kzp_val == 0 ? DT_UINT32 : DT_INT32;
  const uint32_t in_row = static_cast<uint32_t>(tpu_aligned_feature_size(g.h, g.w, input_dtype));
  const uint32_t out_row = static_cast<uint32_t>(tpu_aligned_feature_size(g.oh, g.ow, R));
  const uint32_t in_n = static_cast<uint32_t>(ceil_div(g.c, kNpuNum)) * in_row;
  const uint32_t out_n = static_cast<uint32_t>(ceil_div(output_c, kNpuNum)) * out_row;
  // Weights take one byte each, with the input channels padded to a multiple of 64: a group of 3
  // channels still occupies 64 per kernel element.
  const uint32_t w_row = static_cast<uint32_t>(g.kernel.h * g.kernel.w * align_up(g.ic_g, 64));
  const uint32_t w_block = static_cast<uint32_t>(ceil_div(output_c, kNpuNum)) * w_row;
  const bool const_form = kzp_is_const && pad_is_const;
  const scalar32_t kzp_c{tpu_cast(static_cast<uint32_t>(kzp_val), kzp_dtype, DT_INT32,
                                  RM_HALF_AWAY_FROM_ZERO)};
  const scalar32_t pad_c{tpu_cast(static_cast<uint32_t>(pad_val), input_dtype, DT_INT32,
                                  RM_HALF_AWAY_FROM_ZERO)};
  const dim4 in_shape{1, g.ic_g, g.h, g.w};
  // Depth taps outside the input read the pad value, as the rows and columns
  // around each plane do: they convolve a plane filled with it, kept in the
  // buffer behind the copy areas.
  bool any_copy = false;
  // The buffer layout is fixed once for all groups, so a single group starting off NPU 0 is enough
  // to reserve the copy area.
  for (int gi = 0; gi < groups && !any_copy; ++gi)
    any_copy = (tpu_npu_index(in_addr) + gi * g.ic_g) % kNpuNum != 0;
  const uint32_t gcc = static_cast<uint32_t>(ceil_div(g.ic_g, kNpuNum));
  // The copied pads follow the input copy. With one channel row of 256 bytes they start at 256 and
  // end at 258, and the pad plane then starts at 320, the next multiple of 64.
  const uint32_t pads_copy = buffer + gcc * in_row;
  // The copied pairs take 2 bytes per channel row of the group.
  const uint32_t pad_plane =
      buffer + (any_copy ? static_cast<uint32_t>(align_up(
                               static_cast<int>(gcc * in_row + (pad_is_const ? 0 : 2 * gcc)), 64))
                         : 0);
  // The pad plane is filled only if some output plane reaches before depth 0 or past the last
  // input plane.
  bool depth_padded = false;
  for (int i = 0; i < g.od && !depth_padded; ++i) {
    const int z0 = -pads[0] + i * stride[0];
    depth_padded = z0 < 0 || z0 + kernel[0] > g.d;
  }
  for (int gi = 0; gi < groups; ++gi) {
    const int ic_off = gi * g.ic_g;
    const int in_ch = tpu_npu_index(in_addr) + ic_off;
    const int out_ch = tpu_npu_index(out_addr) + gi * g.oc_g;
    const uint32_t p_in = static_cast<uint32_t>(in_ch % kNpuNum), r_in = in_ch / kNpuNum;
    const uint32_t p_out = static_cast<uint32_t>(out_ch % kNpuNum), r_out = out_ch / kNpuNum;
    const uint32_t w_addr = on_npu(p_out, static_cast<uint32_t>(weight_addr)) + r_out * w_row;
    // One byte per output channel. The plain addition keeps the NPU of kzp_addr, so the address is
    // expected on NPU 0.
    const uint32_t kzp = static_cast<uint32_t>(kzp_addr) + p_out * kLocalMemSize + r_out;
    // The group's pad values (one INT16 per input channel row) move with its
    // channels.
    uint32_t pad_read =
        static_cast<uint32_t>(pad_addr) + 2 * static_cast<uint32_t>(ic_off / kNpuNum);
    if (!pad_is_const && p_in != 0) {
      // The input copy area is free until the taps below.
      conv_group_pads(pads_copy, static_cast<uint32_t>(pad_addr), ic_off, g.ic_g, input_dtype,
                      buffer);
      pad_read = pads_copy;
    }
    // Filled once per group, since every tap outside the input can read the same plane; the input
    // copies made in the loops below end before it.
    if (depth_padded) {
      if (pad_is_const) {
        tpu_bdc_set_C(pad_plane, pad_c, &in_shape, nullptr, input_dtype);
      } else {
        // One INT16 per channel row, 2 bytes apart, as given and as copied.
        const dim4 pstride{0, 1, 0, 0};
        tpu_bdc_cast(pad_plane, pad_read, &in_shape, nullptr, &pstride, input_dtype, DT_INT16,
                     RM_HALF_TO_EVEN);
      }
    }
    for (int i = 0; i < g.od; ++i) {
      const int z0 = -pads[0] + i * stride[0];
      const uint32_t plane = on_npu(p_out, out_addr) + r_out * out_row;
      for (int b = 0; b < g.n; ++b) {
        const uint32_t target = plane + static_cast<uint32_t>(i * g.n + b) * out_n;
        // Each tap makes an engine call here, real plane or pad plane, so tap 0 can overwrite and
        // the others accumulate, with no special case for planes that lie fully in the padding.
        for (int kz = 0; kz < kernel[0]; ++kz) {
          const int z = z0 + kz;
          uint32_t read = pad_plane;
          if (z >= 0 && z < g.d) {
            read = on_npu(p_in, in_addr) + static_cast<uint32_t>(z * g.n + b) * in_n +
                   r_in * in_row;
            if (p_in != 0) {
              tpu_bdc_cpy_cross_npu(buffer, read, &in_shape, input_dtype);
              read = buffer;
            }
          }
          const uint32_t w_tap = w_addr + static_cast<uint32_t>(kz) * w_block;
          if (const_form)
            tpu_bdc_int8_asym_quant_conv2d(target, read, w_tap, kzp_c, pad_c, &in_shape, nullptr,
                                           g.oc_g, &g.kernel, &g.pad, &g.stride, &g.dilation, R,
                                           input_dtype, weight_dtype, kzp_dtype, kz != 0);
          else
            tpu_bdc_int8_asym_pc_quant_conv2d(target, read, w_tap, kzp, pad_read, &in_shape,
                                              nullptr, g.oc_g, &g.kernel, &g.pad, &g.stride,
                                              &g.dilation, R, input_dtype, weight_dtype,
                                              kzp_dtype, kz != 0);
        }
      }
    }
  }
  // The bias is added after all taps are summed, with one value per channel spread over depth,
  // batch, height and width.
  if (has_bias) {
    const dim4 oshape{g.od * g.n, output_c, g.oh, g.ow}, bias_stride{0, 1, 0, 0};
    // The sum stays unsigned only if both the products and the bias are; a signed bias can bring
    // it below zero.
    const data_type_t sum_dtype =
        R == DT_UINT32 && !tpu_is_data_type_signed(bias_dtype) ? DT_UINT32 : DT_INT32;
    tpu_bdc_int_add(out_addr, out_addr, static_cast<uint32_t>(bias_addr), &oshape, nullptr,
                    nullptr, &bias_stride, sum_dtype, R, bias_dtype, 0, RM_HALF_TO_EVEN, true);
  }
}
