// Registered kernel "cv_min_max": both full sorts of one fp32 vector on the
// sort engine, so the first element of each output is the extreme value.
#include <cstring>

#include "cv_copy_colour_records.h"
#include "registered_kernels.h"

extern "C" void cv_min_max(void* param) {
  cv_min_max_param_t p;
  std::memcpy(&p, param, sizeof(p));
  tpu_initialize();
  tpu_hau_sort(p.max_addr, p.input_addr, p.len, p.len, true, DT_FP32);
  tpu_hau_poll();
  tpu_hau_sort(p.min_addr, p.input_addr, p.len, p.len, false, DT_FP32);
  tpu_hau_poll();
}

TPU_KERNEL_REGISTER(cv_min_max)
