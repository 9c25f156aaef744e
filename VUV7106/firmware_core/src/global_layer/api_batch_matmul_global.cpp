// The global batch-matmul entry: float or 8-bit kernel by the left
// operand's type.
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "tpu_utils.h"

// Copies the layer record, then forwards addresses, shapes and converted type codes to one of two
// kernels, returning early on the float path. Inputs are positional: left, right, the bias if
// present, then the right zero point if it is a tensor, so that zero point is input 3 with a bias
// and input 2 without.
extern "C" void api_batch_matmul_global(const local_tensor_spec* inputs,
                                        const local_tensor_spec* outputs, void* param) {
  batch_matmul_common_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const local_tensor_spec* L = &inputs[0];
  const local_tensor_spec* R = &inputs[1];
  // The third input is read only when the record announces a bias; otherwise an all-ones address
  // stands in for it.
  const uint64_t bias_addr = spec.has_bias ? inputs[2].addr : ~0ull;
  if (L->dtype != 2 && L->dtype != 3) {
    // The float kernel receives a single operand type, taken from the left input, so the right one
    // has to match it.
    if (get_atomic_cmodel_assert_enable() && L->dtype != R->dtype) {
      printf("BatchMatmul input must have same dtype for fp\n");
      QY_API_ASSERT(L->dtype == R->dtype);
    }
    nodechip_batch_matmul_float(L->addr, R->addr, bias_addr, outputs[0].addr,
                                tpu_type_convert(L->dtype), tpu_type_convert(spec.output_dtype),
                                L->shape, R->shape, L->dims, R->dims, nullptr, nullptr,
                                spec.L_trans, spec.R_trans, spec.treat_h_as_batch, spec.has_bias);
    return;
  }
  const ROUND_MODE rm = tpu_round_mode_convert(spec.round_mode);
  // A constant zero point comes in the record: no tensor follows the operands.
  const uint64_t zp_addr = spec.R_zp_is_const ? 0 : inputs[spec.has_bias ? 3 : 2].addr;
  // Without a bias there is no tensor to take a type from, so the output type fills the argument.
  const int32_t bias_type = spec.has_bias ? inputs[2].dtype : spec.output_dtype;
  nodechip_batch_matmul_fix8b(
      L->addr, R->addr, bias_addr, zp_addr, outputs[0].addr, tpu_type_convert(L->dtype),
      tpu_type_convert(R->dtype), tpu_type_convert(bias_type), tpu_type_convert(spec.output_dtype),
      L->shape, R->shape, L->dims, R->dims, nullptr, nullptr, spec.L_trans, spec.R_trans,
      spec.treat_h_as_batch, spec.has_bias, spec.R_zp_is_const, spec.R_zp_const_val, spec.requant_mode,
      spec.mul_val, spec.shift_val, spec.offset_val, rm);
}
