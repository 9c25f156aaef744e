// The QY7104's rule chain of layer deployment, in the order the rules are
// tried (the first row whose kind matches decides).
#include <vector>

#include "optimizer/deploy/graph_deploy.h"

namespace qycompiler {

namespace {

// Position in this list is part of a row's meaning: DEPLOY_DISABLED_CPU_RULE comes first and is
// asked before the other CPU rows. Some kinds share one handler, so a change to it reaches several
// rows: both binary kinds use lower_floor_binary_to_cpu, the two 3-D convolution kinds use
// refuse_asym_conv3d_qy7104, and the three PADDLE kinds use fuse_paddle_yolov3.
const std::vector<deploy_rule_t> kQY7104Chain = {
    DEPLOY_DISABLED_CPU_RULE,
    DEPLOY_CPU_RULE(GATHER, offload_gather),
    DEPLOY_CPU_RULE(WHERE_SQUEEZE_GATHER, offload_where_squeeze_gather),
    DEPLOY_CPU_RULE(NMS, offload_nms),
    DEPLOY_CPU_RULE(TOPK, offload_topk),
    DEPLOY_CPU_RULE(WHERE, offload_where),
    DEPLOY_LAYER_RULE(QYNET_LUT, widen_lut_table),
    DEPLOY_LAYER_RULE(QYNET_ACTIVE, active_to_int_table),
    DEPLOY_LAYER_RULE(QYNET_BROADCAST_BINARY, lower_floor_binary_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_ELTWISE_BINARY, lower_floor_binary_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_CONV, deploy_conv_qy7104),
    DEPLOY_LAYER_RULE(QYNET_ARITH_SHIFT, shift_tensor_as_neuron),
    DEPLOY_LAYER_RULE(QYNET_NMS, large_nms_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_DEFORM_CONV, deploy_deform_conv),
    DEPLOY_LAYER_RULE(QYNET_DECONV, deploy_large_stride_deconv),
    DEPLOY_LAYER_RULE(QYNET_CONV3D, refuse_asym_conv3d_qy7104),
    DEPLOY_LAYER_RULE(QYNET_DECONV3D, refuse_asym_conv3d_qy7104),
    DEPLOY_CPU_RULE(SSD_DETECT_OUT, offload_ssd_detect_out),
    DEPLOY_LAYER_RULE(QYNET_REDUCE_FULL, deploy_reduce_full),
    DEPLOY_CPU_RULE(PADDLE_YOLO_BOX, fuse_paddle_yolov3),
    DEPLOY_CPU_RULE(PADDLE_MULTICLASS_NMS, fuse_paddle_yolov3),
    DEPLOY_CPU_RULE(PADDLE_MATRIX_NMS, fuse_paddle_yolov3),
    DEPLOY_CPU_RULE(YOLOV3_DETECT_OUT, offload_yolov3_detect_out),
    DEPLOY_CPU_RULE(ONNX_NMS, convert_onnx_nms),
    DEPLOY_LAYER_RULE(QYNET_TEMPORAL_SHIFT, deploy_temporal_shift),
};

// Runs during static initialisation and hands over the address of the chain, not a copy made here.
// It must stay behind kQY7104Chain: objects of one translation unit are constructed in order of
// definition.
const DeployChainRegistry::Reg qy7104_chain("QY7104", &kQY7104Chain);

}  // namespace

}  // namespace qycompiler
