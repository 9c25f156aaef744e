// Float 3-D convolution over tensors in global memory: the kt input planes
// under the kernel's depth taps are folded into the channels (tap u of
// input channel i becomes channel i * kt + u), so that one 2-D convolution
// per (output plane, batch item, row section, column section) computes the
// output; ping and pong buffers let GDMA and the tensor engine overlap.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "conv3d_limits.h"
#include "conv3d_section_plan.h"
#include "depth_fold_gather.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

using depth_fold::align_to;
using depth_fold::conv3d_buffers;
using depth_fold::conv3d_buffers_of;
using depth_fold::conv3d_geometry;
using depth_fold::conv3d_geometry_of;
using depth_fold::conv3d_plan;
using depth_fold::conv3d_tile;
using depth_fold::div_up;
using depth_fold::plan_conv3d_sections;

// Channels are dealt out over 64 lanes, so what one lane has to hold grows with the channel count
// divided by 64 and rounded up: 65 output channels cost two rows in a lane, as 128 do.
constexpr int kNpu = 64;

struct conv3d_shape : conv3d_geometry {
  int folded_row;  // folded rounded up as a weight row holds it
  data_type_t idt, odt;
  bool has_bias;
};

// The callback prices the weights and bias of a candidate block of oc output channels, so that the
// planner can weigh larger blocks against room for the input and output buffers. It has to agree
// with wsize + bsize in conv3d_float_run, which lays out the real buffers from the chosen plan.
conv3d_plan split_conv3d_float(const conv3d_shape& s) {
  const int esz = tpu_data_type_size(s.idt);
  auto coef = [&](int64_t oc) {
    return conv3d_limits::float_coef_bytes(oc, s.folded_row, s.kh, s.kw, esz, s.has_bias);
  };
  return plan_conv3d_sections("split_conv3d_float", s, coef);
}

// Weights and bias are loaded once per block of output channels and then serve all of that block's
// tiles. For each tile the input is gathered first, then the stream is given the computation
// together with the description of its store, which is issued while a later tile computes.
void conv3d_float_run(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr,
                      uint64_t output_addr, const conv3d_shape& s, bool if_relu, float relu_limit) {
  const char* const func = "nodechip_conv3d_float_parallel";
  const conv3d_plan p = split_conv3d_float(s);
  depth_fold::print_conv3d_plan(s.n, p);

  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int esz = tpu_data_type_size(s.idt), osz = tpu_data_type_size(s.odt);
  const int64_t D = div_up(p.ocslice, kNpu);
  // Weights start at local address 0 and the bias follows directly. Both sizes come from the full
  // ocslice, so a shorter last block finds its bias at the same address.
  const int64_t wsize = D * s.folded_row * s.kh * s.kw * esz;
  const int64_t bsize = s.has_bias ? 4 * D : 0;
  const conv3d_buffers buf = conv3d_buffers_of(s, p, wsize + bsize, bank);
  const int64_t oaddr_pong = buf.out[1], osize = buf.osize;
  // Checked while the offsets are still 64 bits wide; below they are narrowed to the 32-bit local
  // addresses the commands take.
  CONV3D_PLAN_CHECK(func, "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE",
                    oaddr_pong + osize <= lms);
  depth_fold::print_conv3d_buffers(buf, bank);

  const uint32_t in_buf[2] = {static_cast<uint32_t>(buf.in[0]), static_cast<uint32_t>(buf.in[1])};
  const uint32_t out_buf[2] = {static_cast<uint32_t>(buf.out[0]),
                               static_cast<uint32_t>(buf.out[1])};
  const uint32_t bias_local = static_cast<uint32_t>(wsize);
  const int64_t plane = int64_t{s.h} * s.w;
  const dim4 in_gstride = buf.in_gstride;
  const dim4 out_gstride = buf.out_gstride;
  scalar32_t zero_c, limit_c, zero_in;
  {
    // The clamps run on results already in the output type, so their bounds are converted to that
    // type once here. Padding taps are filled with all-zero bits, which is 0.0 in the
    // floating-point input types.
    scalar32_t f;
    f.f32 = relu_limit;
    zero_c.u32 = tpu_cast(0u, s.odt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    limit_c.u32 = tpu_cast(f.u32, s.odt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    zero_in.u32 = 0;
  }
  const dim2 kernel{s.kh, s.kw}, stride{s.sh, s.sw}, dil{s.dh, s.dw};
  const bool fp32_weights = s.idt == DT_FP32;
  const int64_t row_elems = int64_t{s.folded_row} * s.kh * s.kw;

  struct pending_store {
    uint64_t addr;
    dim4 shape;
    uint32_t local;
  };
  // The local side is packed for the tile alone, while the global side steps with the whole
  // output's strides, because a tile is only a window of the output planes.
  auto store = [&](const pending_store& st) {
    tpu_gdma_cpy_L2S(st.addr, st.local, &st.shape, &out_gstride, nullptr, s.odt);
  };

  int pp = 0;
  for (int g = 0; g < s.groups; ++g) {
    // The last block takes what is left: 100 channels in slices of 64 give blocks of 64 and 36.
    // With two such groups, the second block of group 1 starts at output channel c0 = 100 + 64 =
    // 164.
    for (int o0 = 0; o0 < s.ocg; o0 += p.ocslice) {
      const int cur_oc = std::min(p.ocslice, s.ocg - o0);
      const int c0 = g * s.ocg + o0;
      {
        // FP32 weights move as single elements, narrower ones as rows of 32 folded channels with
        // the last row padded. For folded = 40 and a 3 x 3 kernel that is 360 elements per output
        // channel in FP32, but 2 * 9 = 18 rows of 32, or 576 elements, otherwise.
        const dim4 wshape{1, cur_oc,
                          static_cast<int>(fp32_weights ? int64_t{s.folded} * s.kh * s.kw
                                                        : div_up(s.folded, 32) * s.kh * s.kw),
                          fp32_weights ? 1 : 32};
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        tpu_gdma_cpy_S2L(0, weight_addr + static_cast<uint64_t>(c0) * row_elems * esz, &wshape,
                         &wdst, &wsrc, s.idt);
      }
      if (s.has_bias) {
        const dim4 bshape{1, cur_oc, 1, 1};
        tpu_gdma_compact_S2L(bias_local, bias_addr + static_cast<uint64_t>(c0) * 4, &bshape,
                             DT_FP32);
      }
      row_slice_stream<pending_store> stream(store);
      depth_fold::for_each_conv3d_tile(s, p, [&](const conv3d_tile& x) {
        auto plane_of = [&](int u) { return depth_fold::conv3d_tap_plane(s, x, u); };
        // plane_of gives a negative plane for a tap in the depth padding. One tap on a real plane
        // is enough to need the convolution; the others are then filled with zeros.
        bool any_tap = false;
        for (int u = 0; u < s.kt; ++u) any_tap = any_tap || plane_of(u) >= 0;
        // A window wholly in the padding of h or w has no input either.
        const bool has_input = any_tap && x.rows > 0 && x.cols > 0 && s.icg > 0;
        const uint32_t ib = in_buf[pp];
        if (has_input) {
          const int ci0 = g * s.icg;
          // The loads are emitted before stream.step, so they can run while the previous tile
          // still computes from the other buffer of the pair.
          depth_fold::gather_taps(
              ib, s.icg, s.kt, x.rows, x.cols, plane_of,
              [&](int ci) {
                return input_addr + depth_fold::conv3d_input_offset(s, x, ci0 + ci) * esz;
              },
              plane, in_gstride, depth_fold::constant_fill(zero_in, s.idt), s.idt);
        }
        const dim4 oshape{1, cur_oc, x.r1 - x.r0, x.q1 - x.q0};
        const uint32_t ob = out_buf[pp];
        const uint64_t out_off = depth_fold::conv3d_output_offset(s, x, c0);
        stream.step({output_addr + out_off * osz, oshape, ob}, [&] {
          if (has_input) {
            const dim4 ishape{1, s.folded, x.rows, x.cols};
            tpu_bdc_fp_conv2d(ob, ib, 0, bias_local, &ishape, nullptr, cur_oc, &kernel, &x.pad,
                              &stride, &dil, s.odt, s.idt, s.has_bias, false);
          } else if (s.has_bias) {
            // With no input the convolution would yield the bias alone. A channel stride of 1 with
            // zero row and column strides spreads each channel's single FP32 bias over its whole
            // plane, converting it to the output type on the way.
            const dim4 bstride{0, 1, 0, 0};
            tpu_bdc_cast(ob, bias_local, &oshape, nullptr, &bstride, s.odt, DT_FP32,
                         RM_HALF_TO_EVEN);
          } else {
            tpu_bdc_set_C(ob, zero_c, &oshape, nullptr, s.odt);
          }
          // Every plane takes the activation, also one computed from
          // padding alone, as the framework computes it.
          if (if_relu) tpu_bdc_max_C(ob, ob, zero_c, &oshape, nullptr, nullptr, s.odt);
          // Only a positive limit clamps, so 0 or a negative value means no upper bound. The test
          // does not depend on if_relu.
          if (relu_limit > 0) tpu_bdc_min_C(ob, ob, limit_c, &oshape, nullptr, nullptr, s.odt);
        });
        // Input and output buffers switch together after each tile, also after one that loaded no
        // input.
        pp ^= 1;
      });
      // The last tile's output must be stored and its computation done before the next block loads
      // new weights and bias over the same local addresses.
      stream.finish();
    }
  }
}

}  // namespace

extern "C" void nodechip_conv3d_float_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr,
    const int32_t* input_shape, int32_t groups, float relu_limit, int32_t output_c,
    const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads,
    int32_t has_bias, int32_t if_relu, data_type_t input_dtype, data_type_t output_dtype) {
  conv3d_shape s{};
  // Assigning through the base reference fills just the geometry part. It has to come first, since
  // folded_row is derived from s.folded.
  static_cast<conv3d_geometry&>(s) =
      conv3d_geometry_of("nodechip_conv3d_float_parallel", input_shape, groups, output_c, kernel,
                         stride, dilation, pads);
  s.folded_row =
      static_cast<int>(conv3d_limits::float_weight_row(s.folded, input_dtype == DT_FP32));
  s.idt = input_dtype;
  s.odt = output_dtype;
  s.has_bias = has_bias != 0;
  conv3d_float_run(input_addr, weight_addr, bias_addr, output_addr, s, if_relu != 0, relu_limit);
}
