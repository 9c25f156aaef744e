// Checks of the C arrays that the exported layer builders receive: counts
// are checked before anything is copied, names before they are formatted.
#ifndef QYCOMPILER_BUILDER_ARGS_H_
#define QYCOMPILER_BUILDER_ARGS_H_

#include <initializer_list>
#include <string>
#include <vector>

#include "qycompiler_if_guard.h"
#include "qycompiler_net_interface.h"

namespace qycompiler {

// The first n entries of a caller's int array (shape, axes, order, ...).
inline std::vector<int> flat_ints(const int* values, int n, int max_n, const char* what,
                                  const char* entry) {
  QY_ASSERT(n >= 0 && n <= max_n, "%s: %s has %d entries, expected 0 to %d", entry, what, n, max_n);
  QY_ASSERT(n == 0 || values != nullptr, "%s: %s is null", entry, what);
  return std::vector<int>(values, values + n);
}

inline std::vector<int> flat_shape(const int* shape, int dims, const char* what,
                                   const char* entry) {
  return flat_ints(shape, dims, MAX_SHAPE_DIMS, what, entry);
}

// Names used to pass through fixed 512-byte buffers: a longer one would
// have been cut, so it is refused rather than silently changed.
constexpr size_t kMaxFormattedName = 511;

inline const std::string& fitting_name(const std::string& name, const char* entry) {
  QY_ASSERT(name.size() <= kMaxFormattedName, "%s: name '%.40s...' has %zu characters, at most %zu",
            entry, name.c_str(), name.size(), kMaxFormattedName);
  return name;
}

// The network that an exported builder adds to.
inline qycompiler_net* flat_net(void* handle, const char* entry) {
  return flat_handle(handle, entry)->get_qycompiler_net();
}

// count C shapes and names (one per tensor) as vectors.
inline void flat_tensor_list(int count, const int* const* shapes, const int* dims,
                             const char* const* names, std::vector<std::vector<int>>& shapes_out,
                             std::vector<std::string>& names_out, const char* what,
                             const char* entry) {
  QY_ASSERT(count > 0, "%s: %s count %d should be positive", entry, what, count);
  QY_ASSERT(shapes != nullptr && dims != nullptr && names != nullptr,
            "%s: a %s shape, dims or name array is null", entry, what);
  for (int i = 0; i < count; ++i) {
    shapes_out.push_back(flat_shape(shapes[i], dims[i], what, entry));
    names_out.push_back(flat_string(names[i], what, entry));
  }
}

// Sizes the caller passed and from which a builder derives tensors of its own
// (weights, biases, tables): a negative one is reported under the caller's
// argument, not on the derived tensor. `layer` reads like "fc 'y'".
inline void check_extents(const std::vector<int>& shape, const char* what,
                          const std::string& layer) {
  for (size_t i = 0; i < shape.size(); ++i) {
    QY_ASSERT(shape[i] >= 0, "%s: %s[%zu] is %d, a size cannot be negative", layer.c_str(), what, i,
              shape[i]);
  }
}

struct named_size {
  const char* what;
  int value;
};

inline void check_sizes(std::initializer_list<named_size> sizes, const std::string& layer) {
  for (const named_size& s : sizes) {
    QY_ASSERT(s.value >= 0, "%s: %s is %d, a size cannot be negative", layer.c_str(), s.what,
              s.value);
  }
}

}  // namespace qycompiler

#endif  // QYCOMPILER_BUILDER_ARGS_H_
