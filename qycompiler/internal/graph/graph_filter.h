// Graph rewrite rules ("filters") and the engine that applies them to a
// graph until none applies any more. Plug-in libraries hand over arrays of
// the same records, so the field order of both records is fixed.
#ifndef QYCOMPILER_OPTIMIZER_GRAPH_FILTER_H_
#define QYCOMPILER_OPTIMIZER_GRAPH_FILTER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qycompiler {

class Graph;
class GraphNode;

// Layer-type keys of rules tried on every layer, before and after the rules
// of the layer's own type.
enum { LAYER_FIRST = -1, LAYER_LAST = -2 };
// Disabling key that stands for every layer type of a priority.
constexpr int kFilterAllLayerTypes = -3;

// One rewrite rule. `rule` returns true exactly when it changed the graph.
struct LayerFilterInfo {
  int priority;
  int layer_type;  // a layer_type value, LAYER_FIRST or LAYER_LAST
  std::function<bool(Graph*, GraphNode*)> rule;
  std::string name;
  std::string doc;
};

// One graph-wide callback of a plug-in.
struct FilterCallbackInfo {
  std::function<void(Graph*)> callback;
  std::string name;
};

// Signatures of the plug-in exports: store the address of an array the
// plug-in keeps and return its length.
typedef uint64_t (*get_layer_filters_fn)(LayerFilterInfo** filters);
typedef uint64_t (*get_filter_callbacks_fn)(FilterCallbackInfo** callbacks);

class GraphFilterManager {
 public:
  GraphFilterManager() = default;

  // Registers the built-in rules in table order.
  void init_common_filters();
  // Appends a copy; a rule registered twice runs twice.
  void register_filter(LayerFilterInfo& info);
  void register_pre(std::function<void(Graph*)> callback);
  void register_post(std::function<void(Graph*)> callback);
  // An empty name disables every rule of (priority, layer_type) only while
  // no name was given for that pair; layer_type -3 stands for all types.
  void disable_filter(int priority, int layer_type, const std::string& name);
  bool is_filter_disabled(int priority, int layer_type, const std::string& name) const;
  // Copies the records of an opened plug-in library; an empty symbol name
  // or a symbol the library does not export is skipped.
  void load_filters(void* handle, const std::string& rules_symbol, const std::string& pre_symbol,
                    const std::string& post_symbol);
  // Pre callbacks, the rules to a fixed point, post callbacks.
  void apply(Graph* graph);
  // The rule table at verbosity 3.
  void print();
  // Removes every rule; disabled entries and callbacks stay.
  void clear();

 private:
  // Tries one rule list on one layer; the rule that changed the graph, or
  // null when none did.
  const LayerFilterInfo* try_filters(Graph* graph, GraphNode* layer, int priority, int layer_type,
                                     const std::vector<LayerFilterInfo>& filters) const;

  std::vector<std::function<void(Graph*)>> pre_callbacks_;
  std::vector<std::function<void(Graph*)>> post_callbacks_;
  std::map<int, std::map<int, std::set<std::string>>> disabled_filters_;
  std::map<int, std::map<int, std::vector<LayerFilterInfo>>> filters_;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_GRAPH_FILTER_H_
