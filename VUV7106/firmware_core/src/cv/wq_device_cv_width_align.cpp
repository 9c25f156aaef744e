// Registered kernel "cv_width_align": strided copy of a 4-D region by element size. Not built yet:
// a launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_width_align)
