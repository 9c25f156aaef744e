// 3-D max and average pooling of one slice in local memory, built from one
// 2-D pooling command per depth plane of the window and an element-wise
// combine. The 8-bit kernel also serves the quant-mode averages of 2-D
// pooling (depth 1), where the depth folds into the batch.
#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "pooling_local_util.h"

using namespace pooling_local;

namespace {

inline int align_to(int x, int a) { return (x + a - 1) / a * a; }

// Depth planes and 2-D geometry shared by both kernels.
struct Pool3dGeometry {
  int n, c, d, h, w, od, oh, ow;
  int kd, kh, kw, sd, sh, sw, dd, dh, dw;
  int front, back, top, bottom, left, right;
  int cpn;  // channel rows per NPU

  Pool3dGeometry(const int32_t* shape, int od_, int oh_, int ow_, const int32_t* kernel,
                 const int32_t* stride, const int32_t* dilation, const int32_t* pad)
      : n(shape[0]),
        c(shape[1]),
        d(shape[2]),
        h(shape[3]),
        w(shape[4]),
        od(od_),
        oh(oh_),
        ow(ow_),
        kd(kernel[0]),
        kh(kernel[1]),
        kw(kernel[2]),
        sd(stride[0]),
        sh(stride[1]),
        sw(stride[2]),
        dd(dilation[0]),
        dh(dilation[1]),
        dw(dilation[2]),
        front(pad[0]),
        back(pad[1]),
        top(pad[2]),
        bottom(pad[3]),
        left(pad[4]),
        right(pad[5]) {
    const int npu = tpu_npu_num();
    cpn = c > 0 ? (c + npu - 1) / npu : 0;
  }
  // Bytes of one (1, c, rows, cols) plane of a type, in the aligned layout.
  uint32_t plane_bytes(int rows, int cols, data_type_t t) const {
    return static_cast<uint32_t>(cpn) *
           static_cast<uint32_t>(align_to(rows * cols, tpu_eu_num(t))) *
           static_cast<uint32_t>(tpu_data_type_size(t));
  }
  // Every 2-D command uses the effective after pads.
  padding_t pads2d() const {
    return padding_t{top, effective_after_pad(oh, sh, kh, h, top), left,
                     effective_after_pad(ow, sw, kw, w, left)};
  }
  dim4 in_plane_shape() const { return dim4{1, c, h, w}; }
  dim4 out_plane_shape() const { return dim4{1, c, oh, ow}; }
  // Element strides of output planes of one batch item, planes n apart.
  dim4 combine_strides(data_type_t t) const {
    const int a = align_to(oh * ow, tpu_eu_num(t));
    return dim4{n * cpn * a, a, ow, 1};
  }
  int window_start(int j) const { return j * sd - front; }
  bool window_empty(int j) const {
    const int s = window_start(j);
    return s + kd <= 0 || s >= d;
  }
  axis_geometry depth_axis() const { return axis_geometry{kd, sd, front, back, d, od}; }
  axis_geometry height_axis() const { return axis_geometry{kh, sh, top, bottom, h, oh}; }
  axis_geometry width_axis() const { return axis_geometry{kw, sw, left, right, w, ow}; }
};

scalar32_t int_limit(int relu_limit, data_type_t dtype) {
  scalar32_t c;
  c.s32 = relu_limit;
  c.u32 = tpu_cast(c.u32, dtype, DT_INT32, ROUND_HALF_UP);
  return c;
}

}  // namespace

extern "C" void nodechip_pool3d_local_fp(int32_t input_addr, int32_t output_addr,
                                         int32_t buffer_addr, const int32_t* input_shape,
                                         int32_t output_d, int32_t output_h, int32_t output_w,
                                         const int32_t* kernel, const int32_t* stride,
                                         const int32_t* dilation, const int32_t* pad,
                                         bool is_avg_pool, int32_t avg_pooling_mode, bool if_relu,
                                         float relu_limit, data_type_t dtype) {
  const Pool3dGeometry g(input_shape, output_d, output_h, output_w, kernel, stride, dilation, pad);
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const uint32_t buffer = static_cast<uint32_t>(buffer_addr);
  const uint32_t in_plane = g.plane_bytes(g.h, g.w, dtype);
  const uint32_t out_plane = g.plane_bytes(g.oh, g.ow, dtype);
  const dim4 ishape = g.in_plane_shape(), oshape = g.out_plane_shape();
  const dim4 cs = g.combine_strides(dtype);
  const dim2 k2{g.kh, g.kw}, s2{g.sh, g.sw}, d2{g.dh, g.dw};
  const padding_t p2 = g.pads2d();
  const scalar32_t area_scale = fp_const(1.0f / static_cast<float>(g.kh * g.kw), dtype);
  for (int b = 0; b < g.n; ++b) {
    for (int j = 0; j < g.od; ++j) {
      const uint32_t dst = out + static_cast<uint32_t>(g.n * j + b) * out_plane;
      if (g.window_empty(j)) {
        scalar32_t zero;
        zero.u32 = 0;
        tpu_bdc_set_C(dst, zero, &oshape, nullptr, dtype);
        continue;
      }
      const int s = g.window_start(j);
      const int first = s > 0 ? s : 0, last = s + g.kd < g.d ? s + g.kd : g.d;
      for (int id = first; id < last; ++id) {
        const uint32_t src = in + static_cast<uint32_t>(g.n * id + b) * in_plane;
        const uint32_t target = id == first ? dst : buffer;
        if (!is_avg_pool)
          tpu_bdc_fp_max_pool2d(target, src, &ishape, &k2, &p2, &s2, &d2, dtype,
                                fp_max_pool_pad(dtype));
        else
          tpu_bdc_fp_avg_pool2d(target, src, &ishape, &k2, &p2, &s2, &d2, dtype, area_scale);
        if (id == first) continue;
        if (!is_avg_pool)
          tpu_bdc_max(dst, dst, buffer, &oshape, &cs, &cs, nullptr, dtype);
        else
          tpu_bdc_fp_add(dst, dst, buffer, &oshape, &cs, &cs, nullptr, dtype);
      }
      if (is_avg_pool)
        tpu_bdc_fp_mul_C(dst, dst, fp_const(1.0f / static_cast<float>(g.kd), dtype), &oshape, &cs,
                         &cs, dtype);
    }
    if (!is_avg_pool) continue;
    // Count corrections of batch item b, axis by axis.
    const uint32_t base = out + static_cast<uint32_t>(b) * out_plane;
    const uint32_t esz = static_cast<uint32_t>(tpu_data_type_size(dtype));
    correct_average_axis(base, static_cast<uint32_t>(g.n) * out_plane, dim4{1, g.c, g.oh, g.ow}, cs,
                         g.depth_axis(), avg_pooling_mode, dtype);
    correct_average_axis(base, static_cast<uint32_t>(g.ow) * esz, dim4{g.od, g.c, 1, g.ow}, cs,
                         g.height_axis(), avg_pooling_mode, dtype);
    correct_average_axis(base, esz, dim4{g.od, g.c, g.oh, 1}, cs, g.width_axis(), avg_pooling_mode,
                         dtype);
  }
  if (if_relu) {
    const dim4 all{g.n * g.od, g.c, g.oh, g.ow};
    tpu_bdc_relu(out, out, &all, nullptr, nullptr, dtype);
    if (relu_limit > 0.0f)
      tpu_bdc_min_C(out, out, fp_const(relu_limit, dtype), &all, nullptr, nullptr, dtype);
  }
}

namespace {

// The FP32 averages of quant mode 1 (window sums already cast to FP32 in
// place), cast to the output type: half up and half down, which the cast
// does not take, become a shift by 0.5 and a directed rounding.
void cast_fp32_averages(uint32_t dst, uint32_t src, const dim4& shape, const dim4* dst_strides,
                        data_type_t output_dtype, ROUND_MODE round_mode) {
  ROUND_MODE mode = round_mode;
  if (round_mode == ROUND_HALF_UP || round_mode == ROUND_HALF_DOWN) {
    scalar32_t half;
    half.f32 = round_mode == ROUND_HALF_UP ? 0.5f : -0.5f;
    tpu_bdc_fp_add_C(src, src, half, &shape, nullptr, nullptr, DT_FP32);
    mode = round_mode == ROUND_HALF_UP ? RM_DOWN : RM_UP;
  }
  tpu_bdc_cast(dst, src, &shape, dst_strides, nullptr, output_dtype, DT_FP32, mode);
}

}  // namespace

extern "C" void nodechip_pool3d_local_fix8b(
    int32_t input_addr, int32_t output_addr, int32_t buffer_addr, const int32_t* input_shape,
    int32_t output_d, int32_t output_h, int32_t output_w, const int32_t* kernel,
    const int32_t* stride, const int32_t* dilation, const int32_t* pad, bool is_avg_pool,
    int32_t avg_pooling_mode, ROUND_MODE round_mode, bool if_relu, int32_t relu_limit,
    data_type_t input_dtype, data_type_t output_dtype, int32_t quant_mode, bool requant_enable,
    float requant_scale, float requant_offset) {
  const Pool3dGeometry g(input_shape, output_d, output_h, output_w, kernel, stride, dilation, pad);
  if (is_avg_pool)
    KERNEL_ASSERT_AS("nodechip_pool3d_local_fix8b",
                     "avg_pool_quant_mode == 1 || avg_pool_quant_mode == 2",
                     quant_mode == 1 || quant_mode == 2);
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const uint32_t buffer = static_cast<uint32_t>(buffer_addr);
  const bool sign = tpu_is_data_type_signed(input_dtype);
  const data_type_t acc16 = sign ? DT_INT16 : DT_UINT16, acc32 = sign ? DT_INT32 : DT_UINT32;
  const bool mean_fp32 = is_avg_pool && quant_mode == 1;
  const bool requant = is_avg_pool && quant_mode == 2 && requant_enable;
  const dim2 k2{g.kh, g.kw}, s2{g.sh, g.sw}, d2{g.dh, g.dw};
  const padding_t p2 = g.pads2d();
  const dim4 ishape = g.in_plane_shape(), oshape = g.out_plane_shape();
  const uint32_t in_plane = g.plane_bytes(g.h, g.w, input_dtype);
  const uint32_t out_plane = g.plane_bytes(g.oh, g.ow, output_dtype);
  const bool folded = g.kd <= 1 && g.dd <= 1 && g.sd <= 1 && g.front == 0 && g.back == 0;
  int planes = g.n * g.od;  // output planes the ReLU covers

  if (folded) {
    const int nq = g.n * g.d;
    planes = nq;
    if (!is_avg_pool) {
      KERNEL_ASSERT_AS("nodechip_pool2d_local_fix8b",
                       "in_dtype == out_dtype && \"max pool output_dtype must be same with "
                       "input_dtype\"",
                       input_dtype == output_dtype);
      const dim4 all{nq, g.c, g.h, g.w};
      tpu_bdc_int8_max_pool2d(out, in, &all, &k2, &p2, &s2, &d2, input_dtype,
                              int8_max_pool_pad(input_dtype));
    } else {
      const data_type_t acc = mean_fp32 ? acc32 : (g.kh * g.kw <= 256 ? acc16 : acc32);
      for (int q = 0; q < nq; ++q) {
        const uint32_t src = in + static_cast<uint32_t>(q) * in_plane;
        const uint32_t dst = out + static_cast<uint32_t>(q) * out_plane;
        if (mean_fp32) {
          tpu_bdc_int8_avg_pool2d(buffer, src, &ishape, &k2, &p2, &s2, &d2, acc, input_dtype, 1, 0);
          tpu_bdc_cast(buffer, buffer, &oshape, nullptr, nullptr, DT_FP32, acc, RM_UP);
          scalar32_t inv;
          inv.f32 = 1.0f / static_cast<float>(g.kh * g.kw);
          tpu_bdc_fp_mul_C(buffer, buffer, inv, &oshape, nullptr, nullptr, DT_FP32);
          dim4 fst;
          tpu_aligned_stride(&fst, 0, &oshape, DT_FP32);
          correct_average_axis(buffer, static_cast<uint32_t>(g.ow) * 4, dim4{1, g.c, 1, g.ow}, fst,
                               g.height_axis(), avg_pooling_mode, DT_FP32);
          correct_average_axis(buffer, 4, dim4{1, g.c, g.oh, 1}, fst, g.width_axis(),
                               avg_pooling_mode, DT_FP32);
          cast_fp32_averages(dst, buffer, oshape, nullptr, output_dtype, round_mode);
        } else if (requant) {
          tpu_bdc_int8_avg_pool2d(buffer, src, &ishape, &k2, &p2, &s2, &d2, acc, input_dtype, 1, 0);
          tpu_bdc_fp32_requant(dst, buffer, &oshape, requant_scale, requant_offset, output_dtype,
                               acc, RM_HALF_AWAY_FROM_ZERO, RM_HALF_AWAY_FROM_ZERO);
        } else {
          // The saturated window sum, with no division.
          tpu_bdc_int8_avg_pool2d(dst, src, &ishape, &k2, &p2, &s2, &d2, output_dtype, input_dtype,
                                  1, 0);
        }
      }
    }
  } else {
    // Accumulator type and place.
    data_type_t acc = input_dtype;
    if (mean_fp32)
      acc = acc32;
    else if (requant)
      acc = g.kd * g.kh * g.kw <= 256 ? acc16 : acc32;
    const bool acc_in_buffer = mean_fp32 || requant;
    const uint32_t acc_plane = g.plane_bytes(g.oh, g.ow, acc);
    const uint32_t staging = buffer;
    const dim4 cs = g.combine_strides(input_dtype);
    for (int b = 0; b < g.n; ++b) {
      for (int j = 0; j < g.od; ++j) {
        const uint32_t out_jb = out + static_cast<uint32_t>(g.n * j + b) * out_plane;
        const uint32_t dst =
            acc_in_buffer ? buffer + static_cast<uint32_t>(j + 1) * acc_plane : out_jb;
        if (g.window_empty(j)) {
          scalar32_t zero;
          zero.u32 = 0;
          tpu_bdc_set_C(dst, zero, &oshape, nullptr, acc);
          continue;
        }
        const int s = g.window_start(j);
        const int first = s > 0 ? s : 0, last = s + g.kd < g.d ? s + g.kd : g.d;
        for (int id = first; id < last; ++id) {
          const uint32_t src = in + static_cast<uint32_t>(g.n * id + b) * in_plane;
          const uint32_t target = id == first ? dst : staging;
          if (!is_avg_pool) {
            tpu_bdc_int8_max_pool2d(target, src, &ishape, &k2, &p2, &s2, &d2, input_dtype,
                                    int8_max_pool_pad(input_dtype));
            if (id != first)
              tpu_bdc_max(dst, dst, staging, &oshape, &cs, &cs, nullptr, input_dtype);
          } else {
            tpu_bdc_int8_avg_pool2d(target, src, &ishape, &k2, &p2, &s2, &d2, acc, input_dtype, 1,
                                    0);
            if (id != first)
              tpu_bdc_int_add(dst, dst, staging, &oshape, nullptr, nullptr, nullptr, acc, acc, acc,
                              0, ROUND_HALF_UP, true);
          }
        }
      }
      if (mean_fp32) {
        const uint32_t region = buffer + acc_plane;
        const dim4 all{g.od, g.c, g.oh, g.ow};
        tpu_bdc_cast(region, region, &all, nullptr, nullptr, DT_FP32, acc, RM_UP);
        scalar32_t inv;
        inv.f32 = 1.0f / static_cast<float>(g.kd * g.kh * g.kw);
        tpu_bdc_fp_mul_C(region, region, inv, &all, nullptr, nullptr, DT_FP32);
        dim4 fst;
        tpu_aligned_stride(&fst, 0, &all, DT_FP32);
        correct_average_axis(region, acc_plane, dim4{1, g.c, g.oh, g.ow}, fst, g.depth_axis(),
                             avg_pooling_mode, DT_FP32);
        correct_average_axis(region, static_cast<uint32_t>(g.ow) * 4, dim4{g.od, g.c, 1, g.ow}, fst,
                             g.height_axis(), avg_pooling_mode, DT_FP32);
        correct_average_axis(region, 4, dim4{g.od, g.c, g.oh, 1}, fst, g.width_axis(),
                             avg_pooling_mode, DT_FP32);
        const dim4 ost = g.combine_strides(output_dtype);
        cast_fp32_averages(out + static_cast<uint32_t>(b) * out_plane, region, all, &ost,
                           output_dtype, round_mode);
      } else if (requant) {
        for (int j = 0; j < g.od; ++j)
          tpu_bdc_fp32_requant(out + static_cast<uint32_t>(g.n * j + b) * out_plane,
                               buffer + static_cast<uint32_t>(j + 1) * acc_plane, &oshape,
                               requant_scale, requant_offset, output_dtype, acc,
                               RM_HALF_AWAY_FROM_ZERO, RM_HALF_AWAY_FROM_ZERO);
      }
    }
  }
  if (if_relu) {
    const dim4 all{planes, g.c, g.oh, g.ow};
    tpu_bdc_relu(out, out, &all, nullptr, nullptr, output_dtype);
    if (relu_limit > 0)
      tpu_bdc_min_C(out, out, int_limit(relu_limit, output_dtype), &all, nullptr, nullptr,
                    output_dtype);
  }
}
