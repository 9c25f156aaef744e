// The TensorFlow-semantics operators of the host CPU-operator library:
// CropAndResize of kind 8, the image resize of kind 18, GatherNd of kind 19,
// ScatterNd of kind 27, NonMaxSuppressionV5 of kind 31, ReverseSequence of
// kind 53 and the tensor scatters of kind 56, computed as TensorFlow's own
// kernels compute them so that the layers' outputs equal the reference
// run's values.
#ifndef PLATFORM_QYCPU_TF_H_
#define PLATFORM_QYCPU_TF_H_

#include <cstddef>
#include <vector>

#include "qycompiler_defs.h"

namespace qycpu {

bool is_tf_op(int op);
// 0 and the output shapes, or -1 when the record or the inputs do not fit.
int tf_shapes(int op, const void* param, size_t size, const std::vector<std::vector<int>>& ins,
              std::vector<std::vector<int>>& outs);
int tf_dtypes(int op, const std::vector<DATA_TYPE_T>& ins, std::vector<DATA_TYPE_T>& outs);
void tf_process(int op, const void* param, const std::vector<float*>& ins,
                const std::vector<std::vector<int>>& in_shapes, std::vector<float*>& outs,
                const std::vector<std::vector<int>>& out_shapes);

}  // namespace qycpu

#endif  // PLATFORM_QYCPU_TF_H_
