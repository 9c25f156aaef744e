// Padding of a 4-D tensor in global memory by DMA only: one strided copy
// puts the input into the interior of the output, then the padded regions
// of w, h, c and n (in this order, so that outer regions include the inner
// padding) are filled with a constant, mirrored, repeated from the edge or
// wrapped around.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "nodechip_pad.h"
#include "pad_limits.h"
#include "rearrange_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

enum { kN, kC, kH, kW };
enum { kBefore, kAfter };

int& at(dim4& d, int axis) {
  return axis == kN ? d.n : axis == kC ? d.c : axis == kH ? d.h : d.w;
}
int get(const dim4& d, int axis) {
  return axis == kN ? d.n : axis == kC ? d.c : axis == kH ? d.h : d.w;
}

int64_t axis_stride(const dim4& s, int axis) { return get(s, axis); }

}  // namespace

extern "C" void nodechip_pad_constant(uint64_t output_addr, dim4 input_shape, dim4 output_shape,
                                      const pad_region_t* region, dim4 output_strides,
                                      const pad_pair_t* pad, scalar32_t value, data_type_t dtype) {
  dim4 work = input_shape;
  for (int axis = kW; axis >= kN; --axis) {
    for (int side = kBefore; side <= kAfter; ++side) {
      const int P = pad[axis][side];
      if (P == 0) continue;
      dim4 shape = work;
      at(shape, axis) = P;
      tpu_gdma_set_C_system(output_addr + region[axis][side], value, &shape, &output_strides,
                            dtype);
    }
    at(work, axis) = get(output_shape, axis);
  }
}

extern "C" void nodechip_pad_reflect(uint64_t output_addr, dim4 input_shape, dim4 output_shape,
                                     const pad_region_t* region, dim4 output_strides,
                                     const pad_pair_t* pad, int is_reflect, data_type_t dtype) {
  const int tsize = tpu_data_type_size(dtype);
  const int f = is_reflect ? 1 : 0;
  dim4 work = input_shape;
  for (int axis = kW; axis >= kN; --axis) {
    const uint64_t step = static_cast<uint64_t>(axis_stride(output_strides, axis)) * tsize;
    dim4 plane = work;
    at(plane, axis) = 1;
    for (int side = kBefore; side <= kAfter; ++side) {
      const int P = pad[axis][side];
      const uint64_t base = output_addr + region[axis][side];
      for (int j = 0; j < P; ++j) {
        const uint64_t dst = side == kBefore ? base + (P - 1 - j) * step : base + j * step;
        const uint64_t src = side == kBefore ? base + (P + f + j) * step
                                             : base - static_cast<uint64_t>(1 + f + j) * step;
        tpu_gdma_cpy_S2S(dst, src, &plane, &output_strides, &output_strides, dtype);
      }
    }
    at(work, axis) = get(output_shape, axis);
  }
}

// The edge plane repeated through a source stride of 0 on the padded axis;
// along w every padded element repeats the edge element too.
extern "C" void nodechip_pad_replicate(uint64_t output_addr, dim4 input_shape, dim4 output_shape,
                                       const pad_region_t* region, dim4 output_strides,
                                       const pad_pair_t* pad, data_type_t dtype) {
  const int tsize = tpu_data_type_size(dtype);
  dim4 work = input_shape;
  for (int axis = kW; axis >= kN; --axis) {
    const uint64_t step = static_cast<uint64_t>(axis_stride(output_strides, axis)) * tsize;
    for (int side = kBefore; side <= kAfter; ++side) {
      const int P = pad[axis][side];
      if (P == 0) continue;
      dim4 shape = work;
      at(shape, axis) = P;
      const uint64_t dst = output_addr + region[axis][side];
      const uint64_t src = side == kBefore ? dst + P * step : dst - step;
      if (axis == kW) {
        // The DMA's w stride cannot be 0: per batch, the pad count goes on
        // its h axis and every row keeps one element of width.
        const dim4 row_shape = {work.c, work.h, P, 1};
        const dim4 dst_stride = {output_strides.c, output_strides.h, 1, 1};
        const dim4 src_stride = {output_strides.c, output_strides.h, 0, 1};
        const uint64_t batch = static_cast<uint64_t>(output_strides.n) * tsize;
        for (int b = 0; b < work.n; ++b)
          tpu_gdma_cpy_S2S(dst + b * batch, src + b * batch, &row_shape, &dst_stride, &src_stride,
                           dtype);
        continue;
      }
      dim4 src_stride = output_strides;
      at(src_stride, axis) = 0;
      tpu_gdma_cpy_S2S(dst, src, &shape, &output_strides, &src_stride, dtype);
    }
    at(work, axis) = get(output_shape, axis);
  }
}

// Wraps around: the before side takes the last P planes of the axis, the
// after side the first P; the output already holds the input inside.
extern "C" void nodechip_pad_circular(uint64_t output_addr, dim4 input_shape, dim4 output_shape,
                                      const pad_region_t* region, dim4 output_strides,
                                      const pad_pair_t* pad, data_type_t dtype) {
  const int tsize = tpu_data_type_size(dtype);
  dim4 work = input_shape;
  for (int axis = kW; axis >= kN; --axis) {
    const uint64_t span = static_cast<uint64_t>(axis_stride(output_strides, axis)) *
                          static_cast<uint64_t>(get(input_shape, axis)) * tsize;
    for (int side = kBefore; side <= kAfter; ++side) {
      const int P = pad[axis][side];
      if (P == 0) continue;
      // The wrapped planes come from the data: at most the axis size.
      QY_API_CHECK_ALWAYS(P <= get(input_shape, axis));
      dim4 shape = work;
      at(shape, axis) = P;
      const uint64_t dst = output_addr + region[axis][side];
      const uint64_t src = side == kBefore ? dst + span : dst - span;
      tpu_gdma_cpy_S2S(dst, src, &shape, &output_strides, &output_strides, dtype);
    }
    at(work, axis) = get(output_shape, axis);
  }
}

extern "C" void nodechip_pad(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w,
                             float pad_value, const pad_pair_t* pad, int type,
                             data_type_t dtype) {
  QY_API_ASSERT_AS("nodechip_pad", "pad[H][BEFORE] <= input_h",
                   pad_limits::side_fits(pad[kH][kBefore], h));
  QY_API_ASSERT_AS("nodechip_pad", "pad[H][AFTER] <= input_h",
                   pad_limits::side_fits(pad[kH][kAfter], h));
  QY_API_ASSERT_AS("nodechip_pad", "pad[W][BEFORE] <= input_w",
                   pad_limits::side_fits(pad[kW][kBefore], w));
  QY_API_ASSERT_AS("nodechip_pad", "pad[W][AFTER] <= input_w",
                   pad_limits::side_fits(pad[kW][kAfter], w));
  if (!pad_limits::mode_known(type)) {
    // An unknown mode stops whatever the switch: its regions would stay unwritten.
    std::printf("[ERR] Unknown pad type");
    std::fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_pad", "0");
  }
  const int size[4] = {n, c, h, w};
  for (int a = 0; a < 4; ++a) {
    // Negative extents or pads would address outside the output.
    QY_API_CHECK_ALWAYS(size[a] >= 0 && pad[a][kBefore] >= 0 && pad[a][kAfter] >= 0);
    // A mirror reads pad + 1 (reflect) or pad (symmetric) planes of data.
    if (type == 1) QY_API_CHECK_ALWAYS(size[a] == 0 || (pad[a][kBefore] < size[a] && pad[a][kAfter] < size[a]));
    if (type == 2) QY_API_CHECK_ALWAYS(size[a] == 0 || (pad[a][kBefore] <= size[a] && pad[a][kAfter] <= size[a]));
  }
  const int tsize = tpu_data_type_size(dtype);
  uint32_t bits;
  std::memcpy(&bits, &pad_value, 4);
  scalar32_t value;
  value.u32 = dtype == DT_FP32 ? bits : tpu_cast(bits, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  const dim4 ishape = {n, c, h, w};
  const dim4 oshape = {n + pad[kN][0] + pad[kN][1], c + pad[kC][0] + pad[kC][1],
                       h + pad[kH][0] + pad[kH][1], w + pad[kW][0] + pad[kW][1]};
  const dim4 ostride = {oshape.c * oshape.h * oshape.w, oshape.h * oshape.w, oshape.w, 1};
  const bool out_empty = oshape.n == 0 || oshape.c == 0 || oshape.h == 0 || oshape.w == 0;
  const bool in_empty = n == 0 || c == 0 || h == 0 || w == 0;
  if (out_empty) return;
  if (in_empty) {
    tpu_gdma_set_C_system(output_addr, value, &oshape, &ostride, dtype);
    return;
  }
  const uint64_t ts = static_cast<uint64_t>(tsize);
  uint64_t region[4][2];
  region[kN][kBefore] = 0;
  region[kN][kAfter] = static_cast<uint64_t>(pad[kN][0] + n) * ostride.n * ts;
  const uint64_t base_c = static_cast<uint64_t>(pad[kN][0]) * ostride.n * ts;
  region[kC][kBefore] = base_c;
  region[kC][kAfter] = base_c + static_cast<uint64_t>(pad[kC][0] + c) * ostride.c * ts;
  const uint64_t base_h = base_c + static_cast<uint64_t>(pad[kC][0]) * ostride.c * ts;
  region[kH][kBefore] = base_h;
  region[kH][kAfter] = base_h + static_cast<uint64_t>(pad[kH][0] + h) * oshape.w * ts;
  const uint64_t base_w = base_h + static_cast<uint64_t>(pad[kH][0]) * oshape.w * ts;
  region[kW][kBefore] = base_w;
  region[kW][kAfter] = base_w + static_cast<uint64_t>(pad[kW][0] + w) * ts;
  const dim4 istride = {c * h * w, h * w, w, 1};
  tpu_gdma_cpy_S2S(output_addr + base_w + pad[kW][0] * ts, input_addr, &ishape, &ostride,
                   &istride, dtype);
  switch (type) {
    case 0:
      nodechip_pad_constant(output_addr, ishape, oshape, region, ostride, pad, value, dtype);
      break;
    case 1:
    case 2:
      nodechip_pad_reflect(output_addr, ishape, oshape, region, ostride, pad, type == 1, dtype);
      break;
    default:
      nodechip_pad_replicate(output_addr, ishape, oshape, region, ostride, pad, dtype);
      break;
  }
}

extern "C" void api_pad(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                        void* param) {
  const pad_param_t* p = static_cast<const pad_param_t*>(param);
  const local_tensor_spec& in = inputs[0];
  // Dims the input does not have count 1, as w does for a 3-D input.
  auto dim = [&](int i) { return in.dims > i ? in.shape[i] : 1; };
  nodechip_pad(in.addr, outputs[0].addr, dim(0), dim(1), dim(2), dim(3), p->pad_val, p->pad,
               p->pad_mode, tpu_type_convert(in.dtype));
}
