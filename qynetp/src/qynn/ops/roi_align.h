// The one CPU layer both ROI align converters emit: features and regions in,
// pooled features out, the scalar arguments in the 20-byte block.
#ifndef QYNETP_OPS_ROI_ALIGN_H_
#define QYNETP_OPS_ROI_ALIGN_H_

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"

namespace qy {

inline void addRoiAlignLayer(const QYOp& op, const cpu_pytorch_roi_align_param& param) {
  addCpu({op.getInputTaggedName(0), op.getInputTaggedName(1)},
         {valueShape(op.getInputValue(0).val), valueShape(op.getInputValue(1).val)},
         {DTYPE_FP32, DTYPE_FP32}, {op.getOutputTaggedName(0)},
         {convertShapeType(op.getOutputShape(0))}, {DTYPE_FP32}, CPU_PYTORCH_ROI_ALIGN, &param,
         sizeof(param));
}

}  // namespace qy

#endif  // QYNETP_OPS_ROI_ALIGN_H_
