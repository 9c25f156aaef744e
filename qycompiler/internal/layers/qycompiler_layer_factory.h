// The layer registry: (chip generation, layer type) -> creator of the layer
// class serving that type. Registrations are file-level static objects of
// the units that define the classes:
//
//   REGISTER_QYCOMPILER_LAYER(QY7104X, QYNET_CONV, Creator_QY7104X_ConvLayer);
//
// defines g_Creator_f_QY7104X_QYNET_CONV. UNKNOWN_ARCH serves every chip.
#ifndef QYCOMPILER_LAYER_FACTORY_H_
#define QYCOMPILER_LAYER_FACTORY_H_

#include <map>
#include <memory>
#include <string>

#include "graph/qycompiler_layer.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QycompilerLayerRegistry {
 public:
  typedef std::shared_ptr<qycompiler_layer> (*Creator)();
  typedef std::map<qytpu_arch, std::map<int, Creator>> CreatorRegistry;

  // Created on first use, whichever static initialiser comes first.
  static CreatorRegistry& Registry();
  // The first registration of (arch, type) wins.
  static void addCreator(qytpu_arch arch, int layer_type, Creator creator);
  // A new object for the chip `arch`: its own class, the any-chip class, or
  // the unknown layer.
  static std::shared_ptr<qycompiler_layer> createlayer(qytpu_arch arch, int layer_type);
  // Whether the chip `arch` has a class of its own or an any-chip class for
  // the type (otherwise the unknown layer serves it).
  static bool has_class(qytpu_arch arch, int layer_type);

 private:
  QycompilerLayerRegistry() = delete;
};

class QycompilerLayerRegistrar {
 public:
  QycompilerLayerRegistrar(qytpu_arch arch, const int& layer_type,
                           QycompilerLayerRegistry::Creator creator) {
    QycompilerLayerRegistry::addCreator(arch, layer_type, creator);
  }
};

#define REGISTER_QYCOMPILER_LAYER(arch, type, creator) \
  static ::qycompiler::QycompilerLayerRegistrar g_Creator_f_##arch##_##type(arch, type, creator)

// Display name of a layer type on the current chip: "QYNET_<TYPE>" with the
// few exceptions that follow the classes serving them; "UNKNOWN_LAYER" for
// LAYER_UNKNOWN and values without an enumerator. Layer classes answer
// get_layer_name with it.
std::string get_layer_type_display_name(int layer_type, qytpu_arch chip);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYER_FACTORY_H_
