// Argument handling shared by the units of the 8-bit fixed-point builders.
#ifndef QYCOMPILER_FIX8B_COMMON_H_
#define QYCOMPILER_FIX8B_COMMON_H_

#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_fix8b_signs.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"

namespace qycompiler {

// One tensor given as (shape, dims, name).
struct fix8b_tensor {
  std::vector<int> shape;
  std::string name;
};

inline fix8b_tensor fix8b_take(const int* shape, int dims, const char* name, const char* what,
                               const char* entry) {
  return {flat_shape(shape, dims, what, entry), flat_string(name, what, entry)};
}

inline bool is_8bit(int dtype) { return dtype == DTYPE_INT8 || dtype == DTYPE_UINT8; }

// A name the builder makes up must not bind to a tensor of the caller's.
inline const std::string& fresh_name(qycompiler_net* net, const std::string& name,
                                     const char* entry) {
  fitting_name(name, entry);
  QY_ASSERT(net->get_net_graph()->get_tensor_by_name(name) == nullptr,
            "%s: generated tensor name '%s' is already used in the graph", entry, name.c_str());
  return name;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_FIX8B_COMMON_H_
