// Kernel zero points given one per input channel, as the QY7104X
// convolutions take them: one per output channel.
#ifndef QYCOMPILER_KZP_FOLD_H_
#define QYCOMPILER_KZP_FOLD_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "qycompiler_defs.h"

namespace qycompiler {

struct folded_kzp {
  std::vector<uint8_t> weight;  // in the layout given, the weight's 8-bit type
  std::vector<uint8_t> kzp;     // one per output channel
};

// The chip subtracts one zero point from all weights of an output channel,
// so the caller's per-input-channel zero points kzp_of(c) are moved into the
// constant weights: output channel o gets the zero point z nearest 0 that
// keeps every w - kzp_of(c) + z in the weight type. A channel whose
// w - kzp_of(c) span more than 255 codes has none: the compile stops naming
// `layer`. The weights are [oc][ic / groups][taps] (convolutions), or
// [ic][oc / groups][taps] with `transposed` (deconvolutions).
folded_kzp fold_input_channel_kzp(const void* weight, DATA_TYPE_T weight_dtype, int oc, int ic,
                                  int groups, int64_t taps, const std::function<int(int)>& kzp_of,
                                  const char* layer, bool transposed = false);

}  // namespace qycompiler

#endif  // QYCOMPILER_KZP_FOLD_H_
