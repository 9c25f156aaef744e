// What the transposed convolutions share: the geometry of the 3-D ones, the
// input lines under a run of output lines, and, for the 8-bit 2-D and 3-D
// ones, the window of a slice over the zero-inserted input and the section
// search (output-channel blocks whose weights stay resident, then output
// rows and columns cut until the ping-pong input and output of one section
// fit beside the coefficients).
#ifndef DECONV_SECTION_PLAN_H_
#define DECONV_SECTION_PLAN_H_

#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "depth_fold_gather.h"
#include "tpu_kernel.h"

namespace deconv_plan {

using depth_fold::align_to;
using depth_fold::div_up;

// The extents of a 3-D transposed convolution over [n, ic, id, ih, iw] and
// of the equivalent stride-1 convolution over the zero-inserted input: its
// leading pads (pf_c, pt_c, pl_c) and inserted extents (d_ins, h_ins, w_ins).
struct deconv3d_geometry {
  int n, ic, id, ih, iw, oc, groups, icg, ocg;
  int kd, kh, kw, sd, sh, sw, dd, dh, dw;
  int dkd, dkh, dkw, od, oh, ow;
  int pf_c, pt_c, pl_c, d_ins, h_ins, w_ins;
};

// Arguments that would divide by zero end here (under the assertion switch,
// reported as `func`); the caller checks the extents.
inline deconv3d_geometry deconv3d_geometry_of(const char* func, const int32_t* input_shape,
                                              int32_t groups, int32_t output_c,
                                              const int32_t* kernel, const int32_t* stride,
                                              const int32_t* dilation, const int32_t* pads,
                                              const int32_t* output_pads) {
  QY_API_ASSERT_AS(func, "groups > 0 && input_shape[1] % groups == 0 && output_c % groups == 0",
                   groups > 0 && input_shape[1] % groups == 0 && output_c % groups == 0);
  for (int i = 0; i < 3; ++i)
    QY_API_ASSERT_AS(func, "kernel[i] > 0 && stride[i] > 0 && dilation[i] > 0",
                     kernel[i] > 0 && stride[i] > 0 && dilation[i] > 0);
  deconv3d_geometry s{};
  s.n = input_shape[0];
  s.ic = input_shape[1];
  s.id = input_shape[2];
  s.ih = input_shape[3];
  s.iw = input_shape[4];
  s.oc = output_c;
  s.groups = groups;
  s.icg = s.ic / groups;
  s.ocg = output_c / groups;
  s.kd = kernel[0];
  s.kh = kernel[1];
  s.kw = kernel[2];
  s.sd = stride[0];
  s.sh = stride[1];
  s.sw = stride[2];
  s.dd = dilation[0];
  s.dh = dilation[1];
  s.dw = dilation[2];
  s.dkd = (s.kd - 1) * s.dd + 1;
  s.dkh = (s.kh - 1) * s.dh + 1;
  s.dkw = (s.kw - 1) * s.dw + 1;
  s.od = (s.id - 1) * s.sd + s.dkd - pads[0] - pads[1] + output_pads[0];
  s.oh = (s.ih - 1) * s.sh + s.dkh - pads[2] - pads[3] + output_pads[1];
  s.ow = (s.iw - 1) * s.sw + s.dkw - pads[4] - pads[5] + output_pads[2];
  s.pf_c = s.dkd - 1 - pads[0];
  s.pt_c = s.dkh - 1 - pads[2];
  s.pl_c = s.dkw - 1 - pads[4];
  s.d_ins = (s.id - 1) * s.sd + 1;
  s.h_ins = (s.ih - 1) * s.sh + 1;
  s.w_ins = (s.iw - 1) * s.sw + 1;
  return s;
}

// Input lines under `outs` output lines of a dilated kernel extent dk at
// stride st.
inline int64_t input_lines(int64_t outs, int dk, int st) {
  return outs - 1 + dk == 1 ? 1 : (outs - 1 + dk - 2) / st + 2;
}

// The slice [a, e) of the zero-inserted input (ins_size lines from in_size
// input lines at `stride`): pads before and after, first input line, count.
struct window {
  int pad0, pad1, first, count;
};
inline window inserted_window(int a, int e, int stride, int ins_size, int in_size) {
  window w{};
  w.pad0 = a < 0 ? -a : static_cast<int>(align_to(a, stride) - a);
  w.first = a <= 0 ? 0 : static_cast<int>(div_up(a, stride));
  int end;
  if (e > ins_size) {
    w.pad1 = e - ins_size;
    end = in_size;
  } else {
    w.pad1 = (e - 1) % stride;
    end = e == 0 ? 0 : (e - 1) / stride + 1;
  }
  w.count = end - w.first;
  return w;
}

struct sections {
  int ocsecs, ocslice, ohsecs, ohslice, owsecs, owslice;
};

// One output axis: output and input extents, dilated kernel extent, stride.
struct axis {
  int64_t out, in;
  int dk, st;
};

// weights(oc): resident weight and bias bytes per lane of a block of oc
// output channels; coef(oc): all its coefficient bytes per lane; in_bytes(oc,
// e) and out_bytes(oc, e): per-lane bytes of e input and output elements.
// rows_first: rows are cut before columns (else columns before rows). A plan
// that does not fit ends the call under `func` whatever the assertion
// switch.
template <typename Weights, typename Coef, typename InBytes, typename OutBytes>
sections plan_sections(const char* func, int ocg, const axis& h, const axis& w, bool rows_first,
                       Weights weights, Coef coef, InBytes in_bytes, OutBytes out_bytes) {
  constexpr int kNpu = 64;
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  auto check = [func](bool ok) {
    if (!ok) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "valid");
  };
  sections p{};
  p.ocsecs = 1;
  int64_t oc_s = ocg;
  while (oc_s > 65535 || weights(oc_s) >= bank * (tpu_bank_num() - 4)) {
    check(oc_s > kNpu);
    ++p.ocsecs;
    oc_s = align_to(div_up(ocg, p.ocsecs), kNpu);
  }
  const int64_t C = align_to(coef(oc_s), bank);
  auto K = [&](int64_t e) { return in_bytes(oc_s, e); };
  auto L = [&](int64_t e) { return out_bytes(oc_s, e); };
  auto fit = [&](int64_t k, int64_t l) {
    return C + 2 * align_to(k, bank) + 2 * align_to(l, bank) <= lms;
  };
  const axis& first = rows_first ? h : w;
  const axis& second = rows_first ? w : h;
  int& first_secs = rows_first ? p.ohsecs : p.owsecs;
  int& second_secs = rows_first ? p.owsecs : p.ohsecs;
  bool valid = false;
  p.ohsecs = p.owsecs = 1;
  const int64_t K0 = K(h.in * w.in), L0 = L(h.out * w.out);
  if (fit(K0, L0)) {
    valid = true;
  } else {
    // The first axis cut with the whole second axis, then the second cut
    // with one line of the first.
    if (first.out > 1) {
      int64_t k = lms > C ? std::min<int64_t>((K0 + L0) / (lms - C) + 1, first.out) : first.out;
      for (;;) {
        const int64_t slice = div_up(first.out, k);
        if (fit(K(second.in * input_lines(slice, first.dk, first.st)), L(second.out * slice))) {
          valid = true;
          break;
        }
        if (slice == 1) break;
        ++k;
      }
      first_secs = static_cast<int>(k);
    }
    if (!valid && second.out > 1) {
      const int64_t one_line = input_lines(1, first.dk, first.st);
      for (int64_t k = 1;; ++k) {
        const int64_t slice = div_up(second.out, k);
        if (fit(K(one_line * input_lines(slice, second.dk, second.st)), L(slice))) {
          second_secs = static_cast<int>(k);
          valid = true;
          break;
        }
        if (slice == 1) break;
      }
    }
  }
  check(valid);
  p.ocslice = static_cast<int>(p.ocsecs > 1 ? align_to(div_up(ocg, p.ocsecs), kNpu) : ocg);
  p.ohslice = static_cast<int>(div_up(h.out, p.ohsecs));
  p.owslice = static_cast<int>(div_up(w.out, p.owsecs));
  return p;
}

}  // namespace deconv_plan

#endif  // DECONV_SECTION_PLAN_H_
