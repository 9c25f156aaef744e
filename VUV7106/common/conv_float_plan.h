// The local-memory plan of the global float convolution kernel
// (nodechip_conv_float_parallel.cpp): one block of output channels'
// coefficients resident from address 0, the input in ping/pong slices of
// whole images, rows or columns, and a ping/pong output. The kernel plans
// with it and stops where it finds none; the compiler's layer asks the same
// arithmetic, and the kernel's rewrites (dilation phases, input-channel
// blocks), before code generation.
#ifndef CONV_FLOAT_PLAN_H_
#define CONV_FLOAT_PLAN_H_

#include <algorithm>
#include <cstdint>

#include "conv_cmd_limits.h"

namespace conv_float_plan {

inline constexpr int64_t kLanes = 64;
inline constexpr int64_t kLaneBytes = 262144;
inline constexpr int64_t kBanks = 16;
// An EU line holds 64 bytes whatever the element size.
inline constexpr int64_t kEuLineBytes = 64;

struct shape {
  int64_t n, icg, ocg, icp;  // icp: input channels as the weights hold them
  int64_t ih, iw, oh, ow, kh, kw, kh_ext, kw_ext, sh, sw;
  int64_t in_bytes, out_bytes;  // element sizes of the input and of the output buffers
  bool has_bias;
  // The stride-above-15 form: two gather buffers beside the pipeline, and
  // its slices count whole outputs.
  bool special;
};

struct plan {
  int64_t okslice = 0;  // output channels a lane's coefficient room holds
  bool valid = false;
  int ocsecs = 0, ohsecs = 1, owsecs = 1;
};

inline int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
inline int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }
inline int64_t feature_bytes(int64_t elems, int64_t size) {
  return align_to(elems, kEuLineBytes / size) * size;
}

// lms, banks, npu: the machine's (the kernel passes what it runs on).
inline plan plan_of(const shape& s, int64_t lms = kLaneBytes, int64_t banks = kBanks,
                    int64_t npu = kLanes) {
  plan p;
  const int64_t bank = lms / banks;
  const int64_t wb = s.icp * s.kh * s.kw * s.in_bytes;
  const int64_t bb = s.has_bias ? 4 : 0;
  p.okslice = bank * (banks - (s.special ? 6 : 4)) / (wb + bb);
  if (p.okslice <= 0) return p;
  p.ocsecs = s.ocg == 0
                 ? 0
                 : static_cast<int>(std::min<int64_t>((s.ocg - 1) / (p.okslice * npu) + 1, 65535));
  const int64_t oc0 = p.ocsecs == 0 ? 0 : (s.ocg - 1) / p.ocsecs + 1;
  const int64_t coeff = (wb + bb) * div_up(oc0, npu);
  const int64_t in_lanes = div_up(s.icg, npu), out_lanes = div_up(oc0, npu);
  auto fit = [&](int64_t in_elems, int64_t out_elems) {
    const int64_t in = align_to(in_lanes * feature_bytes(in_elems, s.in_bytes), bank);
    return align_to(coeff, bank) + (s.special ? 4 : 2) * in +
               2 * align_to(out_lanes * feature_bytes(out_elems, s.out_bytes), bank) <=
           lms;
  };
  const int64_t img_in = s.ih * s.iw, img_out = s.oh * s.ow;
  if (fit(img_in, img_out)) {
    p.valid = true;
    return p;
  }
  bool split_columns = true;
  if (s.oh > 1) {
    const int64_t isize = in_lanes * feature_bytes(img_in, s.in_bytes);
    const int64_t osize = out_lanes * feature_bytes(img_out, s.out_bytes);
    const int64_t room = lms - align_to(coeff, bank);
    int64_t k = room > 0 ? std::min<int64_t>((isize + osize) / room + 1, s.oh) : s.oh;
    for (;; ++k) {
      const int64_t ohslice = (s.oh - 1) / k + 1;
      if (fit((s.kh_ext + (ohslice - 1) * s.sh) * s.iw, s.special ? img_out : ohslice * s.ow)) {
        p.ohsecs = static_cast<int>(k);
        p.valid = true;
        split_columns = false;
        break;
      }
      if (ohslice == 1) {
        p.ohsecs = static_cast<int>(k);
        break;
      }
    }
  }
  if (split_columns && s.ow > 1) {
    for (int k = 1;; ++k) {
      const int64_t owslice = (s.ow - 1) / k + 1;
      if (fit(s.kh_ext * (s.kw_ext + (owslice - 1) * s.sw), s.special ? s.ow : owslice)) {
        p.owsecs = k;
        p.valid = true;
        break;
      }
      if (owslice == 1) break;
    }
  }
  return p;
}

inline bool fits(const shape& s) {
  const plan p = plan_of(s);
  return p.okslice > 0 && p.valid;
}

// A layer as the kernel's entry takes it (groups after the 16-bit packs).
struct layer {
  int64_t n, ic, ih, iw, oc, groups;
  int kh, kw, sh, sw, dh, dw, pt, pb, pl, pr;
  int64_t in_bytes, out_bytes;
  bool has_bias;
};

// How the entry runs a layer: as it is, as its dilation phases (each a
// dilation-1 convolution over a small view), or as blocks of input
// channels of each group accumulated in the output (FP32 only: a 16-bit output would be
// rounded between blocks).
enum class form { plain, phases, ic_blocks, none };

inline int64_t out_extent(int64_t in, int p0, int p1, int k, int d, int s) {
  return (in + p0 + p1 - (int64_t{k} - 1) * d - 1) / s + 1;
}

inline shape shape_of(const layer& l, int64_t icg, int64_t ih, int64_t iw, int pt, int pb, int pl,
                      int pr, int dh, int dw) {
  shape s{};
  s.n = l.n;
  s.icg = icg;
  s.ocg = l.oc / l.groups;
  s.icp = l.in_bytes == 4 ? icg : align_to(icg, 32);
  s.ih = ih;
  s.iw = iw;
  s.kh = l.kh;
  s.kw = l.kw;
  s.kh_ext = (int64_t{l.kh} - 1) * dh + 1;
  s.kw_ext = (int64_t{l.kw} - 1) * dw + 1;
  s.sh = l.sh;
  s.sw = l.sw;
  s.oh = out_extent(ih, pt, pb, l.kh, dh, l.sh);
  s.ow = out_extent(iw, pl, pr, l.kw, dw, l.sw);
  s.in_bytes = l.in_bytes;
  s.special = conv_stride_past_cmd(l.sh) || conv_stride_past_cmd(l.sw);
  // The stride-above-15 form's output buffers hold FP32 sums.
  s.out_bytes = s.special ? 4 : l.out_bytes;
  s.has_bias = l.has_bias;
  return s;
}

// Which axes a phase split cuts: a dilation past the command's must be
// cut; with `all`, every dilated axis of two or more taps at stride 1.
inline bool phase_axis(int k, int d, int s, bool all) {
  return conv_dilation_past_cmd(k, d) || (all && k >= 2 && d > 1 && s == 1);
}

// Whether every phase of the split (all: see phase_axis) has a plan.
inline bool phases_fit(const layer& l, bool all) {
  const bool ch = phase_axis(l.kh, l.dh, l.sh, all), cw = phase_axis(l.kw, l.dw, l.sw, all);
  if (!ch && !cw) return false;
  if ((ch && l.sh != 1) || (cw && l.sw != 1)) return false;
  // Along columns the view's elements lie d apart: a DMA's column stride.
  if (cw && int64_t{l.dw} * std::max(l.in_bytes, l.out_bytes) > MAX_WSTRIDE_BYTE_LEN) return false;
  const int Dh = ch ? l.dh : 1, Dw = cw ? l.dw : 1;
  for (int rh = 0; rh < Dh; ++rh) {
    const conv_dilation_phase ph =
        ch ? conv_dilation_phase_of(rh, static_cast<int>(l.ih), l.pt, l.pb, l.kh, l.dh)
           : conv_dilation_phase{0, 0, static_cast<int>(l.ih), l.pt, l.pb, 1};
    if (ph.outs == 0) continue;
    if (ph.rows <= 0 || !conv_cmd_pad_fits(ph.top) || !conv_cmd_pad_fits(ph.bottom)) return false;
    for (int rw = 0; rw < Dw; ++rw) {
      const conv_dilation_phase pw =
          cw ? conv_dilation_phase_of(rw, static_cast<int>(l.iw), l.pl, l.pr, l.kw, l.dw)
             : conv_dilation_phase{0, 0, static_cast<int>(l.iw), l.pl, l.pr, 1};
      if (pw.outs == 0) continue;
      if (pw.rows <= 0 || !conv_cmd_pad_fits(pw.top) || !conv_cmd_pad_fits(pw.bottom)) return false;
      if (!fits(shape_of(l, l.ic / l.groups, ph.rows, pw.rows, ph.top, ph.bottom, pw.top, pw.bottom,
                         ch ? 1 : l.dh, cw ? 1 : l.dw)))
        return false;
    }
  }
  return true;
}

// The input-channel blocks of a group in the accumulated form (0: none
// fits): the fewest blocks whose plans fit.
inline int64_t ic_blocks(const layer& l) {
  if (l.in_bytes != 4 || l.out_bytes != 4) return 0;
  if (conv_stride_past_cmd(l.sh) || conv_stride_past_cmd(l.sw)) return 0;
  if (conv_dilation_past_cmd(l.kh, l.dh) || conv_dilation_past_cmd(l.kw, l.dw)) return 0;
  const int64_t icg = l.ic / l.groups;
  for (int64_t nb = 2; nb <= icg; ++nb) {
    const int64_t icb = div_up(icg, nb);
    if ((nb - 1) * icb >= icg) continue;  // the same block size as fewer blocks
    if (fits(shape_of(l, icb, l.ih, l.iw, l.pt, l.pb, l.pl, l.pr, l.dh, l.dw))) return nb;
  }
  return 0;
}

inline form form_of(const layer& l) {
  const bool past = conv_dilation_past_cmd(l.kh, l.dh) || conv_dilation_past_cmd(l.kw, l.dw);
  if (!past && fits(shape_of(l, l.ic / l.groups, l.ih, l.iw, l.pt, l.pb, l.pl, l.pr, l.dh, l.dw)))
    return form::plain;
  if (past && phases_fit(l, false)) return form::phases;
  if (phases_fit(l, true)) return form::phases;
  if (ic_blocks(l) > 0) return form::ic_blocks;
  return form::none;
}

}  // namespace conv_float_plan

#endif  // CONV_FLOAT_PLAN_H_
