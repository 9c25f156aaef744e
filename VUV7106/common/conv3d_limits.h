// The 3-D convolution kernels' limits a layer can break, one definition for
// the local kernels' assertions (nodechip_conv3d_local.cpp,
// nodechip_deconv3d_quant_local.cpp) and for the compiler's layers, which
// run a layer the local kernels cannot take on its global kernel instead.
#ifndef CONV3D_LIMITS_H_
#define CONV3D_LIMITS_H_

#include <algorithm>
#include <cstdint>

namespace conv3d_limits {

// The local kernels step their depth taps over consecutive planes: they
// take no depth dilation (the global kernels fold the taps into channels
// and take any).
inline constexpr bool local_depth_dilation_fits(int dilation_t) { return dilation_t == 1; }

// The global kernels' sections: how many output-channel, output-row and
// output-column sections make the weights, the ping-pong input and the
// ping-pong output of one section fit one lane's local memory. The kernels
// plan with it (conv3d_section_plan.h) and stop where it finds none; the
// compiler's layer asks it first.
inline constexpr int64_t kLanes = 64;
inline constexpr int64_t kLaneBytes = 262144;
inline constexpr int64_t kBankBytes = 16384;
inline constexpr int64_t kBanks = 16;

struct section_shape {
  int64_t ocg, folded;  // output channels of a group; input channels x depth taps
  int64_t h, w, oh, ow, sh, sw, kh_ext, kw_ext;
  int64_t in_bytes, in_eu, out_bytes, out_eu;  // element size and elements a lane row
};

struct section_plan {
  bool valid = false;
  int64_t ocsecs = 1, ohsecs = 1, owsecs = 1;
};

inline int64_t plan_div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
inline int64_t plan_align(int64_t a, int64_t b) { return plan_div_up(a, b) * b; }

// coef(oc): the local bytes of the coefficients (weights, bias, per-channel
// constants) of oc output channels.
template <typename Coef>
section_plan plan_sections(const section_shape& s, Coef coef) {
  const int64_t lms = kLaneBytes, bank = kBankBytes, coef_room = (kBanks - 4) * kBankBytes;
  section_plan p;
  int64_t oc_s = s.ocg;
  while (oc_s > 65535 || coef(oc_s) >= coef_room) {
    ++p.ocsecs;
    oc_s = plan_align(plan_div_up(s.ocg, p.ocsecs), kLanes);
    // One output channel per lane that still does not fit never will.
    if (!(oc_s > kLanes || coef(oc_s) < coef_room)) return p;
  }
  const int64_t C = plan_align(coef(oc_s), bank);
  const int64_t D = plan_div_up(oc_s, kLanes);
  auto bytes = [](int64_t elems, int64_t size, int64_t eu) { return plan_align(elems, eu) * size; };
  auto I = [&](int64_t hh, int64_t ww) {
    return plan_div_up(s.folded, kLanes) * bytes(hh * ww, s.in_bytes, s.in_eu);
  };
  auto O = [&](int64_t hh, int64_t ww) { return D * bytes(hh * ww, s.out_bytes, s.out_eu); };
  auto fit = [&](int64_t i, int64_t o) {
    return C + 2 * plan_align(i, bank) + 2 * plan_align(o, bank) <= lms;
  };
  if (fit(I(s.h, s.w), O(s.oh, s.ow))) {
    p.valid = true;
    return p;
  }
  if (s.ow > 1) {
    int64_t k =
        lms > C ? std::min<int64_t>(s.ow, (I(s.h, s.w) + O(s.oh, s.ow)) / (lms - C) + 1) : s.ow;
    for (;;) {
      const int64_t c = plan_div_up(s.ow, k);
      if (fit(I(s.h, (c - 1) * s.sw + s.kw_ext), O(s.oh, c))) {
        p.valid = true;
        break;
      }
      if (c == 1) break;
      ++k;
    }
    p.owsecs = k;
  }
  if (!p.valid && s.oh > 1) {
    for (int64_t k = 1;; ++k) {
      const int64_t r = plan_div_up(s.oh, k);
      if (fit(I(s.kh_ext + (r - 1) * s.sh, s.kw_ext), O(r, 1))) {
        p.ohsecs = k;
        p.valid = true;
        break;
      }
      if (r == 1) break;
    }
  }
  return p;
}

// The float kernel's coefficients: a weight row of the folded channels
// (16-bit types rounded up to 32) for each tap, and an FP32 bias.
inline int64_t float_weight_row(int64_t folded, bool fp32) {
  return fp32 ? folded : plan_align(folded, 32);
}
inline int64_t float_coef_bytes(int64_t oc, int64_t weight_row, int64_t kh, int64_t kw,
                                int64_t elem_bytes, bool has_bias) {
  const int64_t d = plan_div_up(oc, kLanes);
  return d * weight_row * kh * kw * elem_bytes + (has_bias ? 4 * d : 0);
}

}  // namespace conv3d_limits

#endif  // CONV3D_LIMITS_H_
