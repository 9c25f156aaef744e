// The fixed pipeline of graph passes between tensor inference and subnet
// splitting, and the driver's own small passes.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>

#include "graph/const_ops_resolver.h"
#include "graph/graph_visualize.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_common.h"
#include "qycompiler_log.h"
#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

namespace {

using optimize_pass_t = void (*)(NetGraph&);

// Captureless lambdas convert to this plain function pointer, so the table is constant data. The
// place of an entry matters: filter, for one, stands a second time after resolve_const_ops to work
// on the folded graph.
struct OptimizeStep {
  const char* name;
  optimize_pass_t pass;  // null: the pass is not built yet
};

// The pipeline of NetGraph::optimize, in its fixed order.
const OptimizeStep kOptimizeSteps[] = {
    {"tensor_inference", [](NetGraph& g) { g.tensor_inference(); }},  // only when pending
    {"preprocess", [](NetGraph& g) { g.preprocess(); }},
    {"export before.dot", [](NetGraph& g) { g.export_entire_graph("before.dot", false, {}); }},
    {"expand_dim_op", [](NetGraph& g) { g.expand_dim_op(); }},
    {"filter", [](NetGraph& g) { g.filter(); }},
    {"resolve_const_ops", [](NetGraph& g) { g.resolve_const_ops(); }},
    {"filter", [](NetGraph& g) { g.filter(); }},
    {"unique_shape_const_layers", [](NetGraph& g) { g.unique_shape_const_layers(); }},
    {"reshape_1dim_op", [](NetGraph& g) { g.reshape_1dim_op(); }},
    {"postprocess", [](NetGraph& g) { g.postprocess(); }},
    {"deploy_layers", [](NetGraph& g) { g.deploy_layers(); }},
    {"resolve_lut_op", [](NetGraph& g) { g.resolve_lut_op(); }},
    {"assign_dtypes", [](NetGraph& g) { g.assign_dtypes(); }},
    {"coeff_arrange_optimize", [](NetGraph& g) { g.coeff_arrange_optimize(); }},
    {"add_cpu_debug_layers", [](NetGraph& g) { g.add_cpu_debug_layers(); }},
    {"export after.dot", [](NetGraph& g) { g.export_entire_graph("after.dot", false, {}); }},
};

// The first character decides: 1, true and T switch the drawings on; 0, yes and an empty value do
// not.
bool export_graph_enabled() {
  // Read at every call: the drawings can be switched per compile.
  const char* v = std::getenv("QYCOMPILER_EXPORT_GRAPH");
  return v != nullptr && (v[0] == '1' || v[0] == 'T' || v[0] == 't');
}

std::set<int> tensor_ids(const std::vector<GraphEdge*>& tensors) {
  std::set<int> ids;
  for (const GraphEdge* t : tensors) ids.insert(t->id);
  return ids;
}

}  // namespace

void NetGraph::optimize() {
  const std::string rule(60, '=');
  std::cout << "\n" << rule << "\n*** Graph optimization\n" << rule << "\n";
  for (const OptimizeStep& step : kOptimizeSteps) {
    if (step.pass == nullptr) {
      QYLOG(4) << "Graph optimize: " << step.name << " is not available yet, skipped";
      continue;
    }
    step.pass(*this);
  }
}

// Output layers exchange the names of their two sides. This fits __assign_io_dtype, which steps
// back from an output layer to its input and looks up the user's request under the name found
// there.
void NetGraph::preprocess() {
  for (GraphNode* layer : graph->all_layers()) {
    if (layer->is(QYNET_OUTPUT)) layer->swap_io_name();
  }
}

void NetGraph::postprocess() {
  check_inplace();
  infer_tensor_array();
}

// Keeps the first of equal constants in layer order, in three phases: find duplicates, move their
// readers, delete constants nobody reads. The graph is not changed while duplicates are sought.
// Shape, type and values must all agree, so six values shaped 2x3 and 3x2 stay apart.
void NetGraph::unique_shape_const_layers() {
  TensorSet kept;
  std::map<GraphEdge*, GraphEdge*, IdCompare<GraphEdge>> replaced;
  for (GraphNode* layer : graph->all_layers()) {
    if (!layer->is(QYNET_SHAPE_CONST) || layer->outs.empty()) continue;
    GraphEdge* t = layer->outs[0];
    GraphEdge* same = nullptr;
    for (GraphEdge* k : kept) {
      if (tensor_param_has_same_shape(k->param, t->param) &&
          k->get_data_type() == t->get_data_type() && k->param.host_mem == t->param.host_mem) {
        same = k;
        break;
      }
    }
    if (same != nullptr) {
      replaced[t] = same;
    } else {
      kept.insert(t);
    }
  }
  for (auto& kv : replaced) {
    GraphEdge* t = kv.first;
    GraphEdge* k = kv.second;
    for (GraphNode* c : t->outs) {
      // A consumer that read both t and k ends up with k in both slots but is listed once among
      // k's readers.
      if (std::find(k->outs.begin(), k->outs.end(), c) == k->outs.end()) k->outs.push_back(c);
      for (GraphEdge*& slot : c->ins) {
        if (slot == t) slot = k;
      }
    }
    // No reader may be left on t when its layer is deleted together with its tensors.
    t->outs.clear();
    graph->delete_layer_with_inout(t->in);
  }
  for (GraphNode* layer : graph->all_layers()) {
    if (layer->is(QYNET_SHAPE_CONST) && !layer->outs.empty() && layer->outs[0]->outs.empty()) {
      graph->delete_layer_with_inout(layer);
    }
  }
}

// Folding can leave tensors without readers, which then look like net outputs. The ids noted
// beforehand tell them apart: with output 5 before and outputs 5 and 9 after, 9 is disabled and
// removed before constant_fold runs. Dynamic graphs are not folded here.
void NetGraph::resolve_const_ops() {
  if (graph->dynamic()) return;
  QYLOG(3) << "Graph optimize: Constant Ops Resolver";
  std::vector<GraphEdge*> ins, outs;
  get_subnet_input_output_tensors(ins, outs);
  const std::set<int> outputs_before = tensor_ids(outs);
  {
    // The inner scope ends the resolver's life before the outputs are listed again.
    ConstantOpsResolver resolver(graph);
    resolver.Run();
  }
  get_subnet_input_output_tensors(ins, outs);
  // Tensors the resolver left without consumers are no net outputs.
  for (GraphEdge* t : outs) {
    if (outputs_before.count(t->id) == 0) graph->disable_output(t->name);
  }
  graph->remove_disabled_outputs();
  graph->constant_fold();
}

// The result is 0 whether or not a drawing was written. The callback refers to the local subnets,
// so it must run before this function returns.
int NetGraph::export_entire_graph(std::string file, bool flag,
                                  std::vector<std::shared_ptr<qycompiler_subnet>> subnets) {
  if (!export_graph_enabled()) return 0;
  // With the compile's other files: into its fresh folder, moved into the
  // output folder when the run succeeds.
  export_graph(graph->all_layers(), dump_file_path(file).c_str(), flag,
               [&subnets](std::ostream& os) { write_subnet_clusters(os, subnets); });
  return 0;
}

}  // namespace qycompiler
