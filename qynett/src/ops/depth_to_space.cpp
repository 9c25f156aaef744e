/*
 * Registers DepthToSpace as the DepthSpaceMove template instantiated with argument 0.
 */
#include "ops/depth_space.h"

namespace qy {

using DepthToSpace = DepthSpaceMove<0>;
QYTF_REGISTER(DepthToSpace, DepthToSpace);

}  // namespace qy
