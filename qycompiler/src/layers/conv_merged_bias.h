// Where a convolution's merged bias starts in its local weight buffer: the
// bytes of the weights in front of it.
#ifndef QYCOMPILER_LAYERS_CONV_MERGED_BIAS_H_
#define QYCOMPILER_LAYERS_CONV_MERGED_BIAS_H_

#include "graph/qycompiler_layer_params.h"
#include "qycompiler_core.h"

namespace qycompiler {

// The Winograd tiles of every lane's output channels, the rows of the
// three-input-channel layout, or the plain kernels; each run of input
// channels is rounded up to 4 bytes.
inline int conv_merged_weight_bytes(const conv_layer_param& c, int ic, int oc, int npu) {
  auto align4 = [](int x) { return ceiling_func(x, 4) * 4; };
  if (c.use_winograd > 0)
    return align4(ic / c.groups) * ceiling_func(oc / c.groups, npu) * c.kh * c.kw;
  if (c.use_3ic_optimize != 0) return align4(c.kh * ic) * c.kw;
  return align4(ic / c.groups) * c.kh * c.kw;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_CONV_MERGED_BIAS_H_
