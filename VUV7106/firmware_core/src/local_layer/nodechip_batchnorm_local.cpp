// Batch norm of a local slice with the compiler's prepared coefficients:
// an additive term and a multiplier per channel.
#include "backend_kernels.h"
#include "tpu_kernel.h"

extern "C" void nodechip_batchnorm_layer_local_v2(float relu_upper_limit, uint32_t input_addr,
                                                  uint32_t output_addr, uint32_t mean_addr,
                                                  uint32_t variance_addr, int32_t n, int32_t c,
                                                  int32_t h, int32_t w, int32_t if_relu,
                                                  data_type_t dtype, uint32_t /*work_addr*/) {
  const dim4 shape{n, c, h, w};
  tpu_bdc_fp_bias(output_addr, input_addr, mean_addr, &shape, dtype);
  tpu_bdc_fp_scale(output_addr, output_addr, variance_addr, &shape, dtype);
  if (if_relu) nodechip_relu_local(output_addr, output_addr, n, c, h, w, relu_upper_limit, dtype);
}
