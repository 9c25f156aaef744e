// Batch size, channel count and the product of the axes after the channel
// of a normalised tensor (1 for each missing axis).
#ifndef QYLANG_SRC_NORM_DIMS_H_
#define QYLANG_SRC_NORM_DIMS_H_

#include "tensor.h"

namespace qylang {

inline void norm_dims(const Tensor& t, int* n, int* c, int* inner) {
  const std::vector<int>& s = t.shape();
  *n = s.size() > 0 ? s[0] : 1;
  *c = s.size() > 1 ? s[1] : 1;
  *inner = 1;
  for (size_t i = 2; i < s.size(); ++i) *inner *= s[i];
}

}  // namespace qylang

#endif  // QYLANG_SRC_NORM_DIMS_H_
