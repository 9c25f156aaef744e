// What the entries use to hand their record's fields to the kernels: the
// data-type groups of the kernel choices and the conversions of fields.
#ifndef BACKEND_API_RECORD_H_
#define BACKEND_API_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

// Data-type groups of the kernel choices, tested on the record's own value.
inline bool wq_dtype_is_float(int32_t t) { return t == 0 || t == 1 || t == 8; }
inline bool wq_dtype_is_8bit(int32_t t) { return t == 2 || t == 3; }

// A float truncated towards zero; values no int32 holds (NaN included) give
// INT32_MIN, as the chip's conversion does, instead of undefined behaviour.
inline int32_t float_to_i32_trunc(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A flag field as the kernels take it: 0 or 1.
inline int32_t nonzero(int32_t v) { return v != 0 ? 1 : 0; }

// A host pointer carried by a record, handed to a kernel that takes it as
// a 64-bit address.
inline uint64_t host_address(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// A refusal of an entry: "ASSERT <source>: <entry>: <line>: false" and its
// info line, status 255, while the switch is on. Returns with the switch off.
#define BACKEND_API_REFUSE(entry, line, ...)                                              \
  do {                                                                                    \
    if (get_atomic_cmodel_assert_enable())                                                \
      backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, entry, line, "false", __VA_ARGS__); \
  } while (0)

// A record for which the entry's table has no kernel would leave the layer
// out of the model without a word: it ends the process in either switch state.
[[noreturn]] void backend_api_no_kernel(const char* source, const char* entry, const char* what,
                                        int32_t value);

#endif  // BACKEND_API_RECORD_H_
