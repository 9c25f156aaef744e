// Core types of the compiler library: tensor kinds, store modes, group
// layouts and the element-type helpers.
#ifndef QYCOMPILER_CORE_H_
#define QYCOMPILER_CORE_H_

#include <string>
#include <vector>

#include "qycompiler_defs.h"
#include "tpu_numeric.h"

typedef enum {
  QYNET_TENSOR_UNKNOWN = -1,
  QYNET_NEURON = 0,
  QYNET_COEFF = 1,
  QYNET_COEFF_NEURON = 2,
  QYNET_COEFF_FC = 3,
  QYNET_COEFF_WINOGRAD = 4,
  QYNET_NEURON_FC = 5,
  QYNET_NEURON_CONST = 6,
  QYNET_NEURON_SHAPE = 7,
  QYNET_NEURON_CPU = 8,
  QYNET_NEURON_ARRAY = 9,
  QYNET_NEURON_FLOW = 10,
  QYNET_NEURON_3IC = 11,
  QYNET_CPU_CONST = 12,
  QYNET_COEFF_ALIGN = 13
} TENSOR_TYPE_T;

typedef enum {
  STORE_MODE_1N = 0,
  STORE_MODE_2N = 1,  // two batch items interleaved, 16-bit data
  STORE_MODE_4N = 2   // four batch items interleaved, 8-bit data
} STORE_MODE_T;

typedef enum {
  GROUP_NORMAL = 0,
  GROUP_3D = 1
} group_type_t;

namespace qycompiler {

int get_type_len(DATA_TYPE_T dtype);
std::string get_data_type_string(DATA_TYPE_T dtype);
std::string get_tensor_type_short_string(TENSOR_TYPE_T type);
std::string get_tensor_store_mode_short_string(int mode);
std::string get_tensor_shape_string(const std::vector<int>& shape, std::string prefix,
                                    std::string suffix);

bool is_NEURON(TENSOR_TYPE_T type);
bool is_COEFF(TENSOR_TYPE_T type);
bool is_NEURON_NON_CONST(TENSOR_TYPE_T type);
bool is_forbid_split(TENSOR_TYPE_T type);

// The unsigned element types are exactly 3, 5 and 7.
inline bool is_unsigned_data_type(DATA_TYPE_T dtype) {
  return dtype == DTYPE_UINT8 || dtype == DTYPE_UINT16 || dtype == DTYPE_UINT32;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_CORE_H_
