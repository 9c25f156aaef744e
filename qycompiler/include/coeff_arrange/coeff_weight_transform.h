// Coefficient layout transforms: plain extents in, source and destination
// buffers, no knowledge of the graph.
#ifndef QYCOMPILER_COEFF_WEIGHT_TRANSFORM_H_
#define QYCOMPILER_COEFF_WEIGHT_TRANSFORM_H_

#include "qycompiler_defs.h"

namespace qycompiler {

// dst (cols x rows) = transpose of the row-major src (rows x cols); every
// destination element is written. FP32, FP16, INT8, UINT8, INT16 and UINT16
// only; any other type ends the process ("wrong fc weight data type").
void fc_weight_transpose(void* dst, const void* src, int rows, int cols, DATA_TYPE_T dtype);

}  // namespace qycompiler

#endif  // QYCOMPILER_COEFF_WEIGHT_TRANSFORM_H_
