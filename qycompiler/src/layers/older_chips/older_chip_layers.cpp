// The stop of a QY7104 class hook that has no generator (the local hooks of
// the 3-D classes the group search never reaches).
#include "layers/older_chips/older_chip_layer.h"
#include "qycompiler_log.h"
#include "layers/qycompiler_layer_factory.h"

namespace qycompiler {

void older_chip_hook_not_built(qytpu_arch chip, int layer_type, const char* suffix,
                               const char* hook) {
  const char* name = chip == QY7102 ? "QY7102" : chip == QY7104 ? "QY7104" : "QY5180";
  QY_FATAL_NO_TRACE("%s%s::%s: %s on %s is not built yet", name, suffix, hook,
                    get_layer_type_display_name(layer_type, chip).c_str(), name);
}

}  // namespace qycompiler
