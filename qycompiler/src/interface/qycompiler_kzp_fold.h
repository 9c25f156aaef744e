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

// w - kzp_of(c) always lies within -255..255, so where one output channel's
// values span more than 255 codes they split into two halves, floor(v / 2)
// and the rest, each within 255 codes. `weight` holds each half in the
// caller's layout and weight type, read with the zero point `kzp` for every
// input channel (w_half - kzp = the half). Returns false, leaving `halves`
// alone, when every output channel folds into one set of weights.
struct kzp_halves {
  std::vector<uint8_t> weight[2];
  uint8_t kzp[2] = {0, 0};
};
bool halve_input_channel_kzp(const void* weight, DATA_TYPE_T weight_dtype, int oc, int ic,
                             int groups, int64_t taps, const std::function<int(int)>& kzp_of,
                             bool transposed, kzp_halves* halves);

}  // namespace qycompiler

#endif  // QYCOMPILER_KZP_FOLD_H_
