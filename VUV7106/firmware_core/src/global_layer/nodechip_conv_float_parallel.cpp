// Float 2-D convolution over tensors in global memory: the weights and bias
// of one block of output channels stay resident from local address 0, and
// each (batch item, row slice, column slice) step alternates between ping
// and pong buffers so that GDMA and the tensor engine overlap. Where a second
// weight buffer fits, the blocks are cut into output-channel sections whose
// weights load while the previous section computes.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "../local_layer/conv_local_schemes.h"
#include "conv_cmd_limits.h"
#include "conv_float_plan.h"
#include "conv_gather_lines.h"
#include "conv_group_packs.h"
#include "row_slice_pipeline.h"
#include "weight_sections.h"
#include "tpu_kernel.h"

namespace {

using namespace conv_gather;

int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
// Rows of fewer bytes use the DMA bus only partly.
constexpr int64_t kFullRateRowBytes = 256;
int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

// tpu_aligned_feature_size in 64 bits: whole images can pass 2 GiB.
int64_t feature_bytes(int64_t elems, data_type_t dt) {
  return align_to(elems, tpu_eu_num(dt)) * tpu_data_type_size(dt);
}

struct conv_float_slices {
  int nsecs, nslice, ocsecs, ocslice, ohsecs, ohslice, owsecs, owslice;
};

struct conv_float_shape {
  int n, ic, ih, iw, icg, ocg, icp, kh, kw, kh_ext, kw_ext, sh, sw, oh, ow;
};

// special: the stride-above-15 form, whose two gather buffers share local
// memory with the pipeline and whose searches count whole outputs.
conv_float_plan::shape plan_shape_of(const conv_float_shape& s, bool has_bias, data_type_t idt,
                                     data_type_t odt, bool special) {
  return conv_float_plan::shape{s.n,
                                s.icg,
                                s.ocg,
                                s.icp,
                                s.ih,
                                s.iw,
                                s.oh,
                                s.ow,
                                s.kh,
                                s.kw,
                                s.kh_ext,
                                s.kw_ext,
                                s.sh,
                                s.sw,
                                tpu_data_type_size(idt),
                                tpu_data_type_size(odt),
                                has_bias,
                                special};
}

conv_float_slices split_conv_float(const conv_float_shape& s, bool has_bias, data_type_t idt,
                                   data_type_t odt, bool special = false) {
  const char* const func = special ? "split_conv_float_d_s_15" : "split_conv_float";
  const int npu = tpu_npu_num();
  const conv_float_plan::plan q =
      conv_float_plan::plan_of(plan_shape_of(s, has_bias, idt, odt, special),
                               tpu_local_mem_size_per_npu(), tpu_bank_num(), npu);
  // Checked whatever the switch says (the dry passes run without it): a zero
  // slice would divide by zero, a plan that does not fit overrun local memory.
  QY_API_CHECK_ALWAYS_AS(func, "okslice > 0", q.okslice > 0);
  QY_API_CHECK_ALWAYS_AS(func, "valid", q.valid);
  conv_float_slices p{};
  p.nsecs = s.n;
  p.ocsecs = q.ocsecs;
  p.ohsecs = q.ohsecs;
  p.owsecs = q.owsecs;
  const int oc0 = p.ocsecs == 0 ? 0 : (s.ocg - 1) / p.ocsecs + 1;
  p.nslice = 1;
  p.ocslice = p.ocsecs >= 2 ? static_cast<int>(align_to(oc0, npu)) : oc0;
  p.ohslice = (s.oh - 1) / p.ohsecs + 1;
  p.owslice = (s.ow - 1) / std::max(p.owsecs, 1) + 1;
  return p;
}

// Slice j of a dimension of size S cut into k balanced slices.
int slice_start(int S, int k, int j) { return j * (S / k) + std::min(j, S % k); }

struct conv_args {
  uint64_t input_addr, weight_addr, bias_addr, output_addr;
  int groups, output_c;
  const dim2 *kernel, *stride, *dilation;
  const padding_t* pad;
  bool has_bias, if_relu, result_add;
  data_type_t idt, odt;
  bool bias_lane_arranged;
  float relu_limit;
  // Element strides of a view of the tensors in global memory (a phase of
  // the dilation split); zero: the tensors' own.
  dim4 in_view{0, 0, 0, 0}, out_view{0, 0, 0, 0};
  // Elements between output channels' weights (a block of input channels
  // of a longer run); zero: the weights' own.
  int64_t weight_oc_stride = 0;
};

void conv_float_run(const conv_args& a, const conv_float_shape& s, bool special) {
  const char* const func =
      special ? "_conv_float_parallel_for_stride_special_case" : "nodechip_conv_float_parallel";
  // The stride-above-15 form accumulates its blocks in FP32 before the cast;
  // an accumulation onto a narrower output would need a conversion first.
  if (special) QY_API_ASSERT(!a.result_add || a.odt == DT_FP32);
  // The stride-above-15 form's output buffers hold FP32 sums.
  const conv_float_slices p =
      split_conv_float(s, a.has_bias, a.idt, special ? DT_FP32 : a.odt, special);
  printf("[DBG] nsecs=%d  nslice=%d\n", p.nsecs, p.nslice);
  printf("[DBG] ocsecs=%d  ocslice=%d\n", p.ocsecs, p.ocslice);
  printf("[DBG] ohsecs=%d  ohslice=%d\n", p.ohsecs, p.ohslice);
  printf("[DBG] owsecs=%d  owslice=%d\n", p.owsecs, p.owslice);

  const int npu = tpu_npu_num();
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int esz = tpu_data_type_size(a.idt), osz = tpu_data_type_size(a.odt);
  const data_type_t buf_dt = special ? DT_FP32 : a.odt;  // type the output buffers hold
  const int64_t wsize = div_up(p.ocslice, npu) * s.icp * s.kh * s.kw * esz;
  const int64_t bsize = a.has_bias ? 4 * div_up(p.ocslice, npu) : 0;
  const int64_t ih_slice = std::min<int64_t>(s.ih, s.kh_ext + (p.ohslice - 1) * int64_t{s.sh});
  const int64_t iw_slice = std::min<int64_t>(s.iw, s.kw_ext + (p.owslice - 1) * int64_t{s.sw});
  const int64_t isize = div_up(s.icg, npu) * feature_bytes(ih_slice * iw_slice, a.idt);
  const int64_t osize =
      div_up(p.ocslice, npu) * feature_bytes(int64_t{p.ohslice} * p.owslice, buf_dt);
  const int64_t gaddr1 = align_to(wsize + bsize, bank);
  const int64_t gaddr2 = align_to(gaddr1 + isize, bank);
  const int64_t iaddr_ping = special ? align_to(gaddr2 + isize, bank) : gaddr1;
  const int64_t iaddr_pong = align_to(iaddr_ping + isize, bank);
  const int64_t oaddr_ping = align_to(iaddr_pong + isize, bank);
  const int64_t oaddr_pong = align_to(oaddr_ping + osize, bank);
  QY_API_ASSERT_AS(func, "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE",
                   oaddr_pong + osize <= tpu_local_mem_size_per_npu());
  printf("[DBG] weight   local addr = 0x%5x, bank id = %d\n", 0, 0);
  printf("[DBG] in  ping local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(iaddr_ping),
         static_cast<int>(iaddr_ping / bank));
  printf("[DBG] in  pong local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(iaddr_pong),
         static_cast<int>(iaddr_pong / bank));
  printf("[DBG] out ping local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(oaddr_ping),
         static_cast<int>(oaddr_ping / bank));
  printf("[DBG] out pong local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(oaddr_pong),
         static_cast<int>(oaddr_pong / bank));
  if (a.has_bias && a.bias_lane_arranged) QY_API_ASSERT_AS(func, "groups == 1", a.groups == 1);

  // Kernel blocks of the stride-above-15 form: V rows by U columns, each
  // block convolution with its own kernel, stride and dilation.
  const bool big_h = s.sh > 15, big_w = s.sw > 15;
  const int V = big_h ? conv_stride_block(s.kh) : 1, U = big_w ? conv_stride_block(s.kw) : 1;
  const int bh = big_h ? V : s.kh, bw = big_w ? U : s.kw;
  const int nbh = big_h ? s.kh / V : 1, nbw = big_w ? s.kw / U : 1;
  const dim2 bkernel{bh, bw};
  const dim2 bstride{big_h ? V : s.sh, big_w ? U : s.sw};
  const dim2 bdil{big_h ? 1 : a.dilation->h, big_w ? 1 : a.dilation->w};

  const uint32_t in_buf[2] = {static_cast<uint32_t>(iaddr_ping), static_cast<uint32_t>(iaddr_pong)};
  const uint32_t out_buf[2] = {static_cast<uint32_t>(oaddr_ping),
                               static_cast<uint32_t>(oaddr_pong)};
  const bool view = a.in_view.w != 0;
  const dim4 in_gstride = view ? a.in_view : dim4{s.ic * s.ih * s.iw, s.ih * s.iw, s.iw, 1};
  const dim4 out_gstride = view ? a.out_view : dim4{a.output_c * s.oh * s.ow, s.oh * s.ow, s.ow, 1};
  const bool fp32_weights = a.idt == DT_FP32;
  scalar32_t zero_c, limit_c;
  {
    scalar32_t f;
    f.f32 = a.relu_limit;
    zero_c.u32 = tpu_cast(0u, buf_dt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    limit_c.u32 = tpu_cast(f.u32, buf_dt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  }

  // The previous step's output slice, stored while the next one computes
  // (held: it stays in local memory until the layer's one store).
  struct pending_store {
    uint64_t addr;
    dim4 shape;
    uint32_t local;
    bool held;
  };
  auto store = [&](const pending_store& st) {
    if (!st.held) tpu_gdma_cpy_L2S(st.addr, st.local, &st.shape, &out_gstride, nullptr, a.odt);
  };

  const weight_sections wsec =
      special || (a.has_bias && a.bias_lane_arranged)
          ? weight_sections{}
          : plan_weight_sections(s.ocg, p.ocslice, a.groups, int64_t{s.n} * p.ohsecs * p.owsecs,
                                 isize, align_to(oaddr_pong + osize, bank), [&](int64_t m) {
                                   return m * (int64_t{s.icp} * s.kh * s.kw * esz +
                                               (a.has_bias ? 4 : 0));
                                 });
  // Sections as large as the blocks and one stream a block without them.
  const int secslice = wsec.on ? wsec.slice : p.ocslice;
  const int64_t sec_wsize = div_up(secslice, npu) * s.icp * s.kh * s.kw * esz;
  // Interleaved sections: a short output plane (7 x 7) stored a section at
  // a time moves a row of one plane a lane. With sections of one NPU row
  // and the whole layer's output resident in the output buffers, section j
  // computes channels l * S + j (lane l), so that lane l ends with the run
  // of channels l * S .. l * S + S - 1: the tensor engine packs it and the
  // layer stores one row of S planes a lane. Each channel is computed as
  // before, from the same weights and input.
  const int64_t plane = int64_t{s.oh} * s.ow;
  const int S = wsec.on && secslice == npu && s.ocg % npu == 0 ? s.ocg / npu : 0;
  const bool interleaved =
      !special && !view && a.groups == 1 && S > 1 && s.n == 1 && p.ohsecs == 1 && p.owsecs == 1 &&
      !a.result_add && plane * osz < kFullRateRowBytes && osize >= S * feature_bytes(plane, buf_dt);
  const int64_t slot = interleaved ? feature_bytes(plane, buf_dt) / osz : 0;
  // The interleaved sections' biases, loaded once: lane l holds channels
  // l * S .. l * S + S - 1, behind the whole block's weights in buffer 0.
  const uint32_t lane_biases = static_cast<uint32_t>(wsize);
  row_slice_stream<pending_store> stream(store);
  int pp = 0;
  int sec = 0;
  for (int g = 0; g < a.groups; ++g) {
    for (int o0 = 0; o0 < s.ocg; o0 += secslice, ++sec) {
      const int ocs = std::min(secslice, s.ocg - o0);
      const int oc_first = g * s.ocg + o0;
      // Channel of lane 0 and the channel step between lanes.
      const int lane0 = interleaved ? sec : oc_first, lane_step = interleaved ? S : 1;
      // Emitted while the previous section's last step computes (with
      // sections), into the buffer that section does not read.
      const uint32_t wbase = wsec.on && (sec & 1) ? wsec.second : 0;
      const uint32_t bias_local = wbase + static_cast<uint32_t>(sec_wsize);
      if (!special) {
        const dim4 wshape{1, ocs, fp32_weights ? s.icg * s.kh * s.kw : s.icp / 32 * s.kh * s.kw,
                          fp32_weights ? 1 : 32};
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        if (a.weight_oc_stride != 0) wsrc.c = static_cast<int>(a.weight_oc_stride);
        const uint64_t oc_elems = static_cast<uint64_t>(wsrc.c);
        wsrc.c *= lane_step;
        tpu_gdma_cpy_S2L(wbase, a.weight_addr + static_cast<uint64_t>(lane0) * oc_elems * esz,
                         &wshape, &wdst, &wsrc, a.idt);
      } else {
        // Block after block, each holding every output channel's weights of
        // its kernel rows and columns.
        const int per_oc = s.icp * bh * bw;
        const dim4 wshape{1, ocs, fp32_weights ? s.icg * bh * bw : s.icp / 32 * bh * bw,
                          fp32_weights ? 1 : 32};
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        const int64_t P = div_up(ocs, npu) * per_oc * esz;
        for (int b = 0; b < nbh * nbw; ++b)
          tpu_gdma_cpy_S2L(
              static_cast<uint32_t>(b * P),
              a.weight_addr + (static_cast<uint64_t>(b) * a.output_c + oc_first) * per_oc * esz,
              &wshape, &wdst, &wsrc, a.idt);
      }
      if (a.has_bias && interleaved) {
        if (sec == 0) {
          const dim4 bshape{1, npu, 1, S}, bstride{S, S, S, 1};
          tpu_gdma_cpy_S2L(lane_biases, a.bias_addr, &bshape, &bstride, &bstride, DT_FP32);
        }
      } else if (a.has_bias) {
        if (a.bias_lane_arranged) {
          const dim4 bshape{1, npu, 1, static_cast<int>(div_up(ocs, npu))};
          tpu_gdma_compact_S2L(bias_local,
                               a.bias_addr + static_cast<uint64_t>(o0 / npu) * 4, &bshape, DT_FP32);
        } else {
          // The block's biases are one contiguous run in global memory: a C/W
          // transposed move reads it as one row and spreads it to the lanes in
          // the compact layout, where a plain move would make a 4-byte row of
          // each channel.
          const dim4 bshape{1, ocs, 1, 1};
          dim4 bstride;
          tpu_compact_stride(&bstride, 0, &bshape);
          tpu_gdma_cpy_cw_trans_S2L(bias_local,
                                    a.bias_addr + static_cast<uint64_t>(oc_first) * 4, &bshape,
                                    &bstride, nullptr, DT_FP32);
        }
      }
      for (int b = 0; b < s.n; ++b) {
        for (int hj = 0; hj < p.ohsecs; ++hj) {
          const int r0 = slice_start(s.oh, p.ohsecs, hj), r1 = slice_start(s.oh, p.ohsecs, hj + 1);
          for (int wj = 0; wj < p.owsecs; ++wj) {
            const int c0 = slice_start(s.ow, p.owsecs, wj),
                      c1 = slice_start(s.ow, p.owsecs, wj + 1);
            const int hs = r0 * s.sh - a.pad->top, he = (r1 - 1) * s.sh - a.pad->top + s.kh_ext;
            const int ws = c0 * s.sw - a.pad->left, we = (c1 - 1) * s.sw - a.pad->left + s.kw_ext;
            const padding_t spad{std::max(0, -hs), std::max(0, he - s.ih), std::max(0, -ws),
                                 std::max(0, we - s.iw)};
            const int row0 = std::max(0, hs), col0 = std::max(0, ws);
            const dim4 win{1, s.icg, std::min(he, s.ih) - row0, std::min(we, s.iw) - col0};
            QY_API_ASSERT(win.h > 0 && win.w > 0);
            const uint64_t in_off = static_cast<uint64_t>(b) * in_gstride.n +
                                    static_cast<uint64_t>(g) * s.icg * in_gstride.c +
                                    static_cast<uint64_t>(row0) * in_gstride.h +
                                    static_cast<uint64_t>(col0) * in_gstride.w;
            // A resident input is loaded with the group's first section, into
            // the buffer the previous group's last step does not read.
            const uint32_t ibuf = wsec.resident ? in_buf[g & 1] : in_buf[pp];
            if (!wsec.resident || o0 == 0)
              tpu_gdma_cpy_S2L(ibuf, a.input_addr + in_off * esz, &win, nullptr, &in_gstride,
                               a.idt);
            const dim4 oshape{1, ocs, r1 - r0, c1 - c0};
            const uint64_t out_off = static_cast<uint64_t>(b) * out_gstride.n +
                                     static_cast<uint64_t>(oc_first) * out_gstride.c +
                                     static_cast<uint64_t>(r0) * out_gstride.h +
                                     static_cast<uint64_t>(c0) * out_gstride.w;
            if (a.result_add)
              tpu_gdma_cpy_S2L(out_buf[pp], a.output_addr + out_off * osz, &oshape, nullptr,
                               &out_gstride, a.odt);
            const uint32_t obuf =
                interleaved ? out_buf[0] + static_cast<uint32_t>(sec * slot * osz) : out_buf[pp];
            const uint32_t sec_bias =
                interleaved ? lane_biases + static_cast<uint32_t>(sec * 4) : bias_local;
            stream.step({a.output_addr + out_off * osz, oshape, obuf, interleaved}, [&] {
              if (!special) {
                tpu_bdc_fp_conv2d(obuf, ibuf, wbase, sec_bias, &win, nullptr, ocs, a.kernel, &spad,
                                  a.stride, a.dilation, a.odt, a.idt, a.has_bias, a.result_add);
              } else {
                const int64_t P = div_up(ocs, npu) * s.icp * bh * bw * esz;
                const uint32_t g1 = static_cast<uint32_t>(gaddr1),
                               g2 = static_cast<uint32_t>(gaddr2);
                for (int i = 0; i < nbh; ++i) {
                  // Rows of row block i into gather 1 (or the window itself).
                  gather_result gr{spad.top, spad.bottom, win.h};
                  uint32_t rows_src = ibuf;
                  if (big_h) {
                    gr = gather_lines(true, g1, ibuf, s.icg, win.h, win.w, r1 - r0, s.sh,
                                      i * V, V, a.dilation->h, spad.top, win.h, a.idt);
                    rows_src = g1;
                  }
                  for (int j = 0; j < nbw; ++j) {
                    gather_result gc{spad.left, spad.right, win.w};
                    uint32_t src = rows_src;
                    if (big_w) {
                      const uint32_t dst = big_h ? g2 : g1;
                      gc = gather_lines(false, dst, rows_src, s.icg, gr.lines, win.w, c1 - c0, s.sw,
                                        j * U, U, a.dilation->w, spad.left, win.w, a.idt);
                      src = dst;
                    }
                    QY_API_ASSERT(div_up(s.icg, npu) *
                                      feature_bytes(int64_t{gr.lines} * gc.lines, a.idt) <=
                                  isize);
                    const padding_t bpad{gr.lead, gr.trail, gc.lead, gc.trail};
                    const padding_t& slice_pad = bpad;
                    QY_API_ASSERT_AS(func, "slice_pad.left <= 15", slice_pad.left <= 15);
                    const dim4 gshape{1, s.icg, gr.lines, gc.lines};
                    const int blk = i * nbw + j;
                    tpu_bdc_fp_conv2d(out_buf[pp], src, static_cast<uint32_t>(blk * P),
                                      bias_local, &gshape, nullptr, ocs, &bkernel,
                                      &bpad, &bstride, &bdil, DT_FP32, a.idt,
                                      a.has_bias && blk == 0, blk > 0 || a.result_add);
                  }
                }
              }
              if (a.if_relu) tpu_bdc_max_C(obuf, obuf, zero_c, &oshape, nullptr, nullptr, buf_dt);
              if (a.relu_limit > 0)
                tpu_bdc_min_C(obuf, obuf, limit_c, &oshape, nullptr, nullptr, buf_dt);
              if (buf_dt != a.odt)
                tpu_bdc_cast(out_buf[pp], out_buf[pp], &oshape, nullptr, nullptr, a.odt, buf_dt,
                             RM_HALF_AWAY_FROM_ZERO);
            });
            pp ^= 1;
          }
        }
      }
      // Without sections the next block's weights load after this store.
      if (!wsec.on) stream.finish();
    }
  }
  stream.finish();
  if (interleaved) {
    const int pl = static_cast<int>(plane), sl = static_cast<int>(slot);
    const dim4 runs{1, npu, S, pl}, packed{S * pl, S * pl, pl, 1}, slots{S * sl, S * sl, sl, 1};
    const dim4 global_runs{a.output_c * pl, S * pl, pl, 1};
    tpu_bdc_cpy(out_buf[1], out_buf[0], &runs, &packed, &slots, a.odt);
    tpu_gdma_cpy_L2S(a.output_addr, out_buf[1], &runs, &global_runs, &packed, a.odt);
  }
}

// Few input channels: the taps of the folded axes (mode bit 1 rows, bit 2
// columns) move into channels, as the local kernel's unfold does: each input
// channel is broadcast to K lanes and a depthwise pass with one-hot kernels
// shifts copy k by tap k, so that the convolution runs on ic x K channels
// with a K times smaller kernel; the weights come packed for those channels.
// A 16-bit convolution reads 32 channels a step, so 3 channels use a tenth
// of the engine unfolded.
void conv_float_fold_run(const conv_args& a, const conv_float_shape& s, int mode) {
  const char* const func = "nodechip_conv_float_parallel_3ic";
  const int npu = tpu_npu_num();
  const bool fh = (mode & 1) != 0, fw = (mode & 2) != 0;
  const int K = (fh ? s.kh : 1) * (fw ? s.kw : 1);
  QY_API_CHECK_ALWAYS_AS(func, "groups == 1", a.groups == 1);
  QY_API_CHECK_ALWAYS_AS(func, "mode & 3", fh || fw);
  QY_API_CHECK_ALWAYS_AS(func, "ic * K <= NPU_NUM", int64_t{s.ic} * K <= npu);
  const int icK = s.ic * K;
  const dim2 rest{fh ? 1 : s.kh, fw ? 1 : s.kw};
  const bool fp32_weights = a.idt == DT_FP32;
  const int icp = fp32_weights ? icK : static_cast<int>(align_to(icK, 32));
  const int esz = tpu_data_type_size(a.idt), osz = tpu_data_type_size(a.odt);
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();

  // Output-channel blocks as the plain plan cuts them, for the folded weights.
  const int64_t wb = int64_t{icp} * rest.h * rest.w * esz, bb = a.has_bias ? 4 : 0;
  const int64_t okslice = bank * (tpu_bank_num() - 4) / (wb + bb);
  QY_API_CHECK_ALWAYS_AS(func, "okslice > 0", okslice > 0);
  const int ocsecs =
      static_cast<int>(std::min<int64_t>((s.ocg - 1) / (okslice * npu) + 1, 65535));
  const int oc0 = (s.ocg - 1) / ocsecs + 1;
  const int ocslice = ocsecs >= 2 ? static_cast<int>(align_to(oc0, npu)) : oc0;
  const int64_t coeff = (wb + bb) * div_up(ocslice, npu);
  const int64_t out_lanes = div_up(ocslice, npu);
  // The one-hot kernels after the unfolded slice: tap index, ones, kernels.
  const int64_t kernel_bytes = 128 + int64_t{K} * esz;
  struct sizes {
    int64_t in, x, out;
  };
  auto sizes_of = [&](int64_t rows, int64_t cols, int64_t orows, int64_t ocols) {
    return sizes{feature_bytes(rows * cols, a.idt),
                 feature_bytes((fh ? orows : rows) * (fw ? ocols : cols), a.idt),
                 out_lanes * feature_bytes(orows * ocols, a.odt)};
  };
  auto fit = [&](const sizes& z) {
    return align_to(coeff, bank) + 2 * align_to(z.in, bank) + align_to(z.x + kernel_bytes, bank) +
               2 * align_to(z.out, bank) <=
           lms;
  };
  // Whole images, then row slices, then one output row in column slices.
  int ohsecs = 1, owsecs = 1;
  bool valid = fit(sizes_of(s.ih, s.iw, s.oh, s.ow));
  for (int k = 2; !valid && k <= s.oh; ++k) {
    const int64_t r = (s.oh - 1) / k + 1;
    if ((s.oh - 1) / (k - 1) + 1 == r) continue;
    ohsecs = k;
    valid = fit(sizes_of(std::min<int64_t>(s.ih, s.kh_ext + (r - 1) * s.sh), s.iw, r, s.ow));
  }
  if (!valid) ohsecs = s.oh;
  for (int k = 2; !valid && k <= s.ow; ++k) {
    const int64_t c = (s.ow - 1) / k + 1;
    if ((s.ow - 1) / (k - 1) + 1 == c) continue;
    owsecs = k;
    valid = fit(sizes_of(std::min<int64_t>(s.ih, s.kh_ext),
                         std::min<int64_t>(s.iw, s.kw_ext + (c - 1) * s.sw), 1, c));
  }
  QY_API_CHECK_ALWAYS_AS(func, "valid", valid);
  const int ohslice = (s.oh - 1) / ohsecs + 1, owslice = (s.ow - 1) / owsecs + 1;

  const sizes z = sizes_of(std::min<int64_t>(s.ih, s.kh_ext + int64_t{ohslice - 1} * s.sh),
                           std::min<int64_t>(s.iw, s.kw_ext + int64_t{owslice - 1} * s.sw),
                           ohslice, owslice);
  const int64_t in0 = align_to(coeff, bank), in1 = align_to(in0 + z.in, bank);
  const int64_t x_at = align_to(in1 + z.in, bank);
  const int64_t out0 = align_to(x_at + z.x + kernel_bytes, bank);
  const int64_t out1 = align_to(out0 + z.out, bank);
  QY_API_CHECK_ALWAYS_AS(func, "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE",
                         out1 + z.out <= lms);
  const uint32_t in_buf[2] = {static_cast<uint32_t>(in0), static_cast<uint32_t>(in1)};
  const uint32_t out_buf[2] = {static_cast<uint32_t>(out0), static_cast<uint32_t>(out1)};
  const uint32_t xbuf = static_cast<uint32_t>(x_at);
  const uint32_t onehot =
      conv_unfold_kernels(static_cast<uint32_t>(x_at + z.x), s.ic, K, a.idt,
                          tpu_cast(1u, a.idt, DT_INT32, RM_HALF_TO_EVEN));

  const dim4 in_gstride{s.ic * s.ih * s.iw, s.ih * s.iw, s.iw, 1};
  const dim4 out_gstride{a.output_c * s.oh * s.ow, s.oh * s.ow, s.ow, 1};
  scalar32_t zero_c, limit_c;
  {
    scalar32_t f;
    f.f32 = a.relu_limit;
    zero_c.u32 = tpu_cast(0u, a.odt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    limit_c.u32 = tpu_cast(f.u32, a.odt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  }
  struct pending_store {
    uint64_t addr;
    dim4 shape;
    uint32_t local;
  };
  row_slice_stream<pending_store> stream([&](const pending_store& st) {
    tpu_gdma_cpy_L2S(st.addr, st.local, &st.shape, &out_gstride, nullptr, a.odt);
  });
  const int64_t wsize = div_up(ocslice, npu) * wb;
  int pp = 0;
  for (int o0 = 0; o0 < s.ocg; o0 += ocslice) {
    const int ocs = std::min(ocslice, s.ocg - o0);
    const uint32_t bias_local = static_cast<uint32_t>(wsize);
    {
      const dim4 wshape{1, ocs, fp32_weights ? icK * rest.h * rest.w : icp / 32 * rest.h * rest.w,
                        fp32_weights ? 1 : 32};
      dim4 wdst, wsrc;
      tpu_compact_stride(&wdst, 0, &wshape);
      tpu_continuous_stride(&wsrc, &wshape);
      tpu_gdma_cpy_S2L(0, a.weight_addr + static_cast<uint64_t>(o0) * wshape.h * wshape.w * esz,
                       &wshape, &wdst, &wsrc, a.idt);
    }
    if (a.has_bias) {
      if (a.bias_lane_arranged) {
        const dim4 bshape{1, npu, 1, static_cast<int>(div_up(ocs, npu))};
        tpu_gdma_compact_S2L(bias_local, a.bias_addr + static_cast<uint64_t>(o0 / npu) * 4,
                             &bshape, DT_FP32);
      } else {
        const dim4 bshape{1, ocs, 1, 1};
        dim4 bstride;
        tpu_compact_stride(&bstride, 0, &bshape);
        tpu_gdma_cpy_cw_trans_S2L(bias_local, a.bias_addr + static_cast<uint64_t>(o0) * 4,
                                  &bshape, &bstride, nullptr, DT_FP32);
      }
    }
    for (int b = 0; b < s.n; ++b) {
      for (int hj = 0; hj < ohsecs; ++hj) {
        const int r0 = slice_start(s.oh, ohsecs, hj), r1 = slice_start(s.oh, ohsecs, hj + 1);
        for (int wj = 0; wj < owsecs; ++wj) {
          const int c0 = slice_start(s.ow, owsecs, wj), c1 = slice_start(s.ow, owsecs, wj + 1);
          const int hs = r0 * s.sh - a.pad->top, he = (r1 - 1) * s.sh - a.pad->top + s.kh_ext;
          const int ws = c0 * s.sw - a.pad->left, we = (c1 - 1) * s.sw - a.pad->left + s.kw_ext;
          const padding_t spad{std::max(0, -hs), std::max(0, he - s.ih), std::max(0, -ws),
                               std::max(0, we - s.iw)};
          const int row0 = std::max(0, hs), col0 = std::max(0, ws);
          const dim4 win{1, s.ic, std::min(he, s.ih) - row0, std::min(we, s.iw) - col0};
          QY_API_CHECK_ALWAYS_AS(func, "win.h > 0 && win.w > 0", win.h > 0 && win.w > 0);
          const uint64_t in_off = static_cast<uint64_t>(b) * s.ic * s.ih * s.iw +
                                  static_cast<uint64_t>(row0) * s.iw + col0;
          const uint32_t ibuf = in_buf[pp];
          tpu_gdma_cpy_S2L(ibuf, a.input_addr + in_off * esz, &win, nullptr, &in_gstride, a.idt);
          const dim4 oshape{1, ocs, r1 - r0, c1 - c0};
          const uint64_t out_off = static_cast<uint64_t>(b) * a.output_c * s.oh * s.ow +
                                   static_cast<uint64_t>(o0) * s.oh * s.ow +
                                   static_cast<uint64_t>(r0) * s.ow + c0;
          if (a.result_add)
            tpu_gdma_cpy_S2L(out_buf[pp], a.output_addr + out_off * osz, &oshape, nullptr,
                             &out_gstride, a.odt);
          stream.step({a.output_addr + out_off * osz, oshape, out_buf[pp]}, [&] {
            const ConvUnfoldPlan u = conv_unfold_plan(mode, &win, a.kernel, a.stride, a.dilation,
                                                      &spad, r1 - r0, c1 - c0);
            conv_unfold_replicate(ibuf, ibuf, &win, K, a.idt);
            const dim4 dw_shape{1, icK, win.h, win.w};
            tpu_bdc_fp_depthwise2d(xbuf, ibuf, onehot, 0, &dw_shape, &u.kernel, &u.pad,
                                   &u.stride, &u.dilation, a.idt, false);
            const dim4 cshape{1, icK, u.h, u.w};
            tpu_bdc_fp_conv2d(out_buf[pp], xbuf, 0, bias_local, &cshape, nullptr, ocs,
                              &u.rest_kernel, &u.rest_pad, &u.rest_stride, &u.rest_dilation,
                              a.odt, a.idt, a.has_bias, a.result_add);
            if (a.if_relu)
              tpu_bdc_max_C(out_buf[pp], out_buf[pp], zero_c, &oshape, nullptr, nullptr, a.odt);
            if (a.relu_limit > 0)
              tpu_bdc_min_C(out_buf[pp], out_buf[pp], limit_c, &oshape, nullptr, nullptr, a.odt);
          });
          pp ^= 1;
        }
      }
    }
    // The next block's weights overwrite what this block's last step reads.
    stream.finish();
  }
  stream.finish();
}

}  // namespace

namespace {

// groups may shrink: packed 16-bit groups run as one (conv_group_packs.h);
// the caller's plan and arguments take the count given back.
conv_float_shape float_shape_of(const dim4* input_shape, int& groups, int output_c,
                                const dim2* kernel, const dim2* stride, const dim2* dilation,
                                const padding_t* pad, data_type_t input_dtype, bool packs) {
  // Shapes that would divide by zero or yield no output end here rather
  // than in a wrong plan.
  QY_API_ASSERT(groups > 0 && input_shape->c % groups == 0 && output_c % groups == 0);
  QY_API_ASSERT(stride->h > 0 && stride->w > 0 && dilation->h > 0 && dilation->w > 0 &&
                kernel->h > 0 && kernel->w > 0);
  // 16-bit groups whose weights the arranger placed side by side in one
  // channel run are computed as one convolution (a lane-arranged bias is
  // refused with its groups below).
  if (packs)
    groups /= conv16_group_packs(tpu_data_type_size(input_dtype), groups, input_shape->c / groups,
                                 output_c / groups, kernel->h, kernel->w, stride->h, stride->w,
                                 dilation->h, dilation->w);
  conv_float_shape s{};
  s.n = input_shape->n;
  s.ic = input_shape->c;
  s.ih = input_shape->h;
  s.iw = input_shape->w;
  s.icg = s.ic / groups;
  s.ocg = output_c / groups;
  s.icp = input_dtype == DT_FP32 ? s.icg : static_cast<int>(align_to(s.icg, 32));
  s.kh = kernel->h;
  s.kw = kernel->w;
  s.kh_ext = (s.kh - 1) * dilation->h + 1;
  s.kw_ext = (s.kw - 1) * dilation->w + 1;
  s.sh = stride->h;
  s.sw = stride->w;
  s.oh = (s.ih + pad->top + pad->bottom - s.kh_ext) / s.sh + 1;
  s.ow = (s.iw + pad->left + pad->right - s.kw_ext) / s.sw + 1;
  QY_API_ASSERT(s.oh > 0 && s.ow > 0);
  return s;
}

// A dilation past the command's, or (all) one whose extent leaves the
// plan no room: each phase (one residue of the outputs modulo the dilation
// on each split axis) is a convolution of dilation 1 over a strided view of
// the input, written to a strided view of the output.
void conv_float_dilation_phases(const conv_args& a, const dim4& ishape, const conv_float_shape& s,
                                const dim2& dilation, bool all) {
  const char* const func = "nodechip_conv_float_parallel_dilation15";
  const bool split_h = conv_float_plan::phase_axis(s.kh, dilation.h, s.sh, all);
  const bool split_w = conv_float_plan::phase_axis(s.kw, dilation.w, s.sw, all);
  QY_API_CHECK_ALWAYS_AS(
      func, "conv_dilation_phases_fit",
      conv_dilation_phases_fit(s.ih, a.pad->top, a.pad->bottom, s.kh, dilation.h, s.sh) &&
          conv_dilation_phases_fit(s.iw, a.pad->left, a.pad->right, s.kw, dilation.w, s.sw) &&
          conv_dilation_view_fits(s.kw, dilation.w,
                                  std::max(tpu_data_type_size(a.idt), tpu_data_type_size(a.odt))) &&
          (!split_h || s.sh == 1) && (!split_w || s.sw == 1));
  const int Dh = split_h ? dilation.h : 1, Dw = split_w ? dilation.w : 1;
  const int esz = tpu_data_type_size(a.idt), osz = tpu_data_type_size(a.odt);
  const dim2 pdil{split_h ? 1 : dilation.h, split_w ? 1 : dilation.w};
  // An axis not split is one phase of the whole axis.
  auto phase = [](bool split, int r, int in, int p0, int p1, int k, int d, int out) {
    if (split) return conv_dilation_phase_of(r, in, p0, p1, k, d);
    return conv_dilation_phase{0, 0, in, p0, p1, out};
  };
  for (int rh = 0; rh < Dh; ++rh) {
    const conv_dilation_phase ph =
        phase(split_h, rh, s.ih, a.pad->top, a.pad->bottom, s.kh, dilation.h, s.oh);
    if (ph.outs == 0) continue;
    for (int rw = 0; rw < Dw; ++rw) {
      const conv_dilation_phase pw =
          phase(split_w, rw, s.iw, a.pad->left, a.pad->right, s.kw, dilation.w, s.ow);
      if (pw.outs == 0) continue;
      const padding_t ppad{ph.top, ph.bottom, pw.top, pw.bottom};
      const dim4 pin{ishape.n, ishape.c, ph.rows, pw.rows};
      conv_args p = a;
      p.dilation = &pdil;
      p.pad = &ppad;
      const int64_t row0 = ph.first + int64_t{ph.t0} * Dh, col0 = pw.first + int64_t{pw.t0} * Dw;
      p.input_addr = a.input_addr + static_cast<uint64_t>(row0 * s.iw + col0) * esz;
      p.output_addr = a.output_addr + static_cast<uint64_t>(int64_t{rh} * s.ow + rw) * osz;
      p.in_view = {s.ic * s.ih * s.iw, s.ih * s.iw, Dh * s.iw, Dw};
      p.out_view = {a.output_c * s.oh * s.ow, s.oh * s.ow, Dh * s.ow, Dw};
      int groups = a.groups;
      const conv_float_shape ps =
          float_shape_of(&pin, groups, a.output_c, a.kernel, a.stride, &pdil, &ppad, a.idt, false);
      QY_API_CHECK_ALWAYS_AS(func, "ps.oh == ph.outs && ps.ow == pw.outs",
                             ps.oh == ph.outs && ps.ow == pw.outs);
      conv_float_run(p, ps, ps.sh > 15 || ps.sw > 15);
    }
  }
}

// The layer as the plan's rewrites see it.
conv_float_plan::layer plan_layer_of(const conv_float_shape& s, int groups, int output_c,
                                     const dim2& dilation, const padding_t& pad, bool has_bias,
                                     data_type_t idt, data_type_t odt) {
  return conv_float_plan::layer{s.n,
                                s.ic,
                                s.ih,
                                s.iw,
                                output_c,
                                groups,
                                s.kh,
                                s.kw,
                                s.sh,
                                s.sw,
                                dilation.h,
                                dilation.w,
                                pad.top,
                                pad.bottom,
                                pad.left,
                                pad.right,
                                tpu_data_type_size(idt),
                                tpu_data_type_size(odt),
                                has_bias};
}

// Too many input channels for the plan: blocks of each group's, the first
// written with the bias and the later ones accumulated onto it in FP32,
// the ReLU after the last. Each group runs as a convolution of its own.
void conv_float_ic_blocks(const conv_args& a, const conv_float_shape& s, int64_t nb) {
  const char* const func = "nodechip_conv_float_parallel_ic_blocks";
  QY_API_CHECK_ALWAYS_AS(func, "nb > 1 && FP32 && !bias_lane_arranged",
                         nb > 1 && a.idt == DT_FP32 && a.odt == DT_FP32 &&
                             !(a.has_bias && a.bias_lane_arranged && a.groups > 1));
  const int icb = static_cast<int>((s.icg + nb - 1) / nb);
  const int esz = tpu_data_type_size(a.idt);
  const uint64_t taps = static_cast<uint64_t>(s.kh) * s.kw;
  for (int g = 0; g < a.groups; ++g) {
    for (int c0 = 0, b = 0; c0 < s.icg; c0 += icb, ++b) {
      const int c1 = std::min(s.icg, c0 + icb);
      const bool last = c1 == s.icg;
      conv_args p = a;
      p.groups = 1;
      p.input_addr = a.input_addr + (static_cast<uint64_t>(g) * s.icg + c0) * s.ih * s.iw * esz;
      p.weight_addr = a.weight_addr + (static_cast<uint64_t>(g) * s.ocg * s.icg + c0) * taps * esz;
      p.bias_addr = a.bias_addr + static_cast<uint64_t>(g) * s.ocg * 4;
      p.output_addr = a.output_addr + static_cast<uint64_t>(g) * s.ocg * s.oh * s.ow * esz;
      p.weight_oc_stride = int64_t{s.icg} * s.kh * s.kw;
      p.in_view = {s.ic * s.ih * s.iw, s.ih * s.iw, s.iw, 1};
      p.out_view = {a.output_c * s.oh * s.ow, s.oh * s.ow, s.ow, 1};
      p.has_bias = a.has_bias && b == 0;
      p.result_add = a.result_add || b > 0;
      p.if_relu = a.if_relu && last;
      p.relu_limit = last ? a.relu_limit : 0.f;
      conv_float_shape bs = s;
      bs.ic = bs.icg = bs.icp = c1 - c0;
      conv_float_run(p, bs, false);
    }
  }
}

}  // namespace

extern "C" void nodechip_conv_float_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr,
    const dim4* input_shape, int groups, int output_c, const dim2* kernel, const dim2* stride,
    const dim2* dilation, const padding_t* pad, bool has_bias, bool if_relu, bool result_add,
    data_type_t input_dtype, data_type_t output_dtype, bool bias_lane_arranged, float relu_limit) {
  const conv_float_shape s = float_shape_of(input_shape, groups, output_c, kernel, stride,
                                            dilation, pad, input_dtype,
                                            !(has_bias && bias_lane_arranged));
  const conv_args a{input_addr,         weight_addr, bias_addr,  output_addr, groups,
                    output_c,           kernel,      stride,     dilation,    pad,
                    has_bias,           if_relu,     result_add, input_dtype, output_dtype,
                    bias_lane_arranged, relu_limit};
  const conv_float_plan::layer l = plan_layer_of(s, groups, output_c, *dilation, *pad, has_bias,
                                                 input_dtype, output_dtype);
  const bool past =
      conv_dilation_past_cmd(s.kh, dilation->h) || conv_dilation_past_cmd(s.kw, dilation->w);
  switch (conv_float_plan::form_of(l)) {
    case conv_float_plan::form::plain:
      conv_float_run(a, s, s.sh > 15 || s.sw > 15);
      return;
    case conv_float_plan::form::phases:
      conv_float_dilation_phases(a, *input_shape, s, *dilation,
                                 !past || !conv_float_plan::phases_fit(l, false));
      return;
    case conv_float_plan::form::ic_blocks:
      conv_float_ic_blocks(a, s, conv_float_plan::ic_blocks(l));
      return;
    case conv_float_plan::form::none:
      break;
  }
  // No form: the plain plan's assertions name what does not fit.
  if (past)
    conv_float_dilation_phases(a, *input_shape, s, *dilation, false);
  else
    conv_float_run(a, s, s.sh > 15 || s.sw > 15);
}

extern "C" void nodechip_conv_float_parallel_3ic(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr,
    const dim4* input_shape, int groups, int output_c, const dim2* kernel, const dim2* stride,
    const dim2* dilation, const padding_t* pad, bool has_bias, bool if_relu, bool result_add,
    data_type_t input_dtype, data_type_t output_dtype, bool bias_lane_arranged, float relu_limit,
    int use_3ic_optimize) {
  // A folded layer has one group: nothing to pack.
  const conv_float_shape s = float_shape_of(input_shape, groups, output_c, kernel, stride,
                                            dilation, pad, input_dtype, false);
  const conv_args a{input_addr,         weight_addr, bias_addr,  output_addr, groups,
                    output_c,           kernel,      stride,     dilation,    pad,
                    has_bias,           if_relu,     result_add, input_dtype, output_dtype,
                    bias_lane_arranged, relu_limit};
  conv_float_fold_run(a, s, use_3ic_optimize);
}
