// Element-wise conversion of a tensor's host data between the nine element
// types. `GraphEdge::convert_to` reaches it through convert_host_data; the
// edge type is a template parameter so the engine needs only this contract:
//   int  get_elem_num()                 element count of the static shape
//   DATA_TYPE_T get_data_type()
//   void set_data_type(DATA_TYPE_T)
//   HostMem-like param.host_mem with to_vector<T>(), alloc(n, dtype), raw_data()
#ifndef QYCOMPILER_CONVERT_H_
#define QYCOMPILER_CONVERT_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "qycompiler_core.h"
#include "qycompiler_log.h"

namespace qycompiler {

template <typename T> struct host_dtype;
template <> struct host_dtype<float> { static constexpr DATA_TYPE_T value = DTYPE_FP32; };
template <> struct host_dtype<tpu::fp16> { static constexpr DATA_TYPE_T value = DTYPE_FP16; };
template <> struct host_dtype<int8_t> { static constexpr DATA_TYPE_T value = DTYPE_INT8; };
template <> struct host_dtype<uint8_t> { static constexpr DATA_TYPE_T value = DTYPE_UINT8; };
template <> struct host_dtype<int16_t> { static constexpr DATA_TYPE_T value = DTYPE_INT16; };
template <> struct host_dtype<uint16_t> { static constexpr DATA_TYPE_T value = DTYPE_UINT16; };
template <> struct host_dtype<int32_t> { static constexpr DATA_TYPE_T value = DTYPE_INT32; };
template <> struct host_dtype<uint32_t> { static constexpr DATA_TYPE_T value = DTYPE_UINT32; };
template <> struct host_dtype<tpu::bf16> { static constexpr DATA_TYPE_T value = DTYPE_BFP16; };

template <typename T>
constexpr bool is_half_type() {
  return std::is_same<T, tpu::fp16>::value || std::is_same<T, tpu::bf16>::value;
}

// A source element taken as a float: integers exactly or rounded to nearest
// even (32-bit kinds), halves widened.
template <typename Src>
float element_as_float(const Src& v) {
  if constexpr (is_half_type<Src>()) {
    return tpu::to<float>(v);
  } else {
    return static_cast<float>(v);
  }
}

// Integer destinations: float values round to nearest even and saturate
// (NaN gives 0); integer values saturate.
template <typename Dst>
Dst saturate_from_float(float f) {
  if (std::isnan(f)) return 0;
  double r = std::nearbyint(static_cast<double>(f));
  if (r <= static_cast<double>(std::numeric_limits<Dst>::min())) return std::numeric_limits<Dst>::min();
  if (r >= static_cast<double>(std::numeric_limits<Dst>::max())) return std::numeric_limits<Dst>::max();
  return static_cast<Dst>(r);
}

template <typename Dst>
Dst saturate_from_int(int64_t v) {
  if (v < static_cast<int64_t>(std::numeric_limits<Dst>::min())) return std::numeric_limits<Dst>::min();
  if (v > static_cast<int64_t>(std::numeric_limits<Dst>::max())) return std::numeric_limits<Dst>::max();
  return static_cast<Dst>(v);
}

template <typename Src, typename Dst>
Dst convert_element(const Src& v) {
  if constexpr (std::is_same<Src, Dst>::value) {
    return v;
  } else if constexpr (std::is_same<Dst, float>::value) {
    return element_as_float(v);
  } else if constexpr (is_half_type<Dst>()) {
    return tpu::to<Dst>(element_as_float(v));
  } else if constexpr (std::is_integral<Src>::value) {
    return saturate_from_int<Dst>(static_cast<int64_t>(v));
  } else {
    return saturate_from_float<Dst>(element_as_float(v));
  }
}

template <typename Src, typename Dst, typename Edge>
void typed_convert_to(Edge* edge, DATA_TYPE_T dtype) {
  const int elem_num = edge->get_elem_num();
  const size_t n = elem_num > 0 ? static_cast<size_t>(elem_num) : 0;
  // Copied out first: alloc may reuse the same buffer in place.
  std::vector<Src> src = edge->param.host_mem.template to_vector<Src>();
  edge->param.host_mem.alloc(n, host_dtype<Dst>::value);
  Dst* out = static_cast<Dst*>(edge->param.host_mem.raw_data());
  for (size_t i = 0; i < n; ++i) {
    // A buffer shorter than the shape says leaves the missing tail zero.
    out[i] = i < src.size() ? convert_element<Src, Dst>(src[i]) : convert_element<float, Dst>(0.0f);
  }
  edge->set_data_type(dtype);
}

template <typename Src, typename Edge>
void from_typed_convert_to(Edge* edge, DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP32: return typed_convert_to<Src, float>(edge, dtype);
    case DTYPE_FP16: return typed_convert_to<Src, tpu::fp16>(edge, dtype);
    case DTYPE_INT8: return typed_convert_to<Src, int8_t>(edge, dtype);
    case DTYPE_UINT8: return typed_convert_to<Src, uint8_t>(edge, dtype);
    case DTYPE_INT16: return typed_convert_to<Src, int16_t>(edge, dtype);
    case DTYPE_UINT16: return typed_convert_to<Src, uint16_t>(edge, dtype);
    case DTYPE_INT32: return typed_convert_to<Src, int32_t>(edge, dtype);
    case DTYPE_UINT32: return typed_convert_to<Src, uint32_t>(edge, dtype);
    case DTYPE_BFP16: return typed_convert_to<Src, tpu::bf16>(edge, dtype);
    default: QY_ASSERT(0);
  }
}

// Dispatch on the tensor's current data type.
template <typename Edge>
void convert_host_data(Edge* edge, DATA_TYPE_T dtype) {
  switch (edge->get_data_type()) {
    case DTYPE_FP32: return from_typed_convert_to<float>(edge, dtype);
    case DTYPE_FP16: return from_typed_convert_to<tpu::fp16>(edge, dtype);
    case DTYPE_INT8: return from_typed_convert_to<int8_t>(edge, dtype);
    case DTYPE_UINT8: return from_typed_convert_to<uint8_t>(edge, dtype);
    case DTYPE_INT16: return from_typed_convert_to<int16_t>(edge, dtype);
    case DTYPE_UINT16: return from_typed_convert_to<uint16_t>(edge, dtype);
    case DTYPE_INT32: return from_typed_convert_to<int32_t>(edge, dtype);
    case DTYPE_UINT32: return from_typed_convert_to<uint32_t>(edge, dtype);
    case DTYPE_BFP16: return from_typed_convert_to<tpu::bf16>(edge, dtype);
    default: QY_ASSERT(0);
  }
}

}  // namespace qycompiler

#endif  // QYCOMPILER_CONVERT_H_
