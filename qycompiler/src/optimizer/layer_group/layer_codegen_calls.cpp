// The links between the code-generation loop of a static TPU subnet and the
// layer and tensor objects (declared with the rest of code generation,
// cmd_gen/qycompiler_cmdgen_ctrl.h): they trim a layer's input slices as the
// layer-group passes do, so they sit with those passes.
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

int call_gdma_include_layer_compiler(const GraphNode* layer, Context* ctx) {
  const int id = layer->get_id();
  char prefix[32];
  snprintf(prefix, sizeof(prefix), "LAYER_%d", id);
  QYFunc::instance()->dl_set_cmd_id_prefix(ctx->get_cmd_id_node(), prefix);

  const layer_type type = layer->get_type();
  const layer_param& param = layer->get_param();
  const bool winograd = type == QYNET_CONV && param.layer_param_u.conv_param.use_winograd > 0;
  QYLOG(4) << "Global layer id " << id << " layer type " << layer->get_name()
           << (winograd ? " winograd " : " ") << "compute";
  fputs("...", stdout);
  fflush(stdout);

  std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(type);
  LayerInProgress in_progress(obj != nullptr ? obj->net_graph : nullptr, layer);
  QY_ASSERT(obj != nullptr, "layer_id=%d type=%d name=%s has no layer class", id,
            static_cast<int>(type), layer->get_name().c_str());
  // A generator that reads past its inputs or outputs throws: the compile
  // ends here, while the layer is still the one in progress.
  try {
    obj->global_layer_proc_with_param(ctx, id);
  } catch (const std::exception& e) {
    QY_FATAL_NO_TRACE("global code generation failed: %s", e.what());
  }
  return 0;
}

void call_local_compute_layer_compiler(NetGraph* graph, Context* ctx, void* bdc_node,
                                       void* gdma_node, int layer_id, NetTimeStep* ts, int ts_idx,
                                       bool d_split, bool h_split, bool w_split,
                                       group_type_t group_type) {
  (void)ctx;
  const layer_type type = graph->get_layer_type(layer_id);
  char prefix[32];
  snprintf(prefix, sizeof(prefix), "LAYER_%d", layer_id);
  QYFunc* func = QYFunc::instance();
  func->dl_set_cmd_id_prefix(static_cast<cmd_id_node*>(bdc_node), prefix);
  func->dl_set_cmd_id_prefix(static_cast<cmd_id_node*>(gdma_node), prefix);

  const layer_param& param = graph->get_layer_param(layer_id);
  const std::vector<int> inputs = graph->get_layer_input_tensors(layer_id);
  GraphNode* layer = graph->get_layer_by_id(layer_id);
  QY_ASSERT(layer != nullptr, "layer_id=%d does not exist", layer_id);
  if (inputs.size() > 1) {
    const bool winograd = type == QYNET_CONV && param.layer_param_u.conv_param.use_winograd > 0;
    QYLOG(4) << "layer id " << layer_id << " layer type " << layer->get_name()
             << (winograd ? " winograd " : "")
             << (ts->get_use_double_buffer_flag(inputs[1]) ? " use double buffer " : "")
             << " compute";
    fputs(".", stdout);
    fflush(stdout);
  }
  // Rows and columns of each input slice the layer does not use.
  const int n = static_cast<int>(inputs.size());
  std::vector<int> top(n), bottom(n), left(n), right(n);
  backslice_optimize_relate_cal(layer, n, top.data(), bottom.data(), left.data(), right.data(),
                                true, group_type);
  std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(type);
  LayerInProgress in_progress(graph, layer);
  QY_ASSERT(obj != nullptr, "layer_id=%d type=%d name=%s has no layer class", layer_id,
            static_cast<int>(type), layer->get_name().c_str());
  try {
    obj->local_layer_proc_with_param(bdc_node, gdma_node, layer_id, ts, ts_idx, d_split, h_split,
                                     w_split, top.data(), bottom.data(), left.data(), right.data(),
                                     group_type);
  } catch (const std::exception& e) {
    QY_FATAL_NO_TRACE("local code generation failed: %s", e.what());
  }
}

void call_tensor_gdma_operation(NetGraph* graph, Context* ctx, void* gdma_node,
                                std::pair<int, ld_st_type>& move, NetTimeStep* ts, int ts_idx,
                                group_type_t group_type) {
  // The tensor move names its own commands; no prefix here.
  std::shared_ptr<qycompiler_tensor> obj = graph->get_qycompiler_tensor(move.first);
  QY_ASSERT(obj != nullptr, "tensor_id=%d has no tensor class", move.first);
  obj->gdma_operation(ctx, gdma_node, move.first, ts, ts_idx, move.second, group_type);
}

}  // namespace qycompiler
