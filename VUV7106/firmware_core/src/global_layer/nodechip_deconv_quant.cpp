// 8-bit transposed 2-D convolution over tensors in global memory, in the
// symmetric form (bias, right shift and ReLU in the command) and the
// asymmetric one (kernel zero point, pad and insert values; the 32-bit
// accumulator plus bias is stored). A stride-1 convolution over the
// zero-inserted input with per-slice padding; the engine inserts and
// rotates the kernel itself. Weights of an output-channel block stay
// resident; input and output slices alternate between ping and pong.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "conv_predicates.h"
#include "deconv_section_plan.h"
#include "depth_fold_gather.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

using depth_fold::align_to;
using depth_fold::div_up;
using depth_fold::feature_bytes;
using depth_fold::slice_start;

// Channels are dealt out over this many lanes, so div_up(channels, kNpu) is how many channels the
// fullest lane holds. The literal 64 in the weight shapes is the packing width of input channels,
// a separate quantity.
constexpr int kNpu = 64;

// Plan and buffer checks end the call whatever the assertion switch: no
// pipeline runs on a plan that does not fit.
#define DECONV_Q_CHECK(func, text, cond)                                          \
  do {                                                                            \
    if (!(cond)) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, text); \
  } while (0)

bool is_unsigned(data_type_t t) { return t == DT_UINT8 || t == DT_UINT16 || t == DT_UINT32; }

// Filled by shape_of and the entry points, then read-only for the run. icg and ocg are channels
// per group, but the full channel counts when depthwise. dkh and dkw are dilated kernel extents,
// h_ins and w_ins the input extents after zero insertion, pt_c and pl_c the leading padding of the
// equivalent stride-1 convolution.
struct deconv_q {
  uint64_t input, weight, bias, kzp, pad_ins, output;
  int n, ic, ih, iw, oc, groups, icg, ocg, kh, kw, sh, sw, dh, dw;
  int dkh, dkw, oh, ow, pt_c, pl_c, h_ins, w_ins;
  bool depthwise, has_bias, relu, asym, kzp_const, pad_const;
  int relu_limit, kzp_val, pad_val, insert_val;
  uint8_t rshift;
  data_type_t idt, wdt, bdt, kdt, rdt;  // rdt: the result type
};

using deconv_q_plan = deconv_plan::sections;
using deconv_plan::input_lines;
using deconv_plan::inserted_window;
using deconv_plan::window;

// Coefficient bytes per lane of a block of `oc` output channels.
struct coef_sizes {
  int64_t w, b, z, p;
};
// Sizes must match what deconv_quant_run loads for a block of the same `oc`, since both the plan
// and the local addresses come from here.
coef_sizes coef_of(const deconv_q& s, int64_t oc) {
  coef_sizes c{};
  // The number of output channels held by one lane, not a lane count: 65 channels give 2.
  const int64_t lanes = div_up(oc, kNpu);
  // Ordinary weights round the input channels up to 64. With icg = 100, a 3 x 3 kernel and 1-byte
  // weights, an output channel takes 128 * 9 = 1152 bytes, while a depthwise one takes only 9.
  c.w = s.depthwise ? lanes * s.kh * s.kw * tpu_data_type_size(s.wdt)
                    : lanes * align_to(s.icg, 64) * s.kh * s.kw * tpu_data_type_size(s.wdt);
  c.b = s.has_bias ? lanes * tpu_data_type_size(s.bdt) : 0;
  // Zero points are one per output channel of the block; pad and insert
  // values a pair per input channel of the group.
  c.z = s.kzp_const ? 0 : lanes * tpu_data_type_size(s.kdt);
  // For depthwise, icg is the full input channel count, so this reserves room for every pair
  // although a block loads just its own channels.
  c.p = s.pad_const ? 0 : 2 * div_up(s.icg, kNpu) * tpu_data_type_size(s.idt);
  return c;
}

deconv_q_plan split_deconv_quant(const deconv_q& s) {
  // Depends on ocg rather than oc, so one plan serves each group in turn.
  return deconv_plan::plan_sections(
      "split_deconv_quant", s.ocg, {s.oh, s.ih, s.dkh, s.sh}, {s.ow, s.iw, s.dkw, s.sw}, true,
      [&](int64_t oc) {
        const coef_sizes c = coef_of(s, oc);
        return c.w + c.b;
      },
      [&](int64_t oc) {
        // Repeats the packing of bias_at, kzp_at and pads_at in deconv_quant_run, and the two have
        // to change together. Depthwise 3 x 3 weights of 64 channels take 9 bytes, so a 4-byte
        // bias starts at 12 and the total is 16, not 13.
        const coef_sizes c = coef_of(s, oc);
        return align_to(align_to(align_to(c.w, 4) + c.b, 4) + c.z, 4) + c.p;
      },
      [&](int64_t oc, int64_t e) {
        // Only a depthwise block shrinks its input along with its output channels. Otherwise each
        // block needs the group's full icg channels, and a smaller block saves nothing on the
        // input side.
        return div_up(s.depthwise ? std::min<int64_t>(oc, s.icg) : s.icg, kNpu) *
               feature_bytes(e, s.idt);
      },
      [&](int64_t oc, int64_t e) { return div_up(oc, kNpu) * feature_bytes(e, s.rdt); });
}

// Lays out local memory once from the plan, then walks groups, output-channel blocks, batch items,
// row slices and column slices. Coefficients are loaded per block, the input per slice, and each
// slice hands its compute commands and its store to the block's stream.
void deconv_quant_run(const deconv_q& s) {
  const char* const func =
      s.asym ? "nodechip_deconv_quant_asym_parallel" : "nodechip_deconv_quant_sym_parallel";
  const deconv_q_plan p = split_deconv_quant(s);
  // The batch is not part of the plan: the loop below takes one item at a time, hence n sections
  // of size 1.
  printf("[DBG] nsecs=%d  nslice=%d\n", s.n, 1);
  printf("[DBG] ocsecs=%d  ocslice=%d\n", p.ocsecs, p.ocslice);
  printf("[DBG] ohsecs=%d  ohslice=%d\n", p.ohsecs, p.ohslice);
  printf("[DBG] owsecs=%d  owslice=%d\n", p.owsecs, p.owslice);

  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  // Sized for the largest block. A shorter last block reuses the same addresses and leaves the
  // tail of each region unused.
  const coef_sizes c = coef_of(s, p.ocslice);
  // Each region starts on a multiple of its element size (a depthwise
  // block's weights can end on any byte).
  const uint32_t bias_at = static_cast<uint32_t>(align_to(c.w, 4));
  const uint32_t kzp_at = static_cast<uint32_t>(align_to(bias_at + c.b, 4));
  const uint32_t pads_at = static_cast<uint32_t>(align_to(kzp_at + c.z, 4));
  // A slice cannot need more lines than the input has, so the estimate is capped at ih to avoid
  // reserving excess buffer space.
  const int64_t ihslice = std::min<int64_t>(s.ih, input_lines(p.ohslice, s.dkh, s.sh));
  const int64_t iwslice = std::min<int64_t>(s.iw, input_lines(p.owslice, s.dkw, s.sw));
  const int in_ch = s.depthwise ? std::min(p.ocslice, s.icg) : s.icg;
  const int64_t isize = div_up(in_ch, kNpu) * feature_bytes(ihslice * iwslice, s.idt);
  const int64_t osize =
      div_up(p.ocslice, kNpu) * feature_bytes(int64_t{p.ohslice} * p.owslice, s.rdt);
  // Each feature buffer begins on a fresh bank, so no two share one and DMA on one pair does not
  // meet the engine on the other in the same bank. With 16384-byte banks, coefficients ending at
  // 2304 and isize = 20000, the input buffers start at 16384 and 49152 and the first output buffer
  // at 81920.
  const int64_t iaddr_ping = align_to(pads_at + c.p, bank);
  const int64_t iaddr_pong = align_to(iaddr_ping + isize, bank);
  const int64_t oaddr_ping = align_to(iaddr_pong + isize, bank);
  const int64_t oaddr_pong = align_to(oaddr_ping + osize, bank);
  // The regions ascend in address, so checking the end of the last one bounds them all, including
  // the gaps that bank alignment adds.
  DECONV_Q_CHECK(func, "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE",
                 oaddr_pong + osize <= lms);
  printf("[DBG] weight   local addr = 0x%5x, bank id = %d\n", 0, 0);
  printf("[DBG] in  ping local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(iaddr_ping),
         static_cast<int>(iaddr_ping / bank));
  printf("[DBG] in  pong local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(iaddr_pong),
         static_cast<int>(iaddr_pong / bank));
  printf("[DBG] out ping local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(oaddr_ping),
         static_cast<int>(oaddr_ping / bank));
  printf("[DBG] out pong local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(oaddr_pong),
         static_cast<int>(oaddr_pong / bank));

  const uint32_t in_buf[2] = {static_cast<uint32_t>(iaddr_ping), static_cast<uint32_t>(iaddr_pong)};
  const uint32_t out_buf[2] = {static_cast<uint32_t>(oaddr_ping),
                               static_cast<uint32_t>(oaddr_pong)};
  const int isz = tpu_data_type_size(s.idt), rsz = tpu_data_type_size(s.rdt);
  const int64_t plane = int64_t{s.ih} * s.iw, oplane = int64_t{s.oh} * s.ow;
  // Strides of the whole tensors in elements. Every slice is cut from or placed into the full
  // image with them, so slices need no copy to reassemble.
  const dim4 in_gstride{static_cast<int>(s.ic * plane), static_cast<int>(plane), s.iw, 1};
  const dim4 out_gstride{static_cast<int>(s.oc * oplane), static_cast<int>(oplane), s.ow, 1};
  // The engine takes the count of inserted positions between neighbours, one less than the stride:
  // stride 2 gives 1, stride 1 gives 0.
  const dim2 kernel{s.kh, s.kw}, ins{s.sh - 1, s.sw - 1}, dil{s.dh, s.dw};
  scalar32_t kzp_c{}, pad_c{}, ins_c{}, limit_c{}, zero_pad{};
  // The entry points pass constants as 32-bit integers, while the commands expect them in the
  // operand's own type. The limit is converted to the result type because it is compared with
  // finished output.
  kzp_c.u32 = tpu_cast(static_cast<uint32_t>(s.kzp_val), s.kdt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  pad_c.u32 = tpu_cast(static_cast<uint32_t>(s.pad_val), s.idt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  ins_c.u32 =
      tpu_cast(static_cast<uint32_t>(s.insert_val), s.idt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  limit_c.u32 =
      tpu_cast(static_cast<uint32_t>(s.relu_limit), s.rdt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  zero_pad.u32 = tpu_cast(0u, s.idt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);

  // Holds address, shape and local offset by value, so a store can be issued after the loop
  // variables have moved on to another slice.
  struct pending_store {
    uint64_t addr;
    dim4 shape;
    uint32_t local;
  };
  auto store = [&](const pending_store& st) {
    tpu_gdma_cpy_L2S(st.addr, st.local, &st.shape, &out_gstride, nullptr, s.rdt);
  };

  // Selects the input and output buffers together. It is not reset between blocks or groups, so
  // consecutive slices use different pairs throughout.
  int pp = 0;
  // Depthwise runs as a single group whose blocks step through the channels, which lets one block
  // cover many channels instead of one per group.
  const int groups = s.depthwise ? 1 : s.groups;
  for (int g = 0; g < groups; ++g) {
    // These pairs belong to the group's input channels, not to an output block, so one load serves
    // all blocks of the group. For g = 2 and icg = 16 the source skips 2 * 2 * 16 = 64 values.
    if (s.asym && !s.pad_const && !s.depthwise) {
      const dim4 pshape{1, s.icg, 1, 2};
      tpu_gdma_compact_S2L(pads_at, s.pad_ins + static_cast<uint64_t>(2) * g * s.icg * isz, &pshape,
                           s.idt);
    }
    for (int o0 = 0; o0 < s.ocg; o0 += p.ocslice) {
      const int cur_oc = std::min(p.ocslice, s.ocg - o0);
      // Output channel index in the whole tensor. Weights, bias, zero points and the output
      // address are all offset by it.
      const int gc = g * s.ocg + o0;
      // A depthwise block takes the same channels of input and output.
      const int c_in0 = s.depthwise ? o0 : g * s.icg, c_in = s.depthwise ? cur_oc : s.icg;
      {
        // The ordinary shape treats each output channel as rows of 64 packed input channels: icg =
        // 100 with a 3 x 3 kernel gives 2 * 9 = 18 rows.
        const dim4 wshape =
            s.depthwise ? dim4{1, cur_oc, s.kh, s.kw}
                        : dim4{1, cur_oc, static_cast<int>(div_up(s.icg, 64)) * s.kh * s.kw, 64};
        // The local side is compact, as coef_of counts it, and the global side is contiguous.
        // wsrc.c is therefore the element count of one output channel's weights, 18 * 64 = 1152 in
        // the ordinary case, and gives the step from channel to channel.
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        tpu_gdma_cpy_S2L(0,
                         s.weight + static_cast<uint64_t>(gc) * wsrc.c * tpu_data_type_size(s.wdt),
                         &wshape, &wdst, &wsrc, s.wdt);
      }
      const dim4 cshape{1, cur_oc, 1, 1};
      if (s.has_bias)
        tpu_gdma_compact_S2L(bias_at,
                             s.bias + static_cast<uint64_t>(gc) * tpu_data_type_size(s.bdt),
                             &cshape, s.bdt);
      if (s.asym && !s.kzp_const)
        tpu_gdma_compact_S2L(kzp_at, s.kzp + static_cast<uint64_t>(gc) * tpu_data_type_size(s.kdt),
                             &cshape, s.kdt);
      if (s.asym && !s.pad_const && s.depthwise) {
        const dim4 pshape{1, cur_oc, 1, 2};
        tpu_gdma_compact_S2L(pads_at, s.pad_ins + static_cast<uint64_t>(2) * o0 * isz, &pshape,
                             s.idt);
      }
      // One stream per block, because the coefficient regions it computes from are overwritten
      // when the next block loads.
      row_slice_stream<pending_store> stream(store);
      for (int b = 0; b < s.n; ++b) {
        for (int hj = 0; hj < p.ohsecs; ++hj) {
          // A slice ends at the value where the next one starts, so the slices cover the output
          // rows without gap or overlap.
          const int r0 = slice_start(s.oh, p.ohsecs, hj), r1 = slice_start(s.oh, p.ohsecs, hj + 1);
          const window wh =
              inserted_window(r0 - s.pt_c, r1 - 1 - s.pt_c + s.dkh, s.sh, s.h_ins, s.ih);
          for (int wj = 0; wj < p.owsecs; ++wj) {
            const int q0 = slice_start(s.ow, p.owsecs, wj),
                      q1 = slice_start(s.ow, p.owsecs, wj + 1);
            const window ww =
                inserted_window(q0 - s.pl_c, q1 - 1 - s.pl_c + s.dkw, s.sw, s.w_ins, s.iw);
            // Output rows or columns past every input line (output padding
            // in a slice of their own) have no command form here.
            DECONV_Q_CHECK(func, "the slice's window holds an input row and column",
                           wh.count > 0 && ww.count > 0);
            // A slice edge between two input lines turns inserted positions
            // into the slice's padding; they would take the pad value.
            if (s.asym && (!s.pad_const || s.pad_val != s.insert_val)) {
              const bool cut_h = (r0 > 0 && r0 - s.pt_c > 0 && wh.pad0 > 0) ||
                                 (r1 < s.oh && r1 - 1 - s.pt_c + s.dkh <= s.h_ins && wh.pad1 > 0);
              const bool cut_w = (q0 > 0 && q0 - s.pl_c > 0 && ww.pad0 > 0) ||
                                 (q1 < s.ow && q1 - 1 - s.pl_c + s.dkw <= s.w_ins && ww.pad1 > 0);
              DECONV_Q_CHECK(func, "pad_val == insert_val || no slice edge between input lines",
                             !cut_h && !cut_w);
            }
            const dim4 ishape{1, c_in, wh.count, ww.count};
            const uint64_t in_off = static_cast<uint64_t>(b) * s.ic * plane +
                                    static_cast<uint64_t>(c_in0) * plane +
                                    static_cast<uint64_t>(wh.first) * s.iw + ww.first;
            // Loads into the pair the preceding slice did not use, leaving that slice's input and
            // output intact.
            tpu_gdma_cpy_S2L(in_buf[pp], s.input + in_off * isz, &ishape, nullptr, &in_gstride,
                             s.idt);
            const uint32_t O = out_buf[pp], I = in_buf[pp];
            const dim4 oshape{1, cur_oc, r1 - r0, q1 - q0};
            const uint64_t out_off = static_cast<uint64_t>(b) * s.oc * oplane +
                                     static_cast<uint64_t>(gc) * oplane +
                                     static_cast<uint64_t>(r0) * s.ow + q0;
            // The lambda captures this iteration's locals by reference, so it has to run before
            // step returns; the store descriptor is copied and may outlive the iteration.
            stream.step({s.output + out_off * rsz, oshape, O}, [&] {
              const padding_t pad{wh.pad0, wh.pad1, ww.pad0, ww.pad1};
              if (!s.asym) {
                if (s.depthwise)
                  tpu_bdc_int8_depthwise_for_deconv2d(O, I, 0, bias_at, zero_pad, &ishape, &kernel,
                                                      &pad, &ins, &dil, s.rdt, s.idt, s.wdt, s.bdt,
                                                      s.rshift, s.has_bias, s.relu, ROUND_HALF_UP);
                else
                  tpu_bdc_int8_sym_quant_conv2d_for_deconv2d(
                      O, I, 0, bias_at, &ishape, nullptr, cur_oc, &kernel, &ins, &pad, &dil, s.rdt,
                      s.idt, s.wdt, s.bdt, s.rshift, s.has_bias, s.relu);
                // A limit of zero or less means no upper cap.
                if (s.relu_limit > 0)
                  tpu_bdc_min_C(O, O, limit_c, &oshape, nullptr, nullptr, s.rdt);
              } else {
                // The depthwise command adds the bias itself. Its shift is 0 and its ReLU is off,
                // so the full accumulator reaches the shared ReLU step below.
                if (s.depthwise) {
                  if (s.pad_const)
                    tpu_bdc_int8_depthwise_for_deconv2d(O, I, 0, bias_at, pad_c, &ishape, &kernel,
                                                        &pad, &ins, &dil, s.rdt, s.idt, s.wdt,
                                                        s.bdt, 0, s.has_bias, false, ROUND_HALF_UP);
                  else
                    tpu_bdc_int8_pc_pad_depthwise_for_deconv2d(
                        O, I, 0, bias_at, pads_at, &ishape, &kernel, &pad, &ins, &dil, s.rdt, s.idt,
                        s.wdt, s.bdt, 0, s.has_bias, false, ROUND_HALF_UP);
                } else {
                  // The second command reads both zero points and pad values from local memory,
                  // while the first takes both as scalars. There is no mixed form, hence the entry
                  // point's demand that the two flags agree.
                  if (s.kzp_const)
                    tpu_bdc_int8_asym_quant_conv2d_for_deconv2d(
                        O, I, 0, kzp_c, pad_c, ins_c, &ishape, nullptr, cur_oc, &kernel, &ins, &pad,
                        &dil, s.rdt, s.idt, s.wdt, s.kdt, false);
                  else
                    tpu_bdc_int8_asym_pc_quant_conv2d_for_deconv2d(
                        O, I, 0, kzp_at, pads_at, &ishape, nullptr, cur_oc, &kernel, &ins, &pad,
                        &dil, s.rdt, s.idt, s.wdt, s.kdt, false);
                  if (s.has_bias) {
                    // Height and width strides of 0 repeat one bias over the whole slice. The
                    // channel stride of 1 follows the compact load: on lane 0, channel 64's bias
                    // lies one element after channel 0's.
                    const dim4 bstride{0, 1, 0, 0};
                    tpu_bdc_int_add(O, O, bias_at, &oshape, nullptr, nullptr, &bstride, s.rdt,
                                    s.rdt, s.bdt, 0, RM_HALF_AWAY_FROM_ZERO, true);
                  }
                }
                // Must follow the bias addition. An accumulator of -10 with bias 15 gives 5,
                // whereas clamping first would give 15.
                if (s.relu) {
                  tpu_bdc_relu(O, O, &oshape, nullptr, nullptr, s.rdt);
                  if (s.relu_limit > 0)
                    tpu_bdc_min_C(O, O, limit_c, &oshape, nullptr, nullptr, s.rdt);
                }
              }
            });
            pp ^= 1;
          }
        }
      }
      // Closes the block's stream before the next iteration writes new weights from local address
      // 0.
      stream.finish();
    }
  }
}

// Derives the geometry shared by both entry points. Everything it does not set stays zero or
// false, including asym, the constants and the addresses, so callers fill in only what their form
// uses.
deconv_q shape_of(const int32_t* input_shape, int32_t groups, int32_t output_c,
                  const int32_t* kernel, const int32_t* stride, const int32_t* dilation,
                  const int32_t* pads, const int32_t* output_pads) {
  // The divisions by groups below rely on this: channels that did not divide evenly would be
  // dropped by integer division.
  QY_API_ASSERT(groups > 0 && input_shape[1] % groups == 0 && output_c % groups == 0);
  QY_API_ASSERT(kernel[0] > 0 && kernel[1] > 0 && stride[0] > 0 && stride[1] > 0 &&
                dilation[0] > 0 && dilation[1] > 0);
  deconv_q s{};
  s.n = input_shape[0], s.ic = input_shape[1], s.ih = input_shape[2], s.iw = input_shape[3];
  s.oc = output_c;
  s.depthwise = is_depthwise(groups, s.ic, output_c);
  s.groups = groups;
  s.icg = s.depthwise ? s.ic : s.ic / groups;
  s.ocg = s.depthwise ? output_c : output_c / groups;
  s.kh = kernel[0], s.kw = kernel[1], s.sh = stride[0], s.sw = stride[1];
  s.dh = dilation[0], s.dw = dilation[1];
  // Extent of the kernel with its dilation gaps: 3 taps at dilation 2 span 5 rows.
  s.dkh = (s.kh - 1) * s.dh + 1;
  s.dkw = (s.kw - 1) * s.dw + 1;
  // pads are ordered top, bottom, left, right. With ih = 4, stride 2, dkh = 3, pads of 1 and no
  // output padding, oh = 6 + 3 - 2 = 7.
  s.oh = (s.ih - 1) * s.sh + s.dkh - pads[0] - pads[1] + output_pads[0];
  s.ow = (s.iw - 1) * s.sw + s.dkw - pads[2] - pads[3] + output_pads[1];
  QY_API_ASSERT(s.n > 0 && s.ih > 0 && s.iw > 0 && s.oh > 0 && s.ow > 0);
  // Transposed padding removes output, so it reduces the full dkh - 1 border: dkh = 3 with pad 1
  // leaves 1. A pad above dkh - 1 makes this negative, and the window then starts inside the
  // input. Bottom and right need no field, because each slice's end position determines them.
  s.pt_c = s.dkh - 1 - pads[0];
  s.pl_c = s.dkw - 1 - pads[2];
  // Nothing is inserted after the last line, so 4 lines at stride 2 span 7 rows, not 8.
  s.h_ins = (s.ih - 1) * s.sh + 1;
  s.w_ins = (s.iw - 1) * s.sw + 1;
  return s;
}

}  // namespace

extern "C" void nodechip_deconv_quant_sym_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr,
    const int32_t* input_shape, int32_t groups, int32_t output_c, const int32_t* kernel,
    const int32_t* stride, const int32_t* dilation, const int32_t* pads, const int32_t* output_pads,
    int32_t has_bias, int32_t if_relu, int32_t relu_limit, uint8_t rshift, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype) {
  deconv_q s = shape_of(input_shape, groups, output_c, kernel, stride, dilation, pads, output_pads);
  s.input = input_addr, s.weight = weight_addr, s.bias = bias_addr, s.output = output_addr;
  s.has_bias = has_bias != 0;
  s.relu = if_relu != 0;
  s.relu_limit = relu_limit;
  s.rshift = rshift;
  // Marks zero points and pad values as constants so that coef_of reserves no local space for
  // them.
  s.kzp_const = s.pad_const = true;
  // The symmetric commands take no zero point, but the run still converts kzp_val, so kdt needs a
  // valid type.
  s.idt = input_dtype, s.wdt = weight_dtype, s.bdt = bias_dtype, s.kdt = weight_dtype;
  s.rdt = output_dtype;
  deconv_quant_run(s);
}

extern "C" void nodechip_deconv_quant_asym_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr,
    uint64_t pad_insert_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups,
    int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation,
    const int32_t* pads, const int32_t* output_pads, int32_t has_bias, uint8_t kzp_is_const,
    uint8_t pad_insert_is_const, int32_t kzp_val, int32_t pad_val, int32_t insert_val,
    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
    data_type_t kzp_dtype, int32_t if_relu, int32_t relu_limit) {
  const char* const func = "nodechip_deconv_quant_asym_parallel";
  QY_API_ASSERT_AS(func, "kzp_is_const == pad_insert_is_const",
                   (kzp_is_const != 0) == (pad_insert_is_const != 0));
  deconv_q s = shape_of(input_shape, groups, output_c, kernel, stride, dilation, pads, output_pads);
  s.input = input_addr, s.weight = weight_addr, s.bias = bias_addr, s.output = output_addr;
  s.kzp = kzp_addr, s.pad_ins = pad_insert_addr;
  s.asym = true;
  s.has_bias = has_bias != 0;
  s.relu = if_relu != 0;
  s.relu_limit = relu_limit;
  s.kzp_const = kzp_is_const != 0, s.pad_const = pad_insert_is_const != 0;
  s.kzp_val = kzp_val, s.pad_val = pad_val, s.insert_val = insert_val;
  s.idt = input_dtype, s.wdt = weight_dtype, s.bdt = bias_dtype, s.kdt = kzp_dtype;
  // The result is unsigned only if no term can be negative. Subtracting zero point 5 from an
  // unsigned weight 3 already gives -2, and per-channel zero points are not known here, so both
  // cases select the signed type.
  s.rdt = is_unsigned(input_dtype) && is_unsigned(weight_dtype) && is_unsigned(kzp_dtype) &&
                  s.kzp_const && kzp_val == 0
              ? DT_UINT32
              : DT_INT32;
  if (s.depthwise) {
    // The depthwise commands receive no zero point argument, so only a constant zero keeps the
    // result correct.
    QY_API_ASSERT_AS(func, "kzp_is_const && kzp_val == 0", s.kzp_const && kzp_val == 0);
    // The depthwise command fills inserted positions with 0; any other
    // insert value would be a silently wrong result.
    DECONV_Q_CHECK(func, "insert_val == 0 || no insertion",
                   !s.pad_const || insert_val == 0 || (s.sh == 1 && s.sw == 1));
  }
  deconv_quant_run(s);
}
