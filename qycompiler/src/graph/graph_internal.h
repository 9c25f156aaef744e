// Helpers shared by the graph's own units.
#ifndef QYCOMPILER_GRAPH_INTERNAL_H_
#define QYCOMPILER_GRAPH_INTERNAL_H_

#include <cstdint>
#include <string>

#include "qycompiler_defs.h"

namespace qycompiler {

// Writes one dense buffer of `avail` elements as a tensor file (text or
// binary); a shape that asks for more elements than the buffer holds is
// refused with a warning, never overrun.
void write_tensor_file(const std::string& path, const void* data, int64_t avail, DATA_TYPE_T dtype,
                       const int* shape, int dims, bool binary);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_INTERNAL_H_
