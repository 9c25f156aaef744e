#include "cmd_gen/qycompiler_cmdgen_ctrl.h"

#include <cstdio>
#include <memory>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "tensors/qycompiler_tensor_factory.h"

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

  qycompiler_layer::get_qycompiler_layer(type)->global_layer_proc_with_param(ctx, id);
  return 0;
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
