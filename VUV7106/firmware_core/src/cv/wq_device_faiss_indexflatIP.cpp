// Registered kernel "faiss_api_indexflatIP": flat inner-product vector search. Not built yet: a
// launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(faiss_api_indexflatIP)
