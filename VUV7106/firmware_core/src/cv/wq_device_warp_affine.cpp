// Registered kernel "wq_cv_warp_affine_7104x": affine warp of an image. Not built yet: a launch
// ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(wq_cv_warp_affine_7104x)
