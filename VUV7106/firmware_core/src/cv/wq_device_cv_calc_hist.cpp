// Registered kernel "cv_calc_hist": per-element scaled value with an upper cut, the bin step of a
// histogram. Not built yet: a launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_calc_hist)
