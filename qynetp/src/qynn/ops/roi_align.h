// The one CPU layer both ROI align converters emit: features and regions in,
// pooled features out. Both take the spatial scale, pooled height and width,
// sampling ratio and aligned flag in this order, from input `first` on.
#ifndef QYNETP_OPS_ROI_ALIGN_H_
#define QYNETP_OPS_ROI_ALIGN_H_

#include <cstdint>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"

namespace qy {

inline void addRoiAlignLayer(const QYOp& op, size_t first) {
  auto in = [&](size_t k) { return op.getInputValue(first + k).val; };
  cpu_pytorch_roi_align_param param{};
  param.spatial_scale = static_cast<float>(in(0)->toScalar().to<double>());
  param.pooled_height = static_cast<int32_t>(in(1)->toInt());
  param.pooled_width = static_cast<int32_t>(in(2)->toInt());
  param.sampling_ratio = static_cast<int32_t>(in(3)->toInt());
  param.aligned = in(4)->toBool() ? 1 : 0;
  addCpu({op.getInputTaggedName(0), op.getInputTaggedName(1)},
         {valueShape(op.getInputValue(0).val), valueShape(op.getInputValue(1).val)},
         {DTYPE_FP32, DTYPE_FP32}, {op.getOutputTaggedName(0)},
         {convertShapeType(op.getOutputShape(0))}, {DTYPE_FP32}, CPU_PYTORCH_ROI_ALIGN, &param,
         sizeof(param));
}

}  // namespace qy

#endif  // QYNETP_OPS_ROI_ALIGN_H_
