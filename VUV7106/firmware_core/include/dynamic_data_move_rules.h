// Output rules of the dynamic-run controls of the data-movement, selection
// and detection layers, each usable alone. A rule that returns int gives 0
// (and leaves *out as it was) for parameters outside its contract.
#ifndef DYNAMIC_DATA_MOVE_RULES_H_
#define DYNAMIC_DATA_MOVE_RULES_H_

#include <stdint.h>

#include "data_move_records.h"
#include "dynamic_layer_ir.h"

#ifdef __cplusplus
extern "C" {
#endif

// order: the first in->dims entries, each below in->dims.
int transpose_shape_infer(const local_tensor_spec* in, const uint32_t* order,
                          local_tensor_spec* out);
// n inputs along axis (negative counts from the end); the other extents are input 0's.
int concat_shape_infer(const local_tensor_spec* ins, int n, int axis, local_tensor_spec* out);
// k values, before/after pairs for the last k/2 axes, into pads[4][2]; in has at most 4 dims.
int pad_shape_infer(const local_tensor_spec* in, const int32_t* values, int k, int32_t* pads,
                    local_tensor_spec* out);
// Begin (negative counts from the end) and size (-1: to the end) per axis,
// whole axes by mask; fills the strided-slice record the kernel takes.
int slice_shape_infer(const local_tensor_spec* in, const int32_t* begin, const int32_t* size,
                      uint32_t whole_axis_mask, strideslice_common_spec_t* rec,
                      local_tensor_spec* out);
// Dense axes of a strided slice (stride_slice_dense_spec's result) into the
// kernel's begin, end and stride, the dense extents and the output extents;
// returns the output dims, -1 for a zero stride or more than 8 dense axes.
int strideslice_shape_infer(int dense_dims, const int* dense_shape, const int* dense_begin,
                            const int* dense_end, const int* dense_stride, int begin_mask,
                            int end_mask, int shrink_mask, int32_t* begin, int32_t* end,
                            int32_t* stride, int32_t* dense_extent, int32_t* out_shape);
int index_select_shape_infer(const local_tensor_spec* in, const local_tensor_spec* index,
                             int axis, int flatten, local_tensor_spec* out);
void masked_select_shape_infer(const local_tensor_spec* in, int count, local_tensor_spec* out);
// Output j of where-squeeze-gather: input j with axis taking the selected count.
int where_squeeze_gather_shape_infer(const local_tensor_spec* in, int axis, int count,
                                     local_tensor_spec* out);
void constant_fill_shape_infer(const int32_t* values, int n, int dtype, local_tensor_spec* out);
// Kept boxes K: detection outputs (1, 1, K, 7), proposals (K, 5, 1, 1).
void detect_out_shape_infer(int kept, local_tensor_spec* out);
void proposal_shape_infer(int kept, local_tensor_spec* out);
void roi_pooling_shape_infer(const local_tensor_spec* in, const local_tensor_spec* rois,
                             int pooled_h, int pooled_w, int dtype, local_tensor_spec* out);
int roi_align_shape_infer(const local_tensor_spec* in, const local_tensor_spec* rois,
                          int pooled_h, int pooled_w, int position_sensitive,
                          local_tensor_spec* out);

#ifdef __cplusplus
}
#endif

#endif  // DYNAMIC_DATA_MOVE_RULES_H_
