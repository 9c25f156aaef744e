// The QY7104X's rule chain of layer deployment, in the order the rules are
// tried (the first row whose kind matches decides).
#include <vector>

#include "optimizer/deploy/graph_deploy.h"

namespace qycompiler {

namespace {

const std::vector<deploy_rule_t> kQY7104XChain = {
    DEPLOY_DISABLED_CPU_RULE,
    DEPLOY_CPU_RULE(GATHER, offload_gather),
    DEPLOY_CPU_RULE(EMBEDDING_BAG, offload_embedding_bag),
    DEPLOY_LAYER_RULE(QYNET_ACTIVE, active_to_float_table),
    DEPLOY_LAYER_RULE(QYNET_INT32_REQUANT, align_int32_requant),
    DEPLOY_LAYER_RULE(QYNET_BATCH_MATMUL, align_batch_matmul),
    DEPLOY_CPU_RULE(SSD_DETECT_OUT, offload_ssd_detect_out),
    DEPLOY_LAYER_RULE(QYNET_LUT, reshape_lut_table),
    DEPLOY_CPU_RULE(TENSORFLOW_GATHERND, offload_tf_gathernd),
    DEPLOY_CPU_RULE(ROIALIGN, offload_roi_align),
    DEPLOY_CPU_RULE(PYTORCH_ROI_ALIGN, offload_pytorch_roi_align),
    DEPLOY_LAYER_RULE(QYNET_BIASADD, biasadd_to_broadcast),
    DEPLOY_LAYER_RULE(QYNET_CONV, deploy_conv_qy7104x),
    DEPLOY_LAYER_RULE(QYNET_CONV3D, conv3d_fix8b_to_sums),
    DEPLOY_LAYER_RULE(QYNET_BROADCAST_BINARY, broadcast_to_eltwise),
    DEPLOY_LAYER_RULE(QYNET_DEPTH2SPACE, depth2space_channels_first),
    DEPLOY_LAYER_RULE(QYNET_POOL, fix_pool_stride_past_cmd),
    DEPLOY_CPU_RULE(PADDLE_YOLO_BOX, fuse_paddle_yolov3),
    DEPLOY_CPU_RULE(PADDLE_MULTICLASS_NMS, fuse_paddle_yolov3),
    DEPLOY_CPU_RULE(PADDLE_MATRIX_NMS, fuse_paddle_yolov3),
    DEPLOY_CPU_RULE(YOLOV3_DETECT_OUT, offload_yolov3_detect_out),
    DEPLOY_CPU_RULE(ONNX_NMS, convert_onnx_nms),
    DEPLOY_CPU_RULE(GRID_SAMPLER, offload_grid_sampler),
    DEPLOY_LAYER_RULE(QYNET_MASKED_SELECT, int_mask_for_select),
    DEPLOY_LAYER_RULE(QYNET_MULTI_MASKED_SELECT, int_mask_for_select),
    DEPLOY_CPU_RULE(RPN, offload_rpn),
    DEPLOY_CPU_RULE(INDEX_PUT, offload_index_put),
    DEPLOY_LAYER_RULE(QYNET_DEFORM_CONV, deploy_deform_conv),
};

const DeployChainRegistry::Reg qy7104x_chain("QY7104X", &kQY7104XChain);

}  // namespace

}  // namespace qycompiler
