// A code-generation hook of an older-chip class that has no generator ends
// the compile with "<class>::<hook>: QYNET_<TYPE> on <chip> is not built yet".
#ifndef QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_LAYER_H_
#define QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_LAYER_H_

#include "graph/qycompiler_layer.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Ends the compile for a hook of an older-chip class not built yet.
[[noreturn]] void older_chip_hook_not_built(qytpu_arch chip, int layer_type, const char* suffix,
                                            const char* hook);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_LAYER_H_
