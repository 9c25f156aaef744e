// Names the NaN and infinite values a net reads: its weights and constants,
// and the input data of a checked compile.
#ifndef QYCOMPILER_NONFINITE_VALUES_H_
#define QYCOMPILER_NONFINITE_VALUES_H_

#include <cstdint>
#include <map>
#include <string>

#include "interface/qycompiler_defs.h"

namespace qycompiler {

class NetGraph;

// One line per float tensor holding a NaN or an infinity: a coefficient or
// constant (with the layer that reads it), or a net input among `inputs`
// (name to host data of the tensor's static shape). Returns how many
// tensors were named. A NaN compares only with a NaN in the result check,
// which says nothing of the chip's arithmetic: these lines say why.
int say_nonfinite_values(const NetGraph* graph, const std::map<std::string, const void*>& inputs);

// "" when each of the `n` elements of `t` (FP32, FP16 or BF16) at `data` is
// finite; else what the line says of them: how many are not, the first.
std::string nonfinite_summary(const void* data, DATA_TYPE_T t, uint64_t n);

}  // namespace qycompiler

#endif  // QYCOMPILER_NONFINITE_VALUES_H_
