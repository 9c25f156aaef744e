// Registered kernel "cv_crop_": strided byte copy of a 4-D region. Not built yet: a launch ends
// with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_crop_)
