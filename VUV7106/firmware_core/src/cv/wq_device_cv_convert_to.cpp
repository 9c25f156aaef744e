// Registered kernel "cv_convert_to": per-channel linear transform of images with type conversion.
// Not built yet: a launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_convert_to)
