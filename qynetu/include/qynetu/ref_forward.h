// Host reference data of the tensors the front end inserts around layers
// computed in float: read from the network's references (or earlier
// inserted ones), written into the internal map.
#pragma once

#include "jfw/blob.hpp"
#include "qynetu/base_op.h"
#include "qynetu/qynetu_export.h"
#include "tensor.h"

namespace qynetu {

QYNETU_API void ref_forward_dtype_convert_layer(const RefMap& tops, RefMap& internal,
                                                const int* shape, int dims, const char* input_name,
                                                const char* output_name,
                                                jfw::blob_data_type in_type,
                                                jfw::blob_data_type out_type);
QYNETU_API void ref_fp32_forward_const_binary_mul_layer(const RefMap& tops, RefMap& internal,
                                                        const char* input_name, const int* shape,
                                                        int dims, float scale,
                                                        const char* output_name);
// Also adds the zero point after the product (the inserted layer does).
QYNETU_API void ref_fp16_forward_const_binary_mul_layer(const RefMap& tops, RefMap& internal,
                                                        const char* input_name, const int* shape,
                                                        int dims, float scale, float zero_point,
                                                        const char* output_name);
QYNETU_API void ref_fp16_forward_deq_layer(const RefMap& tops, RefMap& internal,
                                           const char* input_name, const int* shape, int dims,
                                           qylang::DataType in_type, int zero_point, float scale,
                                           const char* output_name);
QYNETU_API void ref_forward_deq_to_fp32_layer(const RefMap& tops, RefMap& internal,
                                              const char* input_name, const int* shape, int dims,
                                              int zero_point, float scale, const char* output_name,
                                              jfw::blob_data_type in_type);
// The product followed by the sum with the zero point, in single precision
// (the requantisation with a zero point).
QYNETU_API void ref_fp32_forward_const_binary_mul_add_layer(const RefMap& tops, RefMap& internal,
                                                            const char* input_name,
                                                            const int* shape, int dims, float scale,
                                                            float zero_point,
                                                            const char* output_name);
// round(input x scale) (halves away from zero) + zero_point, in single
// precision: the requantisation of a float layer's 8-bit top (inside the
// library only).
void ref_fp32_forward_const_binary_mul_round_add_layer(const RefMap& tops, RefMap& internal,
                                                       const char* input_name, const int* shape,
                                                       int dims, float scale, float zero_point,
                                                       const char* output_name);

}  // namespace qynetu
