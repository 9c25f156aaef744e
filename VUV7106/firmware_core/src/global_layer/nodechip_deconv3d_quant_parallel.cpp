// Asymmetric 8-bit 3-D transposed convolution over tensors in global
// memory: height and width run as a stride-1 convolution over the
// zero-inserted input; depth is folded into channels (tap t of channel c
// becomes local channel c * kd + t), taps on depth padding holding the pad
// value and taps on inserted planes the insert value, so that one
// convolution command computes a whole output plane. The 32-bit
// accumulator plus bias is stored.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "deconv_section_plan.h"
#include "depth_fold_gather.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

using depth_fold::align_to;
using depth_fold::div_up;
using depth_fold::feature_bytes;
using depth_fold::slice_start;

// Lanes across which local channels are spread: channel k sits in lane k % 64, at depth k / 64
// within it.
constexpr int kNpu = 64;
// Both codes are negative so that they cannot collide with a plane index, which starts at 0.
constexpr int kBorder = -1, kInserted = -2;  // taps without an input plane

// Plan and buffer checks end the call whatever the assertion switch.
#define DECONV3D_Q_CHECK(func, text, cond)                                        \
  do {                                                                            \
    if (!(cond)) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, text); \
  } while (0)

bool is_unsigned(data_type_t t) { return t == DT_UINT8 || t == DT_UINT16 || t == DT_UINT32; }

// One call's parameters on top of the shared geometry. The flags choose between two sources: with
// kzp_const or pad_const set the matching _val fields are used, otherwise the values are read per
// channel from kzp and pad_ins.
struct deconv3d_q : deconv_plan::deconv3d_geometry {
  uint64_t input, weight, bias, kzp, pad_ins, output;
  // Local input channels per tile, icg * kd. They are not split into sections here, so each tile
  // holds all of them.
  int stacked;
  bool has_bias, kzp_const, pad_const;
  int kzp_val, pad_val, insert_val;
  data_type_t idt, wdt, bdt, kdt, rdt, sdt;  // rdt: the accumulator, sdt: with the bias
};

using plan = deconv_plan::sections;
using deconv_plan::input_lines;
using deconv_plan::inserted_window;
using deconv_plan::window;

// Gives the planner the bytes each lane needs for a candidate slice. These estimates have to
// follow the buffer layout in deconv3d_quant_run: a buffer added or enlarged there must be counted
// here too, or a plan can be accepted that the later size check rejects.
plan split_deconv3d_quant(const deconv3d_q& s) {
  // Bytes of weight per output channel, with the stacked channels padded to 64. With 70 stacked
  // channels and a 3 x 3 kernel that is 128 * 9 = 1152.
  const int64_t row = align_to(s.stacked, 64) * s.kh * s.kw;
  auto wb = [&](int64_t oc) {
    return div_up(oc, kNpu) * row + (s.has_bias ? div_up(oc, kNpu) * 4 : 0);
  };
  return deconv_plan::plan_sections(
      "split_deconv3d_quant", s.ocg, {s.oh, s.ih, s.dkh, s.sh}, {s.ow, s.iw, s.dkw, s.sw}, false,
      wb,
      [&](int64_t oc) {
        // The coefficient area also holds the per-channel kzp values and the pad and insert pairs
        // when they are not constant. The kzp share is taken for the whole group, an upper bound
        // that does not depend on the slice size oc.
        return wb(oc) + (s.kzp_const ? 0 : div_up(s.ocg, kNpu)) +
               (s.pad_const ? 0 : 2 * div_up(s.stacked, kNpu));
      },
      [&](int64_t, int64_t e) { return div_up(s.stacked, kNpu) * feature_bytes(e, DT_INT8); },
      [&](int64_t oc, int64_t e) { return div_up(oc, kNpu) * feature_bytes(e, DT_INT32); });
}

// Plans the sections, lays out local memory, then walks groups, output channel slices, output
// planes, batches and row and column sections. Coefficients are loaded once per channel slice; the
// input is gathered anew for each tile.
void deconv3d_quant_run(const deconv3d_q& s) {
  const char* const func = "nodechip_deconv3d_quant_asym_parallel";
  const plan p = split_deconv3d_quant(s);
  printf("[DBG] nsecs=%d  nslice=%d\n", s.n, 1);
  printf("[DBG] ocsecs=%d  ocslice=%d\n", p.ocsecs, p.ocslice);
  printf("[DBG] ohsecs=%d  ohslice=%d\n", p.ohsecs, p.ohslice);
  printf("[DBG] owsecs=%d  owslice=%d\n", p.owsecs, p.owslice);

  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int isz = tpu_data_type_size(s.idt), osz = tpu_data_type_size(s.sdt);
  // Output channels per lane for a full slice: a slice of 130 channels takes 3.
  const int64_t D = div_up(p.ocslice, kNpu);
  const int64_t wsize = D * align_to(s.stacked, 64) * s.kh * s.kw;
  const int64_t bsize = s.has_bias ? D * tpu_data_type_size(s.bdt) : 0;
  const uint32_t bias_local = static_cast<uint32_t>(wsize);
  const uint32_t kzp_local = static_cast<uint32_t>(align_to(wsize + bsize, 4));
  // A pad and insert pair per stacked channel: each input channel's pair
  // repeated for its kd taps.
  const uint32_t pads_local = static_cast<uint32_t>(align_to(kzp_local + (s.kzp_const ? 0 : D), 4));
  const int64_t psize = s.pad_const ? 0 : 2 * div_up(s.stacked, kNpu) * isz;
  // The line count derived from the output slice can exceed the real input, so it is capped at the
  // input size before the buffers are measured.
  const int64_t ihslice = std::min<int64_t>(s.ih, input_lines(p.ohslice, s.dkh, s.sh));
  const int64_t iwslice = std::min<int64_t>(s.iw, input_lines(p.owslice, s.dkw, s.sw));
  const int64_t isize = div_up(s.stacked, kNpu) * feature_bytes(ihslice * iwslice, s.idt);
  // Sized by the accumulator type. The stored type is also 32 bits wide, so adding the bias in
  // place needs no further room.
  const int64_t osize = D * feature_bytes(int64_t{p.ohslice} * p.owslice, s.rdt);
  // Each of the four feature buffers starts on a bank boundary, so none shares a bank with another
  // or with the coefficients.
  const int64_t iaddr_ping = align_to(pads_local + psize, bank);
  const int64_t iaddr_pong = align_to(iaddr_ping + isize, bank);
  const int64_t oaddr_ping = align_to(iaddr_pong + isize, bank);
  const int64_t oaddr_pong = align_to(oaddr_ping + osize, bank);
  DECONV3D_Q_CHECK(func, "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE",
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
  const int64_t plane = int64_t{s.ih} * s.iw, oplane = int64_t{s.oh} * s.ow;
  // The channel step is a single plane: in the n, c, d, h, w layout neighbouring depth planes of
  // one channel lie ih * iw elements apart, and taps are planes.
  const dim4 in_gstride{static_cast<int>(int64_t{s.ic} * s.id * plane), static_cast<int>(plane),
                        s.iw, 1};
  // A store writes one depth plane of many channels, so here the channel step spans all od planes.
  const dim4 out_gstride{static_cast<int>(int64_t{s.oc} * s.od * oplane),
                         static_cast<int>(int64_t{s.od} * oplane), s.ow, 1};
  const dim2 kernel{s.kh, s.kw}, ins{s.sh - 1, s.sw - 1}, dil{s.dh, s.dw};
  // The constants reach the command as they are; the fills take them in
  // the input type.
  scalar32_t kzp_raw, pad_raw, ins_raw, pad_c, ins_c;
  kzp_raw.s32 = s.kzp_val;
  pad_raw.s32 = s.pad_val;
  ins_raw.s32 = s.insert_val;
  // The fills write elements of the input type, so the 32-bit constants are converted once here.
  pad_c.u32 = tpu_cast(static_cast<uint32_t>(s.pad_val), s.idt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  ins_c.u32 =
      tpu_cast(static_cast<uint32_t>(s.insert_val), s.idt, DT_INT32, RM_HALF_AWAY_FROM_ZERO);

  // Carries all that a store needs by value, because the store callback receives only this record
  // and not the loop variables of its tile.
  struct pending_store {
    uint64_t addr;
    dim4 shape;
    uint32_t local;
  };
  auto store = [&](const pending_store& st) {
    tpu_gdma_cpy_L2S(st.addr, st.local, &st.shape, &out_gstride, nullptr, s.sdt);
  };
  // A fill put off until the tile's compute step: src is the channel's pad or insert value in its
  // lane, dst the tap's place in the input buffer.
  struct pad_fill {
    uint32_t src, dst;
    dim4 shape;
  };

  // Selects the input and output buffer together. It flips after every tile and is not reset
  // between slices or groups.
  int pp = 0;
  for (int g = 0; g < s.groups; ++g) {
    // The pairs depend on the group and not on the output channel slice, so one load serves all
    // slices of the group.
    if (!s.pad_const) {
      for (int c = 0; c < s.icg; ++c) {
        const int k = c * s.kd;
        // The zero channel step in the source repeats one pair for all kd taps. In local memory
        // each channel advances by two elements, one pair.
        const dim4 shape{1, s.kd, 1, 2}, src_stride{0, 0, 2, 1}, dst_stride{2, 2, 2, 1};
        tpu_gdma_cpy_S2L(
            static_cast<uint32_t>((k % kNpu) * lms + pads_local + (k / kNpu) * 2 * isz),
            s.pad_ins + static_cast<uint64_t>(g * s.icg + c) * 2 * isz, &shape, &dst_stride,
            &src_stride, s.idt);
      }
    }
    for (int o0 = 0; o0 < s.ocg; o0 += p.ocslice) {
      const int cur_oc = std::min(p.ocslice, s.ocg - o0);
      const int gc = g * s.ocg + o0;
      {
        // Weights lie in runs of 64 stacked channels, one run per kernel position: 70 stacked
        // channels need 2 * kh * kw runs.
        const dim4 wshape{1, cur_oc, static_cast<int>(div_up(s.stacked, 64)) * s.kh * s.kw, 64};
        dim4 wdst, wsrc;
        tpu_compact_stride(&wdst, 0, &wshape);
        tpu_continuous_stride(&wsrc, &wshape);
        // wsrc.c is the element count of one output channel and serves directly as a byte offset,
        // which holds only for 8-bit weights. gc counts output channels over all groups.
        tpu_gdma_cpy_S2L(0, s.weight + static_cast<uint64_t>(gc) * wsrc.c, &wshape, &wdst, &wsrc,
                         s.wdt);
      }
      const dim4 cshape{1, cur_oc, 1, 1};
      if (s.has_bias)
        tpu_gdma_compact_S2L(bias_local,
                             s.bias + static_cast<uint64_t>(gc) * tpu_data_type_size(s.bdt),
                             &cshape, s.bdt);
      if (!s.kzp_const)
        tpu_gdma_compact_S2L(kzp_local,
                             s.kzp + static_cast<uint64_t>(gc) * tpu_data_type_size(s.kdt), &cshape,
                             s.kdt);
      row_slice_stream<pending_store> stream(store);
      for (int o = 0; o < s.od; ++o) {
        const int a_d = o - s.pf_c;
        for (int b = 0; b < s.n; ++b) {
          for (int hj = 0; hj < p.ohsecs; ++hj) {
            const int r0 = slice_start(s.oh, p.ohsecs, hj),
                      r1 = slice_start(s.oh, p.ohsecs, hj + 1);
            // Output rows r0 to r1 - 1 need the inserted rows from r0 - pt_c up to, but not
            // including, r1 - 1 - pt_c + dkh. Rows 4 to 7 with pt_c 1 and dkh 3 need positions 3
            // to 8.
            const window wh =
                inserted_window(r0 - s.pt_c, r1 - 1 - s.pt_c + s.dkh, s.sh, s.h_ins, s.ih);
            for (int wj = 0; wj < p.owsecs; ++wj) {
              const int q0 = slice_start(s.ow, p.owsecs, wj),
                        q1 = slice_start(s.ow, p.owsecs, wj + 1);
              const window ww =
                  inserted_window(q0 - s.pl_c, q1 - 1 - s.pl_c + s.dkw, s.sw, s.w_ins, s.iw);
              // The convolution is issued for every tile, even when no tap has an input plane, so
              // its input shape must not be empty in height or width.
              DECONV3D_Q_CHECK(func, "the slice's window holds an input row and column",
                               wh.count > 0 && ww.count > 0);
              // A slice edge between two input lines turns inserted positions
              // into the slice's padding; they would take the pad value.
              if (!s.pad_const || s.pad_val != s.insert_val) {
                // Padding counts as a cut only where the window edge lies inside the inserted
                // input; at the true border it is real padding. With sh 2, pt_c 1 and r0 4 the
                // window starts at position 3, between the input rows at 2 and 4. Per-channel
                // values are not compared, so that form is checked on every tile.
                const bool cut_h = (r0 > 0 && r0 - s.pt_c > 0 && wh.pad0 > 0) ||
                                   (r1 < s.oh && r1 - 1 - s.pt_c + s.dkh <= s.h_ins && wh.pad1 > 0);
                const bool cut_w = (q0 > 0 && q0 - s.pl_c > 0 && ww.pad0 > 0) ||
                                   (q1 < s.ow && q1 - 1 - s.pl_c + s.dkw <= s.w_ins && ww.pad1 > 0);
                DECONV3D_Q_CHECK(func, "pad_val == insert_val || no slice edge between input lines",
                                 !cut_h && !cut_w);
              }
              const uint32_t ib = in_buf[pp];
              std::vector<pad_fill> fills;
              depth_fold::gather_taps(
                  ib, s.icg, s.kd, wh.count, ww.count,
                  [&](int t) {
                    // Depth position of the tap in the inserted input. With pf_c 2, sd 2, dd 1 and
                    // d_ins 3, output plane 1 puts taps 0, 1 and 2 at positions -1, 0 and 1:
                    // border, plane 0 and inserted. The border test must come first, since a
                    // negative position could otherwise pass for a plane.
                    const int pos = a_d + t * s.dd;
                    if (pos < 0 || pos >= s.d_ins) return kBorder;
                    if (pos % s.sd != 0) return kInserted;
                    return pos / s.sd;
                  },
                  [&](int c) {
                    // Address of the channel's depth plane 0 at the tile's first row and column;
                    // the tap's plane is added by way of the plane step.
                    return s.input + (static_cast<uint64_t>(b) * s.ic * s.id * plane +
                                      static_cast<uint64_t>(g * s.icg + c) * s.id * plane +
                                      static_cast<uint64_t>(wh.first) * s.iw + ww.first) *
                                         isz;
                  },
                  plane, in_gstride,
                  [&](int, int code, int k, uint32_t local, const dim4& shape) {
                    if (s.pad_const) {
                      tpu_gdma_set_C_local(local, code == kBorder ? pad_c : ins_c, &shape, nullptr,
                                           s.idt);
                    } else {
                      // The channel's own value, spread by the tensor engine
                      // once this tile's section opens.
                      fills.push_back({static_cast<uint32_t>(
                                           (k % kNpu) * lms + pads_local +
                                           ((k / kNpu) * 2 + (code == kBorder ? 0 : 1)) * isz),
                                       local, shape});
                    }
                  },
                  s.idt);
              const uint32_t O = out_buf[pp];
              const dim4 oshape{1, cur_oc, r1 - r0, q1 - q0};
              // Offset in elements, scaled by the stored element size below. o is the depth plane,
              // so a tile covers one plane of cur_oc channels.
              const uint64_t out_off = static_cast<uint64_t>(b) * s.oc * s.od * oplane +
                                       static_cast<uint64_t>(gc) * s.od * oplane +
                                       static_cast<uint64_t>(o) * oplane +
                                       static_cast<uint64_t>(r0) * s.ow + q0;
              // The lambda captures this tile's locals, fills among them, by reference, so it must
              // not be kept beyond this loop iteration.
              stream.step({s.output + out_off * osz, oshape, O}, [&] {
                // These copies complete the input buffer and so have to precede the convolution
                // that reads it.
                for (const pad_fill& f : fills) {
                  // Zero row and column steps spread one value over the whole plane. The channel
                  // step of 2 moves to the same member of the next pair in the lane.
                  const dim4 pstride{0, 2, 0, 0};
                  tpu_bdc_cpy(f.dst, f.src, &f.shape, nullptr, &pstride, s.idt);
                }
                const dim4 ishape{1, s.stacked, wh.count, ww.count};
                const padding_t pad{wh.pad0, wh.pad1, ww.pad0, ww.pad1};
                // The two commands differ in where the values come from: immediate constants, or
                // the local tables at kzp_local and pads_local.
                if (s.kzp_const)
                  tpu_bdc_int8_asym_quant_conv2d_for_deconv2d(
                      O, ib, 0, kzp_raw, pad_raw, ins_raw, &ishape, nullptr, cur_oc, &kernel, &ins,
                      &pad, &dil, s.rdt, s.idt, s.wdt, s.kdt, false);
                else
                  tpu_bdc_int8_asym_pc_quant_conv2d_for_deconv2d(
                      O, ib, 0, kzp_local, pads_local, &ishape, nullptr, cur_oc, &kernel, &ins,
                      &pad, &dil, s.rdt, s.idt, s.wdt, s.kdt, false);
                if (s.has_bias) {
                  // One bias value per channel, repeated over all rows and columns of the tile.
                  const dim4 bstride{0, 1, 0, 0};
                  tpu_bdc_int_add(O, O, bias_local, &oshape, nullptr, nullptr, &bstride, s.sdt,
                                  s.rdt, s.bdt, 0, RM_HALF_TO_EVEN, true);
                }
              });
              pp ^= 1;
            }
          }
        }
      }
      // Must stay inside the slice loop: the next slice loads its weights, bias and kzp values to
      // the same local addresses, and the next group its pairs.
      stream.finish();
    }
  }
}

}  // namespace

extern "C" void nodechip_deconv3d_quant_asym_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr,
    uint64_t pad_insert_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups,
    int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation,
    const int32_t* pads, const int32_t* output_pads, int32_t has_bias, uint8_t kzp_is_const,
    uint8_t pad_insert_is_const, int32_t kzp_val, int32_t pad_val, int32_t insert_val,
    data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype,
    data_type_t kzp_dtype) {
  // The convolution commands take kzp and the pad and insert values either all as constants or all
  // from local memory, so a mixed call has no command to run.
  QY_API_ASSERT_AS("nodechip_deconv3d_quant_asym_parallel", "kzp_is_const == pad_insert_is_const",
                   (kzp_is_const != 0) == (pad_insert_is_const != 0));
  deconv3d_q s{};
  // Fills only the geometry base of the structure; the fields declared in deconv3d_q are set
  // below.
  static_cast<deconv_plan::deconv3d_geometry&>(s) = deconv_plan::deconv3d_geometry_of(
      "nodechip_deconv3d_quant_asym_parallel", input_shape, groups, output_c, kernel, stride,
      dilation, pads, output_pads);
  QY_API_ASSERT(s.n > 0 && s.id > 0 && s.ih > 0 && s.iw > 0 && s.od > 0 && s.oh > 0 && s.ow > 0);
  s.input = input_addr, s.weight = weight_addr, s.bias = bias_addr, s.output = output_addr;
  s.kzp = kzp_addr, s.pad_ins = pad_insert_addr;
  s.stacked = s.icg * s.kd;
  s.has_bias = has_bias != 0;
  s.kzp_const = kzp_is_const != 0;
  s.pad_const = pad_insert_is_const != 0;
  s.kzp_val = kzp_val, s.pad_val = pad_val, s.insert_val = insert_val;
  s.idt = input_dtype, s.wdt = weight_dtype, s.bdt = bias_dtype, s.kdt = kzp_dtype;
  // The accumulator is unsigned only if input, weight and kzp types are unsigned and kzp is a
  // constant 0. Per-channel kzp values are not inspected, so that form always gets a signed
  // accumulator.
  const bool all_unsigned = is_unsigned(input_dtype) && is_unsigned(weight_dtype) &&
                            is_unsigned(kzp_dtype) && s.kzp_const && kzp_val == 0;
  s.rdt = all_unsigned ? DT_UINT32 : DT_INT32;
  // A signed bias can take an unsigned sum below zero, so the stored type is unsigned only when
  // the bias type is unsigned as well.
  s.sdt = all_unsigned && is_unsigned(bias_dtype) ? DT_UINT32 : DT_INT32;
  deconv3d_quant_run(s);
}
