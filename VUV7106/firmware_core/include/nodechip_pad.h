// The steps of the global pad kernel. Each works on an output that already
// holds the input in its interior; region[a] holds the byte offsets of the
// before and after regions of axis a (n, c, h, w) from the output start, and
// the axes are done in the order w, h, c, n.
#ifndef NODECHIP_PAD_H_
#define NODECHIP_PAD_H_

#include <stdint.h>

#include "backend_kernels.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t pad_region_t[2];

// clang-format off
void nodechip_pad_constant(uint64_t output_addr, dim4 input_shape, dim4 output_shape, const pad_region_t* region, dim4 output_strides, const pad_pair_t* pad, scalar32_t value, data_type_t dtype);
// is_reflect 1: reflect (edge not repeated), 0: symmetric.
void nodechip_pad_reflect(uint64_t output_addr, dim4 input_shape, dim4 output_shape, const pad_region_t* region, dim4 output_strides, const pad_pair_t* pad, int is_reflect, data_type_t dtype);
void nodechip_pad_replicate(uint64_t output_addr, dim4 input_shape, dim4 output_shape, const pad_region_t* region, dim4 output_strides, const pad_pair_t* pad, data_type_t dtype);
// Wraps around: the before side takes the last planes of the axis, the
// after side the first; pads at most the axis size.
void nodechip_pad_circular(uint64_t output_addr, dim4 input_shape, dim4 output_shape, const pad_region_t* region, dim4 output_strides, const pad_pair_t* pad, data_type_t dtype);
// clang-format on

#ifdef __cplusplus
}
#endif

#endif  // NODECHIP_PAD_H_
