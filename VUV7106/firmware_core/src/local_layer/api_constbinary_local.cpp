// Local entry of the constant binary layer: one local tensor and a scalar.
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"

namespace {

inline bool is_fp(data_type_t t) { return t == DT_FP32 || t == DT_FP16 || t == DT_BFP16; }
// The record's type code of 32-bit floats (FP32 is 0, FP16 1, BF16 8).
inline bool IS_FP(int32_t wq_dtype) { return wq_dtype == 0 || wq_dtype == 1 || wq_dtype == 8; }

}  // namespace

extern "C" void api_constbinary_local(const local_sec_info* sec_info,
                                      const local_tensor_spec* inputs,
                                      const local_tensor_spec* outputs, void* param_ptr) {
  const constbinary_local_param_t* param = static_cast<const constbinary_local_param_t*>(param_ptr);
  const constbinary_common_spec_t* common_spec = &param->common;
  const dim4 shape = local_slice_shape(sec_info, &inputs[0]);
  const uint32_t A = static_cast<uint32_t>(inputs[0].addr);
  const uint32_t Y = static_cast<uint32_t>(outputs[0].addr);
  const data_type_t dtype = tpu_type_convert(inputs[0].dtype);
  if (is_fp(dtype)) {
    nodechip_const_binary_fp_local(A, Y, &shape, common_spec->inversed != 0,
                                   common_spec->binary_type, dtype, common_spec->B_const_val,
                                   common_spec->relu_upper_limit, common_spec->if_relu != 0);
    return;
  }
  KERNEL_ASSERT(!IS_FP(common_spec->B_dtype));
  nodechip_const_binary_fix8b_local(
      A, Y, static_cast<uint32_t>(param->buffer_addr), &shape, common_spec->rshift_A,
      common_spec->scale_A, float_to_int_trunc(common_spec->B_const_val), common_spec->inversed != 0,
      common_spec->binary_type, dtype, tpu_type_convert(common_spec->B_dtype),
      tpu_type_convert(outputs[0].dtype), common_spec->if_relu != 0,
      float_to_int_trunc(common_spec->relu_upper_limit));
}
