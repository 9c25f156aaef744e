// The per-chip factories (the backend binding, the DMA controller, the
// deploy-rule chain, the coefficient arranger) register from the chip's folder, at static
// initialisation, under the name the chip's description gives
// (TPUInfo::backend_binding, TPUInfo::deploy_chain); the code outside the
// chip folders looks them up by that name and names no chip. The entries
// live in a function-local static, made on first use, so a registration from
// any unit finds its registry whatever the order of initialisation.
#ifndef QYCOMPILER_QYFUNC_CHIP_REGISTRY_H_
#define QYCOMPILER_QYFUNC_CHIP_REGISTRY_H_

#include <map>
#include <string>
#include <utility>

#include "qycompiler_log.h"

namespace qycompiler {

// Entries of type T by name; a name registered twice keeps its first entry
// (the second registration logs a line).
template <typename T>
class ChipRegistry {
 public:
  // At namespace scope of the chip's unit: `const ChipRegistry<T>::Reg r(name, entry);`.
  class Reg {
   public:
    Reg(const char* name, T entry) {
      if (!add(name, std::move(entry))) {
        QYLOG(0) << "chip registry: " << name << " is registered twice; the first entry is kept";
      }
    }
  };

  // Registers `entry` under `name`; false, and nothing changes, when the
  // name has an entry already.
  static bool add(const std::string& name, T entry) {
    return entries().emplace(name, std::move(entry)).second;
  }

  // The entry registered under `name`; null when none is.
  static const T* find(const std::string& name) {
    const std::map<std::string, T>& all = entries();
    const auto it = all.find(name);
    return it == all.end() ? nullptr : &it->second;
  }

 private:
  static std::map<std::string, T>& entries() {
    static std::map<std::string, T> all;
    return all;
  }
};

// Makes a chip's class `Derived` as its `Base`: the entry of a registry of makers.
template <typename Base, typename Derived>
Base* make_chip_class() {
  return new Derived();
}

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_CHIP_REGISTRY_H_
