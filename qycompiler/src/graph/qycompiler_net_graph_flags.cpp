// Layer flags before code generation, CPU debug layers, expand-dims and
// squeeze wrappers, and connected regions of the net graph.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qycpu_params.h"

namespace qycompiler {

// Prepares the net graph for code generation by editing its layers and tensors in place. One pass
// computes each layer's in-place and intermediate-buffer flags, and another clears the in-place
// flag where an input is shared. The clearing pass has to come second, since the first resets and
// recomputes the flag. Other methods route watched tensors through CPU debug layers, add or remove
// a leading dimension of 1, and collect the layers and tensors reachable from a start layer.
void NetGraph::set_layer_inplace_and_imm_buffer() {
  graph->foreach_layer_all([this](GraphNode* layer) {
    if (layer->is(LAYER_UNKNOWN)) return;
    layer->param.inplace_flag = 0;
    set_layer_inplace(layer->get_id(), layer->param, get_layer_data_type(layer));
    const std::vector<GraphEdge*>& ins = layer->get_input_tensors();
    // Layers that leave here keep whatever imm_buffer_flag they already had; only the in-place
    // flag has been recomputed for them.
    if (!layer->can_be_local() || ins.empty()) return;

    const bool is_3d = layer->is(QYNET_GROUP_NORM) || layer->is(QYNET_CONV3D) ||
                       layer->is(QYNET_POOL3D) || layer->is(QYNET_DECONV3D);
    // The group decides how height, width and depth are read from the tensor, so the 3D layer
    // types need their own.
    const group_type_t group = is_3d ? GROUP_3D : GROUP_NORMAL;
    std::vector<std::vector<int>> rows;
    // Holds pointers into rows, which therefore has to stay alive until get_imm_size has returned.
    std::vector<const int*> shapes;
    rows.reserve(ins.size());
    for (const GraphEdge* in : ins) {
      rows.push_back({in->get_nums(), in->get_channels(), in->get_height(group),
                      in->get_width(group), in->get_depth(group)});
      shapes.push_back(rows.back().data());
    }
    layer->param.imm_buffer_flag = layer->get_imm_size(shapes.data()) != 0 ? 1 : 0;
  });
}

// A layer whose input is also read by another layer must not overwrite it.
void NetGraph::check_inplace() {
  graph->foreach_layer_all([](GraphNode* layer) {
    if (layer->param.inplace_flag == 0) return;
    for (const GraphEdge* in : layer->get_input_tensors()) {
      if (in->get_dst_layers().empty()) {
        QYLOG(0) << "cannot find product layer for tensor id " << in->get_id();
        continue;
      }
      // One shared input settles it for the whole layer, so the scan stops at the first.
      if (in->get_dst_layers().size() > 1) {
        layer->param.inplace_flag = 0;
        break;
      }
    }
  });
}

// Call this right after adding the CPU layer it is meant for: the target is found by position in
// the graph, not passed in. flags must hold num entries, one for each output in order.
void NetGraph::set_last_cpulayer_use_max_as_th(bool* flags, int num) {
  GraphNode* last_layer = graph->find_layer([](GraphNode*) { return true; }, true);
  QY_ASSERT(last_layer, "add_cpu_layer should be forward before set use_max_as_th");
  QY_ASSERT(last_layer->param.layer_type == QYNET_CPU, "last layer must be cpu layer");
  QY_ASSERT(last_layer->outs.size() == (unsigned int)num,
            "use_max_as_th should be per output tensor!");
  for (int i = 0; i < num; ++i) last_layer->outs[i]->param.use_max_as_th = flags[i] ? 1 : 0;
}

void NetGraph::add_cpu_debug_layers() {
  // Read at every call: the tensors to watch may change between nets.
  const char* env = getenv("QYCOMPILER_DUMP_TENSOR_BY_CPU");
  if (env == nullptr) return;
  // A set, so an id listed twice still gets a single debug layer.
  const std::set<int> ids = string_to_set<int>(env);
  for (int id : ids) {
    GraphEdge* watched = graph->get_tensor_by_id(id);
    if (watched == nullptr) {
      QYLOG(2) << "tensor is not found for cpu_debug, tensor_id=" << id;
      continue;
    }
    const GraphNode* src = watched->get_src_layer();
    cpu_debug_param_t block;
    block.tensor_id = id;
    block.data_type = static_cast<int32_t>(watched->get_data_type());
    // A tensor without a producer is recorded with source id -1 and type LAYER_UNKNOWN.
    block.src_layer_id = src != nullptr ? src->get_id() : -1;
    block.src_layer_type = static_cast<int32_t>(src != nullptr ? src->get_type() : LAYER_UNKNOWN);
    layer_param param(QYNET_CPU);
    param.layer_param_u.cpu_param.op_type = CPU_DEBUG;
    // The new layer keeps its own copy of the block.
    param.layer_param_u.cpu_param.param = &block;
    param.layer_param_u.cpu_param.param_size = sizeof(block);
    GraphEdge* copy = graph->add_tensor(watched->get_name() + "@cpu_debug", watched->get_param());
    // Taken by value and before the debug layer exists. The loop thus doesn't walk a list that
    // rewiring may change, and the debug layer keeps reading the watched tensor instead of its own
    // output. With readers B and C, t -> B, C becomes t -> debug -> copy -> B, C.
    const std::vector<GraphNode*> users = watched->get_dst_layers();
    for (GraphNode* user : users) user->replace_input(watched, copy);
    graph->add_layer(param, std::vector<GraphEdge*>{watched}, std::vector<GraphEdge*>{copy});
  }
}

// Appends one entry to outs for each input, even when the wrapper already exists and no layer is
// added, so callers can pair the two lists by index.
int NetGraph::add_expand_dims_layer(const std::vector<std::pair<std::string, tensor_param>>& ins,
                                    std::vector<std::pair<std::string, tensor_param>>& outs) {
  layer_param param;
  param.layer_param_u.expand_dim_param.axis = 0;
  param.layer_param_u.expand_dim_param.ndims = 1;
  for (const auto& bottom : ins) {
    // Set anew for each input, because a coefficient switches the shared param to another layer
    // type below.
    param.layer_type = QYNET_EXPAND_DIM;
    std::vector<std::pair<std::string, tensor_param>> layer_ins = {bottom};
    std::pair<std::string, tensor_param> top_tensor = bottom;
    QY_ASSERT(top_tensor.second.dims < 4 && top_tensor.second.dims >= 1,
              " 1=< top_tensor.second.dims:%d < 4 ", top_tensor.second.dims);
    top_tensor.first += "_expand_dims";
    tensor_param& top = top_tensor.second;
    // Shifts from the back so that no size is overwritten before it is moved: {8, 16, 32} becomes
    // {1, 8, 16, 32} and dims goes from 3 to 4.
    for (int k = top.dims; k > 0; --k) top.shape[k] = top.shape[k - 1];
    top.shape[0] = 1;
    top.dims += 1;
    if (is_COEFF(bottom.second.tensor_type)) {
      param.layer_type = QYNET_COEFF_LAYER;
      layer_ins.clear();
      top.global_mem = bottom.second.global_mem;
    }
    outs.push_back(top_tensor);
    // A coefficient entry has no tensor of its own in the graph (id -1): its
    // wrapper exists once its output does. Recording -1 would make every
    // later coefficient look wrapped and lose its layer.
    const int bottom_id = try_to_get_tensor_id_by_name(bottom.first);
    const bool wrapped = bottom_id >= 0 ? expand_dims_tensors.count(bottom_id) != 0
                                        : try_to_get_tensor_id_by_name(top_tensor.first) >= 0;
    if (!wrapped) {
      graph->add_layer(param, layer_ins, {top_tensor});
      // Looked up again, as an input that had no id before may have one now that the layer is
      // added.
      const int id = try_to_get_tensor_id_by_name(bottom.first);
      if (id >= 0) expand_dims_tensors.insert(id);
    }
  }
  return 1;
}

// Pairs ins[i] with outs[i]; surplus outputs are ignored.
int NetGraph::add_squeeze_layer(const std::vector<std::pair<std::string, tensor_param>>& ins,
                                const std::vector<std::pair<std::string, tensor_param>>& outs) {
  QY_ASSERT(outs.size() >= ins.size(), "%zu squeeze outputs for %zu inputs", outs.size(),
            ins.size());
  layer_param param(QYNET_SQUEEZE_DIM);
  // Axis 0 is the dimension the expand wrapper puts in front, so {1, 8, 16, 32} returns to {8, 16,
  // 32}.
  param.layer_param_u.squeeze_dim_param.axis_list[0] = 0;
  param.layer_param_u.squeeze_dim_param.axis_num = 1;
  for (size_t i = 0; i < ins.size(); ++i) graph->add_layer(param, {ins[i]}, {outs[i]});
  return 1;
}

// Breadth-first walk over tensors, in both directions. follow gets a layer and the tensor it was
// reached by (null for start) and returns the tensors to continue with; an empty set keeps the
// layer out.
void NetGraph::get_connected_layers(GraphNode* start, connect_func_t follow, LayerSet& layers,
                                    TensorSet& tensors) {
  layers.clear();
  tensors.clear();
  const TensorSet first = follow(start, nullptr);
  if (first.empty()) return;
  layers.insert(start);
  std::deque<GraphEdge*> queue(first.begin(), first.end());
  while (!queue.empty()) {
    GraphEdge* t = queue.front();
    queue.pop_front();
    std::vector<GraphNode*> candidates;
    if (t->get_src_layer() != nullptr) candidates.push_back(t->get_src_layer());
    candidates.insert(candidates.end(), t->get_dst_layers().begin(), t->get_dst_layers().end());
    for (GraphNode* layer : candidates) {
      // Each accepted layer is expanded once, which ends the walk even on cycles.
      if (layers.count(layer) != 0) continue;
      const TensorSet next = follow(layer, t);
      // A rejected layer is not remembered, so it can still join when reached through another
      // tensor.
      if (next.empty()) continue;
      layers.insert(layer);
      queue.insert(queue.end(), next.begin(), next.end());
    }
    tensors.insert(t);
  }
}

}  // namespace qycompiler
