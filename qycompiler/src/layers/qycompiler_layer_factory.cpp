#include "layers/qycompiler_layer_factory.h"

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

std::vector<std::shared_ptr<qycompiler_layer>> qycompiler_layer::qycompiler_layers_;

QycompilerLayerRegistry::CreatorRegistry& QycompilerLayerRegistry::Registry() {
  // Never destroyed: registrations and look-ups may come from any static
  // initialiser or destructor.
  static CreatorRegistry* registry = new CreatorRegistry();
  return *registry;
}

void QycompilerLayerRegistry::addCreator(qytpu_arch arch, int layer_type, Creator creator) {
  std::map<int, Creator>& by_type = Registry()[arch];
  if (by_type.count(layer_type) != 0) {
    QYLOG(2) << "layer_type:" << layer_type << " already is registered on arch:" << arch;
    return;
  }
  by_type[layer_type] = creator;
}

std::shared_ptr<qycompiler_layer> QycompilerLayerRegistry::createlayer(qytpu_arch arch,
                                                                       int layer_type) {
  const CreatorRegistry& registry = Registry();
  // The chip's own class, the any-chip class, then the unknown layer.
  const std::pair<qytpu_arch, int> keys[] = {{arch, layer_type},
                                             {UNKNOWN_ARCH, layer_type},
                                             {arch, LAYER_UNKNOWN},
                                             {UNKNOWN_ARCH, LAYER_UNKNOWN}};
  for (const auto& key : keys) {
    auto a = registry.find(key.first);
    if (a == registry.end()) continue;
    auto c = a->second.find(key.second);
    if (c == a->second.end()) continue;
    if (key.second == LAYER_UNKNOWN) {
      QYLOG(4) << "Layer type = " << layer_type << " uses qycompiler_unknownlayer";
    }
    return c->second();
  }
  QY_FATAL_NO_TRACE("Cannot create layer for layer_type:%d", layer_type);
}

bool QycompilerLayerRegistry::has_class(qytpu_arch chip_arch, int layer_type) {
  if (layer_type == LAYER_UNKNOWN) return false;
  const CreatorRegistry& registry = Registry();
  for (qytpu_arch arch : {chip_arch, UNKNOWN_ARCH}) {
    auto a = registry.find(arch);
    if (a != registry.end() && a->second.count(layer_type) != 0) return true;
  }
  return false;
}

void qycompiler_layer::create_qycompiler_layers(NetGraph* graph) {
  qycompiler_layers_.clear();
  const qytpu_arch arch = graph->chip().get_qytpu_arch();
  for (int type = 0; type <= LAYER_UNKNOWN; ++type) {
    qycompiler_layers_.push_back(QycompilerLayerRegistry::createlayer(arch, type));
    qycompiler_layers_.back()->setParam(graph);
  }
}

void qycompiler_layer::unbind_graph(const NetGraph* graph) {
  for (const auto& layer : qycompiler_layers_)
    if (layer && layer->net_graph == graph) layer->setParam(nullptr);
}

const std::shared_ptr<qycompiler_layer>& qycompiler_layer::get_qycompiler_layer(int type) {
  static const std::shared_ptr<qycompiler_layer> none;
  QY_ASSERT(qycompiler_layers_.size() > 0);
  if (type < 0 || type >= static_cast<int>(qycompiler_layers_.size())) return none;
  return qycompiler_layers_[type];
}

namespace {

struct display_name_exception {
  int type;
  const char* name;
};

// Types whose serving class displays another name than the enumerator.
constexpr display_name_exception kDisplayNames[] = {
    {QYNET_SPLIT_TF, "QYNET_SPLITTF"},  {QYNET_ENTER, "QYNET_IDENTITY"},
    {QYNET_DEFORM_CONV, "DEFORM_CONV"}, {QYNET_DEQUANT_INT, "QYNET_DEQUANT_INT32"},
    {LAYER_UNKNOWN, "UNKNOWN_LAYER"},
};

}  // namespace

std::string get_layer_type_display_name(int layer_type, qytpu_arch chip) {
  if (layer_type == QYNET_BIASADD) {
    // The QY7104X and corvid2 classes belong to the broadcast-binary family.
    return TPUInfo::bias_is_broadcast_binary_of(chip) ? "QYNET_BROADCAST_BINARY" : "QYNET_BIASADD";
  }
  for (const display_name_exception& e : kDisplayNames) {
    if (e.type == layer_type) return e.name;
  }
  const char* name = get_layer_type_enum_name(layer_type);
  return name != nullptr ? name : "UNKNOWN_LAYER";
}

}  // namespace qycompiler
