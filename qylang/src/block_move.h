// Shared by the space/batch builders: FLOAT32 data is moved as floats,
// every other type through int32 scratch buffers (the language's rounding
// in, saturation out), and the operands the host walk needs are refused
// before it reads or writes outside a buffer.
#ifndef QYLANG_SRC_BLOCK_MOVE_H_
#define QYLANG_SRC_BLOCK_MOVE_H_

#include <vector>

#include "data_cast.h"
#include "fatal.h"
#include "tensor.h"

namespace qylang {

template <typename F>
void move_as_float_or_int32(const Tensor& in, Tensor& out, F&& move) {
  if (in.get_dtype() == FLOAT32) {
    move(static_cast<const float*>(in.get_memdata()->data()),
         static_cast<float*>(out.get_memdata()->data()));
    return;
  }
  std::vector<int32> src(static_cast<size_t>(in.count()));
  std::vector<int32> dst(static_cast<size_t>(out.count()), 0);
  cast_to_int32(in, src.data());
  move(static_cast<const int32*>(src.data()), dst.data());
  cast_from_int32(out, dst.data());
}

// Four axes, two blocks of at least 1, at least four edge values of which
// none is negative ("pads" or "crops").
inline void check_block_operands(const char* op, const Tensor& in, const std::vector<int>& block,
                                 const std::vector<int>& edges, const char* edge_name) {
  if (in.num_axes() != 4) {
    QYLANG_FATAL("%s: the input has %d axes; it must have 4 [N, C, H, W]\n", op, in.num_axes());
  }
  for (int b : block) {
    if (b < 1) QYLANG_FATAL("%s: block size %d; block sizes must be at least 1\n", op, b);
  }
  if (edges.size() < 4) {
    QYLANG_FATAL("%s: %d %s given; it needs two per spatial axis (4)\n", op,
                 static_cast<int>(edges.size()), edge_name);
  }
  for (int e : edges) {
    if (e < 0) QYLANG_FATAL("%s: %s must not be negative (%d)\n", op, edge_name, e);
  }
}

}  // namespace qylang

#endif  // QYLANG_SRC_BLOCK_MOVE_H_
