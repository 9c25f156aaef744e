// Kernels that log their calls instead of running: what each entry hands
// its kernel, argument by argument, with each argument's kind and width.
#ifndef RECORDING_KERNELS_H_
#define RECORDING_KERNELS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "dynamic_layer_ir.h"

struct recorded_arg {
  char kind;  // 'i' signed, 'u' unsigned, 'f' float, 'e' enumeration code, 'p' pointer
  int size;
  int64_t value;              // integers sign- or zero-extended by their type; pointers
  uint32_t float_bits;        // kind 'f'
  std::vector<int32_t> peek;  // kind 'p': the first entries it points at
};

struct recorded_call {
  std::string kernel;
  std::vector<recorded_arg> args;
  // api_ kernels: the descriptors and the record copy they were given.
  const local_sec_info* sec = nullptr;
  const local_tensor_spec* in = nullptr;
  const local_tensor_spec* out = nullptr;
  std::vector<uint8_t> record;
};

extern std::vector<recorded_call> g_calls;
// Entries to read behind each pointer argument, by position (2 by default).
extern std::vector<int> g_peek_counts;
// Bytes of the record copy an api_ kernel keeps.
extern int g_api_record_bytes;

template <typename T>
recorded_arg record_arg(T v, size_t index) {
  recorded_arg a{};
  if constexpr (std::is_pointer_v<T>) {
    a.kind = 'p';
    a.size = sizeof(T);
    a.value = static_cast<int64_t>(reinterpret_cast<uintptr_t>(v));
    const int n = index < g_peek_counts.size() ? g_peek_counts[index] : 2;
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_arithmetic_v<Pointee> || std::is_enum_v<Pointee>) {
      for (int i = 0; i < n && v != nullptr; ++i) a.peek.push_back(v[i]);
    } else {
      // Records of ints (dim4, dim2, padding_t, shape records): every field
      // of the record, or the first n ints when the test asks for more.
      const size_t fields = std::max(sizeof(Pointee) / sizeof(int32_t), static_cast<size_t>(n));
      for (size_t i = 0; i < fields && v != nullptr; ++i) {
        int32_t field;
        std::memcpy(&field, reinterpret_cast<const char*>(v) + i * sizeof(int32_t), sizeof(field));
        a.peek.push_back(field);
      }
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = 'f';
    a.size = sizeof(T);
    std::memcpy(&a.float_bits, &v, 4);
  } else if constexpr (std::is_enum_v<T>) {
    a.kind = 'e';
    a.size = sizeof(T);
    a.value = static_cast<int64_t>(v);
  } else {
    a.kind = std::is_signed_v<T> ? 'i' : 'u';
    a.size = sizeof(T);
    a.value = static_cast<int64_t>(v);
  }
  return a;
}

template <typename... A>
void record_kernel_call(const char* kernel, A... args) {
  recorded_call c;
  c.kernel = kernel;
  size_t i = 0;
  (c.args.push_back(record_arg(args, i++)), ...);
  g_calls.push_back(std::move(c));
}

void record_api_call(const char* kernel, const local_sec_info* sec, const local_tensor_spec* in,
                     const local_tensor_spec* out, const void* param);

#endif  // RECORDING_KERNELS_H_
