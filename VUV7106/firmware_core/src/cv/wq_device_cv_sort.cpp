// Registered kernel "cv_sort": the top k of an fp32 vector on the sort
// engine, values only, with natural indices or with given indices.
#include <cstring>

#include "cv_copy_colour_records.h"
#include "registered_kernels.h"

extern "C" void cv_sort(void* param) {
  cv_sort_param_t p;
  std::memcpy(&p, param, sizeof(p));
  tpu_initialize();
  const bool descending = p.order != 0;
  if (p.index_enable == 0)
    tpu_hau_sort(p.dst_data_addr, p.src_data_addr, p.len, p.k, descending, DT_FP32);
  else if (p.natural_index != 0)
    tpu_hau_sort_natural_index(p.dst_data_addr, p.dst_index_addr, p.src_data_addr, p.len, p.k,
                               descending, DT_FP32);
  else
    tpu_hau_sort_specific_index(p.dst_data_addr, p.dst_index_addr, p.src_data_addr,
                                p.src_index_addr, p.len, p.k, descending, DT_FP32);
  tpu_hau_poll();
}

TPU_KERNEL_REGISTER(cv_sort)
