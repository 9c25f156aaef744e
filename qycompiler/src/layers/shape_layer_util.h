// Helpers shared by the shape-tensor layer units.
#ifndef QYCOMPILER_SRC_LAYERS_SHAPE_LAYER_UTIL_H_
#define QYCOMPILER_SRC_LAYERS_SHAPE_LAYER_UTIL_H_

#include <cstdint>
#include <vector>

#include "general/general_attr_util.h"
#include "graph/qycompiler_basics.h"
#include "qycompiler_log.h"

namespace qycompiler {
namespace shape_layers {

inline void describe(GraphEdge* out, TENSOR_TYPE_T kind, DATA_TYPE_T dtype, const int* shape,
                     int dims) {
  general::set_output(out, kind, dtype, shape, dims);
  // A scalar still has one extent slot.
  if (dims == 0) out->param.shape[0] = 1;
}

inline int64_t elem_count(const GraphEdge* t) {
  int64_t n = 1;
  for (int i = 0; i < t->param.dims; ++i) n *= t->param.shape[i];
  return n;
}

// The first n 32-bit words of t's host data; the buffer must hold them, so a
// short or missing buffer is a clear error instead of a read past its end.
inline const int32_t* words(const GraphEdge* t, int64_t n, int layer_id) {
  QY_ASSERT(t->param.host_mem.mem_size() >= static_cast<uint64_t>(n) * 4,
            "layer_id:%d, tensor %s holds %llu bytes of host data, %lld elements are read",
            layer_id, t->name.c_str(),
            static_cast<unsigned long long>(t->param.host_mem.mem_size()),
            static_cast<long long>(n));
  return n == 0 ? nullptr : t->param.host_mem.int_data();
}

inline std::vector<int> int_values(const GraphEdge* t, int64_t n, int layer_id) {
  const int32_t* w = words(t, n, layer_id);
  return std::vector<int>(w, w + n);
}

// Bounds, counts and orders feed eight-entry records.
inline void check_record_count(int count, const char* what, int layer_id) {
  QY_ASSERT(count >= 0 && count <= 8, "layer_id:%d, %s:%d should be in [0, 8]", layer_id, what,
            count);
}

}  // namespace shape_layers
}  // namespace qycompiler

#endif  // QYCOMPILER_SRC_LAYERS_SHAPE_LAYER_UTIL_H_
