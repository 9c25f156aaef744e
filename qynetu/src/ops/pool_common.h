// Shared by the pooling converters: the chip's limit of 8-bit pooling and
// the float round trip that stands in beyond it.
#pragma once

#include <vector>

#include "jfw/layers.hpp"
#include "pool_builder.h"
#include "tensor.h"

namespace qynetu {

// Kernel and stride both at most 15 in each direction.
bool atomic_pooling_support(int kernel_h, int kernel_w, int stride_h, int stride_w);

// Pools the 8-bit `input` in float: cast, times the layer's input scale,
// pool, then for each top times 1 / output scale and cast back rounding
// half away from zero. The layer must carry both scales.
void pool_8bit_in_float(const jfw::LayerParameter& lp, const qylang::Tensor& input,
                        const qylang::PoolOp& op, const std::vector<qylang::Tensor*>& tops);

}  // namespace qynetu
