// The rewrite-rule engine: registration, disabling, plug-in rules and the
// fixed-point application over a graph.
#include "graph/graph_filter.h"

#include <dlfcn.h>

#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// A copy of the rules of (priority, layer type); empty when there are none.
std::vector<LayerFilterInfo> rules_of(
    const std::map<int, std::map<int, std::vector<LayerFilterInfo>>>& filters, int priority,
    int layer_type) {
  auto p = filters.find(priority);
  if (p == filters.end()) return {};
  auto t = p->second.find(layer_type);
  if (t == p->second.end()) return {};
  return t->second;
}

template <typename Record>
uint64_t call_export(void* handle, const std::string& symbol, Record** records) {
  *records = nullptr;
  if (symbol.empty()) return 0;
  void* fn = dlsym(handle, symbol.c_str());
  if (fn == nullptr) return 0;
  using Getter = uint64_t (*)(Record**);
  const uint64_t count = reinterpret_cast<Getter>(fn)(records);
  return *records != nullptr ? count : 0;
}

}  // namespace

void GraphFilterManager::init_common_filters() {
  for (LayerFilterInfo& info : get_inner_filters()) register_filter(info);
}

void GraphFilterManager::register_filter(LayerFilterInfo& info) {
  filters_[info.priority][info.layer_type].push_back(info);
}

void GraphFilterManager::register_pre(std::function<void(Graph*)> callback) {
  pre_callbacks_.push_back(std::move(callback));
}

void GraphFilterManager::register_post(std::function<void(Graph*)> callback) {
  post_callbacks_.push_back(std::move(callback));
}

void GraphFilterManager::disable_filter(int priority, int layer_type, const std::string& name) {
  std::set<std::string>& names = disabled_filters_[priority][layer_type];
  if (!name.empty()) names.insert(name);
}

bool GraphFilterManager::is_filter_disabled(int priority, int layer_type,
                                            const std::string& name) const {
  auto p = disabled_filters_.find(priority);
  if (p == disabled_filters_.end()) return false;
  if (p->second.count(kFilterAllLayerTypes) != 0) return true;
  auto t = p->second.find(layer_type);
  if (t == p->second.end()) return false;
  return t->second.empty() || t->second.count(name) != 0;
}

void GraphFilterManager::load_filters(void* handle, const std::string& rules_symbol,
                                      const std::string& pre_symbol,
                                      const std::string& post_symbol) {
  LayerFilterInfo* rules = nullptr;
  const uint64_t rule_num = call_export(handle, rules_symbol, &rules);
  for (uint64_t i = 0; i < rule_num; ++i) {
    LayerFilterInfo info = rules[i];
    QYLOG(3) << "  load filter:" << info.name << ", doc:" << info.doc;
    register_filter(info);
  }
  FilterCallbackInfo* pre = nullptr;
  const uint64_t pre_num = call_export(handle, pre_symbol, &pre);
  for (uint64_t i = 0; i < pre_num; ++i) {
    QYLOG(3) << "  load pre callback:" << pre[i].name;
    register_pre(pre[i].callback);
  }
  FilterCallbackInfo* post = nullptr;
  const uint64_t post_num = call_export(handle, post_symbol, &post);
  for (uint64_t i = 0; i < post_num; ++i) {
    QYLOG(3) << "  load post callback:" << post[i].name;
    register_post(post[i].callback);
  }
}

bool GraphFilterManager::try_filters(Graph* graph, GraphNode* layer, int priority, int layer_type,
                                     const std::vector<LayerFilterInfo>& filters) const {
  // `filters` is a copy: a rule that registers rules leaves this walk intact.
  for (const LayerFilterInfo& info : filters) {
    // A disabled rule ends its list for this layer.
    if (is_filter_disabled(priority, layer_type, info.name)) return false;
    // The rule may delete the layer: its name and id are taken first.
    const int layer_id = layer->get_id();
    const std::string layer_name = VLOG_IS_ON(4) ? layer->get_name() : std::string();
    if (!info.rule || !info.rule(graph, layer)) continue;
    QYLOG(4) << "==> applied " << info.name << " priority=" << priority << " to " << layer_name
             << " layer_id=" << layer_id;
    return true;
  }
  return false;
}

void GraphFilterManager::apply(Graph* graph) {
  for (auto& callback : pre_callbacks_) callback(graph);
  bool changed = true;
  while (changed) {
    changed = false;
    for (auto& entry : filters_) {
      const int priority = entry.first;
      const std::vector<LayerFilterInfo> first = rules_of(filters_, priority, LAYER_FIRST);
      const std::vector<LayerFilterInfo> last = rules_of(filters_, priority, LAYER_LAST);
      // The live layers in id order, up to the last id at the scan's start:
      // the scan ends at the first rule that applies, so it meets the layers
      // a copy of the set would hold, without copying the graph per rule.
      const std::map<int, GraphNode*>& layers = graph->get_layers();
      const int last_id = layers.empty() ? 0 : layers.rbegin()->first;
      for (auto it = layers.begin(); it != layers.end() && it->first <= last_id;) {
        const int id = it->first;
        GraphNode* layer = it->second;
        const int type = layer->get_type();
        const std::vector<LayerFilterInfo> own = rules_of(filters_, priority, type);
        changed = try_filters(graph, layer, priority, LAYER_FIRST, first) ||
                  try_filters(graph, layer, priority, type, own) ||
                  try_filters(graph, layer, priority, LAYER_LAST, last);
        if (changed) break;
        it = layers.upper_bound(id);
      }
      if (changed) break;
    }
  }
  for (auto& callback : post_callbacks_) callback(graph);
}

void GraphFilterManager::print() {
  QYLOG(3) << "== graph filters";
  for (auto& entry : filters_) {
    const int priority = entry.first;
    QYLOG(3) << "priority=" << priority << "\n";
    auto& by_type = entry.second;
    for (const LayerFilterInfo& f : by_type[LAYER_FIRST]) {
      QYLOG(3) << "  LAYER_FIRST: " << f.name
               << (is_filter_disabled(priority, LAYER_FIRST, f.name) ? " (disabled)" : "");
    }
    std::vector<LayerFilterInfo>& last = by_type[LAYER_LAST];
    for (auto& typed : by_type) {
      for (const LayerFilterInfo& f : typed.second) {
        QYLOG(3) << "  LAYER_TYPE=" << typed.first << ": " << f.name
                 << (is_filter_disabled(priority, typed.first, f.name) ? "(disabled)" : "");
      }
    }
    for (const LayerFilterInfo& f : last) {
      QYLOG(3) << "LAYER_LAST: " << f.name
               << (is_filter_disabled(priority, LAYER_LAST, f.name) ? " (disabled)" : "");
    }
  }
}

void GraphFilterManager::clear() { filters_.clear(); }

}  // namespace qycompiler
