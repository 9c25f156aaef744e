// Sizes of local-memory tensors as the gather-scatter unit counts them,
// shared by its encoders (footprint checks) and its simulators.
#ifndef SG_TENSOR_SIZES_H_
#define SG_TENSOR_SIZES_H_

#include <stdint.h>

#include "chip_number.h"
#include "tpu_device.h"

// Element bytes of a precision code: unknown codes count as 4 bytes.
inline int sg_prec_size(int prec) {
  const int size = get_bytesize(static_cast<PREC>(prec));
  return size != 0 ? size : 4;
}

// x rounded up to the lane count of prec (x itself for a code without one).
inline uint64_t sg_align(uint64_t x, int prec) {
  const int eu = get_eu_num(static_cast<PREC>(prec));
  return eu > 0 ? (x + eu - 1) / eu * eu : x;
}

// Channel groups of c channels starting in the NPU of a local address.
inline uint64_t sg_lane_groups(uint64_t c, uint32_t addr) {
  return (c + (addr >> LOCAL_MEM_ADDRWIDTH) + NPU_NUM - 1) / NPU_NUM;
}

#endif  // SG_TENSOR_SIZES_H_
