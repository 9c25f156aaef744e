// The description of a language tensor that the core compiler's unified
// layer functions take: name, shape, axis count, coefficient flag, host
// data, scale 1, shift 0 and the data type (the two numberings agree).
#ifndef QYLANG_SRC_DATA_INFO_H_
#define QYLANG_SRC_DATA_INFO_H_

#include <cstring>

#include "qycompiler_if_unified_datatype.h"
#include "tensor.h"

namespace qylang {

inline qycompiler::DataInfo describe_tensor(const Tensor& t) {
  qycompiler::DataInfo d;
  memset(&d, 0, sizeof(d));
  d.name = const_cast<char*>(t.name().c_str());
  d.shape = const_cast<int*>(t.shape().data());
  d.dim = t.num_axes();
  d.is_coeff = t.get_tensor_type() == COEFF_TENSOR ? 1 : 0;
  d.data = t.get_memdata()->data();
  d.scale = 1;
  d.rshift_num = 0;
  d.data_type = static_cast<DATA_TYPE_T>(t.get_dtype());
  return d;
}

// The same for a tensor the layer writes: no host data and no coefficient flag.
inline qycompiler::DataInfo describe_output(const Tensor& t) {
  qycompiler::DataInfo d = describe_tensor(t);
  d.is_coeff = 0;
  d.data = nullptr;
  return d;
}

// A one-element FP32 coefficient, the constant operand of a constant-binary
// layer; it points at *value, which must outlive the layer call.
inline qycompiler::DataInfo describe_fp32_constant(float* value) {
  qycompiler::DataInfo d;
  memset(&d, 0, sizeof(d));
  d.dim = 4;
  d.is_coeff = 1;
  d.data = value;
  d.scale = 1;
  d.rshift_num = 0;
  d.data_type = DTYPE_FP32;
  return d;
}

}  // namespace qylang

#endif  // QYLANG_SRC_DATA_INFO_H_
