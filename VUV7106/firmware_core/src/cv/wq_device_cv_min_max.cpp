// Registered kernel "cv_min_max": ascending and descending sort of one vector. Not built yet: a
// launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_min_max)
