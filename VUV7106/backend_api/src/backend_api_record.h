// An entry's own copy of its parameter record and the reading of its fields
// by byte offset. Offsets are template arguments, so a field read past the
// record's end does not compile.
#ifndef BACKEND_API_RECORD_H_
#define BACKEND_API_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

// A record known to the entry by its size only: exactly N bytes (all
// records are whole 32-bit words; 64-bit fields are read by copy).
template <size_t N>
struct raw_record {
  static_assert(N % 4 == 0, "records are whole 32-bit words");
  alignas(4) uint8_t bytes[N];
};

// Data-type groups of the kernel choices, tested on the record's own value.
inline bool wq_dtype_is_float(int32_t t) { return t == 0 || t == 1 || t == 8; }
inline bool wq_dtype_is_8bit(int32_t t) { return t == 2 || t == 3; }

// A float truncated towards zero; values no int32 holds (NaN included) give
// INT32_MIN, as the chip's conversion does, instead of undefined behaviour.
inline int32_t float_to_i32_trunc(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

template <size_t N>
class record_fields {
  static_assert(sizeof(raw_record<N>) == N, "the size check compares with the record's own size");

 public:
  explicit record_fields(raw_record<N>& rec) : b_(rec.bytes) {}

  template <size_t Off>
  int32_t i32() const {
    return read<Off, int32_t>();
  }
  template <size_t Off>
  uint32_t u32() const {
    return read<Off, uint32_t>();
  }
  // q[n]: a 64-bit field unchanged.
  template <size_t Off>
  uint64_t u64() const {
    static_assert(Off % 8 == 0, "64-bit fields lie at multiples of 8");
    return read<Off, uint64_t>();
  }
  template <size_t Off>
  float f() const {
    return read<Off, float>();
  }
  // i(f[n])
  template <size_t Off>
  int32_t ti() const {
    return float_to_i32_trunc(f<Off>());
  }
  // b[n], sb[n], h[n]: the lowest byte or 16 bits of the field.
  template <size_t Off>
  uint8_t b() const {
    return read<Off, uint8_t>();
  }
  template <size_t Off>
  int8_t sb() const {
    return read<Off, int8_t>();
  }
  template <size_t Off>
  uint16_t h() const {
    return read<Off, uint16_t>();
  }
  // &[n]: the field inside this copy.
  template <size_t Off>
  const int32_t* p() const {
    static_assert(Off % 4 == 0 && Off + 4 <= N, "array field inside the record");
    return reinterpret_cast<const int32_t*>(b_ + Off);
  }
  template <size_t Off>
  int32_t nz() const {
    return i32<Off>() != 0 ? 1 : 0;
  }
  template <size_t Off>
  data_type_t dt() const {
    return tpu_type_convert(i32<Off>());
  }
  template <size_t Off>
  ROUND_MODE rm() const {
    return tpu_round_mode_convert(i32<Off>());
  }

 private:
  template <size_t Off, typename T>
  T read() const {
    static_assert(Off + sizeof(T) <= N, "field inside the record");
    T v;
    std::memcpy(&v, b_ + Off, sizeof(T));
    return v;
  }
  const uint8_t* b_;
};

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
