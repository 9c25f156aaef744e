// Any activation of the activation list on a global tensor: the tensor is
// sliced by the matrix view over banks and each section runs the local
// activation kernel, whose work area fills the banks after the buffers.
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "global_elementwise_kernels.h"
#include "layer_param_records.h"
#include "matrix_view.h"
#include "tpu_utils.h"

extern "C" {

void nodechip_active(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims,
                     data_type_t dtype, int32_t active_type, const float* coef) {
  // ReLU, leaky ReLU and unknown codes have no local path: with the switch
  // off the stores would copy buffers nothing was written to.
  if (active_type < 0 || active_type > 34 || active_type == 2)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__,
                            "0 && \"not supported active type\"");
  const uint64_t count = matrix_view_count(shape, dims);
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const matrix_view_buffers buf{{0, 2 * bank}, {4 * bank, 6 * bank}};
  const uint32_t work = 8 * bank;
  const int eu = tpu_eu_num(dtype);
  matrix_view_pipeline(input_addr, output_addr, count, matrix_view_cols(count, eu, eu), dtype,
                       dtype, buf, [&](uint32_t in, uint32_t out, const dim4& s) {
                         nodechip_active_local(in, out, work, &s, dtype, active_type, 0, coef);
                       });
}

void api_active_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                       void* param) {
  active_common_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  nodechip_active(inputs[0].addr, outputs[0].addr, inputs[0].shape, inputs[0].dims,
                  tpu_type_convert(inputs[0].dtype), spec.active_type, spec.coeffs);
}

}  // extern "C"
