// Registered kernel "wq_cv_copy_to": copies an image into a larger canvas, with optional fill. Not
// built yet: a launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(wq_cv_copy_to)
