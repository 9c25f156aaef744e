#include "cmd_gen/qy7102_global_layer_ctrl.h"

#include "qycompiler_log.h"

namespace qycompiler {

// Not generated yet: stopping here keeps a compile from succeeding with the
// layer's computation missing.
void qy7102_global_pooling_tf_ctrl(NetGraph*, Context*, const std::vector<int>&,
                                   const std::vector<int>&, const layer_param*) {
  QY_FATAL_NO_TRACE("qy7102_global_pooling_tf_ctrl: QYNET_POOLTF on QY7102 is not built yet");
}

void qy7102_global_adaptivepooling_ctrl(NetGraph*, Context*, const std::vector<int>&,
                                        const std::vector<int>&, const layer_param*) {
  QY_FATAL_NO_TRACE(
      "qy7102_global_adaptivepooling_ctrl: QYNET_ADAPTIVEPOOLING on QY7102 is not built yet");
}

}  // namespace qycompiler
