#include "ops/softmax.h"

namespace qy {

using Softmax = LastAxisSoftmax<add_softmax_layer>;
QYTF_REGISTER(Softmax, Softmax);

}  // namespace qy
