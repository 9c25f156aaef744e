// Questions the compiler's stages and the backend's kernels both ask of a
// convolution or deconvolution's channels, answered in one place so the
// stages that choose a kernel, size its buffers and arrange its weights
// agree with the kernel that runs. Plain integers in, so both sides include
// it.
#ifndef CONV_PREDICATES_H_
#define CONV_PREDICATES_H_

#include <cstdint>

// One input and one output channel in each of several groups: the depthwise
// engines' form. A single group is a plain convolution, whatever its
// channels.
constexpr bool is_depthwise(int64_t groups, int64_t ic, int64_t oc) {
  return groups > 1 && ic == groups && oc == groups;
}

// The same question asked of the channels per group (a weight's shape).
constexpr bool is_depthwise_per_group(int64_t groups, int64_t ic_pg, int64_t oc_pg) {
  return groups > 1 && ic_pg == 1 && oc_pg == 1;
}

// One input and one output channel per group, a single group included: the
// graph language and the unified asymmetric 8-bit interface take a
// one-channel plain convolution the depthwise way too.
constexpr bool has_one_channel_per_group(int64_t groups, int64_t ic, int64_t oc) {
  return ic == groups && oc == groups;
}

// Each group's output channels fill whole rounds of the npu lanes, so a
// group never starts part-way through the lanes. A single group (or none)
// always does.
constexpr bool group_outputs_fill_lanes(int64_t groups, int64_t oc, int64_t npu) {
  return groups <= 1 || (oc / groups) % npu == 0;
}

#endif  // CONV_PREDICATES_H_
