#include "qynetu/blob_tensor.h"

namespace qynetu {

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
  const qylang::DataType dtype =
      as_fp32 ? qylang::FLOAT32
              : (as_fp16 ? qylang::FLOAT16 : ToQylangDtype(blob->get_blob_dtype()));
  qylang::Tensor tensor(blob->get_blob_name(), dtype, qylang::DATA_TENSOR, blob->shape());
  if (with_data && blob->count() > 0) tensor.set_data(blob->cpu_data<char>());
  return tensor;
}

qylang::Tensor ToQylangTensor(const jfw::Blob<float>* blob, jfw::blob_data_type dtype,
                              std::string name) {
  qylang::Tensor tensor(name, ToQylangDtype(dtype), qylang::COEFF_TENSOR, blob->shape());
  tensor.set_data(blob->cpu_data<char>());
  return tensor;
}

}  // namespace qynetu
