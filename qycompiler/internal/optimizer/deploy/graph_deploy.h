// Layer deployment: lowering of front-end layers to forms the selected chip
// runs. The settings are read from the environment on every call of the pass
// so that one process can compile with different settings.
#ifndef QYCOMPILER_GRAPH_DEPLOY_H_
#define QYCOMPILER_GRAPH_DEPLOY_H_

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qyfunc/chip_registry.h"

namespace qycompiler {

class Graph;
class GraphNode;
class NetGraph;

struct deploy_settings_t {
  std::set<int> disable_offloading;  // CPU_LAYER_TYPE_T values kept on the host
  bool disable_all_offloading = false;
  bool onnx_nms_tpu_enable = false;
};

// QYCOMPILER_DISABLE_CPU_OFFLOADING and QYCOMPILER_ONNX_NMS_TPU_ENABLE, read now.
deploy_settings_t read_deploy_settings();

// What one sweep of the per-chip rule chains works with.
struct deploy_ctx_t {
  NetGraph* net;
  Graph* graph;
  deploy_settings_t settings;
};

// A rule rewrites the layer it matched (or leaves it); true ends the sweep.
using deploy_rule_fn = bool (*)(deploy_ctx_t& ctx, GraphNode* layer);

enum deploy_match_t {
  MATCH_LAYER,         // `kind` is a layer_type
  MATCH_CPU_OP,        // `kind` is the CPU_LAYER_TYPE_T of a CPU layer
  MATCH_DISABLED_CPU,  // a CPU layer that the settings keep on the host
};

// One row of a chain: the first row whose kind matches decides.
struct deploy_rule_t {
  deploy_match_t match;
  int kind;
  deploy_rule_fn fn;
  const char* what;
};

// A chain written as data, so that the first-match order reads as it runs:
// one row per (layer kind or CPU op kind, rule), walked by run_deploy_sweep.
#define DEPLOY_LAYER_RULE(type, fn) \
  { MATCH_LAYER, type, fn, #type }
#define DEPLOY_CPU_RULE(op, fn) \
  { MATCH_CPU_OP, CPU_##op, fn, "CPU " #op }
#define DEPLOY_DISABLED_CPU_RULE \
  { MATCH_DISABLED_CPU, -1, deploy_stays, "CPU op kept on the host" }

// The chains by the name a chip's description gives (TPUInfo::deploy_chain),
// each registered from its chip's folder:
// `const DeployChainRegistry::Reg r("QY7104", &kQY7104Chain);`.
using DeployChainRegistry = ChipRegistry<const std::vector<deploy_rule_t>*>;

// The rule chain of a chip generation (qytpu_arch); empty when it has none.
const std::vector<deploy_rule_t>& deploy_rule_chain(int qytpu_arch);
// The chain registered under `name`; a name without one ends the process.
const std::vector<deploy_rule_t>& deploy_rule_chain_named(const char* name);
bool deploy_rule_matches(const deploy_rule_t& rule, const GraphNode* layer,
                         const deploy_settings_t& settings);
// One sweep over the layers present now; false when a rule ended it early.
bool run_deploy_sweep(deploy_ctx_t& ctx, const std::vector<deploy_rule_t>& chain);
// The QY7104's private input copies for activations with shared inputs.
void deploy_active_input_copies(Graph* graph);

// The layer and the layers below it up to `depth` consumer steps (depth
// first; a layer is expanded once).
LayerSet gather_layers(GraphNode* layer, int depth);
// A deformable convolution becomes a host-CPU gather of the sampled blocks
// and a plain convolution with stride = kernel; returns true.
bool deform_conv_layer_deploy(GraphNode* layer, Graph* graph);
bool deploy_deform_conv(deploy_ctx_t& ctx, GraphNode* layer);

// The rules of the chains, by family.
bool deploy_stays(deploy_ctx_t& ctx, GraphNode* layer);
bool lower_where_to_cpu(deploy_ctx_t& ctx, GraphNode* layer);
bool lower_masked_select_to_cpu(deploy_ctx_t& ctx, GraphNode* layer);
bool lower_active_qy7102(deploy_ctx_t& ctx, GraphNode* layer);
bool lower_floor_binary_to_cpu(deploy_ctx_t& ctx, GraphNode* layer);
bool lower_topk_to_cpu(deploy_ctx_t& ctx, GraphNode* layer);
bool lower_nms_to_cpu(deploy_ctx_t& ctx, GraphNode* layer);
bool add_upsample_mask_index(deploy_ctx_t& ctx, GraphNode* layer);
bool split_int32_arg(deploy_ctx_t& ctx, GraphNode* layer);
bool deploy_conv_qy7102(deploy_ctx_t& ctx, GraphNode* layer);
bool deploy_deconv_qy7102(deploy_ctx_t& ctx, GraphNode* layer);

bool offload_gather(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_where_squeeze_gather(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_nms(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_topk(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_where(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_ssd_detect_out(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_yolov3_detect_out(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_embedding_bag(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_tf_gathernd(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_roi_align(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_pytorch_roi_align(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_grid_sampler(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_rpn(deploy_ctx_t& ctx, GraphNode* layer);
bool offload_index_put(deploy_ctx_t& ctx, GraphNode* layer);

bool fuse_paddle_yolov3(deploy_ctx_t& ctx, GraphNode* layer);
bool convert_onnx_nms(deploy_ctx_t& ctx, GraphNode* layer);

bool widen_lut_table(deploy_ctx_t& ctx, GraphNode* layer);
bool active_to_int_table(deploy_ctx_t& ctx, GraphNode* layer);
bool active_to_float_table(deploy_ctx_t& ctx, GraphNode* layer);
bool deploy_conv_qy7104(deploy_ctx_t& ctx, GraphNode* layer);
bool deploy_conv_qy7104x(deploy_ctx_t& ctx, GraphNode* layer);
bool conv3d_fix8b_to_sums(deploy_ctx_t& ctx, GraphNode* layer);
bool shift_tensor_as_neuron(deploy_ctx_t& ctx, GraphNode* layer);
bool large_nms_to_cpu(deploy_ctx_t& ctx, GraphNode* layer);
bool deploy_large_stride_deconv(deploy_ctx_t& ctx, GraphNode* layer);
bool deploy_reduce_full(deploy_ctx_t& ctx, GraphNode* layer);
bool deploy_temporal_shift(deploy_ctx_t& ctx, GraphNode* layer);
bool align_int32_requant(deploy_ctx_t& ctx, GraphNode* layer);
bool align_batch_matmul(deploy_ctx_t& ctx, GraphNode* layer);
bool reshape_lut_table(deploy_ctx_t& ctx, GraphNode* layer);
bool biasadd_to_broadcast(deploy_ctx_t& ctx, GraphNode* layer);
bool broadcast_to_eltwise(deploy_ctx_t& ctx, GraphNode* layer);
bool depth2space_channels_first(deploy_ctx_t& ctx, GraphNode* layer);
bool int_mask_for_select(deploy_ctx_t& ctx, GraphNode* layer);

// The 8-bit activation table's inputs run through the activation on the
// host: entry i is the activation of code i scaled by the input scale.
std::vector<float> active_table_values(const GraphNode* layer);

// erf(in) into the tensor named `out`; intermediate tensors are named `prefix`
// followed by a fixed suffix.
void add_active_erf_layer(const std::string& in, const std::string& out, const std::string& prefix,
                          Graph* graph);

// Convolution rewrites; each returns true when it changed the graph.
bool fix_conv_small_input(GraphNode* layer, Graph* graph);
// Stops the compile, naming the layer, at an asymmetric 8-bit convolution
// with a zero point or pad value other than 0 on `chip`, whose convolutions
// take none.
void refuse_asym_conv_without_zero_points(const GraphNode* layer, const char* chip);
// The same for an asymmetric 8-bit deconvolution on `chip`.
void refuse_asym_deconv_without_zero_points(const GraphNode* layer, const char* chip);
// The QY7104's 3-D convolutions and deconvolutions take none either.
bool refuse_asym_conv3d_qy7104(deploy_ctx_t& ctx, GraphNode* layer);
bool fix_conv_big_pad(GraphNode* layer, Graph* graph);
bool fix_conv_nonzero_pad(GraphNode* layer, Graph* graph);
bool split_depthwise_wide_relu(GraphNode* layer, Graph* graph);
bool unsigned_asym_depthwise_requant_apart(GraphNode* layer, Graph* graph);
bool unsigned_asym_depthwise_as_symmetric(GraphNode* layer, Graph* graph);
bool unsigned_depthwise_into_signed(GraphNode* layer, Graph* graph);
bool fix_conv_stride_past_cmd(GraphNode* layer, Graph* graph);
// Whether fix_pool_stride_past_cmd mends the float pooling's stride.
bool pool_stride_mendable(const GraphNode* layer);
bool fix_pool_stride_past_cmd(deploy_ctx_t& ctx, GraphNode* layer);
bool fix_conv_weight_layer(GraphNode* layer, Graph* graph);
bool fix_big_dilation_conv(GraphNode* layer, Graph* graph);
bool fix_dilated_conv_dead_taps(GraphNode* layer);
bool fix_depthwise_dilation_for_int8(GraphNode* layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_DEPLOY_H_
