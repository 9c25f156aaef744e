// Local entry of the broadcast (and same-shape) binary layers: slice views of
// both operands and the choice of float or 8-bit kernel.
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"

namespace {

inline bool is_fp(data_type_t t) { return t == DT_FP32 || t == DT_FP16 || t == DT_BFP16; }

}  // namespace

extern "C" void api_bcbinary_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                                   const local_tensor_spec* outputs, void* param_ptr) {
  const bcbinary_local_param_t* param = static_cast<const bcbinary_local_param_t*>(param_ptr);
  const bcbinary_common_spec_t& cm = param->spec.common;
  const local_tensor_spec* a_spec = &inputs[0];
  const local_tensor_spec* b_spec = &inputs[1];
  const dim4 A_shape = local_slice_shape(sec_info, a_spec);
  const dim4 B_shape = local_slice_shape(sec_info, b_spec);
  const uint32_t A = static_cast<uint32_t>(a_spec->addr), B = static_cast<uint32_t>(b_spec->addr);
  const uint32_t Y = static_cast<uint32_t>(outputs[0].addr);
  const data_type_t a_dtype = tpu_type_convert(a_spec->dtype);
  const data_type_t b_dtype = tpu_type_convert(b_spec->dtype);
  if (is_fp(a_dtype)) {
    KERNEL_ASSERT(a_spec->dtype == b_spec->dtype && "fp binary input dtype must be same");
    nodechip_bcbinary_fp_local(A, B, Y, &A_shape, &B_shape, cm.binary_type, cm.relu_upper_limit,
                               a_dtype, param->A_is_coeff != 0, param->B_is_coeff != 0,
                               cm.if_relu != 0);
    return;
  }
  KERNEL_ASSERT_AS(__func__, "!IS_FP(b_spec->dtype)", !is_fp(b_dtype));
  nodechip_bcbinary_fix8b_local(A, B, Y, static_cast<uint32_t>(param->spec.buffer_addr), &A_shape,
                                &B_shape, cm.rshift_A, cm.rshift_B, cm.scale_A, cm.scale_B,
                                cm.binary_type, a_dtype, b_dtype,
                                tpu_type_convert(outputs[0].dtype), param->A_is_coeff != 0,
                                param->B_is_coeff != 0, cm.if_relu != 0,
                                float_to_int_trunc(cm.relu_upper_limit));
}
