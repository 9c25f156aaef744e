// Registered kernel "cv_add_weighted": per-pixel weighted sum of two 8-bit images plus a constant.
// Not built yet: a launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_add_weighted)
