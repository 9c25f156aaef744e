// The tensor description the name-based interface exchanges
// (qycompiler_if_lite.h).
#ifndef QYCOMPILER_USER_TENSOR_H_
#define QYCOMPILER_USER_TENSOR_H_

#include <cstdint>

namespace qycompiler {

// Tensor description exchanged with the name-based interface.
struct qy_user_tensor_t {
  int32_t tensor_type;  // TENSOR_TYPE_T
  int32_t data_type;    // DATA_TYPE_T
  int32_t* shape;       // on get_user_tensor_info: the tensor's own shape array
  int32_t dims;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_USER_TENSOR_H_
