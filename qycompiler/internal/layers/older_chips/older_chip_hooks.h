// Whole-layer generators of the QY7102 and QY7104 that a generic class
// serving several kinds asks for by the chip's name: the chip's folder
// registers them, the generic class names no chip.
#ifndef QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_HOOKS_H_
#define QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_HOOKS_H_

#include <vector>

#include "qyfunc/chip_registry.h"

namespace qycompiler {

class NetGraph;
class Context;
struct layer_param;

// A whole-layer generator: the graph, the context, the layer's tensors and
// the record it generates.
using OlderChipGenerator = void (*)(NetGraph*, Context*, const std::vector<int>& in_tensors,
                                    const std::vector<int>& out_tensors, const layer_param*);

// A chip's entries; null where the chip has no generator.
struct OlderChipHooks {
  // The concatenation a tensor array's gather and concat end in.
  OlderChipGenerator concat = nullptr;
  // A reshape whose 8-bit data changes its store mode, or its batch in 4N.
  OlderChipGenerator store_mode_reshape = nullptr;
};

// By the chip's name (TPUInfo::qytpu_name()), registered from the chip's
// folder: `const OlderChipHookRegistry::Reg r("QY7104", hooks);`.
using OlderChipHookRegistry = ChipRegistry<OlderChipHooks>;

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_HOOKS_H_
