// Registered kernel "cv_cmulp": complex multiplication of the rows of a matrix by one vector. Not
// built yet: a launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_cmulp)
