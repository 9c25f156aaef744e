// Slicing helpers of the simple global kernels: the length split (a cursor
// that walks a tensor as one flat array in N x C x H x W slices that fit one
// buffer of local memory), the pipeline ring of a software-pipelined kernel,
// and the N/H section count of same-shaped fp32 tensors.
#ifndef SPLIT_UTIL_H_
#define SPLIT_UTIL_H_

#include <stddef.h>
#include <stdint.h>

#include "tpu_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_PIPELINE_NUM 8

// Largest slice of one iteration.
typedef struct {
  int32_t max_n;
  int32_t max_c;
  int32_t max_h;
  int32_t max_w;
} split_info_t;

typedef struct {
  uint64_t processed;  // elements handed out before the current slice
  uint64_t slice;      // elements of the current slice, 0 when finished
  int32_t N, C, H, W;
  uint64_t len;
  uint64_t nchw_block;
  uint64_t w_block;
  uint64_t cw_block;
  split_info_t* info;  // borrowed
} length_split_t;

typedef struct {
  uint8_t flags[MAX_PIPELINE_NUM];
  int32_t has_more;
  int32_t cur;
  int32_t valid_num;
  int32_t pipe_num_;
} pipeline_info_t;

// Returned packed in one 64-bit value: nsecs low, hsecs high.
typedef struct {
  uint32_t nsecs;
  uint32_t hsecs;
} nh_secs_t;

uint32_t get_neuron_csize_local(int32_t h, int32_t w);
void split_info_hint_by_localmem(split_info_t* info, uint64_t local_mem_bytes, data_type_t dtype);
void init_length_split(length_split_t* split, uint64_t len, split_info_t* info);
void init_length_split_with_hint(length_split_t* split, uint64_t len, uint64_t local_mem_bytes,
                                 data_type_t dtype);
int update_length_split(length_split_t* split);
void pipeline_info_init(pipeline_info_t* info, int pipe_num);
int pipeline_info_update(pipeline_info_t* info, int has_new);
int pipeline_should_work(pipeline_info_t* info, int step, int* slot);
uint64_t same_tensor_split_nh(int32_t tensor_num, int32_t local_mem_bytes, int32_t n,
                              int32_t c_per_npu, int32_t h, int32_t w);

#ifdef __cplusplus
}
static_assert(sizeof(split_info_t) == 16, "split_info_t: 16 bytes");
static_assert(offsetof(length_split_t, N) == 16 && offsetof(length_split_t, len) == 32 &&
                  offsetof(length_split_t, info) == 64 && sizeof(length_split_t) == 72,
              "length_split_t layout");
static_assert(offsetof(pipeline_info_t, has_more) == 8 &&
                  offsetof(pipeline_info_t, pipe_num_) == 20 && sizeof(pipeline_info_t) == 24,
              "pipeline_info_t layout");
static_assert(sizeof(nh_secs_t) == 8, "nh_secs_t packs into 64 bits");
#endif

#ifdef __cplusplus
#include "backend_assert.h"

// The engine takes at most 65,535 channels at once: more go as k batches of
// `chunk` channels each (a multiple of the NPU count). False when no chunk
// fits; `func` names the kernel in the failed check.
inline bool split_channel_chunks(int remaining, int npu, const char* func, int* k, int* chunk) {
  *k = 1;
  *chunk = remaining;
  if (remaining < 65536) return true;
  *k = 2;
  while (remaining / *k > 65535) ++*k;
  *chunk = remaining / *k / npu * npu;
  QY_API_ASSERT_AS(func, "__c > 0", *chunk > 0);
  return *chunk > 0;
}
#endif

#endif  // SPLIT_UTIL_H_
