// Layer-by-layer result check of dynamic runs: the four hooks of
// dynamic_hook_table and the comparison, statistics and dumps behind them.
#ifndef DYNAMIC_LAYER_CHECK_H_
#define DYNAMIC_LAYER_CHECK_H_

#include <stdint.h>

#include "dynamic_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

void unpack_neuron_tensor_hook(dynamic_context_t* ctx, tensor_basic_info_t* info, int is_output);
void unpack_shape_tensor_hook(dynamic_context_t* ctx, tensor_basic_info_t* info, int is_output);
void local_output_hook(dynamic_context_t* ctx, swpipe_info_t* stage, local_output_info_t* out_info);
void global_output_hook(dynamic_context_t* ctx, tensor_basic_info_t* info);
// A run starts: the statistics-mode notice is printed again once.
void dynamic_layer_check_run_begin(void);

#ifdef __cplusplus
}

namespace dyn_check {

// QYCOMPILER_STAT_ERR exactly "1", read at each use.
bool stat_mode();
bool is_nan(float v);
// Element bytes of a compiler data type code (0 FP32 .. 7 UINT32, 8 BF16);
// 0 for an unknown code.
int dtype_size(int dtype);
// The statistics widening of FP16: exponent 31 is an ordinary exponent.
float stat_widen_fp16(uint16_t h);
// IEEE widening of FP16 (dtype 1) or BF16 (dtype 8) raw values.
float widen_half(uint16_t raw, int dtype);

// Mismatch count of got against expected by the check's element rule
// (result_cmp_rule.h): |got - exp| <= atol + rtol * M(exp), atol absolute
// (the table's atol times the tensor's range), M(exp) |exp| or with
// `binade` its power of two, NaN and infinities only against themselves;
// every failure up to the 129th prints a "[FATAL]" line.
// `extra`, when given, adds its element's own term to each bound.
int compare(const float* got, const float* expected, int count, const char* label, float atol,
            double rtol, bool binade = false, const double* extra = nullptr);
template <typename T>
int compare_int(const T* got, const T* expected, int count, const char* label, double tol);
// The largest |got - exp| over the finite pairs of `n` float elements of
// type `dtype` (0 FP32, 1 FP16, 8 BF16; 0 for other types).
double float_deviation(const void* got, const void* exp, int n, int dtype);
// One "dynamic tensor result compare:" line of a against b.
template <typename T>
void stat_err(const T* a, const T* b, int n);
// The statistics of a 16-bit output: FP16 and BF16 widened to float.
void global_stat_err(int dtype, const void* got, const void* expected, int n);
template <typename T>
// Channel c is channel c_idx + c of a buffer whose channel rows hold
// row_elems elements (rounded up as the chip lays them).
void print_local_mem(uint32_t offset, int channels, int len, int dtype, int c_idx = 0,
                     int row_elems = 0);
void show_tensor_basic_info(const tensor_basic_info_t* info, const char* caller, int flag);
void print_global_tensor(uint64_t addr, int64_t count, int limit, int dtype);

// The rows of a local output slice: D, H, W the slice view, C the channels
// of the slice, the batches n_idx.. of the stage, rows from h_idx on.
struct local_slice_t {
  uint32_t local_offset;
  const void* expected;
  int D, C, H, W;
  int n_slice, real_h_slice, n_idx, h_idx;
  int elem_num;  // 0: no cap over the whole walk
  int dtype;
  // The slice's channel 0 is channel c_idx of a local buffer of buffer_c
  // channels (a convolution stored into its concatenation); buffer_c 0: C.
  int c_idx = 0;
  int buffer_c = 0;
  // The elements the reference holds (-1: as many as the walk reads): a
  // slice laid out past its tensor's count (33 elements as 2 x 32) reads and
  // compares none beyond them.
  int64_t expected_count = -1;
};
// Compares every row with the expected data, leaving the rows as the chip
// computed them; stops at the first failing row and returns its failure
// count. With `deviation`, the largest |got - exp| of the finite float
// pairs compared is accumulated there.
int local_memory_result_cmp_cmodel(const local_slice_t& s, double tol, double rtol,
                                   double* deviation = nullptr);
// Each row of the slice as the chip computed it: `row` (n elements) is
// element `first` on of the whole tensor (s.expected may be null). With
// `deviation`, the largest |got - exp| of the rows that have a reference.
using local_row_fn = void (*)(void* ctx, int64_t first, const void* row, int n);
void local_rows(const local_slice_t& s, local_row_fn fn, void* ctx, double* deviation = nullptr);
// One statistics line per row, each row then overwritten with the expected one.
void local_stat_err(const local_slice_t& s);

}  // namespace dyn_check
#endif

#endif  // DYNAMIC_LAYER_CHECK_H_
