#include "data_cast.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "fatal.h"
#include "half_types.h"
#include "quantize.h"

namespace qylang {
namespace {

[[noreturn]] void unsupported() { QYLANG_FATAL_LOG("unsupported data type."); }

void* host(const Tensor& tensor) { return tensor.get_memdata()->data(); }

// The chip's float-to-integer rounding: v +/- 0.5 in double, rounded to
// single precision, truncated toward zero. NaN gives 0 and values beyond
// the target's range its limits.
template <typename I>
I float_round(float v) {
  const float r =
      static_cast<float>(v > 0 ? static_cast<double>(v) + 0.5 : static_cast<double>(v) - 0.5);
  if (std::isnan(r)) return 0;
  const double t = std::trunc(static_cast<double>(r));
  if (t <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (t >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(t);
}

// Element i of a tensor of a storable type as float, for the float-like
// element types only.
float float_element(DataType dtype, const void* data, int64 i) {
  switch (dtype) {
    case FLOAT32:
      return static_cast<const float*>(data)[i];
    case FLOAT16:
      return fp16_to_fp32(static_cast<const fp16*>(data)[i]).fval;
    default:
      return bf16_to_fp32(static_cast<const bf16*>(data)[i]).fval;
  }
}

int32 read_int32(DataType dtype, const void* data, int64 i) {
  switch (dtype) {
    case INT8:
      return static_cast<const int8*>(data)[i];
    case UINT8:
      return static_cast<const uint8*>(data)[i];
    case INT16:
      return static_cast<const int16*>(data)[i];
    case UINT16:
      return static_cast<const uint16*>(data)[i];
    case INT32:
      return static_cast<const int32*>(data)[i];
    case UINT32: {
      const uint32 v = static_cast<const uint32*>(data)[i];
      return v >= 0x80000000u ? 2147483647 : static_cast<int32>(v);
    }
    case FLOAT32:
    case FLOAT16:
    case BF16:
      return float_round<int32>(float_element(dtype, data, i));
    default:
      unsupported();
  }
}

template <typename T>
void store(void* data, int64 i, T v) {
  static_cast<T*>(data)[i] = v;
}

// Writes an already saturated (or wrapped) integer in the width of dtype.
void store_integer(DataType dtype, void* data, int64 i, int64 v) {
  switch (dtype) {
    case INT8:
    case UINT8:
      store<uint8>(data, i, static_cast<uint8>(v));
      break;
    case INT16:
    case UINT16:
      store<uint16>(data, i, static_cast<uint16>(v));
      break;
    default:
      store<uint32>(data, i, static_cast<uint32>(v));
      break;
  }
}

void write_int32(DataType dtype, void* data, int64 i, int32 v) {
  switch (dtype) {
    case INT8:
    case UINT8:
    case INT16:
    case UINT16:
    case UINT32:
      store_integer(dtype, data, i, saturate<int32>(v, dtype));
      break;
    case INT32:
      store<int32>(data, i, v);
      break;
    case FLOAT32:
      store<float>(data, i, static_cast<float>(v));
      break;
    case FLOAT16:
      store<fp16>(data, i, fp16(static_cast<float>(v)));
      break;
    case BF16:
      store<bf16>(data, i, bf16(static_cast<float>(v)));
      break;
    default:
      unsupported();
  }
}

}  // namespace

int32 cast_to_int32(const Tensor& tensor, int index) {
  return read_int32(tensor.get_dtype(), host(tensor), index);
}

void cast_to_int32(const Tensor& tensor, int32* buffer) {
  const DataType dtype = tensor.get_dtype();
  const void* data = host(tensor);
  const int64 count = tensor.count();
  if (dtype == INT32) {
    std::memcpy(buffer, data, static_cast<size_t>(count) * sizeof(int32));
    return;
  }
  for (int64 i = 0; i < count; ++i) buffer[i] = read_int32(dtype, data, i);
}

void cast_to_int64(const Tensor& tensor, int64* buffer) {
  const DataType dtype = tensor.get_dtype();
  const void* data = host(tensor);
  const int64 count = tensor.count();
  for (int64 i = 0; i < count; ++i) {
    switch (dtype) {
      case UINT32:
        buffer[i] = static_cast<const uint32*>(data)[i];
        break;
      case FLOAT32:
      case FLOAT16:
      case BF16:
        buffer[i] = float_round<int64>(float_element(dtype, data, i));
        break;
      case INT8:
      case UINT8:
      case INT16:
      case UINT16:
      case INT32:
        buffer[i] = read_int32(dtype, data, i);
        break;
      default:
        unsupported();
    }
  }
}

void cast_to_fp32(const Tensor& tensor, float* buffer) {
  const DataType dtype = tensor.get_dtype();
  const void* data = host(tensor);
  const int64 count = tensor.count();
  for (int64 i = 0; i < count; ++i) {
    switch (dtype) {
      case INT32:
        buffer[i] = static_cast<float>(static_cast<const int32*>(data)[i]);
        break;
      case UINT32:
        buffer[i] = static_cast<float>(static_cast<const uint32*>(data)[i]);
        break;
      case FLOAT32:
      case FLOAT16:
      case BF16:
        buffer[i] = float_element(dtype, data, i);
        break;
      case INT8:
      case UINT8:
      case INT16:
      case UINT16:
        buffer[i] = static_cast<float>(read_int32(dtype, data, i));
        break;
      default:
        unsupported();
    }
  }
}

void cast_from_int32(const Tensor& tensor, int64 index, int32 buffer) {
  write_int32(tensor.get_dtype(), host(tensor), index, buffer);
}

void cast_from_int32(const Tensor& tensor, int32* buffer) {
  const DataType dtype = tensor.get_dtype();
  void* data = host(tensor);
  const int64 count = tensor.count();
  if (dtype == INT32) {
    std::memcpy(data, buffer, static_cast<size_t>(count) * sizeof(int32));
    return;
  }
  for (int64 i = 0; i < count; ++i) write_int32(dtype, data, i, buffer[i]);
}

void cast_from_fp32(const Tensor& tensor, float* buffer) {
  const DataType dtype = tensor.get_dtype();
  void* data = host(tensor);
  const int64 count = tensor.count();
  for (int64 i = 0; i < count; ++i) {
    const float v = buffer[i];
    switch (dtype) {
      case INT8:
      case UINT8:
      case INT16:
      case UINT16:
      case UINT32:
        store_integer(dtype, data, i, saturate<float>(v, dtype));
        break;
      case INT32:
        store<int32>(data, i, static_cast<int32>(saturate<float>(v, INT32)));
        break;
      case FLOAT16:
        store<fp16>(data, i, fp16(v));
        break;
      case BF16:
        store<bf16>(data, i, bf16(v));
        break;
      default:
        unsupported();
    }
  }
}

void cast_from_int64(const Tensor& tensor, int64* buffer, bool is_saturate) {
  const DataType dtype = tensor.get_dtype();
  void* data = host(tensor);
  const int64 count = tensor.count();
  for (int64 i = 0; i < count; ++i) {
    const int64 v = buffer[i];
    switch (dtype) {
      case INT8:
      case UINT8:
      case INT16:
      case UINT16:
      case UINT32:
      case INT32:
        store_integer(dtype, data, i, is_saturate ? saturate<int64>(v, dtype) : v);
        break;
      case FLOAT32:
        store<float>(data, i, static_cast<float>(v));
        break;
      case FLOAT16:
        store<fp16>(data, i, fp16(static_cast<float>(v)));
        break;
      case BF16:
        store<bf16>(data, i, bf16(static_cast<float>(v)));
        break;
      default:
        unsupported();
    }
  }
}

void bias_cast_to_int16_back_to_int32(const Tensor& tensor, int32* result) {
  const DataType dtype = tensor.get_dtype();
  const void* data = host(tensor);
  const int64 count = tensor.count();
  if (dtype != INT16 && dtype != INT32) QYLANG_FATAL_LOG("bias unsupported data type.");
  for (int64 i = 0; i < count; ++i) {
    result[i] =
        dtype == INT16
            ? static_cast<const int16*>(data)[i]
            : static_cast<int32>(saturate<int32>(static_cast<const int32*>(data)[i], INT16));
  }
}

float read_float_element(DataType dtype, const void* data, int64 i) {
  return float_element(dtype, data, i);
}

int64 read_integer_element(DataType dtype, const void* data, int64 i) {
  if (dtype == UINT32) return static_cast<const uint32*>(data)[i];
  return read_int32(dtype, data, i);
}

void write_integer_element(DataType dtype, void* data, int64 i, int64 v) {
  store_integer(dtype, data, i, v);
}

}  // namespace qylang
