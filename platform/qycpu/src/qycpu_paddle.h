// The PaddlePaddle detection operators of the host CPU-operator library:
// YOLO boxes, multi-class and matrix NMS, deformable-convolution columns,
// density prior boxes and box coding, computed as the framework does.
#ifndef PLATFORM_QYCPU_PADDLE_H_
#define PLATFORM_QYCPU_PADDLE_H_

#include <cstddef>
#include <vector>

#include "qycompiler_defs.h"

namespace qycpu {

bool is_paddle_op(int op);
// 0 and the output shapes, or -1 when the record or the operands do not fit.
// The NMS kinds keep the caller's row count (it depends on the values).
int paddle_shapes(int op, const void* param, size_t size, const std::vector<std::vector<int>>& ins,
                  std::vector<std::vector<int>>& outs);
int paddle_dtypes(int op, std::vector<DATA_TYPE_T>& outs);
void paddle_process(int op, const void* param, const std::vector<float*>& ins,
                    const std::vector<std::vector<int>>& in_shapes, std::vector<float*>& outs,
                    const std::vector<std::vector<int>>& out_shapes);

}  // namespace qycpu

#endif  // PLATFORM_QYCPU_PADDLE_H_
