// Length split, pipeline ring and N/H sectioning of the simple global kernels.
#include "split_util.h"

#include <cstdio>
#include <cstring>

#include "backend_assert.h"

namespace {

const split_info_t kDefaultSplitInfo = {4096, 64, 128, 16};
// Lent by init_length_split_with_hint: one hinted split at a time.
split_info_t g_hint_info;

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

extern "C" {

uint32_t get_neuron_csize_local(int32_t h, int32_t w) {
  // 32-bit arithmetic as the chip's own sizing does; unsigned so it wraps.
  return (static_cast<uint32_t>(h) * static_cast<uint32_t>(w) * 4u + 60u) & ~63u;
}

void split_info_hint_by_localmem(split_info_t* info, uint64_t local_mem_bytes, data_type_t dtype) {
  const int npu = tpu_npu_num();
  const int eu = tpu_eu_num(dtype);
  const int esize = tpu_data_type_size(dtype);
  const int rows = tpu_local_mem_size_per_npu() / tpu_bank_num() / eu / esize;
  info->max_w = eu;
  info->max_c = npu;
  const int csecs = (info->max_c + npu - 1) / npu;
  const uint64_t elems = local_mem_bytes / static_cast<uint64_t>(esize);
  const uint64_t per_bank = static_cast<uint64_t>(rows) * eu * csecs;
  if (elems < per_bank) {
    info->max_n = 1;
    info->max_h = static_cast<int32_t>(elems / static_cast<uint64_t>(csecs * eu));
    if (info->max_h == 0) info->max_h = 1;
  } else {
    info->max_h = rows;
    info->max_n = static_cast<int32_t>(elems / per_bank);
  }
}

void init_length_split(length_split_t* split, uint64_t len, split_info_t* info) {
  std::memset(split, 0, sizeof(*split));
  if (info == nullptr) info = const_cast<split_info_t*>(&kDefaultSplitInfo);
  // A zero or negative limit would divide by zero or never advance.
  QY_API_CHECK_ALWAYS(info->max_n > 0 && info->max_c > 0 && info->max_h > 0 && info->max_w > 0);
  split->len = len;
  split->info = info;
  const int64_t c = info->max_c, h = info->max_h, w = info->max_w;
  split->nchw_block = static_cast<uint64_t>(c * h * w);
  split->w_block = static_cast<uint64_t>(w);
  split->cw_block = static_cast<uint64_t>(c * w);
  printf("[DBG] max_n=%d max_c=%d max_h=%d max_w=%d\n", info->max_n, info->max_c, info->max_h,
         info->max_w);
}

void init_length_split_with_hint(length_split_t* split, uint64_t len, uint64_t local_mem_bytes,
                                 data_type_t dtype) {
  split_info_hint_by_localmem(&g_hint_info, local_mem_bytes, dtype);
  init_length_split(split, len, &g_hint_info);
}

int update_length_split(length_split_t* split) {
  printf("[DBG] len=%lld, processed=%lld, slice=%lld\n", static_cast<long long>(split->len),
         static_cast<long long>(split->processed), static_cast<long long>(split->slice));
  split->processed += split->slice;
  if (split->len == 0 || split->processed >= split->len) {
    split->slice = 0;
    return 0;
  }
  const split_info_t* info = split->info;
  const uint64_t rem = split->len - split->processed;
  if (rem >= split->nchw_block) {
    // Capped before narrowing, so a huge remainder never wraps negative.
    const uint64_t blocks = rem / split->nchw_block;
    split->N = blocks > static_cast<uint64_t>(info->max_n) ? info->max_n
                                                          : static_cast<int32_t>(blocks);
    split->C = info->max_c;
    split->H = info->max_h;
    split->W = info->max_w;
  } else if (rem >= split->cw_block) {
    split->N = 1;
    split->C = info->max_c;
    split->H = static_cast<int32_t>(rem / split->cw_block);
    split->W = info->max_w;
  } else if (rem >= split->w_block) {
    split->N = 1;
    split->C = static_cast<int32_t>(rem / split->w_block);
    split->H = 1;
    split->W = info->max_w;
  } else {
    split->N = split->C = split->H = 1;
    split->W = static_cast<int32_t>(rem);
  }
  split->slice = static_cast<uint64_t>(static_cast<int64_t>(split->N) * split->C * split->H *
                                       split->W);
  printf(
      "[DBG] length split: total=%lld, processed=%lld,\n"
      "              N=%d, C=%d, H=%d, W=%d, slice=%lld\n",
      static_cast<long long>(split->len), static_cast<long long>(split->processed), split->N,
      split->C, split->H, split->W, static_cast<long long>(split->slice));
  return 1;
}

void pipeline_info_init(pipeline_info_t* info, int pipe_num) {
  // Always checked: the ring has only MAX_PIPELINE_NUM flags.
  QY_API_CHECK_ALWAYS(pipe_num <= MAX_PIPELINE_NUM);
  QY_API_CHECK_ALWAYS(pipe_num >= 1);
  std::memset(info->flags, 0, static_cast<size_t>(pipe_num));
  info->pipe_num_ = pipe_num;
  info->cur = -1;
  info->valid_num = 0;
  info->has_more = 1;
}

int pipeline_info_update(pipeline_info_t* info, int has_new) {
  info->cur = info->cur + 1;
  if (info->cur >= info->pipe_num_) info->cur = 0;
  if (has_new && info->has_more == 1) {
    if (info->valid_num != info->pipe_num_) info->valid_num += 1;
    info->flags[info->cur] = 1;
  } else {
    info->has_more = 0;
    if (info->flags[info->cur] == 1) info->valid_num -= 1;
    info->flags[info->cur] = 0;
  }
  return info->valid_num != 0 ? 1 : 0;
}

// clang-format off
int pipeline_should_work(pipeline_info_t* info, int step, int* slot) {
  // Always checked: a step outside the ring would read past its flags.
  QY_API_CHECK_ALWAYS(step>=0 && step<info->pipe_num_);
  int s = info->cur - step;
  if (s < 0) s += info->pipe_num_;
  if (slot != nullptr) *slot = s;
  const int flag = info->flags[s];
  printf("[DBG] valid_num=%d, step=%d, should_work=%d\n", info->valid_num, step, flag);
  return flag;
}
// clang-format on

uint64_t same_tensor_split_nh(int32_t tensor_num, int32_t local_mem_bytes, int32_t input_n,
                              int32_t c_per_npu, int32_t input_h, int32_t w) {
  QY_API_CHECK_ALWAYS(local_mem_bytes > 0);
  // 64-bit sizes: the 32-bit products wrap for large planes.
  const int64_t k = static_cast<int64_t>(tensor_num) * c_per_npu;
  const int64_t per_n = k * get_neuron_csize_local(input_h, w);
  nh_secs_t nh_secs = {1, 1};
  if (input_n > 1 && per_n < local_mem_bytes) {
    while (per_n * ceil_div(input_n, nh_secs.nsecs) > local_mem_bytes) {
      QY_API_ASSERT((int)nh_secs.nsecs < input_n);
      nh_secs.nsecs += 1;
    }
  } else {
    // One batch item per section (or none to cut); H is cut instead.
    nh_secs.nsecs = input_n > 1 ? static_cast<uint32_t>(input_n) : 1u;
    int64_t hsecs = ceil_div(per_n, local_mem_bytes);
    if (hsecs < 1) hsecs = 1;  // an empty plane fits in one section
    nh_secs.hsecs = static_cast<uint32_t>(hsecs);
    while (k * get_neuron_csize_local(static_cast<int32_t>(ceil_div(input_h, nh_secs.hsecs)), w) >
           local_mem_bytes) {
      // Always checked: past H more sections shrink nothing and would loop.
      QY_API_CHECK_ALWAYS((int)nh_secs.hsecs < input_h);
      nh_secs.hsecs += 1;
    }
  }
  return static_cast<uint64_t>(nh_secs.nsecs) | (static_cast<uint64_t>(nh_secs.hsecs) << 32);
}

}  // extern "C"
