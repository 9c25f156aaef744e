// Layer flags before code generation and CPU debug layers of the net graph.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

// A layer whose input is also read by another layer must not overwrite it.
void NetGraph::check_inplace() {
  graph->foreach_layer_all([](GraphNode* layer) {
    if (layer->param.inplace_flag == 0) return;
    for (const GraphEdge* in : layer->get_input_tensors()) {
      if (in->get_dst_layers().empty()) {
        QYLOG(0) << "cannot find product layer for tensor id " << in->get_id();
        continue;
      }
      if (in->get_dst_layers().size() > 1) {
        layer->param.inplace_flag = 0;
        break;
      }
    }
  });
}

void NetGraph::add_cpu_debug_layers() {
  // Read at every call: the tensors to watch may change between nets.
  const char* env = getenv("QYCOMPILER_DUMP_TENSOR_BY_CPU");
  if (env == nullptr) return;
  const std::set<int> ids = string_to_set<int>(env);
  for (int id : ids) {
    GraphEdge* watched = graph->get_tensor_by_id(id);
    if (watched == nullptr) {
      QYLOG(2) << "tensor is not found for cpu_debug, tensor_id=" << id;
      continue;
    }
    const GraphNode* src = watched->get_src_layer();
    // id, data type, producer id and producer type of the watched tensor.
    const int32_t block[4] = {id, static_cast<int32_t>(watched->get_data_type()),
                              src != nullptr ? src->get_id() : -1,
                              src != nullptr ? static_cast<int32_t>(src->get_type())
                                             : static_cast<int32_t>(LAYER_UNKNOWN)};
    layer_param param(QYNET_CPU);
    param.layer_param_u.cpu_param.op_type = 88888;
    // The graph copies the block into the new layer.
    param.layer_param_u.cpu_param.param = const_cast<int32_t*>(block);
    param.layer_param_u.cpu_param.param_size = sizeof(block);
    GraphEdge* copy = graph->add_tensor(watched->get_name() + "@cpu_debug", watched->get_param());
    const std::vector<GraphNode*> users = watched->get_dst_layers();
    for (GraphNode* user : users) user->replace_input(watched, copy);
    graph->add_layer(param, std::vector<GraphEdge*>{watched}, std::vector<GraphEdge*>{copy});
  }
}

}  // namespace qycompiler
