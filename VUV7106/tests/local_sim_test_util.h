// Helpers of the tests that run local kernels on the C model: tensors put
// into and read from local memory as doubles or integers, and random values
// exactly representable in a type.
#ifndef LOCAL_SIM_TEST_UTIL_H_
#define LOCAL_SIM_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "tpu_kernel.h"

using Vals = std::vector<double>;
using Ints = std::vector<int64_t>;

inline int prec_of(data_type_t t) { return static_cast<int>(t) >> 1; }
// The compiler's type code (as descriptors carry it) of a kernel type.
inline int wq_of(data_type_t t) {
  switch (t) {
    case DT_FP32:
      return 0;
    case DT_FP16:
      return 1;
    case DT_INT8:
      return 2;
    case DT_UINT8:
      return 3;
    case DT_INT16:
      return 4;
    case DT_UINT16:
      return 5;
    case DT_INT32:
      return 6;
    case DT_UINT32:
      return 7;
    default:
      return 8;
  }
}

// Raw elements (n, c, h, w) in a layout: 0 aligned, 1 compact.
inline void put(uint32_t addr, const dim4& s, int layout, data_type_t t, const Vals& v) {
  const int esz = tpu_data_type_size(t);
  std::vector<uint8_t> bytes(v.size() * esz);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t r = raw_of(static_cast<float>(v[i]), prec_of(t));
    std::memcpy(&bytes[i * esz], &r, esz);
  }
  set_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, layout, nullptr, prec_of(t),
                            ~0ull, false, false);
}

inline Vals get(uint32_t addr, const dim4& s, data_type_t t) {
  const int esz = tpu_data_type_size(t);
  const size_t count = static_cast<size_t>(s.n) * s.c * s.h * s.w;
  std::vector<uint8_t> bytes(count * esz);
  get_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, 0, nullptr, prec_of(t),
                            false);
  Vals v(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t r = 0;
    std::memcpy(&r, &bytes[i * esz], esz);
    v[i] = widen_out(r, prec_of(t));
  }
  return v;
}

// Values exactly representable in the type.
inline Vals rand_vals(std::mt19937& rng, size_t count, double lo, double hi, data_type_t t) {
  std::uniform_real_distribution<double> u(lo, hi);
  Vals v(count);
  for (auto& x : v) x = widen_out(raw_of(static_cast<float>(u(rng)), prec_of(t)), prec_of(t));
  return v;
}

using Ints = std::vector<int64_t>;
inline void put_ints(uint32_t addr, const dim4& s, int layout, data_type_t t, const Ints& v) {
  const int esz = tpu_data_type_size(t);
  std::vector<uint8_t> bytes(v.size() * esz);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t r = static_cast<uint32_t>(v[i]);
    std::memcpy(&bytes[i * esz], &r, esz);
  }
  set_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, layout, nullptr, prec_of(t),
                            ~0ull, false, false);
}

inline Ints get_ints(uint32_t addr, const dim4& s, data_type_t t) {
  const int esz = tpu_data_type_size(t);
  const size_t count = static_cast<size_t>(s.n) * s.c * s.h * s.w;
  std::vector<uint8_t> bytes(count * esz);
  get_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, 0, nullptr, prec_of(t),
                            false);
  Ints v(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t r = 0;
    std::memcpy(&r, &bytes[i * esz], esz);
    const bool sign = (t & 1) != 0;
    v[i] = !sign      ? static_cast<int64_t>(r)
           : esz == 1 ? static_cast<int8_t>(r)
           : esz == 2 ? static_cast<int16_t>(r)
                      : static_cast<int32_t>(r);
  }
  return v;
}

#endif  // LOCAL_SIM_TEST_UTIL_H_
