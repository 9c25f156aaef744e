/*
 * Registers BatchToSpaceND as the SpaceBatchMove template instantiated on
 * add_batch_to_space_layer.
 */
#include "ops/space_batch.h"

namespace qy {

using BatchToSpaceND = SpaceBatchMove<&add_batch_to_space_layer>;

QYTF_REGISTER(BatchToSpaceND, BatchToSpaceND);

}  // namespace qy
