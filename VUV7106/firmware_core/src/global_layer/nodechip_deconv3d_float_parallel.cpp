// Float transposed convolution (2-D as depth 1, and 3-D) over tensors in
// global memory. Height and width run as a stride-1 convolution over the
// zero-inserted input; depth is folded into channels: for each output plane
// the input planes under the kd taps are gathered side by side (tap t of
// channel c becomes local channel c * kd + t), zero planes where a tap falls
// on padding or an inserted plane, so that one convolution command computes
// the whole output plane.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "deconv_section_plan.h"
#include "depth_fold_gather.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

constexpr int kNpu = 64;

// Plan and buffer checks end the call whatever the assertion switch: no
// pipeline runs on a plan that does not fit.
#define DECONV_CHECK(func, text, cond)                                            \
  do {                                                                            \
    if (!(cond)) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, text); \
  } while (0)

using depth_fold::align_to;
using depth_fold::div_up;
using depth_fold::feature_bytes;
using depth_fold::slice_start;

struct deconv3d_shape : deconv_plan::deconv3d_geometry {
  int align_c;  // stacked channels of a weight row are padded to this
  data_type_t idt, odt;
  bool has_bias;
};

struct deconv3d_plan {
  int ocsecs, ocslice, ohsecs, ohslice, owsecs, owslice, icsecs, icslice;
};

using deconv_plan::input_lines;

// The accumulator of the large-kernel form keeps one slot per tile, each
// slot one output channel per lane (blocks of 64 output channels).
int64_t accumulator_bytes(const deconv3d_shape& s, int ohsecs, int owsecs, int64_t ohslice,
                          int64_t owslice) {
  const int64_t tiles = int64_t{s.od} * s.n * ohsecs * owsecs;
  return tiles * feature_bytes(ohslice * owslice, s.odt);
}

deconv3d_plan split_deconv3d_float(const deconv3d_shape& s, bool large) {
  const char* const func = large ? "split_deconv3d_float_large_kernel" : "split_deconv3d_float";
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int banks = tpu_bank_num();
  const int64_t bank = lms / banks;
  const int esz = tpu_data_type_size(s.idt);
  const int64_t stacked_all = int64_t{s.icg} * s.kd;
  const int64_t wrow_all = align_to(stacked_all, s.align_c) * s.kh * s.kw * esz;
  deconv3d_plan p{};
  p.icsecs = large ? static_cast<int>(div_up(wrow_all, (banks - 4) * bank)) : 1;
  const int64_t stacked = div_up(stacked_all, p.icsecs);
  const int64_t wrow = align_to(stacked, s.align_c) * s.kh * s.kw * esz;
  const int64_t b4 = s.has_bias ? 4 : 0;
  const int64_t okslice = (banks - 4) * bank / (wrow + b4);
  DECONV_CHECK(func, "okslice > 0", okslice > 0);
  p.ocsecs =
      s.ocg == 0 ? 0 : static_cast<int>(std::min<int64_t>(div_up(s.ocg, okslice * kNpu), 65535));
  const int64_t oc0 = p.ocsecs == 0 ? 0 : div_up(s.ocg, p.ocsecs);
  const int64_t coef = (wrow + b4) * div_up(oc0, kNpu);
  const int64_t C = align_to(coef, bank);
  const int64_t in_lanes = div_up(stacked, kNpu), out_lanes = div_up(oc0, kNpu);
  auto K_of = [&](int64_t elems) { return in_lanes * feature_bytes(elems, s.idt); };
  auto L_of = [&](int64_t elems) { return out_lanes * feature_bytes(elems, s.odt); };
  auto fit = [&](int64_t K, int64_t L, int64_t acc) {
    return C + 2 * align_to(K, bank) + 2 * align_to(L, bank) + align_to(acc, bank) <= lms;
  };
  bool valid = false;
  p.ohsecs = p.owsecs = 1;
  const int64_t K0 = K_of(int64_t{s.ih} * s.iw), L0 = L_of(int64_t{s.oh} * s.ow);
  if (fit(K0, L0, large ? accumulator_bytes(s, 1, 1, s.oh, s.ow) : 0)) {
    valid = true;
  } else {
    bool rows = true;
    if (s.ow > 1) {
      const int64_t room =
          lms - C - (large ? align_to(accumulator_bytes(s, 1, 1, s.oh, s.ow), bank) : 0);
      int64_t k = room > 0 ? std::min<int64_t>((K0 + L0) / room + 1, s.ow) : s.ow;
      for (;;) {
        const int64_t owslice = div_up(s.ow, k);
        const int64_t iws = input_lines(owslice, s.dkw, s.sw);
        const int64_t acc = large ? accumulator_bytes(s, 1, static_cast<int>(k), s.oh, owslice) : 0;
        if (fit(K_of(s.ih * iws), L_of(s.oh * owslice), acc)) {
          p.owsecs = static_cast<int>(k);
          valid = true;
          rows = false;
          break;
        }
        if (owslice == 1) {
          p.owsecs = static_cast<int>(k);
          break;
        }
        ++k;
      }
    }
    if (rows) {
      // One output column wide from here on.
      const int64_t iws1 = s.dkw == 1 ? 1 : (int64_t{s.kw - 1} * s.dw - 1) / s.sw + 2;
      if (s.oh > 1) {
        for (int64_t k = 1;; ++k) {
          const int64_t ohslice = div_up(s.oh, k);
          const int64_t ihs = input_lines(ohslice, s.dkh, s.sh);
          const int64_t acc =
              large ? accumulator_bytes(s, static_cast<int>(k), s.ow, ohslice, 1) : 0;
          if (fit(K_of(ihs * iws1), L_of(ohslice), acc)) {
            p.ohsecs = static_cast<int>(k);
            p.owsecs = s.ow;
            valid = true;
            break;
          }
          if (ohslice == 1) break;
        }
      }
    }
  }
  DECONV_CHECK(func, "valid", valid);
  p.ocslice = static_cast<int>(p.ocsecs > 1 ? align_to(oc0, kNpu) : oc0);
  p.ohslice = static_cast<int>(div_up(s.oh, p.ohsecs));
  p.owslice = static_cast<int>(div_up(s.ow, p.owsecs));
  p.icslice = static_cast<int>(div_up(s.icg, p.icsecs));
  return p;
}

// The part of the zero-inserted input that a window [a, e) of the
// equivalent convolution covers: leading and trailing padding and the range
// of input lines.
struct window {
  int pad0, pad1, first, count;
};
window inserted_window(int a, int e, int stride, int ins_size, int in_size) {
  window w{};
  if (a < 0) {
    w.pad0 = -a;
    w.first = 0;
  } else {
    w.pad0 = static_cast<int>(align_to(a, stride) - a);
    w.first = static_cast<int>(div_up(a, stride));
  }
  int end;
  if (e > ins_size) {
    w.pad1 = e - ins_size;
    end = in_size;
  } else {
    w.pad1 = (e - 1) % stride;
    end = e == 0 ? 0 : (e - 1) / stride + 1;
  }
  w.count = std::max(0, end - w.first);
  return w;
}

void deconv3d_float_run(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr,
                        uint64_t output_addr, const deconv3d_shape& s, bool if_relu,
                        float relu_limit, bool large) {
  const char* const func =
      large ? "nodechip_deconv3d_float_parallel_large_kernel" : "nodechip_deconv3d_float_parallel";
  const deconv3d_plan p = split_deconv3d_float(s, large);
  printf("[DBG] nsecs=%d  nslice=%d\n", s.n, 1);
  if (large) printf("[DBG] icsecs=%d  icslice=%d\n", p.icsecs, p.icslice);
  printf("[DBG] ocsecs=%d  ocslice=%d\n", p.ocsecs, p.ocslice);
  printf("[DBG] ohsecs=%d  ohslice=%d\n", p.ohsecs, p.ohslice);
  printf("[DBG] owsecs=%d  owslice=%d\n", p.owsecs, p.owslice);

  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int esz = tpu_data_type_size(s.idt), osz = tpu_data_type_size(s.odt);
  const int stacked_max = p.icslice * s.kd;
  const int64_t wrow = align_to(stacked_max, s.align_c) * s.kh * s.kw * esz;
  const int64_t wsize = div_up(p.ocslice, kNpu) * wrow;
  const int64_t bsize = s.has_bias ? 4 * div_up(p.ocslice, kNpu) : 0;
  const int64_t ihslice = std::min<int64_t>(s.ih, input_lines(p.ohslice, s.dkh, s.sh));
  const int64_t iwslice = std::min<int64_t>(s.iw, input_lines(p.owslice, s.dkw, s.sw));
  const int64_t isize = div_up(stacked_max, kNpu) * feature_bytes(ihslice * iwslice, s.idt);
  const int64_t osize =
      div_up(p.ocslice, kNpu) * feature_bytes(int64_t{p.ohslice} * p.owslice, s.odt);
  const int64_t iaddr_ping = align_to(wsize + bsize, bank);
  const int64_t iaddr_pong = align_to(iaddr_ping + isize, bank);
  const int64_t oaddr_ping = align_to(iaddr_pong + isize, bank);
  const int64_t oaddr_pong = align_to(oaddr_ping + osize, bank);
  const int64_t acc_addr = align_to(oaddr_pong + osize, bank);
  DECONV_CHECK(func, "oaddr_pong + osize <= (unsigned int)LOCAL_MEM_SIZE",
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
  if (large) {
    printf("[DBG] out pong local addr = 0x%5x, bank id = %d\n", static_cast<unsigned>(acc_addr),
           static_cast<int>(acc_addr / bank));
    // The slots hold every tile of a 64-channel block; a plan that fits
    // guarantees this, so it ends here whatever the assertion switch.
    const int64_t acc = accumulator_bytes(s, p.ohsecs, p.owsecs, p.ohslice, p.owslice);
    DECONV_CHECK(func, "acc_addr + acc_size <= (unsigned int)LOCAL_MEM_SIZE",
                 acc_addr + acc <= lms);
    // A 16-bit weight row is read in runs of 32 stacked channels, so each
    // input-channel slice has to begin on a run.
    DECONV_CHECK(func, "icsecs == 1 || icslice * kd % 32 == 0",
                 s.align_c == 1 || p.icsecs == 1 || p.icslice * s.kd % s.align_c == 0);
  }

  const uint32_t in_buf[2] = {static_cast<uint32_t>(iaddr_ping), static_cast<uint32_t>(iaddr_pong)};
  const uint32_t out_buf[2] = {static_cast<uint32_t>(oaddr_ping),
                               static_cast<uint32_t>(oaddr_pong)};
  const uint32_t bias_local = static_cast<uint32_t>(wsize);
  const int64_t plane = int64_t{s.ih} * s.iw;
  const dim4 in_gstride{static_cast<int>(int64_t{s.ic} * s.id * plane), static_cast<int>(plane),
                        s.iw, 1};
  const int64_t oplane = int64_t{s.oh} * s.ow;
  const dim4 out_gstride{static_cast<int>(int64_t{s.oc} * s.od * oplane),
                         static_cast<int>(int64_t{s.od} * oplane), s.ow, 1};
  scalar32_t zero_c, limit_c, zero_in;
  {
    scalar32_t f;
    f.f32 = relu_limit;
    zero_c.u32 = tpu_cast(0u, s.odt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    limit_c.u32 = tpu_cast(f.u32, s.odt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    zero_in.u32 = 0;
  }
  const dim2 kernel{s.kh, s.kw}, ins{s.sh - 1, s.sw - 1}, dil{s.dh, s.dw};
  const bool fp32_weights = s.idt == DT_FP32;
  // 16-bit rows hold every stacked channel padded to 32; FP32 rows are not
  // padded, so a slice's columns are found by their offset in the row.
  const int64_t row_elems = align_to(int64_t{s.icg} * s.kd, s.align_c) * s.kh * s.kw;

  struct pending_store {
    uint64_t addr;
    dim4 shape;
    uint32_t local;
  };
  auto store = [&](const pending_store& st) {
    tpu_gdma_cpy_L2S(st.addr, st.local, &st.shape, &out_gstride, nullptr, s.odt);
  };
  auto activate = [&](uint32_t addr, const dim4& shape) {
    if (if_relu) tpu_bdc_max_C(addr, addr, zero_c, &shape, nullptr, nullptr, s.odt);
    if (relu_limit > 0) tpu_bdc_min_C(addr, addr, limit_c, &shape, nullptr, nullptr, s.odt);
  };

  int pp = 0;
  // The large-kernel form works on blocks of at most 64 output channels so
  // that one accumulator slot per tile holds a block.
  const int oc_step = large ? std::min(p.ocslice, kNpu) : p.ocslice;
  for (int g = 0; g < s.groups; ++g) {
    for (int o0 = 0; o0 < s.ocg; o0 += oc_step) {
      const int cur_oc = std::min(oc_step, s.ocg - o0);
      const int gc = g * s.ocg + o0;
      for (int pass = 0; pass < p.icsecs; ++pass) {
        const int c_first = pass * p.icslice;
        const int c_count = std::min(p.icslice, s.icg - c_first);
        if (c_count <= 0) break;
        const bool last_pass = pass == p.icsecs - 1 || c_first + c_count >= s.icg;
        const int stacked = c_count * s.kd;
        {
          const int A = s.align_c;
          const dim4 wshape{1, cur_oc,
                            static_cast<int>(fp32_weights ? int64_t{stacked} * s.kh * s.kw
                                                          : div_up(stacked, A) * s.kh * s.kw),
                            fp32_weights ? 1 : A};
          dim4 wdst, wsrc;
          tpu_compact_stride(&wdst, 0, &wshape);
          tpu_continuous_stride(&wsrc, &wshape);
          wsrc.n = wsrc.c = static_cast<int>(row_elems);
          // Slice columns start at a multiple of A stacked channels: a 16-bit
          // slice is a whole number of 32-channel runs (see the planner).
          const uint64_t off = static_cast<uint64_t>(gc) * row_elems +
                               static_cast<uint64_t>(c_first) * s.kd * s.kh * s.kw;
          tpu_gdma_cpy_S2L(0, weight_addr + off * esz, &wshape, &wdst, &wsrc, s.idt);
        }
        if (s.has_bias) {
          const dim4 bshape{1, cur_oc, 1, 1};
          tpu_gdma_compact_S2L(bias_local, bias_addr + static_cast<uint64_t>(gc) * 4, &bshape,
                               DT_FP32);
        }
        // A pass of the large-kernel form before the last one only
        // accumulates: its tiles are not stored.
        row_slice_stream<pending_store> stream([&](const pending_store& st) {
          if (!large || last_pass) store(st);
        });
        int tile = 0;
        for (int o = 0; o < s.od; ++o) {
          const window wd = inserted_window(o - s.pf_c, o - s.pf_c + s.dkd, s.sd, s.d_ins, s.id);
          for (int b = 0; b < s.n; ++b) {
            for (int hj = 0; hj < p.ohsecs; ++hj) {
              const int r0 = slice_start(s.oh, p.ohsecs, hj);
              const int r1 = slice_start(s.oh, p.ohsecs, hj + 1);
              const window wh =
                  inserted_window(r0 - s.pt_c, r1 - 1 - s.pt_c + s.dkh, s.sh, s.h_ins, s.ih);
              for (int wj = 0; wj < p.owsecs; ++wj, ++tile) {
                const int c0 = slice_start(s.ow, p.owsecs, wj);
                const int c1 = slice_start(s.ow, p.owsecs, wj + 1);
                const window ww =
                    inserted_window(c0 - s.pl_c, c1 - 1 - s.pl_c + s.dkw, s.sw, s.w_ins, s.iw);
                const bool has_input = wd.count > 0 && wh.count > 0 && ww.count > 0 && stacked > 0;
                const uint32_t ib = in_buf[pp];
                if (has_input) {
                  QY_API_ASSERT_AS(
                      func, "slice_pad_t0 + (itslice - 1) * stride[0] + 1 + slice_pad_t1 == kt_ext",
                      wd.pad0 + (wd.count - 1) * s.sd + 1 + wd.pad1 == s.dkd);
                  const int cg0 = g * s.icg + c_first;
                  depth_fold::gather_taps(
                      ib, c_count, s.kd, wh.count, ww.count,
                      // Tap t holds plane first + j when pad0 + j * sd == t * dd.
                      [&](int t) {
                        const int q = t * s.dd - wd.pad0;
                        if (q < 0 || q % s.sd != 0 || q / s.sd >= wd.count) return -1;
                        return wd.first + q / s.sd;
                      },
                      [&](int c) {
                        return input_addr + (static_cast<uint64_t>(b) * s.ic * s.id * plane +
                                             static_cast<uint64_t>(cg0 + c) * s.id * plane +
                                             static_cast<uint64_t>(wh.first) * s.iw + ww.first) *
                                                esz;
                      },
                      plane, in_gstride, depth_fold::constant_fill(zero_in, s.idt), s.idt);
                }
                const dim4 oshape{1, cur_oc, r1 - r0, c1 - c0};
                const uint32_t ob = out_buf[pp];
                // The large-kernel form accumulates each tile in a slot of its own.
                const uint32_t slot = static_cast<uint32_t>(
                    acc_addr + tile * feature_bytes(int64_t{p.ohslice} * p.owslice, s.odt));
                const uint32_t result = large ? slot : ob;
                const uint64_t out_off = static_cast<uint64_t>(b) * s.oc * s.od * oplane +
                                         static_cast<uint64_t>(gc) * s.od * oplane +
                                         static_cast<uint64_t>(o) * oplane +
                                         static_cast<uint64_t>(r0) * s.ow + c0;
                stream.step({output_addr + out_off * osz, oshape, result}, [&] {
                  if (has_input) {
                    const dim4 ishape{1, stacked, wh.count, ww.count};
                    const padding_t pad{wh.pad0, wh.pad1, ww.pad0, ww.pad1};
                    tpu_bdc_fp_conv2d_for_deconv2d(ob, ib, 0, bias_local, &ishape, nullptr, cur_oc,
                                                   &kernel, &ins, &pad, &dil, s.odt, s.idt,
                                                   s.has_bias && !large, false);
                  } else if (s.has_bias && !large) {
                    // No input under any tap: the output is the bias.
                    const dim4 bstride{0, 1, 0, 0};
                    tpu_bdc_cast(ob, bias_local, &oshape, nullptr, &bstride, s.odt, DT_FP32,
                                 RM_HALF_TO_EVEN);
                  } else {
                    tpu_bdc_set_C(ob, zero_c, &oshape, nullptr, s.odt);
                  }
                  if (large) {
                    if (pass == 0)
                      tpu_bdc_cpy(slot, ob, &oshape, nullptr, nullptr, s.odt);
                    else
                      tpu_bdc_fp_add(slot, slot, ob, &oshape, nullptr, nullptr, nullptr, s.odt);
                    if (last_pass) {
                      if (s.has_bias) {
                        const dim4 bstride{0, 1, 0, 0};
                        if (s.odt == DT_FP32) {
                          tpu_bdc_fp_add(slot, slot, bias_local, &oshape, nullptr, nullptr,
                                         &bstride, s.odt);
                        } else {
                          // The bias is FP32: cast it into the free output
                          // buffer of this tile before the add.
                          tpu_bdc_cast(ob, bias_local, &oshape, nullptr, &bstride, s.odt, DT_FP32,
                                       RM_HALF_TO_EVEN);
                          tpu_bdc_fp_add(slot, slot, ob, &oshape, nullptr, nullptr, nullptr, s.odt);
                        }
                      }
                      activate(slot, oshape);
                    }
                  } else {
                    activate(ob, oshape);
                  }
                });
                pp ^= 1;
              }
            }
          }
        }
        stream.finish();
      }
    }
  }
}

}  // namespace

extern "C" void nodechip_deconv3d_float_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr,
    const int32_t* input_shape, int32_t groups, float relu_limit, int32_t output_c,
    const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads,
    const int32_t* output_pads, int32_t has_bias, int32_t if_relu, data_type_t input_dtype,
    data_type_t output_dtype) {
  // Shapes that would divide by zero or yield no output end here rather
  // than in a wrong plan.
  deconv3d_shape s{};
  static_cast<deconv_plan::deconv3d_geometry&>(s) =
      deconv_plan::deconv3d_geometry_of("nodechip_deconv3d_float_parallel", input_shape, groups,
                                        output_c, kernel, stride, dilation, pads, output_pads);
  QY_API_ASSERT(s.n > 0 && s.id > 0 && s.ih > 0 && s.iw > 0);
  QY_API_ASSERT(s.od > 0 && s.oh > 0 && s.ow > 0);
  s.align_c = input_dtype == DT_FP32 ? 1 : 32;
  s.idt = input_dtype;
  s.odt = output_dtype;
  s.has_bias = has_bias != 0;
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int64_t wrow =
      align_to(int64_t{s.icg} * s.kd, s.align_c) * s.kh * s.kw * tpu_data_type_size(input_dtype);
  const bool large = (tpu_bank_num() - 4) * bank / wrow == 0;
  deconv3d_float_run(input_addr, weight_addr, bias_addr, output_addr, s, if_relu != 0, relu_limit,
                     large);
}
