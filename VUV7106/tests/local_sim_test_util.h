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

inline bool is_float(data_type_t t) { return t == DT_FP32 || t == DT_FP16 || t == DT_BFP16; }

// Raw elements (n, c, h, w) in a layout: 0 aligned, 1 compact.
inline void put_raw(uint32_t addr, const dim4& s, int layout, data_type_t t,
                    const std::vector<uint32_t>& raws) {
  const int esz = tpu_data_type_size(t);
  std::vector<uint8_t> bytes(raws.size() * esz);
  for (size_t i = 0; i < raws.size(); ++i) std::memcpy(&bytes[i * esz], &raws[i], esz);
  set_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, layout, nullptr, prec_of(t),
                            ~0ull, false, false);
}

// Raw elements of an aligned tensor, zero-extended.
inline std::vector<uint32_t> get_raw(uint32_t addr, const dim4& s, data_type_t t) {
  const int esz = tpu_data_type_size(t);
  const size_t count = static_cast<size_t>(s.n) * s.c * s.h * s.w;
  std::vector<uint8_t> bytes(count * esz);
  get_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, 0, nullptr, prec_of(t),
                            false);
  std::vector<uint32_t> raws(count, 0);
  for (size_t i = 0; i < count; ++i) std::memcpy(&raws[i], &bytes[i * esz], esz);
  return raws;
}

// A byte pattern over [addr, addr + len) of every NPU (len a multiple of
// 64), to show that a kernel wrote nothing past its work area.
inline std::vector<uint32_t> guard_pattern(int len) {
  std::vector<uint32_t> g(static_cast<size_t>(len) * 64);
  for (size_t i = 0; i < g.size(); ++i) g[i] = (i * 7 + 3) & 0xFF;
  return g;
}
inline void put_guard(uint32_t addr, int len) {
  put_raw(addr, dim4{1, 64, 1, len}, 0, DT_UINT8, guard_pattern(len));
}
inline bool guard_intact(uint32_t addr, int len) {
  return get_raw(addr, dim4{1, 64, 1, len}, DT_UINT8) == guard_pattern(len);
}

// Raw element of a value in a type (floats narrowed, integers as they are),
// and back (integers sign-extended by the type).
inline uint32_t raw_in(double v, data_type_t t) {
  if (is_float(t)) return raw_of(static_cast<float>(v), prec_of(t));
  return static_cast<uint32_t>(static_cast<int64_t>(v));
}
inline int64_t int_of(uint32_t r, data_type_t t) {
  const int esz = tpu_data_type_size(t);
  if ((t & 1) == 0) return esz == 4 ? static_cast<int64_t>(r) : r & ((1u << (8 * esz)) - 1);
  return esz == 1 ? static_cast<int8_t>(r) : esz == 2 ? static_cast<int16_t>(r)
                                                      : static_cast<int32_t>(r);
}
inline double value_of(uint32_t r, data_type_t t) {
  return is_float(t) ? widen_out(r, prec_of(t)) : static_cast<double>(int_of(r, t));
}

// Floats narrowed to the type (any type read as float).
inline void put(uint32_t addr, const dim4& s, int layout, data_type_t t, const Vals& v) {
  std::vector<uint32_t> raws(v.size());
  for (size_t i = 0; i < v.size(); ++i) raws[i] = raw_of(static_cast<float>(v[i]), prec_of(t));
  put_raw(addr, s, layout, t, raws);
}

inline Vals get(uint32_t addr, const dim4& s, data_type_t t) {
  const std::vector<uint32_t> raws = get_raw(addr, s, t);
  Vals v(raws.size());
  for (size_t i = 0; i < raws.size(); ++i) v[i] = widen_out(raws[i], prec_of(t));
  return v;
}

// Values of any type: floats narrowed, integers as they are.
inline void put_values(uint32_t addr, const dim4& s, data_type_t t, const Vals& v,
                       int layout = 0) {
  std::vector<uint32_t> raws(v.size());
  for (size_t i = 0; i < v.size(); ++i) raws[i] = raw_in(v[i], t);
  put_raw(addr, s, layout, t, raws);
}

inline Vals get_values(uint32_t addr, const dim4& s, data_type_t t) {
  const std::vector<uint32_t> raws = get_raw(addr, s, t);
  Vals v(raws.size());
  for (size_t i = 0; i < raws.size(); ++i) v[i] = value_of(raws[i], t);
  return v;
}

// Values exactly representable in the type.
inline Vals rand_vals(std::mt19937& rng, size_t count, double lo, double hi, data_type_t t) {
  std::uniform_real_distribution<double> u(lo, hi);
  Vals v(count);
  for (auto& x : v) x = widen_out(raw_of(static_cast<float>(u(rng)), prec_of(t)), prec_of(t));
  return v;
}

inline void put_ints(uint32_t addr, const dim4& s, int layout, data_type_t t, const Ints& v) {
  std::vector<uint32_t> raws(v.size());
  for (size_t i = 0; i < v.size(); ++i) raws[i] = static_cast<uint32_t>(v[i]);
  put_raw(addr, s, layout, t, raws);
}

inline Ints get_ints(uint32_t addr, const dim4& s, data_type_t t) {
  const std::vector<uint32_t> raws = get_raw(addr, s, t);
  Ints v(raws.size());
  for (size_t i = 0; i < raws.size(); ++i) v[i] = int_of(raws[i], t);
  return v;
}

#endif  // LOCAL_SIM_TEST_UTIL_H_
