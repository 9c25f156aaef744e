// Registered kernel "wq_cv_warp_affine_7104x": affine warp of a three-plane
// 8-bit image, on the grid and gather of the 3 x 3 twin.
#include "cv_resize_warp.h"
#include "registered_kernels.h"
#include "tpu_kernel.h"

void nodechip_cv_warp_affine_1n_(const cv_warp_planes_t& p, const float* m, int src_h, int src_w,
                                 int dst_h, int dst_w) {
  cv_warp_index_and_gather(p, m, coordinates_transformation_, src_h, src_w, dst_h, dst_w);
}

extern "C" void wq_cv_warp_affine_7104x(void* param) {
  cv_warp_from_record<cv_warp_affine_param_t, 6>(param, nodechip_cv_warp_affine_1n_);
}

TPU_KERNEL_REGISTER(wq_cv_warp_affine_7104x)
