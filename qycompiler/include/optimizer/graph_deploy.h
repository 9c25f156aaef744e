// Layer deployment: lowering of front-end layers to forms the selected chip
// runs. The settings are read from the environment on every call of the pass
// so that one process can compile with different settings.
#ifndef QYCOMPILER_GRAPH_DEPLOY_H_
#define QYCOMPILER_GRAPH_DEPLOY_H_

#include <set>
#include <string>

namespace qycompiler {

class Graph;
class GraphNode;

struct deploy_settings_t {
  std::set<int> disable_offloading;  // CPU_LAYER_TYPE_T values kept on the host
  bool disable_all_offloading = false;
  bool onnx_nms_tpu_enable = false;
};

// QYCOMPILER_DISABLE_CPU_OFFLOADING and QYCOMPILER_ONNX_NMS_TPU_ENABLE, read now.
deploy_settings_t read_deploy_settings();

// erf(in) into the tensor named `out`; intermediate tensors are named `prefix`
// followed by a fixed suffix.
void add_active_erf_layer(const std::string& in, const std::string& out, const std::string& prefix,
                          Graph* graph);

// Convolution rewrites; each returns true when it changed the graph.
bool fix_conv_small_input(GraphNode* layer, Graph* graph);
bool fix_conv_big_pad(GraphNode* layer, Graph* graph);
bool fix_conv_nonzero_pad(GraphNode* layer, Graph* graph);
bool fix_conv_weight_layer(GraphNode* layer, Graph* graph);
bool fix_big_dilation_conv(GraphNode* layer, Graph* graph);
bool fix_depthwise_dilation_for_int8(GraphNode* layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_DEPLOY_H_
