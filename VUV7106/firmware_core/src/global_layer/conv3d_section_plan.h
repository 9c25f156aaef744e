// The section search shared by the float and 8-bit 3-D convolutions: how
// many output-channel, output-row and output-column sections make the
// weights, ping-pong input and ping-pong output of one section fit in local
// memory.
#ifndef CONV3D_SECTION_PLAN_H_
#define CONV3D_SECTION_PLAN_H_

#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "depth_fold_gather.h"
#include "tpu_kernel.h"

namespace depth_fold {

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
  constexpr int kNpu = 64;
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  auto check = [func](bool ok) {
    if (!ok) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "valid");
  };
  conv3d_plan p{};
  p.ocsecs = 1;
  int64_t oc_s = s.ocg;
  while (oc_s > 65535 || coef(oc_s) >= (tpu_bank_num() - 4) * bank) {
    ++p.ocsecs;
    oc_s = align_to(div_up(s.ocg, p.ocsecs), kNpu);
    // One output channel per lane that still does not fit never will.
    check(oc_s > kNpu || coef(oc_s) < (tpu_bank_num() - 4) * bank);
  }
  const int64_t C = align_to(coef(oc_s), bank);
  const int64_t D = div_up(oc_s, kNpu);
  auto I = [&](int64_t hh, int64_t ww) {
    return div_up(s.folded, kNpu) * feature_bytes(hh * ww, s.idt);
  };
  auto O = [&](int64_t hh, int64_t ww) { return D * feature_bytes(hh * ww, s.odt); };
  auto fit = [&](int64_t i, int64_t o) {
    return C + 2 * align_to(i, bank) + 2 * align_to(o, bank) <= lms;
  };
  bool valid = false;
  p.ohsecs = p.owsecs = 1;
  if (fit(I(s.h, s.w), O(s.oh, s.ow))) {
    valid = true;
  } else {
    if (s.ow > 1) {
      int64_t k =
          lms > C ? std::min<int64_t>(s.ow, (I(s.h, s.w) + O(s.oh, s.ow)) / (lms - C) + 1) : s.ow;
      for (;;) {
        const int64_t c = div_up(s.ow, k);
        if (fit(I(s.h, (c - 1) * s.sw + s.kw_ext), O(s.oh, c))) {
          valid = true;
          break;
        }
        if (c == 1) break;
        ++k;
      }
      p.owsecs = static_cast<int>(k);
    }
    if (!valid && s.oh > 1) {
      for (int64_t k = 1;; ++k) {
        const int64_t r = div_up(s.oh, k);
        if (fit(I(s.kh_ext + (r - 1) * s.sh, s.kw_ext), O(r, 1))) {
          p.ohsecs = static_cast<int>(k);
          valid = true;
          break;
        }
        if (r == 1) break;
      }
    }
  }
  check(valid);
  p.ocslice = static_cast<int>(p.ocsecs > 1 ? align_to(div_up(s.ocg, p.ocsecs), kNpu) : s.ocg);
  p.ohslice = static_cast<int>(div_up(s.oh, p.ohsecs));
  p.owslice = static_cast<int>(div_up(s.ow, p.owsecs));
  return p;
}

}  // namespace depth_fold

#endif  // CONV3D_SECTION_PLAN_H_
