// Common helpers of the core compiler library: cached environment readers,
// list/map text parsers, text output of host arrays, shape helpers, the
// activation/binary/reduction operator codes and the host data operations
// used wherever the compiler computes constant data itself.
//
// Templates are declared here and explicitly instantiated in the library
// for the element types listed beside each family.
#ifndef QYCOMPILER_UTILS_H_
#define QYCOMPILER_UTILS_H_

#include "qycompiler_export.h"

#include <cstddef>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qycompiler_defs.h"
// Binary operation codes: one list with the backend, which reads them from records.
#include "binary_op_codes.h"
#include "reduce_method_codes.h"
#include "qycompiler_shape_limits.h"

namespace tpu {
struct fp16;
struct bf16;
}  // namespace tpu

namespace qycompiler {

// ---------------------------------------------------------------------------
// Environment readers. The first read of a name is cached for the life of
// the process, whatever default later callers pass.

// T: bool, int, std::string, unsigned long long.
template <typename T>
T getenv_value(const char* name, const T& default_value);
bool getenv_bool(const char* name, bool default_value);
int getenv_int(const char* name, int default_value);
std::string getenv_str(const char* name, const std::string& default_value);
// T: int, std::string, float. An unset variable caches an empty set.
template <typename T>
const std::set<T>& getenv_set(const char* name);

// ---------------------------------------------------------------------------
// Text conversions.

// T: bool, int, unsigned long long, std::string.
template <typename T>
T string_to_value(const std::string& text);
std::string trim(std::string text);
// T: int, float, std::string.
template <typename T>
std::set<T> string_to_set(const std::string& text);
// T: int, std::string.
template <typename T>
std::vector<T> string_to_vector(const std::string& text, const std::set<char>& delimiters);
// T: int, std::string.
template <typename T>
std::map<std::string, T> string_to_map(const std::string& text, char item_delim, char key_delim);

// ---------------------------------------------------------------------------
// Text output.

// 8-bit values are written as decimal numbers, never as characters.
std::ostream& operator<<(std::ostream& os, signed char v);
std::ostream& operator<<(std::ostream& os, char v);
std::ostream& operator<<(std::ostream& os, unsigned char v);

std::string array_to_string(const void* data, DATA_TYPE_T dtype, int len, const std::string& sep,
                            const std::string& prefix, const std::string& suffix, int max_show);
// T: float, int, unsigned int, short, unsigned short, char, signed char,
// unsigned char, tpu::fp16, tpu::bf16.
template <typename T>
std::string array_to_string(const T* data, int len, const std::string& sep,
                            const std::string& prefix, const std::string& suffix, int max_show);
// T: int, float, short, unsigned short, signed char, unsigned char.
template <typename T>
std::string vector_to_string(const std::vector<T>& vec, const std::string& brackets,
                             const std::string& sep, size_t max_show);
// T: float, int, unsigned int, unsigned char, signed char, unsigned short,
// short, tpu::fp16, tpu::bf16.
template <typename T>
void print_tensor(const T* data, const int* shape, int dims, std::ostream& os, bool binary);

// ---------------------------------------------------------------------------
// Shape helpers (reshape_helper lives in qycompiler_common.h).

int squeeze_shape(const int* src_shape, int src_dims, const int* axes, int axis_num,
                  int* dst_shape);
int expand_shape(const int* src_shape, int src_dims, int axis, int expand_num, int* dst_shape);
std::vector<int> get_split_vector(int split_num, const int* split_sizes, int split_dim_size);
void stride_slice_dense_spec(const int* in_shape, int in_dims, const int* begin, const int* end,
                             const int* stride, int spec_len, int begin_mask, int end_mask,
                             int ellipsis_mask, int new_axis_mask, int shrink_axis_mask,
                             int* dense_shape, int* dense_dims, int* dense_begin, int* dense_end,
                             int* dense_stride, int* dense_begin_mask, int* dense_end_mask,
                             int* dense_shrink_mask);
int calc_stride_slice_output_shape(const int* in_shape, int in_dims, const int* begin,
                                   const int* end, const int* stride, int spec_len, int begin_mask,
                                   int end_mask, int ellipsis_mask, int new_axis_mask,
                                   int shrink_axis_mask, int* out_shape);
void axis_list_to_mask(const int* axes, int axis_num, int dims, int* mask);
int mask_to_axis_list(const int* mask, int dims, int* axes);
QYCOMPILER_API void same_pad_calc(int in_size, int stride, int kernel, int dilation, int& pad_before,
                   int& pad_after);
bool increase_indice(int* indice, const int* shape, int dims);

// ---------------------------------------------------------------------------
// Operator codes.

enum {
  ACTIVE_TANH = 0,
  ACTIVE_SIGMOID = 1,
  ACTIVE_RELU = 2,
  ACTIVE_EXP = 3,
  ACTIVE_ELU = 4,
  ACTIVE_SQRT = 5,
  ACTIVE_SQUARE = 6,
  ACTIVE_RSQRT = 7,
  ACTIVE_ABSVAL = 8,
  ACTIVE_LN = 9,
  ACTIVE_ROUND = 10,
  ACTIVE_CEIL = 11,
  ACTIVE_FLOOR = 12,
  ACTIVE_SIN = 13,
  ACTIVE_COS = 14,
  ACTIVE_IS_FINITE = 15,
  ACTIVE_MISH = 16,
  ACTIVE_SWISH = 17,
  ACTIVE_HSWISH = 18,
  ACTIVE_SILU = 19,
  ACTIVE_ARCSIN = 20,
  ACTIVE_ARCCOS = 21,
  ACTIVE_ARCSINH = 22,
  ACTIVE_ARCCOSH = 23,
  ACTIVE_ARCTANH = 24,
  ACTIVE_SINH = 25,
  ACTIVE_COSH = 26,
  ACTIVE_TAN = 27,
  ACTIVE_SIGN = 28,
  ACTIVE_GELU = 29,
  ACTIVE_ERF = 30,
  ACTIVE_HSIGMOID = 31,
  ACTIVE_LOG_SIGMOID = 32,
  ACTIVE_SOFT_PLUS = 33,
  ACTIVE_SOFT_SIGN = 34,
  ACTIVE_LEAKY_RELU = 35
};

std::string get_active_op_string(int active_type);
std::string get_binary_op_string(int binary_op);
std::string get_reduce_op_string(int reduce_method);
float active_core(float x, int active_type, const float* coeffs);
void host_active(const float* input, int len, int active_type, const float* coeffs, float* output);
// Toward zero, saturated to the int32 range; NaN gives 0.
int32_t float_to_int32_trunc(float f);
// T: int, float. Integer +, -, x wrap; integer division and remainder by 0
// give 0, INT_MIN / -1 gives INT_MIN (remainder 0).
template <typename T>
T shape_binary_func(T a, T b, int binary_op);
bool is_supported_binary_op_on_tpu(int binary_op);
bool is_logical_binary_op(int binary_op);

// ---------------------------------------------------------------------------
// Host data operations over dense row-major arrays.

// T: float, int, short, char.
template <typename T>
void transpose_data(const T* src, const int* shape, int dims, const int* order, T* dst);
void transpose_data_ex(const void* src, const int* shape, int dims, const int* order, void* dst,
                       DATA_TYPE_T dtype);
// T: float, int, short, signed char.
template <typename T>
void tile_data(const T* src, const int* shape, int dims, const int* repeats, bool elementwise,
               T* dst);
// T: float, int.
template <typename T>
void reverse_data(const T* src, const int* shape, int dims, int axis, T* dst);
// T: int, float. For int with a comparison code the output holds the float
// bit patterns of 1.0 and 0.0.
template <typename T>
int broadcast_data(const T* a, const int* a_shape, int a_dims, const T* b, const int* b_shape,
                   int b_dims, int binary_op, T* out, int* out_shape);
// T, U: int/int, float/float.
template <typename T, typename U>
int reduce_data(const T* src, const int* shape, int dims, const int* axes, int axis_num,
                int reduce_method, int keep_dims, U* out, int* out_shape);
// T: int, float.
template <typename T>
int slice_data(const T* src, const int* shape, int dims, const int* begin, const int* stride,
               const int* end, int spec_len, int begin_mask, int end_mask, int shrink_axis_mask,
               int new_axis_mask, int ellipsis_mask, T* out, int* out_shape);
// T: int, float.
template <typename T>
int concat_data(const T* const* inputs, const int* const* shapes, const int* dims, int input_num,
                int axis, T* out, int* out_shape);
// T: int, float.
template <typename T>
void split_data(const T* src, const int* shape, int dims, int axis, const int* sizes, int part_num,
                T* const* outputs);
// out[i] = cond[i] != 0 ? s0 : s1 for i below n, a scalar operand giving its
// element 0 for every i. T: int (moves 32-bit words).
template <typename T>
void select_data(const T* cond, int n, const T* s0, bool s0_scalar, const T* s1, bool s1_scalar,
                 T* out);
void convert_4N_to_1N(const unsigned char* src, int n, int m, unsigned char* dst);
void convert_2N_to_1N(const short* src, int n, int m, short* dst);

}  // namespace qycompiler

#endif  // QYCOMPILER_UTILS_H_
