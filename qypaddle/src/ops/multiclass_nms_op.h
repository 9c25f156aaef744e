// The synthetic inputs the NMS converters write over the reference values:
// boxes tiling the unit square without overlap and strictly increasing
// scores, so that what the operator keeps does not hang on ties.
#ifndef QYPADDLE_OPS_MULTICLASS_NMS_OP_H_
#define QYPADDLE_OPS_MULTICLASS_NMS_OP_H_

#include <cstdint>

namespace qy {
namespace ops {

// n batch items of m (>= 1) boxes [y1, x1, y2, x2]-ordered as the grid
// rows and columns: s = floor(sqrt(m)) columns, (m - 1) / s + 1 rows, the
// edges accumulated in float.
void synthetic_nms_boxes(float* boxes, int64_t n, int64_t m);
// Element e becomes base + e, base 1 + threshold when the threshold is
// positive, else 1.
void synthetic_nms_scores(float* scores, int64_t count, float score_threshold);

}  // namespace ops
}  // namespace qy

#endif  // QYPADDLE_OPS_MULTICLASS_NMS_OP_H_
