// The QY7102's rule chain of layer deployment, in the order the rules are
// tried (the first row whose kind matches decides).
#include <vector>

#include "optimizer/deploy/graph_deploy.h"

namespace qycompiler {

namespace {

const std::vector<deploy_rule_t> kQY7102Chain = {
    DEPLOY_LAYER_RULE(QYNET_WHERE, lower_where_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_MASKED_SELECT, lower_masked_select_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_ACTIVE, lower_active_qy7102),
    DEPLOY_LAYER_RULE(QYNET_BROADCAST_BINARY, lower_floor_binary_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_ELTWISE_BINARY, lower_floor_binary_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_TOPK, lower_topk_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_NMS, lower_nms_to_cpu),
    DEPLOY_LAYER_RULE(QYNET_UPSAMPLEMASK, add_upsample_mask_index),
    DEPLOY_LAYER_RULE(QYNET_ARG, split_int32_arg),
    DEPLOY_LAYER_RULE(QYNET_CONV, deploy_conv_qy7102),
    DEPLOY_LAYER_RULE(QYNET_DECONV, deploy_deconv_qy7102),
};

const DeployChainRegistry::Reg qy7102_chain("QY7102", &kQY7102Chain);

}  // namespace

}  // namespace qycompiler
