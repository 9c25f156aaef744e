// Registered kernel "cv_yuv2rgb": YUV (several layouts) to RGB. Not built yet: a launch ends with
// the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_yuv2rgb)
