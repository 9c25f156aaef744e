// QY7104 local forms: one layer slice in local memory inside a layer
// group, turned into the local kernels of the QY7104 backend.
#include <cstdint>

#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Not generated yet: stopping here keeps a compile from succeeding with the
// layer's computation missing.
void qy7104_stride_calculate_forward_local(DATA_TYPE_T, DATA_TYPE_T, DATA_TYPE_T,
                                           const layer_param*, uint32_t, uint32_t, uint32_t,
                                           uint32_t, int*, int*, int*, uint32_t*, uint32_t*,
                                           uint32_t*, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_stride_calculate_forward_local: local QYNET_STRIDECALC on QY7104 is not built yet");
}

void qy7104_fc_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int, int, int*,
                             int, int, int, int, float, void*) {
  QY_FATAL_NO_TRACE("qy7104_fc_forward_local: local QYNET_FC on QY7104 is not built yet");
}

void qy7104_permute_forward_local(DATA_TYPE_T, const layer_param*, int, int, int*, int*, void*) {
  QY_FATAL_NO_TRACE("qy7104_permute_forward_local: local QYNET_PERMUTE on QY7104 is not built yet");
}

void qy7104_interleave_forward_local(DATA_TYPE_T, const layer_param*, unsigned, unsigned, unsigned,
                                     unsigned*, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_interleave_forward_local: local QYNET_INTERLEAVE on QY7104 is not built yet");
}

void qy7104_eltwise_binary_ex_forward_local(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t*, int, int, int, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_eltwise_binary_ex_forward_local: QYNET_ELTWISE_BINARY_EX on QY7104 is not built yet");
}

void qy7104_arithshift_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int*,
                                     int*, int, int, int, int, int*, int, int, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_arithshift_forward_local: QYNET_ARITH_SHIFT on QY7104 is not built yet");
}

void qy7104_bitwise_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int*, int*,
                                  int, int, int, int, void*) {
  QY_FATAL_NO_TRACE("qy7104_bitwise_forward_local: QYNET_BITWISE on QY7104 is not built yet");
}

void qy7104_lrn_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, const int*, int, bool,
                              void*, void*) {
  QY_FATAL_NO_TRACE("qy7104_lrn_forward_local: local QYNET_LRN on QY7104 is not built yet");
}

}  // namespace qycompiler
