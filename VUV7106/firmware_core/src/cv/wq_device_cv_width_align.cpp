// Registered kernel "cv_width_align": one strided 4-D copy in global memory
// whose element size the record names; rows stay contiguous (w stride 1).
#include <cstring>

#include "cv_copy_colour_records.h"
#include "registered_kernels.h"

extern "C" void cv_width_align(void* param) {
  cv_width_align_param_t p;
  std::memcpy(&p, param, sizeof(p));
  tpu_initialize();
  const data_type_t dtype = p.element_bytes == 2   ? DT_FP16
                            : p.element_bytes == 4 ? DT_FP32
                                                   : DT_INT8;
  const dim4 shape = {p.shape[0], p.shape[1], p.shape[2], p.shape[3]};
  const dim4 src = {p.input_stride[0], p.input_stride[1], p.input_stride[2], 1};
  const dim4 dst = {p.output_stride[0], p.output_stride[1], p.output_stride[2], 1};
  tpu_gdma_cpy_S2S(p.output_addr, p.input_addr, &shape, &dst, &src, dtype);
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_width_align)
