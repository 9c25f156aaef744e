// Slice geometry shared by the local entries.
#include "local_kernel_frame.h"

// Works out slice extents for the local entries and spreads one channel over several lanes. The
// slice helpers turn a position that may reach past the tensor into real extents, pads and unused
// rows, and fold a tensor of many dimensions into an (n, c, h, w) view. They keep no state between
// calls; the shape view takes its channel count from local_slice_channels. In the clipping, idx =
// -2, slice = 10, full = 6 and one unused row in front give 1 row of pad before, 2 after and a
// real slice of 6.
extern "C" void clip_slice_and_unused(int idx, int slice, int full, int unused_begin,
                                      int unused_end, int* out_slice, int* pad_begin,
                                      int* pad_end, int* out_unused_begin, int* out_unused_end) {
  const int end = idx + slice;
  const int first = idx + unused_begin;
  const int last = end - unused_end;
  if (pad_begin) *pad_begin = first <= 0 ? -first : 0;
  if (out_unused_begin) *out_unused_begin = idx > 0 ? unused_begin : (first > 0 ? first : 0);
  if (pad_end) *pad_end = last > full ? last - full : 0;
  if (out_unused_end) {
    if (end > full)
      *out_unused_end = last > full ? 0 : full - last;
    else
      *out_unused_end = unused_end > 0 ? unused_end : 0;
  }
  *out_slice = (end < full ? end : full) - (idx > 0 ? idx : 0);
}

extern "C" void local_bcast_one_channel(uint32_t addr, const dim4* shape, const dim4* stride,
                                        int lanes, data_type_t dtype) {
  KERNEL_ASSERT(shape->c == 1 && "broadcast shape must be 1");
  if (lanes <= 1) return;
  // Adding one lane's size keeps the offset within the lane, so each copy lies where the source
  // does.
  const uint32_t next_lane = static_cast<uint32_t>(tpu_local_mem_size_per_npu());
  const int64_t plane = int64_t{shape->h} * shape->w;
  if (stride->n == plane && stride->h == shape->w && stride->w == 1) {
    // One row per piece; pieces of 32768 elements keep every start 64-byte
    // aligned and the row under the command's 16-bit width.
    const int64_t total = plane * shape->n, piece = 32768;
    const int size = tpu_data_type_size(dtype);
    // 70000 elements go out as rows of 32768, 32768 and 4464.
    for (int64_t at = 0; at < total; at += piece) {
      const int64_t w = total - at < piece ? total - at : piece;
      const dim4 row{1, lanes - 1, 1, static_cast<int>(w)};
      const uint32_t off = static_cast<uint32_t>(at * size);
      tpu_bdc_npu_bcast(addr + off + next_lane, addr + off, &row, dtype);
    }
    return;
  }
  dim4 aligned;
  tpu_aligned_stride(&aligned, tpu_npu_index(addr), shape, dtype);
  KERNEL_ASSERT(stride->n == aligned.n && stride->h == aligned.h && stride->w == aligned.w &&
                "broadcast operand must be compact or aligned");
  const dim4 bc{shape->n, lanes - 1, shape->h, shape->w};
  tpu_bdc_npu_bcast(addr + next_lane, addr, &bc, dtype);
}

extern "C" int local_slice_channels(const local_tensor_spec* spec) {
  return spec->dims >= 2 ? spec->shape[1] : 1;
}

extern "C" dim4 local_slice_shape(const local_sec_info* sec_info, const local_tensor_spec* spec) {
  const int dims = spec->dims;
  const int32_t* shape = spec->shape;
  const int max_dims = static_cast<int>(sizeof(spec->shape) / sizeof(spec->shape[0]));
  // dims counts entries of an eight-entry array: never read past it.
  const int used = dims < max_dims ? dims : max_dims;
  const int N = used >= 1 ? shape[0] : 1;
  const int C = local_slice_channels(spec);
  int D = 1, H = 1, W = 1, w_from = 3;
  if (sec_info->group_type == 1 && used >= 5) {
    D = shape[2];
    H = shape[3];
    w_from = 4;
  } else if (used >= 3) {
    H = shape[2];
  }
  for (int i = w_from; i < used; ++i) W *= shape[i];
  dim4 view;
  // Depth is folded into the batches, and an extent of 1 stays 1 whatever the slice says: shape
  // (2, 16, 1, 10, 20) in group type 1 with n_slice 2 and d_slice 4 gives n = 2.
  view.n = (N == 1 ? 1 : sec_info->n_slice) * (D == 1 ? 1 : sec_info->d_slice);
  view.c = C;
  view.h = H == 1 ? 1 : sec_info->h_slice;
  view.w = W == 1 ? 1 : sec_info->w_slice;
  return view;
}

extern "C" int local_window_out_extent(int in, int pad_begin, int pad_end, int kernel,
                                       int dilation, int unused_begin, int unused_end,
                                       int stride) {
  // A zero stride would divide by zero whatever the switch says.
  QY_API_CHECK_ALWAYS(stride > 0);
  // 10 rows with pads 1 and 1, kernel 3, dilation 1 and stride 2 give (12 - 3) / 2 + 1 = 5.
  return (in + pad_begin + pad_end - ((kernel - 1) * dilation + 1) - unused_begin - unused_end) /
             stride +
         1;
}
