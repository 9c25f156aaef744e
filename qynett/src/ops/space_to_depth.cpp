#include "ops/depth_space.h"

namespace qy {

using SpaceToDepth = DepthSpaceMove<1>;
QYTF_REGISTER(SpaceToDepth, SpaceToDepth);

}  // namespace qy
