// The description of a tensor under the shape a builder recorded before the
// output was shaped (the input as the chip sees it).
#ifndef QYLANG_SRC_RECORDED_SHAPE_H_
#define QYLANG_SRC_RECORDED_SHAPE_H_

#include <vector>

#include "data_info.h"

namespace qylang {

inline qycompiler::DataInfo describe_tensor(const Tensor& t, const std::vector<int>& shape) {
  qycompiler::DataInfo d = describe_tensor(t);
  d.shape = const_cast<int*>(shape.data());
  d.dim = static_cast<int>(shape.size());
  return d;
}

}  // namespace qylang

#endif  // QYLANG_SRC_RECORDED_SHAPE_H_
