// Registered kernel "cv_crop_": one strided 4-D copy of bytes between two
// places of global memory.
#include <cstring>

#include "cv_copy_colour_records.h"
#include "registered_kernels.h"

extern "C" void cv_crop_(void* param) {
  cv_crop_param_t p;
  std::memcpy(&p, param, sizeof(p));
  tpu_initialize();
  const dim4 shape = {p.shape[0], p.shape[1], p.shape[2], p.shape[3]};
  const dim4 dst = {p.output_stride[0], p.output_stride[1], p.output_stride[2], p.output_stride[3]};
  const dim4 src = {p.input_stride[0], p.input_stride[1], p.input_stride[2], p.input_stride[3]};
  tpu_gdma_cpy_S2S(p.output_addr, p.input_addr, &shape, &dst, &src, DT_UINT8);
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_crop_)
