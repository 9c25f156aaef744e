// Registered kernel "cv_transpose": swaps height and width of every plane
// through the global transpose, which plans its own local-memory steps.
#include <cstring>

#include "backend_kernels.h"
#include "cv_copy_colour_records.h"
#include "registered_kernels.h"

extern "C" void cv_transpose(void* param) {
  cv_transpose_param_t p;
  std::memcpy(&p, param, sizeof(p));
  tpu_initialize();
  const data_type_t dtype = p.type == 1 ? DT_UINT8 : DT_FP32;
  const int shape[4] = {1, p.c, p.h, p.w};
  const int order[4] = {0, 1, 3, 2};
  // A single swap of the last two axes needs no scratch block.
  nodechip_transpose(p.input_addr, p.output_addr, shape, order, 4, 0, nullptr, dtype);
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_transpose)
