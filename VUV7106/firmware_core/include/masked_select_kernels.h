// Masked select kernels, for the dynamic runtime and the firmware API:
// their entries return the count of elements copied, so they have a call
// shape of their own (not one of the entry lists of backend_kernels.h).
#ifndef MASKED_SELECT_KERNELS_H_
#define MASKED_SELECT_KERNELS_H_

#include <stdbool.h>
#include <stdint.h>

#include "backend_export.h"
#include "dynamic_layer_ir.h"
#include "gather_mask_records.h"
#include "tpu_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
// selected_num receives the count of elements copied (one count per input
// in the multi-input form; the mask is the last input).
BACKEND_EXPORT void api_masked_select_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, const masked_select_spec_t* spec, int* selected_num);
BACKEND_EXPORT void api_multi_masked_select_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, const multi_masked_select_spec_t* spec, int* selected_num);
void nodechip_masked_select(int* selected_num, uint64_t input, uint64_t mask, uint64_t buffer, uint64_t output, const int* input_shape, const int* mask_shape, int input_dims, int mask_dims, bool bcast_from_begin, data_type_t input_dtype, data_type_t mask_dtype);
void nodechip_masked_select_multi_input(int* selected_num, const uint64_t* inputs, const uint64_t* outputs, uint64_t mask, uint64_t buffer, int input_num, const int* const* input_shapes, const int* mask_shape, const int* input_dims, int mask_dims, bool bcast_from_begin, const int* input_dtypes, int mask_dtype);
// clang-format on

#ifdef __cplusplus
}
#endif

#endif  // MASKED_SELECT_KERNELS_H_
