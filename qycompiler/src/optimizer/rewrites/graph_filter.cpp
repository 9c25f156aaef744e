// The rewrite-rule engine: registration, disabling, plug-in rules and the
// fixed-point application over a graph.
#include "graph/graph_filter.h"

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "graph/layer_label.h"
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

const LayerFilterInfo* GraphFilterManager::try_filters(
    Graph* graph, GraphNode* layer, int priority, int layer_type,
    const std::vector<LayerFilterInfo>& filters) const {
  // `filters` is a copy: a rule that registers rules leaves this walk intact.
  for (const LayerFilterInfo& info : filters) {
    // A disabled rule ends its list for this layer.
    if (is_filter_disabled(priority, layer_type, info.name)) return nullptr;
    // The rule may delete the layer: its name and id are taken first.
    const int layer_id = layer->get_id();
    const std::string layer_name = VLOG_IS_ON(4) ? layer->get_name() : std::string();
    if (!info.rule || !info.rule(graph, layer)) continue;
    QYLOG(4) << "==> applied " << info.name << " priority=" << priority << " to " << layer_name
             << " layer_id=" << layer_id;
    return &info;
  }
  return nullptr;
}

void GraphFilterManager::apply(Graph* graph) {
  for (auto& callback : pre_callbacks_) callback(graph);
  // Rules that undo each other never reach a fixed point: past this many
  // rewrites of one layer by one rule (or of the whole graph) the compile
  // stops, naming them, instead of running forever.
  constexpr int kRewritesOfOneLayer = 10000;
  const uint64_t rewrites_of_graph =
      100000 + 1000 * static_cast<uint64_t>(graph->get_layers().size());
  std::map<std::pair<std::string, int>, int> rewrites;
  uint64_t total = 0;
  const auto count = [&](const LayerFilterInfo* rule, int id) {
    const int n = ++rewrites[{rule->name, id}];
    ++total;
    if (n < kRewritesOfOneLayer && total < rewrites_of_graph) return;
    const auto it = graph->get_layers().find(id);
    const std::string layer = it != graph->get_layers().end()
                                  ? layer_label(nullptr, it->second)
                                  : "layer_id=" + std::to_string(id) + " (removed)";
    QY_ASSERT(false,
              "graph optimization does not end: the rule %s rewrote %s %d times (%llu "
              "rewrites in all)",
              rule->name.c_str(), layer.c_str(), n, static_cast<unsigned long long>(total));
  };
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
        const LayerFilterInfo* applied = try_filters(graph, layer, priority, LAYER_FIRST, first);
        if (applied == nullptr) applied = try_filters(graph, layer, priority, type, own);
        if (applied == nullptr) applied = try_filters(graph, layer, priority, LAYER_LAST, last);
        changed = applied != nullptr;
        if (changed) {
          count(applied, id);
          break;
        }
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
