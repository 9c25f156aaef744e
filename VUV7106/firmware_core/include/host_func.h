// Plain host operations on small dense row-major tensors of 32-bit elements
// (shape arithmetic, packing and slicing of shape vectors, scalar functions),
// used by the dynamic-run interpreter's global controls and exported for
// other users. Shapes are int32 arrays of at most 8 dimensions; dims 0 is a
// scalar. An operation producing data mallocs the output (the caller frees
// it) and writes the output shape into a caller array of 8 entries.
// dtype is a wq_data_type_t: 0 selects float arithmetic, every other code
// signed 32-bit integer arithmetic.
#ifndef HOST_FUNC_H_
#define HOST_FUNC_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_FUNC_MAX_DIMS 8

// The type of every comparison result (INT32).
int logical_dtype(void);
// 1 for the comparison codes 10001..10006.
int is_logical_binary_op(int op);
// Steps index (last axis fastest); 0 once it wrapped past the last element.
int increase_indice(int* index, const int* shape, int dims);

int broadcast_data(const void* a, const int* a_shape, int a_dims, const void* b,
                   const int* b_shape, int b_dims, int dtype, int op, void** out, int* out_shape);
int concat_data(const void* const* data, const int* const* shapes, const int* dims, int num,
                int axis, void** out, int* out_shape);
int reduce_data(const void* data, const int* shape, int dims, int dtype, const int* axis_list,
                int axis_num, int method, int keep_dims, void** out, int* out_shape);
void reverse_data(const void* data, const int* shape, int dims, int axis, void** out);
int tile_data(const void* data, const int* shape, int dims, const int* repeats, void** out,
              int* out_shape);
int slice_data_by_axis(const void* data, const int* shape, int dims, int axis, int start,
                       int size, void** out, int* out_shape);
// Expands a sparse slice (begin/end/stride triples with ellipsis and new
// axes, masks bit i for entry i) into one dense entry per output axis.
void stride_slice_dense_spec(const int* shape, int dims, const int* begin, const int* end,
                             const int* stride, int spec_num, int begin_mask, int end_mask,
                             int ellipsis_mask, int new_axis_mask, int shrink_axis_mask,
                             int* dense_shape, int* dense_dims, int* dense_begin, int* dense_end,
                             int* dense_stride, int* dense_begin_mask, int* dense_end_mask,
                             int* dense_shrink_mask);
// Note the order: stride before end; shrink, new-axis, ellipsis masks last.
int slice_data(const void* data, const int* shape, int dims, const int* begin, const int* stride,
               const int* end, int spec_num, int begin_mask, int end_mask, int shrink_axis_mask,
               int new_axis_mask, int ellipsis_mask, void** out, int* out_shape);
float active_core(int active_type, float x, float alpha);
void same_pad_calc(int input_size, int stride, int kernel, int dilation, int* pad_before,
                   int* pad_after);

#ifdef __cplusplus
}
#endif

#endif  // HOST_FUNC_H_
