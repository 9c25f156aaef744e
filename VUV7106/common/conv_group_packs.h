// Groups of a 16-bit float grouped convolution that the QY7104X computes in
// one convolution. The engine reads 16-bit input channels in runs of 32 and
// fills the 64 lanes with output channels, so a group of a few channels
// costs as much as a run of 32: P groups whose input channels fit one run
// share a command, each group's weights at its own place in the run (the
// other places stay zero). The coefficient arranger and both float kernels
// (local and global) ask this one function, so they agree on the layout.
#ifndef CONV_GROUP_PACKS_H_
#define CONV_GROUP_PACKS_H_

// 1 where the groups stay one command each: FP32 (its cost follows the input
// channels one by one), a single group, depthwise layers (their own kernels),
// the stride-above-15 and dilation-16 forms (their own weight layouts).
// Packs cover whole lane runs (64 divisible by both channel counts), so a
// pack starting on lane 0 never crosses a lane row.
inline int conv16_group_packs(int elem_bytes, int groups, int ic_pg, int oc_pg, int kh, int kw,
                              int sh, int sw, int dh, int dw) {
  constexpr int kRun = 32, kLanes = 64;
  if (elem_bytes != 2 || groups <= 1 || ic_pg <= 0 || oc_pg <= 0) return 1;
  if (ic_pg == 1 && oc_pg == 1) return 1;
  if (sh > 15 || sw > 15 || (kh >= 2 && dh >= 16) || (kw >= 2 && dw >= 16)) return 1;
  for (int p = groups; p > 1; --p) {
    if (groups % p != 0 || p * ic_pg > kRun) continue;
    if (kLanes % (p * ic_pg) != 0 || kLanes % (p * oc_pg) != 0) continue;
    return p;
  }
  return 1;
}

#endif  // CONV_GROUP_PACKS_H_
