// The random-number operators of the host CPU-operator library (kinds 28
// and 42): new numbers from the library's own generator seeded with the
// record's seed. The compiler substitutes their outputs with the reference
// run's values and never compares them.
#ifndef PLATFORM_QYCPU_RANDOM_H_
#define PLATFORM_QYCPU_RANDOM_H_

#include <cstddef>
#include <vector>

#include "qycompiler_defs.h"

namespace qycpu {

bool is_random_op(int op);
// 0 and the output shape of the record, or -1 when the record does not fit.
int random_shapes(int op, const void* param, size_t size, std::vector<std::vector<int>>& outs);
int random_dtypes(int op, std::vector<DATA_TYPE_T>& outs);
void random_process(int op, const void* param, const std::vector<float*>& ins,
                    std::vector<float*>& outs, const std::vector<std::vector<int>>& out_shapes);

}  // namespace qycpu

#endif  // PLATFORM_QYCPU_RANDOM_H_
