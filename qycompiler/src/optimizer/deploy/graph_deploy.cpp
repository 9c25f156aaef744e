// Layer deployment: the pass that lowers the front ends' layers to what the
// chip runs, the binding of CPU layers' constant inputs, and the rewrite of
// float activations without a chip kernel into elementary layers.
#include "optimizer/deploy/graph_deploy.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_cpu_const.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Ids of the layers present now: a sweep visits only these, and skips the
// ones an earlier step of the sweep removed.
std::vector<int> layer_ids(const Graph* graph) {
  std::vector<int> ids;
  for (const auto& kv : graph->get_layers()) ids.push_back(kv.first);
  return ids;
}

void deploy_reshape_coeff_inputs(NetGraph* net) {
  Graph* graph = net->get_basic_graph();
  for (int id : layer_ids(graph)) {
    GraphNode* layer = graph->get_layer_by_id(id);
    if (layer == nullptr || !layer->is(QYNET_RESHAPE)) continue;
    const std::vector<GraphEdge*> in_tensors = layer->get_input_tensors();
    if (in_tensors.empty() || !in_tensors[0]->is_coeff()) continue;
    QY_ASSERT(in_tensors.size() == 1, "in_tensors size:%lu should be 1",
              static_cast<unsigned long>(in_tensors.size()));
    QY_ASSERT(net->insert_coeff2neuron_for_input(in_tensors[0], layer));
  }
}

bool is_cpu_const_input(const GraphEdge* t) {
  const GraphNode* src = t->get_src_layer();
  return t->is_coeff() || (src != nullptr && src->is(QYNET_COEFF2NEURON)) ||
         t->is(QYNET_NEURON_CONST) ||
         (t->is(QYNET_NEURON_SHAPE) && src != nullptr && src->is(QYNET_SHAPE_CONST));
}

// The constant tables of the CPU records. The record is a plain struct that
// the passes copy, so no single copy can own them: they are kept here, for
// the process, and stay reachable.
std::vector<std::unique_ptr<const_tensor_t[]>>& cpu_const_tables() {
  // Never destroyed: the tables and the constants they point at stay valid
  // through the end of the process.
  static auto* tables = new std::vector<std::unique_ptr<const_tensor_t[]>>();
  return *tables;
}

// The constant inputs of every CPU layer travel inside its CPU record; their
// producers are no longer needed on the chip.
void bind_cpu_consts(Graph* graph) {
  std::set<int> producers;
  for (int id : layer_ids(graph)) {
    GraphNode* layer = graph->get_layer_by_id(id);
    if (layer == nullptr || !layer->is_cpu()) continue;
    cpu_layer_param& cp = layer->param.layer_param_u.cpu_param;
    std::vector<int> slots;
    for (size_t i = 0; i < layer->ins.size(); ++i) {
      if (is_cpu_const_input(layer->ins[i])) slots.push_back(static_cast<int>(i));
    }
    cp.cpu_const_num = static_cast<int32_t>(slots.size());
    cp.cpu_const = nullptr;
    if (!slots.empty()) {
      cpu_const_tables().emplace_back(new const_tensor_t[slots.size()]);
      cp.cpu_const = cpu_const_tables().back().get();
    }
    for (size_t k = 0; k < slots.size(); ++k) {
      GraphEdge* t = layer->ins[slots[k]];
      if (t->get_dst_layers().size() > 1) t = graph->clone_coeff_to_layer(t, layer);
      t->set_name(t->get_name() + "_CPU_CONST_" + std::to_string(t->get_id()));
      t->set_type(QYNET_CPU_CONST);
      const_tensor_t& item = cp.cpu_const[k];
      item.name = t->get_name();
      item.size = static_cast<uint64_t>(t->get_elem_num()) *
                  static_cast<uint64_t>(TPUInfo::get_data_byte_size(t->get_data_type()));
      item.data = t->param.host_mem.data();
      t->param.host_mem.detach();
      if (t->get_src_layer() != nullptr) producers.insert(t->get_src_layer()->get_id());
    }
  }
  for (int id : producers) {
    GraphNode* layer = graph->get_layer_by_id(id);
    if (layer != nullptr) graph->delete_layer_with_ins(layer);
  }
}

}  // namespace

bool deploy_rule_matches(const deploy_rule_t& rule, const GraphNode* layer,
                         const deploy_settings_t& settings) {
  switch (rule.match) {
    case MATCH_LAYER:
      return layer->get_type() == rule.kind;
    case MATCH_CPU_OP:
      return layer->is(static_cast<CPU_LAYER_TYPE_T>(rule.kind));
    case MATCH_DISABLED_CPU:
      return layer->is_cpu() &&
             (settings.disable_all_offloading ||
              settings.disable_offloading.count(layer->param.layer_param_u.cpu_param.op_type));
  }
  return false;
}

bool run_deploy_sweep(deploy_ctx_t& ctx, const std::vector<deploy_rule_t>& chain) {
  for (int id : layer_ids(ctx.graph)) {
    GraphNode* layer = ctx.graph->get_layer_by_id(id);
    if (layer == nullptr) continue;
    for (const deploy_rule_t& rule : chain) {
      if (!deploy_rule_matches(rule, layer, ctx.settings)) continue;
      if (rule.fn(ctx, layer)) return false;
      break;
    }
  }
  return true;
}

void deploy_active_input_copies(Graph* graph) {
  static const std::set<int> kCopied = {
      ACTIVE_EXP,     ACTIVE_LN,      ACTIVE_ROUND,   ACTIVE_SQRT,   ACTIVE_TANH,
      ACTIVE_SIGMOID, ACTIVE_COS,     ACTIVE_SIN,     ACTIVE_ARCCOS, ACTIVE_ARCCOSH,
      ACTIVE_ARCSIN,  ACTIVE_ARCSINH, ACTIVE_ARCTANH, ACTIVE_ELU,    ACTIVE_TAN};
  for (int id : layer_ids(graph)) {
    GraphNode* layer = graph->get_layer_by_id(id);
    if (layer == nullptr || !layer->is(QYNET_ACTIVE) || layer->ins.empty()) continue;
    GraphEdge* x = layer->ins[0];
    if (x->get_dst_layers().size() <= 1 ||
        kCopied.count(layer->param.layer_param_u.active_param.active_type) == 0)
      continue;
    const std::string copy = graph->add_const_binary_layer(x->get_name(), BINARY_ADD, 0.0f, 0, "");
    layer->replace_input(x, graph->get_tensor_by_name(copy));
  }
}

deploy_settings_t read_deploy_settings() {
  deploy_settings_t s;
  if (const char* v = getenv("QYCOMPILER_DISABLE_CPU_OFFLOADING")) {
    s.disable_all_offloading = v[0] == 'a';
    s.disable_offloading = string_to_set<int>(v);
  }
  if (const char* v = getenv("QYCOMPILER_ONNX_NMS_TPU_ENABLE"))
    s.onnx_nms_tpu_enable = atoi(v) != 0;
  return s;
}

void NetGraph::deploy_layers() {
  deploy_reshape_coeff_inputs(this);
  const deploy_settings_t settings = read_deploy_settings();
  QYLOG(4) << "deploy layers: " << settings.disable_offloading.size()
           << " CPU op kinds kept on the host, disable all " << settings.disable_all_offloading
           << ", ONNX NMS on TPU " << settings.onnx_nms_tpu_enable;
  deploy_ctx_t ctx{this, graph, settings};
  const int arch = chip().get_qytpu_arch();
  run_deploy_sweep(ctx, deploy_rule_chain(arch));
  // Runs also when an ONNX NMS conversion ended the sweep early.
  if (chip().copies_active_inputs()) deploy_active_input_copies(graph);
  bind_cpu_consts(graph);
}

}  // namespace qycompiler
