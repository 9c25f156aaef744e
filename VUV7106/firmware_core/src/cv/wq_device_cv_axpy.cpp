// Registered kernel "cv_axpy": per-channel scalar times tensor plus tensor, fp32. Not built yet: a
// launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_axpy)
