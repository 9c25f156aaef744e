/*
 * Turns jfw blobs into qylang tensors. One ToQylangTensor overload makes data tensors whose type
 * comes from its flags or, failing those, from the blob; the other makes coefficient tensors in
 * the type the caller names, going through BlobValuesAsFloat when a float type is wanted and the
 * blob stores another. Name mapping between the two type enums sits in ToQylangDtype, and shapes
 * come straight from the blob.
 */
#include "qynetu/blob_tensor.h"

#include <fp16.h>

#include <cstdint>
#include <vector>

namespace qynetu {

// FP32 has no case of its own: it and any value not listed come out as FLOAT32.
qylang::DataType ToQylangDtype(jfw::blob_data_type dtype) {
  switch (dtype) {
    case jfw::DTYPE_FP16:
      return qylang::FLOAT16;
    case jfw::DTYPE_INT8:
      return qylang::INT8;
    case jfw::DTYPE_UINT8:
      return qylang::UINT8;
    case jfw::DTYPE_INT16:
      return qylang::INT16;
    case jfw::DTYPE_UINT16:
      return qylang::UINT16;
    case jfw::DTYPE_INT32:
      return qylang::INT32;
    case jfw::DTYPE_UINT32:
      return qylang::UINT32;
    default:
      return qylang::FLOAT32;
  }
}

qylang::Tensor ToQylangTensor(const jfw::Blob<float>* blob, bool with_data, bool as_fp32,
                              bool as_fp16) {
  // as_fp32 wins when both flags are set; the blob's own type counts only when neither is.
  const qylang::DataType dtype =
      as_fp32 ? qylang::FLOAT32
              : (as_fp16 ? qylang::FLOAT16 : ToQylangDtype(blob->get_blob_dtype()));
  qylang::Tensor tensor(blob->get_blob_name(), dtype, qylang::DATA_TENSOR, blob->shape());
  // An empty blob yields a tensor with name, type and shape but no data, even when data was asked
  // for.
  if (with_data && blob->count() > 0) tensor.set_data(blob->cpu_data<char>());
  return tensor;
}

qylang::Tensor ToQylangTensor(const jfw::Blob<float>* blob, jfw::blob_data_type dtype,
                              std::string name) {
  qylang::Tensor tensor(name, ToQylangDtype(dtype), qylang::COEFF_TENSOR, blob->shape());
  const bool float_wanted = dtype == jfw::DTYPE_FP32 || dtype == jfw::DTYPE_FP16;
  if (!float_wanted || blob->get_blob_dtype() == dtype || blob->count() == 0) {
    tensor.set_data(blob->cpu_data<char>());
    return tensor;
  }
  // Stored in another type than the layer computes: the values are converted
  // (singles narrowed to halves round to nearest even),
  // never their bytes reinterpreted or read past the blob's end.
  const std::vector<float> values = BlobValuesAsFloat(*blob);
  if (dtype == jfw::DTYPE_FP32) {
    tensor.set_data(reinterpret_cast<const char*>(values.data()));
    return tensor;
  }
  std::vector<uint16_t> halves(values.size());
  // Each half is kept as its 16-bit IEEE pattern, so 1.0f is stored as 0x3C00.
  for (size_t i = 0; i < values.size(); ++i) halves[i] = fp16_ieee_from_fp32_value(values[i]);
  tensor.set_data(reinterpret_cast<const char*>(halves.data()));
  return tensor;
}

// Picks the element reader by the stored type, so an int8 of -3 becomes -3.0f. 32-bit integers
// beyond 2^24 may round: 16777217 becomes 16777216.0f. An empty blob gives an empty vector.
std::vector<float> BlobValuesAsFloat(const jfw::Blob<float>& b) {
  std::vector<float> v(static_cast<size_t>(b.count()));
  for (size_t i = 0; i < v.size(); ++i) {
    switch (b.get_blob_dtype()) {
      case jfw::DTYPE_FP16: v[i] = fp16_ieee_to_fp32_value(b.cpu_data<uint16_t>()[i]); break;
      case jfw::DTYPE_INT8: v[i] = b.cpu_data<int8_t>()[i]; break;
      case jfw::DTYPE_UINT8: v[i] = b.cpu_data<uint8_t>()[i]; break;
      case jfw::DTYPE_INT16: v[i] = b.cpu_data<int16_t>()[i]; break;
      case jfw::DTYPE_UINT16: v[i] = b.cpu_data<uint16_t>()[i]; break;
      case jfw::DTYPE_INT32: v[i] = static_cast<float>(b.cpu_data<int32_t>()[i]); break;
      case jfw::DTYPE_UINT32: v[i] = static_cast<float>(b.cpu_data<uint32_t>()[i]); break;
      default: v[i] = b.cpu_data<float>()[i]; break;
    }
  }
  return v;
}

}  // namespace qynetu
