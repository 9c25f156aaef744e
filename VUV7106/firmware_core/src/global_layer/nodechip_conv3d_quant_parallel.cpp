// Asymmetric 8-bit 3-D convolution over tensors in global memory: the kt
// input planes under the kernel's depth taps are folded into the channels
// (tap u of input channel i becomes channel i * kt + u), taps in the depth
// padding hold the channel's pad value, and one 2-D convolution per (output
// plane, batch item, row section, column section) computes the 32-bit
// accumulator, to which the bias is added; no requantisation here.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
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

constexpr int kNpu = 64;

// The two flags choose where zero point and pad value come from: kzp_val and pad_val for one value
// shared by all channels, kzp_addr and pad_addr for a table in global memory with one entry per
// channel.
struct conv3d_shape : conv3d_geometry {
  int folded_row;                            // folded rounded up to 64 as a weight row holds it
  data_type_t idt, wdt, bdt, kdt, odt, sdt;  // odt: the accumulator, sdt: with the bias
  bool has_bias, kzp_const, pad_const;
  int kzp_val, pad_val;
  uint64_t kzp_addr, pad_addr;
};

// Bytes per lane for oc output channels. With oc = 128, folded_row = 64, a 3 x 3 kernel and a
// 4-byte bias, d is 2 and the weights take 2 * 64 * 9 = 1152 bytes, the bias 8. Zero points are
// counted for the whole group, which is no less than a block needs; pad values take two bytes per
// folded channel.
conv3d_plan split_conv3d_quant(const conv3d_shape& s) {
  auto coef = [&](int64_t oc) {
    const int64_t d = div_up(oc, kNpu);
    return d * s.folded_row * s.kh * s.kw + (s.has_bias ? d * tpu_data_type_size(s.bdt) : 0) +
           (s.kzp_const ? 0 : div_up(s.ocg, kNpu)) + (s.pad_const ? 0 : 2 * div_up(s.folded, kNpu));
  };
  return plan_conv3d_sections("split_conv3d_quant", s, coef);
}

void conv3d_quant_run(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr,
                      uint64_t output_addr, const conv3d_shape& s) {
  const char* const func = "nodechip_conv3d_quant_asym_parallel";
  const conv3d_plan p = split_conv3d_quant(s);
  depth_fold::print_conv3d_plan(s.n, p);

  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int esz = tpu_data_type_size(s.idt), osz = tpu_data_type_size(s.sdt);
  const int64_t D = div_up(p.ocslice, kNpu);
  const int64_t wsize = D * s.folded_row * s.kh * s.kw;
  const int64_t bsize = s.has_bias ? D * tpu_data_type_size(s.bdt) : 0;
  // Zero points of the block's output channels, then one INT16 pad value
  // per folded channel (each channel's value repeated over its taps).
  const uint32_t kzp_local = static_cast<uint32_t>(align_to(wsize + bsize, 4));
  // Following weights and bias with D = 2, 1152 weight bytes and 8 bias bytes, the zero points
  // start at 1160, end at 1162, and the pad values start at the next multiple of 4, 1164. With
  // constant values both regions are empty.
  const uint32_t pads_local = static_cast<uint32_t>(align_to(kzp_local + (s.kzp_const ? 0 : D), 4));
  const int64_t psize = s.pad_const ? 0 : 2 * div_up(s.folded, kNpu);
  const conv3d_buffers buf = conv3d_buffers_of(s, p, pads_local + psize, bank);
  const int64_t oaddr_pong = buf.out[1], osize = buf.osize;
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
  scalar32_t kzp_c, pad_c;
  kzp_c.u32 = tpu_cast(static_cast<uint32_t>(s.kzp_val), s.kdt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  pad_c.u32 = tpu_cast(static_cast<uint32_t>(s.pad_val), s.idt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  const dim2 kernel{s.kh, s.kw}, stride{s.sh, s.sw}, dil{s.dh, s.dw};
  const int64_t row_elems = int64_t{s.folded_row} * s.kh * s.kw;
  // Distance between the same offset in neighbouring lanes, used to address a chosen lane: lane *
  // lane_bytes + offset.
  const int64_t lane_bytes = tpu_local_mem_size_per_npu();

  struct pending_store {
    uint64_t addr;
    dim4 shape;
    uint32_t local;
  };
  auto store = [&](const pending_store& st) {
    tpu_gdma_cpy_L2S(st.addr, st.local, &st.shape, &out_gstride, nullptr, s.sdt);
  };

  int pp = 0;
  for (int g = 0; g < s.groups; ++g) {
    // Pad values belong to input channels, so they change with the group and not with the output
    // block. They lie behind the space of a full block's coefficients and stay valid while the
    // blocks of the group replace those.
    if (!s.pad_const) {
      // Each input channel's INT16 pad value, once per folded channel.
      for (int i = 0; i < s.icg; ++i) {
        const int k = i * s.kt;
        // A source channel stride of 0 reads the same value for each of the kt taps. With kt = 3,
        // input channel 21 starts at folded channel 63: lane 63 at offset 0, then lanes 0 and 1
        // one INT16 further on, matching the k % kNpu and k / kNpu placement.
        const dim4 shape{1, s.kt, 1, 1}, src_stride{0, 0, 1, 1}, dst_stride{1, 1, 1, 1};
        tpu_gdma_cpy_S2L(
            static_cast<uint32_t>((k % kNpu) * lane_bytes + pads_local + (k / kNpu) * 2),
            s.pad_addr + static_cast<uint64_t>(g * s.icg + i) * 2, &shape, &dst_stride, &src_stride,
            DT_INT16);
      }
    }
    for (int o0 = 0; o0 < s.ocg; o0 += p.ocslice) {
      const int cur_oc = std::min(p.ocslice, s.ocg - o0);
      const int c0 = g * s.ocg + o0;
      {
        // Weights are one byte each in rows of 64 folded channels, so the source address needs no
        // element size. For folded = 12 and a 3 x 3 kernel, an output channel takes 9 rows of 64,
        // or 576 bytes, of which the padding of each row is part.
        const dim4 wshape{1, cur_oc, static_cast<int>(div_up(s.folded, 64) * s.kh * s.kw), 64};
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        tpu_gdma_cpy_S2L(0, weight_addr + static_cast<uint64_t>(c0) * row_elems, &wshape, &wdst,
                         &wsrc, s.wdt);
      }
      // Bias and zero points both hold one value per output channel and are indexed by c0, the
      // channel's position in the whole output, so one shape serves both loads.
      const dim4 cshape{1, cur_oc, 1, 1};
      if (s.has_bias)
        tpu_gdma_compact_S2L(bias_local,
                             bias_addr + static_cast<uint64_t>(c0) * tpu_data_type_size(s.bdt),
                             &cshape, s.bdt);
      if (!s.kzp_const)
        tpu_gdma_compact_S2L(kzp_local,
                             s.kzp_addr + static_cast<uint64_t>(c0) * tpu_data_type_size(s.kdt),
                             &cshape, s.kdt);
      row_slice_stream<pending_store> stream(store);
      depth_fold::for_each_conv3d_tile(s, p, [&](const conv3d_tile& x) {
        // Taps in the depth padding hold the channel's pad value, and a
        // window wholly in it convolves those planes like any other.
        CONV3D_PLAN_CHECK(func, "the window holds an input row and column",
                          x.rows > 0 && x.cols > 0);
        const uint32_t ib = in_buf[pp];
        const int ci0 = g * s.icg;
        struct pad_fill {
          uint32_t src, dst;
          dim4 shape;
        };
        // Collected while the input is gathered and replayed inside the step. The step's callable
        // captures this list by reference, so it has to run before the tile's lambda returns.
        std::vector<pad_fill> pad_fills;
        depth_fold::gather_taps(
            ib, s.icg, s.kt, x.rows, x.cols,
            [&](int u) { return depth_fold::conv3d_tap_plane(s, x, u); },
            [&](int ci) {
              return input_addr + depth_fold::conv3d_input_offset(s, x, ci0 + ci) * esz;
            },
            plane, in_gstride,
            [&](int, int, int k, uint32_t local, const dim4& shape) {
              // A shared pad value needs no source in local memory, so GDMA writes it at once
              // along with the input loads.
              if (s.pad_const) {
                tpu_gdma_set_C_local(local, pad_c, &shape, nullptr, s.idt);
              } else {
                // The channel's INT16 pad value, held once per local
                // channel, is spread over the taps' planes by the tensor
                // engine once this tile's section opens.
                pad_fills.push_back(
                    {static_cast<uint32_t>((k % kNpu) * lane_bytes + pads_local + (k / kNpu) * 2),
                     local, shape});
              }
            },
            s.idt);
        const dim4 oshape{1, cur_oc, x.r1 - x.r0, x.q1 - x.q0};
        const uint32_t ob = out_buf[pp];
        const uint64_t out_off = depth_fold::conv3d_output_offset(s, x, c0);
        stream.step({output_addr + out_off * osz, oshape, ob}, [&] {
          // These fills write into the input buffer the convolution reads next, so they must
          // precede it. The stride repeats each folded channel's one INT16 value over all rows and
          // columns while it is converted to the input type.
          for (const pad_fill& f : pad_fills) {
            const dim4 pstride{0, 1, 0, 0};
            tpu_bdc_cast(f.dst, f.src, &f.shape, nullptr, &pstride, s.idt, DT_INT16,
                         RM_HALF_TO_EVEN);
          }
          const dim4 ishape{1, s.folded, x.rows, x.cols};
          // The constant form takes both zero point and pad value as immediates, the per-channel
          // form reads both from local memory. There is no mixed form here, which is why the entry
          // point insists that the two flags agree.
          if (s.kzp_const)
            tpu_bdc_int8_asym_quant_conv2d(ob, ib, 0, kzp_c, pad_c, &ishape, nullptr, cur_oc,
                                           &kernel, &x.pad, &stride, &dil, s.odt, s.idt, s.wdt,
                                           s.kdt, false);
          else
            tpu_bdc_int8_asym_pc_quant_conv2d(ob, ib, 0, kzp_local, pads_local, &ishape, nullptr,
                                              cur_oc, &kernel, &x.pad, &stride, &dil, s.odt, s.idt,
                                              s.wdt, s.kdt, false);
          // Accumulator and sum are both 32 bits wide, so the addition can work in place. The
          // stride spreads one bias value per channel over the plane, the shift is 0 and the
          // result saturates.
          if (s.has_bias) {
            const dim4 bstride{0, 1, 0, 0};
            tpu_bdc_int_add(ob, ob, bias_local, &oshape, nullptr, nullptr, &bstride, s.sdt, s.odt,
                            s.bdt, 0, RM_HALF_TO_EVEN, true);
          }
        });
        pp ^= 1;
      });
      // The next block overwrites weights, bias and zero points, and the next group the pad values
      // as well, so the last tile has to be finished and stored first.
      stream.finish();
    }
  }
}

bool is_unsigned(data_type_t t) { return t == DT_UINT8 || t == DT_UINT16 || t == DT_UINT32; }

}  // namespace

extern "C" void nodechip_conv3d_quant_asym_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr,
    uint64_t pad_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups,
    int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation,
    const int32_t* pads, int32_t has_bias, uint8_t kzp_is_const, uint8_t pad_is_const,
    int32_t kzp_val, int32_t pad_val, data_type_t input_dtype, data_type_t weight_dtype,
    data_type_t bias_dtype, data_type_t kzp_dtype) {
  QY_API_ASSERT_AS("nodechip_conv3d_quant_asym_parallel", "kzp_is_const == pad_is_const",
                   (kzp_is_const != 0) == (pad_is_const != 0));
  conv3d_shape s{};
  // Fills the geometry part only; folded is needed for the row size below. Rounding to 64 turns 65
  // folded channels into rows of 128.
  static_cast<conv3d_geometry&>(s) =
      conv3d_geometry_of("nodechip_conv3d_quant_asym_parallel", input_shape, groups, output_c,
                         kernel, stride, dilation, pads);
  s.folded_row = static_cast<int>(align_to(s.folded, 64));
  s.idt = input_dtype;
  s.wdt = weight_dtype;
  s.bdt = bias_dtype;
  s.kdt = kzp_dtype;
  s.has_bias = has_bias != 0;
  s.kzp_const = kzp_is_const != 0;
  s.pad_const = pad_is_const != 0;
  s.kzp_val = kzp_val;
  s.pad_val = pad_val;
  s.kzp_addr = kzp_addr;
  s.pad_addr = pad_addr;
  // The accumulator may be unsigned only if no term can be negative. Unsigned input and weights
  // are not enough: a weight of 3 with zero point 5 counts as -2. Per-channel zero points are not
  // examined here, so they lead to a signed accumulator.
  const bool all_unsigned = is_unsigned(input_dtype) && is_unsigned(weight_dtype) &&
                            is_unsigned(kzp_dtype) && s.kzp_const && kzp_val == 0;
  s.odt = all_unsigned ? DT_UINT32 : DT_INT32;
  // A signed bias can pull the sum below zero, so the stored type stays unsigned only when the
  // bias type is unsigned too.
  s.sdt = all_unsigned && is_unsigned(bias_dtype) ? DT_UINT32 : DT_INT32;
  conv3d_quant_run(input_addr, weight_addr, bias_addr, output_addr, s);
}
