// The per-chip rule chains of layer deployment, written as data so that the
// first-match order reads as it runs: one row per (layer kind or CPU op
// kind, rule), walked by run_deploy_sweep.
#include <cstring>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/graph_deploy.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

bool deploy_stays(deploy_ctx_t&, GraphNode*) { return false; }

namespace {

#define LAYER_RULE(type, fn) \
  { MATCH_LAYER, type, fn, #type }
#define CPU_RULE(op, fn) \
  { MATCH_CPU_OP, CPU_##op, fn, "CPU " #op }
#define DISABLED_CPU_RULE \
  { MATCH_DISABLED_CPU, -1, deploy_stays, "CPU op kept on the host" }

const std::vector<deploy_rule_t> kQY7102Chain = {
    LAYER_RULE(QYNET_WHERE, lower_where_to_cpu),
    LAYER_RULE(QYNET_MASKED_SELECT, lower_masked_select_to_cpu),
    LAYER_RULE(QYNET_ACTIVE, lower_active_qy7102),
    LAYER_RULE(QYNET_BROADCAST_BINARY, lower_floor_binary_to_cpu),
    LAYER_RULE(QYNET_ELTWISE_BINARY, lower_floor_binary_to_cpu),
    LAYER_RULE(QYNET_TOPK, lower_topk_to_cpu),
    LAYER_RULE(QYNET_NMS, lower_nms_to_cpu),
    LAYER_RULE(QYNET_UPSAMPLEMASK, add_upsample_mask_index),
    LAYER_RULE(QYNET_ARG, split_int32_arg),
    LAYER_RULE(QYNET_CONV, deploy_conv_qy7102),
};

const std::vector<deploy_rule_t> kQY7104Chain = {
    DISABLED_CPU_RULE,
    CPU_RULE(GATHER, offload_gather),
    CPU_RULE(WHERE_SQUEEZE_GATHER, offload_where_squeeze_gather),
    CPU_RULE(NMS, offload_nms),
    CPU_RULE(TOPK, offload_topk),
    CPU_RULE(WHERE, offload_where),
    LAYER_RULE(QYNET_LUT, widen_lut_table),
    LAYER_RULE(QYNET_ACTIVE, active_to_int_table),
    LAYER_RULE(QYNET_BROADCAST_BINARY, lower_floor_binary_to_cpu),
    LAYER_RULE(QYNET_ELTWISE_BINARY, lower_floor_binary_to_cpu),
    LAYER_RULE(QYNET_CONV, deploy_conv_qy7104),
    LAYER_RULE(QYNET_ARITH_SHIFT, shift_tensor_as_neuron),
    LAYER_RULE(QYNET_NMS, large_nms_to_cpu),
    LAYER_RULE(QYNET_DEFORM_CONV, deploy_deform_conv),
    LAYER_RULE(QYNET_DECONV, deploy_large_stride_deconv),
    CPU_RULE(SSD_DETECT_OUT, offload_ssd_detect_out),
    LAYER_RULE(QYNET_REDUCE_FULL, deploy_reduce_full),
    CPU_RULE(PADDLE_YOLO_BOX, fuse_paddle_yolov3),
    CPU_RULE(PADDLE_MULTICLASS_NMS, fuse_paddle_yolov3),
    CPU_RULE(PADDLE_MATRIX_NMS, fuse_paddle_yolov3),
    CPU_RULE(YOLOV3_DETECT_OUT, offload_yolov3_detect_out),
    CPU_RULE(ONNX_NMS, convert_onnx_nms),
    LAYER_RULE(QYNET_TEMPORAL_SHIFT, deploy_temporal_shift),
};

const std::vector<deploy_rule_t> kQY7104XChain = {
    DISABLED_CPU_RULE,
    CPU_RULE(GATHER, offload_gather),
    CPU_RULE(EMBEDDING_BAG, offload_embedding_bag),
    LAYER_RULE(QYNET_ACTIVE, active_to_float_table),
    LAYER_RULE(QYNET_INT32_REQUANT, align_int32_requant),
    LAYER_RULE(QYNET_BATCH_MATMUL, align_batch_matmul),
    CPU_RULE(SSD_DETECT_OUT, offload_ssd_detect_out),
    LAYER_RULE(QYNET_LUT, reshape_lut_table),
    CPU_RULE(TENSORFLOW_GATHERND, offload_tf_gathernd),
    CPU_RULE(ROIALIGN, offload_roi_align),
    CPU_RULE(PYTORCH_ROI_ALIGN, offload_pytorch_roi_align),
    LAYER_RULE(QYNET_BIASADD, biasadd_to_broadcast),
    LAYER_RULE(QYNET_CONV, deploy_conv_qy7104x),
    LAYER_RULE(QYNET_CONV3D, conv3d_fix8b_to_sums),
    LAYER_RULE(QYNET_BROADCAST_BINARY, broadcast_to_eltwise),
    CPU_RULE(PADDLE_YOLO_BOX, fuse_paddle_yolov3),
    CPU_RULE(PADDLE_MULTICLASS_NMS, fuse_paddle_yolov3),
    CPU_RULE(PADDLE_MATRIX_NMS, fuse_paddle_yolov3),
    CPU_RULE(YOLOV3_DETECT_OUT, offload_yolov3_detect_out),
    CPU_RULE(ONNX_NMS, convert_onnx_nms),
    CPU_RULE(GRID_SAMPLER, offload_grid_sampler),
    LAYER_RULE(QYNET_MASKED_SELECT, int_mask_for_select),
    LAYER_RULE(QYNET_MULTI_MASKED_SELECT, int_mask_for_select),
    CPU_RULE(RPN, offload_rpn),
    CPU_RULE(INDEX_PUT, offload_index_put),
    LAYER_RULE(QYNET_DEFORM_CONV, deploy_deform_conv),
};

#undef LAYER_RULE
#undef CPU_RULE
#undef DISABLED_CPU_RULE

const std::vector<deploy_rule_t> kNoChain;

// The chains by the name a chip's description gives.
const struct {
  const char* name;
  const std::vector<deploy_rule_t>* chain;
} kChainsByName[] = {
    {"QY7102", &kQY7102Chain},
    {"QY7104", &kQY7104Chain},
    {"QY7104X", &kQY7104XChain},
};

}  // namespace

const std::vector<deploy_rule_t>& deploy_rule_chain(int qytpu_arch) {
  if (qytpu_arch < 0 || qytpu_arch >= UNKNOWN_ARCH) return kNoChain;
  const char* name = TPUInfo::deploy_chain(static_cast<enum qytpu_arch>(qytpu_arch));
  if (name == nullptr) return kNoChain;
  for (const auto& row : kChainsByName) {
    if (std::strcmp(row.name, name) == 0) return *row.chain;
  }
  QY_FATAL_NO_TRACE("no deploy-rule chain named %s", name);
}

}  // namespace qycompiler
