#include "qycompiler_net_func.h"

#include <algorithm>

#include "graph/qycompiler_basics.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

bool in_group(const GraphNode* layer, const std::vector<int>& group) {
  return std::find(group.begin(), group.end(), layer->get_id()) != group.end();
}

void append_once(std::vector<int>& ids, int id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

bool is_tensor_from_out_of_group(const GraphEdge* tensor, const std::vector<int>& group) {
  const GraphNode* src = tensor->get_src_layer();
  return src == nullptr || !in_group(src, group);
}

bool is_tensor_point_out_of_group(const GraphEdge* tensor, const std::vector<int>& group) {
  const std::vector<GraphNode*>& dst = tensor->get_dst_layers();
  if (dst.empty()) return true;
  return std::any_of(dst.begin(), dst.end(),
                     [&](const GraphNode* l) { return !in_group(l, group); });
}

std::vector<int> get_group_in_neuron_tensor(const Graph* graph, const std::vector<int>& group) {
  std::vector<int> ids;
  for (int layer_id : group) {
    const GraphNode* layer = graph->must_get_layer_by_id(layer_id);
    for (const GraphEdge* t : layer->get_input_tensors()) {
      if (!is_NEURON(t->get_type()) && !t->is(QYNET_NEURON_SHAPE)) continue;
      if (is_tensor_from_out_of_group(t, group)) append_once(ids, t->get_id());
    }
  }
  return ids;
}

std::vector<int> get_group_out_tensor(const Graph* graph, const std::vector<int>& group) {
  std::vector<int> ids;
  for (int layer_id : group) {
    const GraphNode* layer = graph->must_get_layer_by_id(layer_id);
    for (const GraphEdge* t : layer->get_output_tensors()) {
      if (is_tensor_point_out_of_group(t, group)) append_once(ids, t->get_id());
    }
  }
  if (ids.empty()) QYLOG(0) << "cannot find the layer group out tensor";
  return ids;
}

}  // namespace qycompiler
