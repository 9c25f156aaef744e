// The unified-model export of the net graph: the graph is simplified by the
// export rules alone, its output layers become identity layers and libjfw
// writes (and, given output references, checks) the model.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_graph_io.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/graph_filter.h"
#include "optimizer/inner_filters.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Exports the net as a unified model, working on the net's own graph and filter manager, so the
// simplified graph, the replaced rules and the retyped output layers remain after the call.
// Pending tensor inference runs first, then the filters, the output rewrite and the save, with a
// graph dump before and after the changes.
void NetGraph::save_jmodel(const std::string& name,
                           const std::map<std::string, const void*>& input_ref,
                           const std::map<std::string, const void*>& output_ref) {
  if (tensor_inference_pending) tensor_inference();
  show();
  export_entire_graph("jmodel_before.dot", false, {});

  filter_manager->clear();
  std::set<GraphIO::LayerFilterInfo> wanted = GraphIO::filter_jmodel();
  for (LayerFilterInfo& rule : get_inner_filters()) {
    auto key = wanted.find({rule.priority, rule.layer_type, rule.name});
    if (key == wanted.end()) continue;
    filter_manager->register_filter(rule);
    // Matched keys are removed, so whatever is left in wanted names a rule that was not found.
    wanted.erase(key);
  }
  if (!wanted.empty()) {
    for (const GraphIO::LayerFilterInfo& key : wanted) {
      QYLOG(3) << "Filter: '" << key.name << "', priority: '" << key.priority
               << "', layer_type: '" << key.layer_type << "', does not found!";
    }
    QYLOG(0) << "Some filters are missing!";
  }
  filter();

  for (GraphNode* layer : graph->all_layers()) {
    if (!layer->is(QYNET_OUTPUT)) continue;
    layer->param.layer_type = QYNET_IDENTITY;
    layer->swap_io_name();
  }
  show();
  export_entire_graph("jmodel_after.dot", false, {});

  GraphIO io(*graph);
  if (graph->whitelist_enabled()) {
    io.set_output_tensors(graph->get_output_blacklist(), graph->get_output_whitelist());
  }
  io.save(name);
  // Passing false drops references of tensors marked as ignored for comparison.
  if (!output_ref.empty()) io.compare(input_ref, ref_data_fix(output_ref, false));
}

}  // namespace qycompiler
