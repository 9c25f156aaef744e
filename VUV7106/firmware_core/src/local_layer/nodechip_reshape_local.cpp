// Local reshape: inside a layer group only the spatial extents are regrouped,
// and a channel's elements sit contiguously in either shape, so the slice is
// copied as it is into the output's buffer.
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"

extern "C" void nodechip_reshape_local(uint32_t input_addr, uint32_t output_addr, const dim4* shape,
                                       data_type_t dtype) {
  tpu_bdc_cpy(output_addr, input_addr, shape, nullptr, nullptr, dtype);
}

// The record (reshape_spec_t) is not read: the output shape needs no command.
extern "C" void api_reshape_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                                  const local_tensor_spec* outputs, void* param) {
  const dim4 shape = {sec_info->n_slice, local_slice_channels(&inputs[0]), sec_info->h_slice,
                     sec_info->w_slice};
  nodechip_reshape_local(static_cast<uint32_t>(inputs[0].addr),
                         static_cast<uint32_t>(outputs[0].addr), &shape,
                         tpu_type_convert(inputs[0].dtype));
}
