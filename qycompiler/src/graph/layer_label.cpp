// A layer's label for the lines that stop a compile.
#include "graph/layer_label.h"

#include <map>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_type.h"

namespace qycompiler {

std::string layer_label(const NetGraph* graph, const GraphNode* layer) {
  const int id = layer->get_id();
  const int type = static_cast<int>(layer->get_type());
  const char* type_name = get_layer_type_enum_name(type);
  std::string name;
  if (graph != nullptr) {
    const std::map<int, std::string>& names = graph->get_layer_names();
    auto it = names.find(id);
    if (it != names.end()) name = it->second;
  }
  // A layer the compiler inserted has no registered name: it is named after
  // the tensor it writes (or reads), so the line still says where it is.
  if (name.empty()) name = layer->name;
  if (name.empty() && !layer->outs.empty() && layer->outs[0] != nullptr)
    name = layer->outs[0]->get_name();
  if (name.empty() && !layer->ins.empty() && layer->ins[0] != nullptr)
    name = "(reading " + layer->ins[0]->get_name() + ")";
  if (name.empty()) name = "(unnamed)";
  return "layer_id=" + std::to_string(id) +
         " type=" + (type_name != nullptr ? std::string(type_name) : std::to_string(type)) +
         " name=" + name;
}

}  // namespace qycompiler
