#include "cmd_gen/qy7102_global_layer_ctrl.h"

#include "cmd_gen/global_concat_arrays.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc_7102.h"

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

void qy7102_global_concat_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "concat layer";
  const int axis = param->layer_param_u.concat_param.concat_axis;
  global_concat_arrays a = collect_global_concat_arrays(graph, in_tensors, out_tensors);
  auto* f = dynamic_cast<QYFunc7102*>(QYFunc::instance());
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY7102's", __func__);
  }
  f->dl_nodechip_concat(axis, a.out_dims, static_cast<int>(in_tensors.size()), a.addrs.data(),
                        a.out_addr, a.shape_rows(), a.out_shape, a.flags.data(),
                        ctx->get_cmd_id_node());
}

}  // namespace qycompiler
