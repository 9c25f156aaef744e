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

#define QY7102_PENDING_GLOBAL_CTRL(NAME, TYPE)                                     \
  void NAME(NetGraph*, Context*, const std::vector<int>&, const std::vector<int>&, \
            const layer_param*) {                                                  \
    QY_FATAL_NO_TRACE(#NAME ": " TYPE " on QY7102 is not built yet");              \
  }
QY7102_GENERIC_GLOBAL_CTRLS(QY7102_PENDING_GLOBAL_CTRL)
QY7102_SLICE_FAMILY_GLOBAL_CTRLS(QY7102_PENDING_GLOBAL_CTRL)

void qy7102_stride_calculate_forward_local(DATA_TYPE_T, const layer_param*, uint32_t, uint32_t,
                                           uint32_t, int*, int*, uint32_t*, void*) {
  QY_FATAL_NO_TRACE(
      "qy7102_stride_calculate_forward_local: local QYNET_STRIDECALC on QY7102 is not built yet");
}

void qy7102_crop_forward_local(int, int, int*, int*, int, int, int, int, void*) {
  QY_FATAL_NO_TRACE("qy7102_crop_forward_local: local QYNET_CROP on QY7102 is not built yet");
}

QY7102_NORM_SELECT_GLOBAL_CTRLS(QY7102_PENDING_GLOBAL_CTRL)
QY7102_ROI_GLOBAL_CTRLS(QY7102_PENDING_GLOBAL_CTRL)

void qy7102_lrn_forward_local(const layer_param*, int, int, int, const int*, bool, void*, void*) {
  QY_FATAL_NO_TRACE("qy7102_lrn_forward_local: local QYNET_LRN on QY7102 is not built yet");
}

}  // namespace qycompiler
