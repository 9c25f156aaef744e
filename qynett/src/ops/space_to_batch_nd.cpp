#include "ops/space_batch.h"

namespace qy {

using SpaceToBatchND = SpaceBatchMove<&add_space_to_batch_layer>;

QYTF_REGISTER(SpaceToBatchND, SpaceToBatchND);

}  // namespace qy
