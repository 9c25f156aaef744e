// Host copy of one simulator operand: at least 4 bytes per element and
// zero-filled, so a loop that moves wider elements than the precision holds
// stays inside it. An impossible size is a clear fatal error, never a throw.
#ifndef CMODEL_HOST_ARRAY_H_
#define CMODEL_HOST_ARRAY_H_

#include <cstdint>
#include <cstdlib>

#include "backend_assert.h"

struct host_array {
  void* data = nullptr;
  explicit host_array(uint64_t count) {
    const uint64_t n = count == 0 ? 1 : count;
    QY_CHECK_ALWAYS(n <= (~0ull >> 3), "tensor of %llu elements is too large",
                    static_cast<unsigned long long>(count));
    data = std::calloc(n, 4);
    QY_CHECK_ALWAYS(data != nullptr, "no host memory for a tensor of %llu elements",
                    static_cast<unsigned long long>(count));
  }
  ~host_array() { std::free(data); }
  host_array(const host_array&) = delete;
  host_array& operator=(const host_array&) = delete;
  template <typename T>
  T* as() const {
    return static_cast<T*>(data);
  }
};

#endif  // CMODEL_HOST_ARRAY_H_
