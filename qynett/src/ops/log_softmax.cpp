/*
 * Registers LogSoftmax as LastAxisSoftmax instantiated with add_log_softmax_layer.
 */
#include "ops/softmax.h"

namespace qy {

using LogSoftmax = LastAxisSoftmax<add_log_softmax_layer>;
QYTF_REGISTER(LogSoftmax, LogSoftmax);

}  // namespace qy
