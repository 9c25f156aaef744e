// What every local entry and kernel shares: slice clipping along one axis,
// the four-dimensional slice view of a descriptor, the sliding-window output
// extent and the two forms of failed checks.
#ifndef LOCAL_KERNEL_FRAME_H_
#define LOCAL_KERNEL_FRAME_H_

#include "backend_assert.h"
#include "dynamic_layer_ir.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

// Kernel form: "<file>:<line>: <function>: Assertion "<cond>" failed.", the
// call stack, exit status 233.
#define KERNEL_ASSERT(cond) QY_API_ASSERT(cond)
// The same, naming a function and a condition text of its own.
#define KERNEL_ASSERT_AS(func, cond_text, cond) QY_API_ASSERT_AS(func, cond_text, cond)
// Info form: "ASSERT ..." and "ASSERT info: ..." lines, exit status -1.
#define KERNEL_ASSERT_INFO(cond, ...) QY_ASSERT_INFO(cond, __VA_ARGS__)

#ifdef __cplusplus
extern "C" {
#endif

// Clips the input slice [idx, idx + slice) of a padded axis against the
// tensor's real rows [0, full). out_slice is required; the other outputs
// may be null.
void clip_slice_and_unused(int idx, int slice, int full, int unused_begin, int unused_end,
                           int* out_slice, int* pad_begin, int* pad_end, int* out_unused_begin,
                           int* out_unused_end);

// Copies the one channel (shape->c == 1) of the operand at addr, laid out by
// stride, to the next lanes - 1 lanes at the same offsets. An operand whose
// batch items lie back to back (a compact coefficient) is copied as one row:
// the lane copy itself walks the aligned layout and would miss its items.
void local_bcast_one_channel(uint32_t addr, const dim4* shape, const dim4* stride, int lanes,
                             data_type_t dtype);

// (n, c, h, w) view of one local tensor's slice: depth folds into n, every
// trailing dimension into w, channels are never sliced.
dim4 local_slice_shape(const local_sec_info* sec_info, const local_tensor_spec* spec);

// The channels of a local tensor's view: shape[1], or 1 for a tensor of one
// axis (its shape[1] is not set).
int local_slice_channels(const local_tensor_spec* spec);

// Output extent of a sliding window along one axis, pads and unused counts
// taken after clipping.
int local_window_out_extent(int in, int pad_begin, int pad_end, int kernel, int dilation,
                            int unused_begin, int unused_end, int stride);

#ifdef __cplusplus
}
#endif

// A record's float truncated toward zero to an integer, saturated (NaN: 0):
// converting an out-of-range float is undefined.
inline int float_to_int_trunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Whether an integer add, subtract or multiply saturates: an unshifted int32
// result wraps modulo 2^32 as the frameworks' int32 arithmetic does; the 8-
// and 16-bit (quantised) forms and shifted results saturate.
inline bool int_arith_saturates(data_type_t res_dtype, int8_t shift) {
  return !(res_dtype == DT_INT32 && shift == 0);
}

#endif  // LOCAL_KERNEL_FRAME_H_
