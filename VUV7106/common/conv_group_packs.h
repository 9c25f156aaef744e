// Groups of a grouped convolution that the QY7104X computes in one
// convolution. The engine reads input channels in runs (32 of 16 bits, 64 of
// 8 bits) and fills the 64 lanes with output channels, so a group of a few
// channels costs as much as a whole run: P groups whose input channels fit
// one run share a command, each group's weights at its own place in the run
// (the other places stay zero). The coefficient arranger and the kernels ask
// these functions, so they agree on the layout.
#ifndef CONV_GROUP_PACKS_H_
#define CONV_GROUP_PACKS_H_

#include <algorithm>
#include <cstdint>

#include "conv_param_records.h"
#include "conv_predicates.h"

namespace conv_group_packs_detail {

// The largest P dividing the groups whose P * ic_pg input channels fit one
// run of `run` channels. Packs cover whole lane runs (64 divisible by both
// channel counts), so a pack starting on lane 0 never crosses a lane row.
// 1 for a single group, depthwise layers (their own kernels), and the
// stride-above-15 and dilation-16 forms (their own weight layouts).
inline int packs_in_run(int run, int groups, int ic_pg, int oc_pg, int kh, int kw, int sh, int sw,
                        int dh, int dw) {
  constexpr int kLanes = 64;
  if (groups <= 1 || ic_pg <= 0 || oc_pg <= 0) return 1;
  if (is_depthwise_per_group(groups, ic_pg, oc_pg)) return 1;
  if (sh > 15 || sw > 15 || (kh >= 2 && dh >= 16) || (kw >= 2 && dw >= 16)) return 1;
  for (int p = groups; p > 1; --p) {
    if (groups % p != 0 || p * ic_pg > run) continue;
    if (kLanes % (p * ic_pg) != 0 || kLanes % (p * oc_pg) != 0) continue;
    return p;
  }
  return 1;
}

}  // namespace conv_group_packs_detail

// 16-bit float groups. FP32 stays one group a command (its cost follows the
// input channels one by one).
inline int conv16_group_packs(int elem_bytes, int groups, int ic_pg, int oc_pg, int kh, int kw,
                              int sh, int sw, int dh, int dw) {
  if (elem_bytes != 2) return 1;
  return conv_group_packs_detail::packs_in_run(32, groups, ic_pg, oc_pg, kh, kw, sh, sw, dh, dw);
}

// FP32 groups as depthwise passes. The engine reads FP32 input channels one
// by one, so a group of a few output channels leaves most lanes idle for
// ic_pg passes of its own. Instead, pass e broadcasts input channel e of
// every group to its group's output lanes and one depthwise command per lane
// row multiplies it by kernel e of each output channel (the FP32 weights keep
// their order: kernel e sits at e * kh * kw of the channel's row); the passes
// are added up. The estimate below is the backend's cycles per image of both
// forms (broadcasts counted at the same-bank rate, the worse one); the passes
// are chosen where they are cheaper. Shapes are the input slice's.
struct conv32_group_form {
  int groups, ic, oc, ih, iw, kh, kw, sh, sw, dh, dw, pad_t, pad_b, pad_l, pad_r;
};

inline bool conv32_groups_as_depthwise(const conv32_group_form& f) {
  constexpr int64_t kLanes = 64, kEu = 16;
  if (f.groups <= 1 || f.ic % f.groups != 0 || f.oc % f.groups != 0) return false;
  const int64_t ic_pg = f.ic / f.groups, oc_pg = f.oc / f.groups;
  if (is_depthwise_per_group(f.groups, static_cast<int>(ic_pg), static_cast<int>(oc_pg)))
    return false;
  // A group's output lanes must stay in one lane row; the depthwise command's
  // fields bound the window.
  if (kLanes % oc_pg != 0) return false;
  auto field = [](int v, int lo) { return v >= lo && v < 16; };
  if (!field(f.sh, 1) || !field(f.sw, 1) || !field(f.dh, 1) || !field(f.dw, 1) ||
      !field(f.pad_t, 0) || !field(f.pad_b, 0) || !field(f.pad_l, 0) || !field(f.pad_r, 0))
    return false;
  const int64_t kh_ext = static_cast<int64_t>(f.dh) * (f.kh - 1) + 1;
  const int64_t kw_ext = static_cast<int64_t>(f.dw) * (f.kw - 1) + 1;
  const int64_t oh = (f.ih + f.pad_t + f.pad_b - kh_ext) / f.sh + 1;
  const int64_t ow = (f.iw + f.pad_l + f.pad_r - kw_ext) / f.sw + 1;
  if (oh <= 0 || ow <= 0) return false;
  const int64_t out_px = (oh * ow + kEu - 1) / kEu, in_px = (int64_t{f.ih} * f.iw + kEu - 1) / kEu;
  const int64_t kernel = int64_t{f.kh} * f.kw;
  const int64_t grouped = f.groups * kernel * ic_pg * ((oc_pg + kLanes - 1) / kLanes) * out_px;
  const int64_t rows = (f.oc + kLanes - 1) / kLanes;
  const int64_t per_row = std::min<int64_t>(kLanes / oc_pg, f.groups);
  const int64_t stride_factor = (f.sh >= 2 && f.sw >= 2) ? 3 : 1;
  const int64_t passes =
      rows * ic_pg * (per_row * in_px * 2 + kernel * out_px * stride_factor + out_px);
  return passes < grouped;
}

// What decides whether an 8-bit layer's groups may share a command.
struct conv8_group_form {
  int groups, ic_pg, oc_pg, kh, kw, sh, sw, dh, dw;
  int use_3ic_optimize;   // the unfolded forms have their own layouts
  bool is_asym;           // asymmetric: kernel zero points are subtracted
  bool kzp_is_const;      // ... from every weight, the zeros of other
  int kzp_value;          // groups too: only a zero point of 0 keeps them 0
  int merge_weight_bias;  // biases merged into the weight rows (1) are
                          // laid out for one group a command
};

// 8-bit groups (symmetric, or asymmetric with a kernel zero point of 0):
// zeros add exactly nothing to the integer sums, so the packed result is
// the one of the groups one by one. Biases, kernel zero points and
// requantisation words stay per output channel, so they need no move. The
// fused requantisation merges its words into the weight rows after the
// weights are arranged (merge_weight_bias 2 is set later), so that form
// must not decide anything here.
inline int conv8_group_packs(const conv8_group_form& f) {
  if (f.use_3ic_optimize != 0 || f.merge_weight_bias == 1) return 1;
  if (f.is_asym && !(f.kzp_is_const && f.kzp_value == 0)) return 1;
  return conv_group_packs_detail::packs_in_run(64, f.groups, f.ic_pg, f.oc_pg, f.kh, f.kw, f.sh,
                                               f.sw, f.dh, f.dw);
}

// The same from a layer's record, as the backend's entries read it; the
// arranger packs 8-bit weights only (weight_bytes 1).
inline int conv8_group_packs(const conv_common_spec& c, int merge_weight_bias, int weight_bytes) {
  if (c.groups <= 0 || weight_bytes != 1) return 1;
  return conv8_group_packs(conv8_group_form{c.groups, c.input_c / c.groups, c.output_c / c.groups,
                                            c.kh, c.kw, c.stride_h, c.stride_w, c.dh, c.dw,
                                            c.use_3ic_optimize, c.is_asym != 0, c.kzp_is_const != 0,
                                            c.kzp_value, merge_weight_bias});
}

#endif  // CONV_GROUP_PACKS_H_
