// The gather-scatter simulators' host copies of local-memory tensors, and
// the element sizes they share with the encoders (sg_tensor_sizes.h).
#ifndef ATOMIC_SG_H_
#define ATOMIC_SG_H_

#include <stdint.h>

#include <vector>

#include "cmodel_memory.h"
#include "sg_tensor_sizes.h"

// Host copy of a local-memory tensor, elements as raw bits in N, C, H, W
// order. A tensor whose channels repeat every NPU_NUM (channel stride 0)
// keeps only the first NPU_NUM channels; channel c reads c % NPU_NUM.
struct sg_host_tensor {
  int n = 0, c = 0, h = 0, w = 0;
  int size = 1;
  int stored_c = 0;
  std::vector<uint8_t> bytes;

  int64_t index(int64_t ni, int64_t ci, int64_t hi, int64_t wi) const {
    return ((ni * stored_c + ci % stored_c) * h + hi) * w + wi;
  }
  uint32_t get(int64_t i) const;
  void set(int64_t i, uint32_t bits);
  uint32_t at(int64_t ni, int64_t ci, int64_t hi, int64_t wi) const {
    return get(index(ni, ci, hi, wi));
  }
};

// Reads (n, c, h, w) at a local address in one layout (0 aligned, 1
// compact, 3 strided by `stride`); channel_period set keeps NPU_NUM
// channels at most. A host copy larger than the local memory is refused.
sg_host_tensor sg_read_tensor(int node_idx, int n, int c, int h, int w, uint32_t addr, int layout,
                              const uint32_t* stride, int prec, bool channel_period = false);
// Writes the tensor back where it was read from, NPUs under the lane mask.
void sg_write_tensor(int node_idx, const sg_host_tensor& t, uint32_t addr, int layout,
                     const uint32_t* stride, int prec, uint64_t lane_mask);

// A simulator's check, made while the assertion switch is on; source is the
// unit's file.
void sg_sim_check(const char* source, const char* func, int line, const char* cond, bool ok);

// The two row-wise families atomic_sgl hands ops 17-18 and 19 to; both take
// the long form.
extern "C" void atomic_scatter_gather_line(int node_idx, const uint32_t* cmd);
extern "C" void atomic_mask_seline(int node_idx, const uint32_t* cmd);

#endif  // ATOMIC_SG_H_
