// Parameter records of the batch normalisation, scale, LRN, normalize and
// group normalisation layers. Static-only: the records carry the tensors'
// global addresses or local offsets, the shape and the data type; the two
// local scale records point at shapes held by the caller during the call.
// Little-endian, zero-filled before filling.
#ifndef NORM_SCALE_RECORDS_H_
#define NORM_SCALE_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "record_fields.h"

// Each parameter record is written once as a field list that takes two macros, F for a single
// field and A for an array. The same list is expanded into the struct and handed to the packing
// check, so adding, moving or retyping a field in the list reaches both together. Order and width
// in a list set the byte layout, so whoever fills a record and whoever reads it must be built from
// the same list. Explicit filler fields take the place of gaps the compiler would otherwise
// insert, and zero-filling gives those bytes a known value.
#define BATCHNORM_PARAM_FIELDS(F, A)                        \
  F(uint8_t, is_local)                                      \
  A(uint8_t, pad, 7)                                        \
  F(uint64_t, input_addr) /* local offsets sign-extended */ \
  F(uint64_t, mean_addr)                                    \
  F(uint64_t, variance_addr)                                \
  F(uint64_t, output_addr)                                  \
  F(int32_t, n) /* local: n slice x d slice */              \
  F(int32_t, c)                                             \
  F(int32_t, h)                                             \
  F(int32_t, w)                                             \
  F(int32_t, if_relu)                                       \
  F(float, relu_limit)                                      \
  F(int32_t, dtype) /* never 8-bit */                       \
  F(int32_t, reserved)
// With eight-byte alignment, is_local and its seven pad bytes put input_addr at offset 8, and the
// four addresses end at 40. Eight four-byte fields follow, which makes 72 bytes. Without reserved
// the fields would stop at 68 and the compiler would add four unnamed bytes at the end. For a
// local call with an n slice of 2 and a d slice of 3, n holds 6.
typedef struct {
  RECORD_STRUCT(BATCHNORM_PARAM_FIELDS)
} batchnorm_param_t;
// The check takes the list as well as the finished type, so pass the list the struct was built
// from; pairing it with another record's list would compare unrelated layouts.
RECORD_CHECK_PACKED(BATCHNORM_PARAM_FIELDS, batchnorm_param_t);

// Folding keeps the last dimension as w: a shape of 2, 3, 4, 5, 6 gives n 2, c 3, h 4 x 5 = 20 and
// w 6. With coeff_merged set, bias_addr is 0, so a zero there does not by itself mean that the
// layer has no bias; has_bias is a separate field.
#define SCALE_GLOBAL_PARAM_FIELDS(F, A)                         \
  F(uint64_t, input_addr)                                       \
  F(uint64_t, scale_addr)                                       \
  F(uint64_t, bias_addr)   /* 0 with a merged coefficient */    \
  F(uint64_t, rshift_addr) /* 8-bit data only */                \
  F(uint64_t, output_addr)                                      \
  F(int32_t, n)                                                 \
  F(int32_t, c)                                                 \
  F(int32_t, h) /* more than 4 dims: dims 2 to dims-2 folded */ \
  F(int32_t, w)                                                 \
  F(int32_t, axis)                                              \
  F(int32_t, axis_num)                                          \
  F(int32_t, has_bias)                                          \
  F(int32_t, if_relu)                                           \
  F(float, relu_limit)                                          \
  F(int32_t, input_sign)                                        \
  F(int32_t, scale_sign)                                        \
  F(int32_t, bias_sign)                                         \
  F(int32_t, coeff_merged)                                      \
  F(int32_t, round_mode) /* wq_round_mode_t */                  \
  F(int32_t, dtype)                                             \
  F(int32_t, version) /* 0 or 10 */
// Five addresses take 40 bytes and sixteen four-byte fields take 64, so the record is 104 bytes
// with no filler. One more four-byte field would end at 108 and need a partner to keep the size a
// multiple of eight.
typedef struct {
  RECORD_STRUCT(SCALE_GLOBAL_PARAM_FIELDS)
} scale_global_param_t;
RECORD_CHECK_PACKED(SCALE_GLOBAL_PARAM_FIELDS, scale_global_param_t);

// Addresses are 32-bit here, unlike the 64-bit ones of the global record. The is_*_coeff flags
// describe scale, bias and shift separately, and scale and bias have data types of their own
// beside that of the input.
#define SCALE_FIXED_LOCAL_PARAM_FIELDS(F, A)                                        \
  F(int32_t, input_addr)                                                            \
  F(int32_t, scale_addr)                                                            \
  F(int32_t, bias_addr)                                                             \
  F(int32_t, rshift_addr)                                                           \
  F(int32_t, output_addr)                                                           \
  F(int32_t, buffer_addr)                                                           \
  F(const int32_t*, shape) /* n x d, c, h, w of the slice; valid during the call */ \
  F(int32_t, if_relu)                                                               \
  F(float, relu_limit)                                                              \
  F(int32_t, is_scale_coeff)                                                        \
  F(int32_t, is_bias_coeff)                                                         \
  F(int32_t, is_shift_coeff)                                                        \
  F(int32_t, dtype)                                                                 \
  F(int32_t, scale_dtype)                                                           \
  F(int32_t, bias_dtype)                                                            \
  F(int32_t, round_mode)                                                            \
  F(int32_t, version)
// Six four-byte fields come before shape, so an eight-byte pointer falls on offset 24 without a
// gap; an odd number of them would open one. Copying the record copies the pointer and not the
// four integers behind it, so a copy kept after the call may point at a dead array.
typedef struct {
  RECORD_STRUCT(SCALE_FIXED_LOCAL_PARAM_FIELDS)
} scale_fixed_local_param_t;
RECORD_CHECK_PACKED(SCALE_FIXED_LOCAL_PARAM_FIELDS, scale_fixed_local_param_t);

// Unlike the fixed-point form, this one has no shift operand, work buffer or rounding mode, and a
// single dtype. The scale operand brings its own shape, so its extents can differ from those of
// the input.
#define SCALE_FLOAT_LOCAL_PARAM_FIELDS(F, A)                                              \
  F(int32_t, input_addr)                                                                  \
  F(int32_t, scale_addr)                                                                  \
  F(int32_t, bias_addr)                                                                   \
  F(int32_t, output_addr)                                                                 \
  F(const int32_t*, shape)       /* n x d, c, h, w of the slice; valid during the call */ \
  F(const int32_t*, scale_shape) /* the scale operand's slice shape, or {1, C, 1, 1} */   \
  F(int32_t, has_bias)                                                                    \
  F(int32_t, if_relu)                                                                     \
  F(float, relu_limit)                                                                    \
  F(int32_t, scale_is_coeff)                                                              \
  F(int32_t, bias_is_coeff)                                                               \
  F(int32_t, dtype)
// The four offsets fill 16 bytes, which aligns both pointers where pointers are eight bytes wide.
// Six four-byte fields after them bring the size to 56. Both shape arrays must stay alive until
// the call returns.
typedef struct {
  RECORD_STRUCT(SCALE_FLOAT_LOCAL_PARAM_FIELDS)
} scale_float_local_param_t;
RECORD_CHECK_PACKED(SCALE_FLOAT_LOCAL_PARAM_FIELDS, scale_float_local_param_t);

#define LRN_GLOBAL_PARAM_FIELDS(F, A)                                      \
  F(uint64_t, input_addr)                                                  \
  F(uint64_t, output_addr)                                                 \
  F(int32_t, n)                                                            \
  F(int32_t, c)                                                            \
  F(int32_t, h)                                                            \
  F(int32_t, w)                                                            \
  F(int32_t, size) /* the four parameters are 0 unless the data is FP32 */ \
  F(float, alpha)                                                          \
  F(float, beta)                                                           \
  F(float, k)                                                              \
  F(int32_t, dtype)                                                        \
  F(int32_t, reserved)
// Two addresses and ten four-byte fields make 56 bytes; reserved is the tenth and fills what would
// be tail padding after dtype at offset 48.
typedef struct {
  RECORD_STRUCT(LRN_GLOBAL_PARAM_FIELDS)
} lrn_global_param_t;
RECORD_CHECK_PACKED(LRN_GLOBAL_PARAM_FIELDS, lrn_global_param_t);

// Both forms share this list, so buffer_addr keeps its place in a global record too. There is no
// dtype field, so the record itself cannot tell a reader the data type.
#define NORMALIZE_PARAM_FIELDS(F, A)             \
  F(uint64_t, input_addr)                        \
  F(uint64_t, output_addr)                       \
  F(uint64_t, scale_addr)                        \
  F(uint64_t, buffer_addr) /* local form only */ \
  F(uint8_t, across_spatial)                     \
  F(uint8_t, channel_shared)                     \
  A(uint8_t, pad, 2)                             \
  F(int32_t, n)                                  \
  F(int32_t, c)                                  \
  F(int32_t, h)                                  \
  F(int32_t, w)                                  \
  F(float, eps)                                  \
  F(float, scale_val)                            \
  F(int32_t, if_relu)
// The two flags and two pad bytes fill offsets 32 to 35, so n starts at 36. Seven four-byte fields
// then end at 64. A further one-byte flag can take a pad byte without moving later fields, if pad
// shrinks by one.
typedef struct {
  RECORD_STRUCT(NORMALIZE_PARAM_FIELDS)
} normalize_param_t;
RECORD_CHECK_PACKED(NORMALIZE_PARAM_FIELDS, normalize_param_t);

// Here affine is a bit mask and not a yes/no flag: 1 means weight only, 2 bias only, 3 both and 0
// neither. Test the bit before using the matching address.
#define GROUP_NORM_PARAM_FIELDS(F, A)            \
  F(uint64_t, input_addr)                        \
  F(uint64_t, weight_addr) /* bit 0 of affine */ \
  F(uint64_t, bias_addr)   /* bit 1 of affine */ \
  F(uint64_t, output_addr)                       \
  F(int32_t, buffer_addr) /* local form only */  \
  F(int32_t, n)                                  \
  F(int32_t, c)                                  \
  F(int32_t, h)                                  \
  F(int32_t, w)                                  \
  F(int32_t, d) /* local form only */            \
  F(int32_t, group_num)                          \
  F(float, eps)                                  \
  F(int32_t, affine)                             \
  F(int32_t, dtype)
// Four addresses and ten four-byte fields give 72 bytes. buffer_addr is 32 bits wide here but 64
// in the normalize record, so code that fills both must not assume one width.
typedef struct {
  RECORD_STRUCT(GROUP_NORM_PARAM_FIELDS)
} group_norm_param_t;
RECORD_CHECK_PACKED(GROUP_NORM_PARAM_FIELDS, group_norm_param_t);

#endif  // NORM_SCALE_RECORDS_H_
