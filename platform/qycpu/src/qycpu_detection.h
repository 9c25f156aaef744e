// The detection and grid-sampling operators of the host CPU-operator
// library: non-maximum suppression, PyTorch's ROI align, affine grids and
// grid sampling, as torchvision and PyTorch compute them, and the proposal,
// box-transform and FPN routing operators of two-stage detectors.
#ifndef PLATFORM_QYCPU_DETECTION_H_
#define PLATFORM_QYCPU_DETECTION_H_

#include <cstddef>
#include <vector>

#include "qycompiler_defs.h"

namespace qycpu {

using shape_t = std::vector<int>;
using shapes_t = std::vector<shape_t>;

bool is_detection_op(int op);
// 0 and the output shapes, or -1 when the operands do not fit.
int detection_shapes(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs);
int detection_dtypes(int op, std::vector<DATA_TYPE_T>& outs);
// Writes the outputs; the shapes are those detection_shapes accepts.
void detection_process(int op, const void* param, const std::vector<float*>& ins,
                       const shapes_t& in_shapes, std::vector<float*>& outs,
                       const shapes_t& out_shapes);

}  // namespace qycpu

#endif  // PLATFORM_QYCPU_DETECTION_H_
