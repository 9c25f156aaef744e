// Shape helpers: squeeze/expand, split sizes, strided-slice requests,
// axis masks, SAME padding and the index odometer.
#include <algorithm>

#include "qycompiler_utils.h"
#include "qycompiler_utils_internal.h"

namespace qycompiler {

int squeeze_shape(const int* src_shape, int src_dims, const int* axes, int axis_num,
                  int* dst_shape) {
  std::vector<bool> removed(src_dims > 0 ? src_dims : 0, false);
  for (int i = 0; i < axis_num; ++i) {
    int axis = axes[i] < 0 ? axes[i] + src_dims : axes[i];
    QY_ASSERT(axis >= 0 && axis < src_dims, "0 <= axis:%d <= src_dims:%d", axis, src_dims);
    if (src_shape[axis] == 1) removed[axis] = true;
  }
  int n = 0;
  for (int i = 0; i < src_dims; ++i) {
    bool keep = axis_num <= 0 ? src_shape[i] > 1 : !removed[i];
    if (keep) dst_shape[n++] = src_shape[i];
  }
  return n;
}

int expand_shape(const int* src_shape, int src_dims, int axis, int expand_num, int* dst_shape) {
  if (axis < 0) axis += src_dims + 1;
  QY_ASSERT(axis >= 0 && axis <= src_dims, "0 <= axis:%d <= src_dims:%d", axis, src_dims);
  QY_ASSERT(src_dims >= 0, "src_dims: %d", src_dims);
  QY_ASSERT(src_dims + expand_num < MAX_SHAPE_DIMS, "src_dims:%d, expand_num:%d, MAX_SHAPE_DIMS:8",
            src_dims, expand_num);
  int n = 0;
  for (int i = 0; i < axis; ++i) dst_shape[n++] = src_shape[i];
  for (int i = 0; i < expand_num; ++i) dst_shape[n++] = 1;
  for (int i = axis; i < src_dims; ++i) dst_shape[n++] = src_shape[i];
  return src_dims + (expand_num > 0 ? expand_num : 0);
}

std::vector<int> get_split_vector(int split_num, const int* split_sizes, int split_dim_size) {
  if (split_num == 1) {
    // A part count of 0 or less would divide by zero or give a negative count.
    QY_ASSERT(split_sizes[0] > 0, "split_sizes[0]:%d should be positive", split_sizes[0]);
    QY_ASSERT(split_dim_size % split_sizes[0] == 0, "%d, %d", split_dim_size, split_sizes[0]);
    return std::vector<int>(split_sizes[0], split_dim_size / split_sizes[0]);
  }
  std::vector<int> sizes(split_sizes, split_sizes + (split_num > 0 ? split_num : 0));
  int neg_dim = -1;
  int left_size = split_dim_size;
  for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
    if (sizes[i] < 0) {
      QY_ASSERT(neg_dim == -1, "neg_dim:%d", neg_dim);
      neg_dim = i;
    } else {
      left_size -= sizes[i];
    }
  }
  if (neg_dim != -1) {
    QY_ASSERT(left_size >= 0, "left_size:%d", left_size);
    sizes[neg_dim] = left_size;
  }
  return sizes;
}

void stride_slice_dense_spec(const int* in_shape, int in_dims, const int* begin, const int* end,
                             const int* stride, int spec_len, int begin_mask, int end_mask,
                             int ellipsis_mask, int new_axis_mask, int shrink_axis_mask,
                             int* dense_shape, int* dense_dims, int* dense_begin, int* dense_end,
                             int* dense_stride, int* dense_begin_mask, int* dense_end_mask,
                             int* dense_shrink_mask) {
  // One mask bit per entry, and room for the appended ellipsis.
  QY_ASSERT(spec_len >= 0 && spec_len < 31, "spec_len:%d should be in [0, 31)", spec_len);
  QY_ASSERT(in_dims >= 0 && in_dims <= MAX_SHAPE_DIMS, "in_dims:%d <= MAX_SHAPE_DIMS:8", in_dims);
  int new_axis_after_ellipsis = 0;
  bool seen_ellipsis = false;
  for (int i = 0; i < spec_len; ++i) {
    if (seen_ellipsis && ((new_axis_mask >> i) & 1) && !((ellipsis_mask >> i) & 1)) {
      ++new_axis_after_ellipsis;
    }
    if ((ellipsis_mask >> i) & 1) seen_ellipsis = true;
  }
  if (!seen_ellipsis) {
    ellipsis_mask |= 1 << spec_len;
    ++spec_len;
  }
  *dense_begin_mask = 0;
  *dense_end_mask = 0;
  *dense_shrink_mask = 0;
  int k = 0;
  int in_pos = 0;
  // The caller's dense arrays hold MAX_SHAPE_DIMS entries.
  auto check_room = [&]() {
    QY_ASSERT(k < MAX_SHAPE_DIMS, "dense slice dims:%d exceed MAX_SHAPE_DIMS:8", k + 1);
  };
  for (int i = 0; i < spec_len; ++i) {
    if ((ellipsis_mask >> i) & 1) {
      int run_end = std::min(new_axis_after_ellipsis + (in_dims - (spec_len - i)) + 1, in_dims);
      for (; in_pos < run_end; ++in_pos) {
        check_room();
        dense_begin[k] = 0;
        dense_end[k] = 0;
        dense_stride[k] = 1;
        dense_shape[k] = in_shape[in_pos];
        *dense_begin_mask |= 1 << k;
        *dense_end_mask |= 1 << k;
        ++k;
      }
    } else if ((new_axis_mask >> i) & 1) {
      check_room();
      dense_begin[k] = 0;
      dense_end[k] = 0;
      dense_stride[k] = 1;
      dense_shape[k] = 1;
      *dense_begin_mask |= 1 << k;
      *dense_end_mask |= 1 << k;
      ++k;
    } else {
      check_room();
      QY_ASSERT(in_pos < in_dims, "slice entry %d has no input dimension (in_dims:%d)", i, in_dims);
      dense_begin[k] = begin[i];
      dense_end[k] = end[i];
      dense_stride[k] = stride[i];
      dense_shape[k] = in_shape[in_pos];
      if ((begin_mask >> i) & 1) *dense_begin_mask |= 1 << k;
      if ((end_mask >> i) & 1) *dense_end_mask |= 1 << k;
      if ((shrink_axis_mask >> i) & 1) *dense_shrink_mask |= 1 << k;
      ++k;
      ++in_pos;
    }
  }
  *dense_dims = k;
}

namespace detail {

int slice_dim_range(int dim_index, int s, int begin, int end, int step, bool begin_masked,
                    bool end_masked, bool shrink, int* start) {
  if (end < 0) end += s;
  if (step == 0) QY_FATAL_NO_TRACE("step[%d]=0", dim_index);
  if (step < 0) {
    begin = begin_masked ? s - 1 : begin;
    if (end_masked) end = -1;
  } else {
    begin = begin_masked ? 0 : begin;
    if (end_masked) {
      end = s;
    } else if (end < 0) {
      end += s;
    }
  }
  if (begin < 0) begin += s;
  if (shrink) {
    QY_ASSERT(begin >= 0 && begin < s, "shrink index %d out of range for dim %d of size %d", begin,
              dim_index, s);
    *start = begin;
    return 1;
  }
  // Out-of-range bounds select what exists, as numpy does.
  int lo = step > 0 ? 0 : -1;
  int hi = step > 0 ? s : s - 1;
  begin = std::min(std::max(begin, lo), hi);
  end = std::min(std::max(end, lo), hi);
  *start = begin;
  int size = step > 0 ? (step + (end - begin) - 1) / step : (step + (end - begin) + 1) / step;
  return size > 0 ? size : 0;
}

}  // namespace detail

int calc_stride_slice_output_shape(const int* in_shape, int in_dims, const int* begin,
                                   const int* end, const int* stride, int spec_len, int begin_mask,
                                   int end_mask, int ellipsis_mask, int new_axis_mask,
                                   int shrink_axis_mask, int* out_shape) {
  int shape[MAX_SHAPE_DIMS], b[MAX_SHAPE_DIMS], e[MAX_SHAPE_DIMS], s[MAX_SHAPE_DIMS];
  int dims = 0, bm = 0, em = 0, sm = 0;
  stride_slice_dense_spec(in_shape, in_dims, begin, end, stride, spec_len, begin_mask, end_mask,
                          ellipsis_mask, new_axis_mask, shrink_axis_mask, shape, &dims, b, e, s,
                          &bm, &em, &sm);
  // Same order and rules as the host slice, so shapes and data agree.
  int size[MAX_SHAPE_DIMS];
  for (int i = dims - 1; i >= 0; --i) {
    int start = 0;
    size[i] = detail::slice_dim_range(i, shape[i], b[i], e[i], s[i], (bm >> i) & 1, (em >> i) & 1,
                                      (sm >> i) & 1, &start);
  }
  int n = 0;
  for (int i = 0; i < dims; ++i) {
    if (!((sm >> i) & 1)) out_shape[n++] = size[i];
  }
  return n;
}

void axis_list_to_mask(const int* axes, int axis_num, int dims, int* mask) {
  if (axis_num <= 0) {
    for (int i = 0; i < dims; ++i) mask[i] = 1;
    return;
  }
  for (int i = 0; i < axis_num; ++i) mask[detail::wrap_axis(axes[i], dims)] = 1;
}

int mask_to_axis_list(const int* mask, int dims, int* axes) {
  int n = 0;
  for (int i = 0; i < dims; ++i) {
    if (mask[i] != 0) axes[n++] = i;
  }
  return n;
}

void same_pad_calc(int in_size, int stride, int kernel, int dilation, int& pad_before,
                   int& pad_after) {
  QY_ASSERT(stride > 0, "stride:%d should be positive", stride);
  // TensorFlow's SAME rule: out = ceil(in / stride) and the windows of the
  // out positions cover the input, even when the kernel is shorter than
  // the stride: total = max((out - 1) * stride + effective - in, 0).
  const int effective = (kernel - 1) * dilation + 1;
  const int rem = in_size % stride;
  const int total = std::max(effective - (rem == 0 ? stride : rem), 0);
  pad_before = total / 2;
  pad_after = total - pad_before;
}

bool increase_indice(int* indice, const int* shape, int dims) {
  for (int i = dims - 1; i >= 0; --i) {
    if (++indice[i] < shape[i]) return true;
    indice[i] = 0;
  }
  return false;
}

}  // namespace qycompiler
