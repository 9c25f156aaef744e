// Output-channel sections of the global convolutions whose coefficients load
// into one of two buffers while the previous section computes. The first
// buffer is the block's at local address 0; the second goes after the
// feature buffers (used_end), so the block plan stays as it is.
#ifndef WEIGHT_SECTIONS_H_
#define WEIGHT_SECTIONS_H_

#include <stdint.h>

#include <algorithm>
#include <cmath>

#include "tpu_kernel.h"

struct weight_sections {
  bool on = false;
  int slice = 0;          // output channels a section (whole NPU rows)
  uint32_t second = 0;    // local address of the second buffer
  bool resident = false;  // one step a section: the input is loaded once a group
};

// ocg output channels a group in blocks of ocslice; steps (batch item, row
// and column slices) a block, each loading isize bytes a lane of input;
// need(m) the coefficient bytes a lane of a section of m channel rows. Off
// when nothing would overlap or the second buffer does not fit.
template <typename Need>
weight_sections plan_weight_sections(int ocg, int ocslice, int groups, int64_t steps,
                                     int64_t isize, int64_t used_end, Need&& need) {
  weight_sections w;
  const int npu = tpu_npu_num();
  if (ocslice <= 0) return w;
  const int64_t lanes = (ocslice + npu - 1) / npu;
  const int64_t blocks = int64_t{groups} * ((ocg + ocslice - 1) / ocslice);
  if (lanes < 2 && blocks < 2) return w;
  // With one step a section the input stays, and the finest sections hide
  // the most of the weights. Otherwise each further section loads the input
  // again: k sections expose 1/k of the block's weights and add k - 1 input
  // passes, least at k = sqrt(weights / input).
  int64_t k = lanes;
  if (steps > 1) {
    const double ratio =
        static_cast<double>(need(lanes)) / static_cast<double>(std::max<int64_t>(steps * isize, 1));
    k = std::max<int64_t>(1, std::min<int64_t>(lanes, static_cast<int64_t>(std::sqrt(ratio))));
  }
  const int64_t lms = tpu_local_mem_size_per_npu();
  for (; k <= lanes; ++k) {
    const int64_t m = (lanes + k - 1) / k;
    if (used_end + need(m) > lms) continue;
    w.slice = m >= lanes ? ocslice : static_cast<int>(m * npu);
    const int64_t sections = int64_t{groups} * ((ocg + w.slice - 1) / w.slice);
    // One section: nothing to overlap, the best split keeps the serial form.
    if (sections < 2) return weight_sections{};
    w.on = true;
    w.second = static_cast<uint32_t>(used_end);
    w.resident = steps == 1;
    return w;
  }
  return w;
}

#endif  // WEIGHT_SECTIONS_H_
