// What the float and 8-bit 3-D convolutions share: the geometry they take
// from their arguments, and the section search (how many output-channel,
// output-row and output-column sections make the weights, ping-pong input
// and ping-pong output of one section fit in local memory).
#ifndef CONV3D_SECTION_PLAN_H_
#define CONV3D_SECTION_PLAN_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "conv3d_limits.h"
#include "depth_fold_gather.h"
#include "tpu_kernel.h"

// Plan and buffer checks end the call whatever the assertion switch: no
// pipeline runs on a plan that does not fit.
#define CONV3D_PLAN_CHECK(func, text, cond)                                       \
  do {                                                                            \
    if (!(cond)) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, text); \
  } while (0)

namespace depth_fold {

// The window and output extents of a 3-D convolution over [n, c, t, h, w];
// the kt input planes under the depth taps fold into icg * kt channels.
struct conv3d_geometry {
  int n, c, t, h, w, oc, groups, icg, ocg;
  int kt, kh, kw, st, sh, sw, dt, dh, dw;
  int kt_ext, kh_ext, kw_ext, ot, oh, ow;
  int front, top, left;
  int folded;
};

// Shapes that would divide by zero or yield no output end here (under the
// assertion switch, reported as `func`) rather than in a wrong plan.
inline conv3d_geometry conv3d_geometry_of(const char* func, const int32_t* input_shape,
                                          int32_t groups, int32_t output_c, const int32_t* kernel,
                                          const int32_t* stride, const int32_t* dilation,
                                          const int32_t* pads) {
  QY_API_ASSERT_AS(func, "groups > 0 && input_shape[1] % groups == 0 && output_c % groups == 0",
                   groups > 0 && input_shape[1] % groups == 0 && output_c % groups == 0);
  for (int i = 0; i < 3; ++i)
    QY_API_ASSERT_AS(func, "kernel[i] > 0 && stride[i] > 0 && dilation[i] > 0",
                     kernel[i] > 0 && stride[i] > 0 && dilation[i] > 0);
  conv3d_geometry s{};
  s.n = input_shape[0];
  s.c = input_shape[1];
  s.t = input_shape[2];
  s.h = input_shape[3];
  s.w = input_shape[4];
  s.oc = output_c;
  s.groups = groups;
  s.icg = s.c / groups;
  s.ocg = output_c / groups;
  s.kt = kernel[0];
  s.kh = kernel[1];
  s.kw = kernel[2];
  s.st = stride[0];
  s.sh = stride[1];
  s.sw = stride[2];
  s.dt = s.kt == 1 ? 1 : dilation[0];
  s.dh = dilation[1];
  s.dw = dilation[2];
  s.kt_ext = (s.kt - 1) * dilation[0] + 1;
  s.kh_ext = (s.kh - 1) * s.dh + 1;
  s.kw_ext = (s.kw - 1) * s.dw + 1;
  s.ot = (s.t + pads[0] + pads[1] - s.kt_ext) / s.st + 1;
  s.oh = (s.h + pads[2] + pads[3] - s.kh_ext) / s.sh + 1;
  s.ow = (s.w + pads[4] + pads[5] - s.kw_ext) / s.sw + 1;
  QY_API_ASSERT_AS(func, "s.n > 0 && s.ot > 0 && s.oh > 0 && s.ow > 0",
                   s.n > 0 && s.ot > 0 && s.oh > 0 && s.ow > 0);
  s.front = pads[0];
  s.top = pads[2];
  s.left = pads[4];
  s.folded = s.icg * s.kt;
  return s;
}

struct conv3d_plan {
  int ocsecs, ocslice, ohsecs, ohslice, owsecs, owslice;
};

// Shape: any record with the fields read below (ocg, folded, h, w, oh, ow,
// sh, sw, kh_ext, kw_ext, idt, odt). coef(oc) is the local size of the
// coefficients (weights, bias, per-channel constants) of oc output channels.
// A plan that does not fit ends the call under `func` whatever the assertion
// switch: no pipeline runs on it.
template <typename Shape, typename Coef>
conv3d_plan plan_conv3d_sections(const char* func, const Shape& s, Coef coef) {
  const conv3d_limits::section_shape shape{s.ocg,
                                           s.folded,
                                           s.h,
                                           s.w,
                                           s.oh,
                                           s.ow,
                                           s.sh,
                                           s.sw,
                                           s.kh_ext,
                                           s.kw_ext,
                                           tpu_data_type_size(s.idt),
                                           tpu_eu_num(s.idt),
                                           tpu_data_type_size(s.odt),
                                           tpu_eu_num(s.odt)};
  const conv3d_limits::section_plan q = conv3d_limits::plan_sections(shape, coef);
  if (!q.valid) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "valid");
  conv3d_plan p{};
  p.ocsecs = static_cast<int>(q.ocsecs);
  p.ohsecs = static_cast<int>(q.ohsecs);
  p.owsecs = static_cast<int>(q.owsecs);
  p.ocslice = static_cast<int>(p.ocsecs > 1 ? align_to(div_up(s.ocg, p.ocsecs), 64) : s.ocg);
  p.ohslice = static_cast<int>(div_up(s.oh, p.ohsecs));
  p.owslice = static_cast<int>(div_up(s.ow, p.owsecs));
  return p;
}

// The double-buffered feature areas of one plan: input ping and pong, then
// output ping and pong, from `base` on, each at the start of a bank, and the
// global strides of the input and output tensors.
struct conv3d_buffers {
  int64_t in[2], out[2], osize;
  dim4 in_gstride, out_gstride;
};

template <typename Shape>
conv3d_buffers conv3d_buffers_of(const Shape& s, const conv3d_plan& p, int64_t base, int64_t bank) {
  constexpr int kNpu = 64;
  conv3d_buffers b;
  const int64_t ihslice = std::min<int64_t>(s.kh_ext + int64_t{p.ohslice - 1} * s.sh, s.h);
  const int64_t iwslice = std::min<int64_t>(s.kw_ext + int64_t{p.owslice - 1} * s.sw, s.w);
  const int64_t isize = div_up(s.folded, kNpu) * feature_bytes(ihslice * iwslice, s.idt);
  b.osize = div_up(p.ocslice, kNpu) * feature_bytes(int64_t{p.ohslice} * p.owslice, s.odt);
  b.in[0] = align_to(base, bank);
  b.in[1] = align_to(b.in[0] + isize, bank);
  b.out[0] = align_to(b.in[1] + isize, bank);
  b.out[1] = align_to(b.out[0] + b.osize, bank);
  const int64_t plane = int64_t{s.h} * s.w, oplane = int64_t{s.oh} * s.ow;
  b.in_gstride = {static_cast<int>(int64_t{s.c} * s.t * plane), static_cast<int>(plane), s.w, 1};
  b.out_gstride = {static_cast<int>(int64_t{s.oc} * s.ot * oplane),
                   static_cast<int>(int64_t{s.ot} * oplane), s.ow, 1};
  return b;
}

// The [DBG] lines of a plan's buffer addresses.
inline void print_conv3d_buffers(const conv3d_buffers& b, int64_t bank) {
  printf("[DBG] weight   local addr = 0x%5x, bank id = %d\n", 0, 0);
  printf("[DBG] in  ping local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(b.in[0]),
         static_cast<int>(b.in[0] / bank));
  printf("[DBG] in  pong local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(b.in[1]),
         static_cast<int>(b.in[1] / bank));
  printf("[DBG] out ping local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(b.out[0]),
         static_cast<int>(b.out[0] / bank));
  printf("[DBG] out pong local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(b.out[1]),
         static_cast<int>(b.out[1] / bank));
}

// The [DBG] lines of a plan's sections.
inline void print_conv3d_plan(int n, const conv3d_plan& p) {
  printf("[DBG] nsecs=%d  nslice=%d\n", n, 1);
  printf("[DBG] ocsecs=%d  ocslice=%d\n", p.ocsecs, p.ocslice);
  printf("[DBG] ohsecs=%d  ohslice=%d\n", p.ohsecs, p.ohslice);
  printf("[DBG] owsecs=%d  owslice=%d\n", p.owsecs, p.owslice);
}

// One output tile of a plan: rows [r0, r1) and columns [q0, q1) of output
// plane ot of batch item b, and the input rows and columns under it (pad:
// the part of the window in the h and w padding).
struct conv3d_tile {
  int ot, b, t_start;
  int r0, r1, q0, q1;
  padding_t pad;
  int row0, col0, rows, cols;
};

// The tiles in pipeline order: output plane, batch item, row section,
// column section.
template <typename Shape, typename F>
void for_each_conv3d_tile(const Shape& s, const conv3d_plan& p, F f) {
  conv3d_tile x;
  for (x.ot = 0; x.ot < s.ot; ++x.ot) {
    x.t_start = x.ot * s.st - s.front;
    for (x.b = 0; x.b < s.n; ++x.b) {
      for (int hj = 0; hj < p.ohsecs; ++hj) {
        x.r0 = slice_start(s.oh, p.ohsecs, hj);
        x.r1 = slice_start(s.oh, p.ohsecs, hj + 1);
        const int hs = x.r0 * s.sh - s.top, he = (x.r1 - 1) * s.sh - s.top + s.kh_ext;
        for (int wj = 0; wj < p.owsecs; ++wj) {
          x.q0 = slice_start(s.ow, p.owsecs, wj);
          x.q1 = slice_start(s.ow, p.owsecs, wj + 1);
          const int ws = x.q0 * s.sw - s.left, we = (x.q1 - 1) * s.sw - s.left + s.kw_ext;
          x.pad = padding_t{std::max(0, -hs), std::max(0, he - s.h), std::max(0, -ws),
                            std::max(0, we - s.w)};
          x.row0 = std::max(0, hs);
          x.col0 = std::max(0, ws);
          x.rows = std::min(he, s.h) - x.row0;
          x.cols = std::min(we, s.w) - x.col0;
          f(static_cast<const conv3d_tile&>(x));
        }
      }
    }
  }
}

// The input plane under depth tap u of a tile, or -1 in the depth padding.
template <typename Shape>
int conv3d_tap_plane(const Shape& s, const conv3d_tile& x, int u) {
  const int z = x.t_start + u * s.dt;
  return z >= 0 && z < s.t ? z : -1;
}

// Element offsets in global memory: the first input element of group input
// channel ci under a tile, and the first output element of channel c0.
template <typename Shape>
uint64_t conv3d_input_offset(const Shape& s, const conv3d_tile& x, int ci) {
  const int64_t plane = int64_t{s.h} * s.w;
  return static_cast<uint64_t>(x.b) * s.c * s.t * plane + static_cast<uint64_t>(ci) * s.t * plane +
         static_cast<uint64_t>(x.row0) * s.w + x.col0;
}

template <typename Shape>
uint64_t conv3d_output_offset(const Shape& s, const conv3d_tile& x, int c0) {
  const int64_t oplane = int64_t{s.oh} * s.ow;
  return static_cast<uint64_t>(x.b) * s.oc * s.ot * oplane +
         static_cast<uint64_t>(c0) * s.ot * oplane + static_cast<uint64_t>(x.ot) * oplane +
         static_cast<uint64_t>(x.r0) * s.ow + x.q0;
}

}  // namespace depth_fold

#endif  // CONV3D_SECTION_PLAN_H_
