// Helpers shared by the units of the unified builders: a DataInfo record as
// the shape list and name of the layer functions, and its checks.
#ifndef QYCOMPILER_UNIFIED_RECORDS_H_
#define QYCOMPILER_UNIFIED_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "qycompiler_if_unified_datatype.h"
#include "qycompiler_log.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_shape_limits.h"

namespace qycompiler {

struct unified_tensor {
  std::vector<int> shape;
  std::string name;
};

inline unified_tensor unified_info(const DataInfo& d) {
  unified_tensor t;
  common_proc_tensor_info(t.shape, t.name, d.shape, d.dim, d.name);
  return t;
}

inline int64_t unified_count(const DataInfo& d) {
  int64_t n = 1;
  for (int i = 0; i < d.dim; ++i) n *= d.shape[i];
  return n;
}

// A record whose name and shape are read: the name is present and the shape
// holds dim (0 to 8) entries.
inline void check_unified_record(const DataInfo& d, const char* what, const char* entry) {
  QY_ASSERT(d.name != nullptr, "%s: the %s has no name", entry, what);
  QY_ASSERT(d.dim >= 0 && d.dim <= MAX_SHAPE_DIMS && (d.dim == 0 || d.shape != nullptr),
            "%s: the %s '%s' has %d dims at %p", entry, what, d.name, d.dim,
            static_cast<const void*>(d.shape));
}

}  // namespace qycompiler

#endif  // QYCOMPILER_UNIFIED_RECORDS_H_
