// The ROI align entry: the feature map's type picks the kernel's data type;
// the regions are always FP32.
#include "backend_assert.h"
#include "backend_kernels.h"
#include "detection_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

extern "C" void api_roi_align_global(const local_tensor_spec* in, const local_tensor_spec* out,
                                     void* param) {
  const auto* spec = static_cast<const roi_align_spec_t*>(param);
  const int dtype = in[0].dtype;
  // Compiler codes of FP32, FP16 and BF16.
  if (dtype != 0 && dtype != 1 && dtype != 8) {
    QY_ASSERT_AS_INFO("api_roi_align_global", "false", false, "not implement yet");
    return;
  }
  nodechip_roi_align_parallel(in[0].addr, in[1].addr, out[0].addr, in[0].shape[0], in[0].shape[1],
                              in[0].shape[2], spec->spatial_scale, in[0].shape[3], in[1].shape[0],
                              in[1].shape[1], spec->pooled_height, spec->pooled_width,
                              spec->sampling_ratio, spec->position_sensitive != 0,
                              spec->align_corners != 0, spec->plat_sp,
                              tpu_type_convert(static_cast<wq_data_type_t>(dtype)));
}
