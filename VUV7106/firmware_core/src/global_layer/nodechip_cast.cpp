// Any data type to any data type on global tensors: the tensor-engine cast
// per section of the matrix view, loads in the source type and stores in
// the destination type.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "backend_kernels.h"
#include "global_elementwise_kernels.h"
#include "layer_param_records.h"
#include "matrix_view.h"
#include "tpu_utils.h"

extern "C" {

void nodechip_cast(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims,
                   data_type_t src_dtype, data_type_t dst_dtype, ROUND_MODE round_mode) {
  uint64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= static_cast<uint64_t>(shape[i]);
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const matrix_view_buffers buf{{0, 4 * bank}, {8 * bank, 12 * bank}};
  const int eu_src = tpu_eu_num(src_dtype);
  const int cols = matrix_view_cols(count, eu_src, std::max(eu_src, tpu_eu_num(dst_dtype)));
  matrix_view_pipeline(input_addr, output_addr, count, cols, src_dtype, dst_dtype, buf,
                       [&](uint32_t in, uint32_t out, const dim4& s) {
                         // A section's row is at most 4 KiB a lane: the work areas
                         // of the conversion (two rows of FP32) take the bank after
                         // the input buffer's, in the bank group of the same parity.
                         nodechip_cast_local_with_buffer(in, out, in + bank, &s, src_dtype,
                                                         dst_dtype, round_mode);
                       });
}

void api_cast_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                     void* param) {
  cast_global_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const ROUND_MODE mode = tpu_round_mode_convert(spec.round_mode);
  const data_type_t dst = tpu_type_convert(spec.dst_dtype);
  const data_type_t src = tpu_type_convert(spec.src_dtype);
  nodechip_cast(inputs[0].addr, outputs[0].addr, inputs[0].shape, inputs[0].dims, src, dst, mode);
}

}  // extern "C"
